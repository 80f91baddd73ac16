// The top bar: which buttons show for which tab, what its buttons and the
// rows over it send, the chat tabs of a two-stream tab, clips, and closing a
// second stream that has ended.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, pushState, texts } from './harness.mjs';
import { snapshot, channel, live, mainAnswers } from './fixtures.mjs';
import { tab, pushViewer } from './viewer.test.mjs';

const chans = () => [
  channel('aa', 'Aa', { live: live('aa', 'Aa', 500) }),
  channel('bb', 'Bb', { live: live('bb', 'Bb', 900) }),
  channel('off', 'Off'),
  channel('tuulia', 'Tuulia', { live: live('tuulia', 'Tuulia', 3) }),
];
const one = (login = 'aa', extra = {}) => ({ tabs: [tab(1, login, extra)], active: 1, max: 10 });
const duo = (extra = {}, child = {}) => ({
  tabs: [tab(1, 'aa', { partner: 2, layout: 'side', ...extra }), tab(2, 'bb', { child: true, ...child })],
  active: 1,
  max: 10,
});
const OK = Object.fromEntries(
  [
    'viewer_mute',
    'viewer_multi',
    'viewer_swap',
    'viewer_close_slot',
    'viewer_self_mute',
    'viewer_reload_tab',
    'viewer_popout',
    'viewer_popin',
    'set_settings',
    'open_chat_settings',
    'open_mod_view',
    'viewer_offline',
    'start_login',
    'open_subscribe',
    'viewer_play',
  ].map((c) => [c, { value: null }]),
);
const BOOKKEEPING = [
  'viewer_layout',
  'viewer_cover',
  'get_state',
  'viewer_state',
  'viewer_offline',
  'twitch_web_status',
  'mod_channels',
  'channel_info',
];

async function sent(page) {
  return (await calls(page)).filter((c) => !BOOKKEEPING.includes(c.cmd));
}

const open = (browser, viewer, fn, opts = {}) =>
  withPage(
    browser,
    'index.html',
    {
      ...opts,
      answers: mainAnswers(snapshot({ channels: chans(), ...(opts.state || {}) }), {
        viewer_state: { value: viewer },
        ...OK,
        ...(opts.answers || {}),
      }),
    },
    fn,
  );

const BUTTONS = [
  'btnAdd',
  'btnMs',
  'audioSeg',
  'btnChatMenu',
  'btnMute',
  'btnBoost',
  'btnMore',
  'btnBack',
  'btnClip',
  'btnSub',
  'sep1',
  'sep2',
];
const shown = (page) =>
  page.evaluate(
    (ids) =>
      ids.filter((id) => {
        const el = document.getElementById(id);
        return el && !el.hidden && el.getClientRects().length > 0;
      }),
    BUTTONS,
  );

export const cases = [
  {
    name: 'buttons: which show for no tab, a live, offline, popped, two-stream and clip-mode tab',
    fn: async (browser) => {
      const table = [
        ['no tab', { tabs: [], active: null, max: 10 }, null, []],
        [
          'live tab',
          one(),
          null,
          ['btnAdd', 'btnChatMenu', 'btnMute', 'btnBoost', 'btnMore', 'btnClip', 'btnSub', 'sep1', 'sep2'],
        ],
        ['offline tab', one('off'), null, ['btnChatMenu', 'btnMore']],
        [
          'popped tab',
          one('aa', { popped: true }),
          null,
          ['btnChatMenu', 'btnMute', 'btnBoost', 'btnMore', 'btnClip', 'btnSub', 'sep2'],
        ],
        [
          'two-stream tab',
          duo(),
          null,
          ['btnMs', 'audioSeg', 'btnChatMenu', 'btnMute', 'btnBoost', 'btnMore', 'btnClip', 'btnSub', 'sep1', 'sep2'],
        ],
        [
          'clip mode',
          one('off'),
          (page) =>
            page.evaluate(async () => {
              (await import('/state.js')).clipMode.add(1);
              (await import('/stage.js')).renderTabs();
            }),
          ['btnChatMenu', 'btnMute', 'btnBoost', 'btnMore', 'btnBack', 'btnSub', 'sep2'],
        ],
      ];
      for (const [what, viewer, prep, want] of table) {
        await open(browser, viewer, async (page) => {
          if (prep) await prep(page);
          assert.deepEqual(await shown(page), want, what);
        });
      }
    },
  },
  {
    name: 'buttons and rows send the viewer the right commands',
    fn: async (browser) => {
      const row = (bar, btn) => async (page) => {
        await page.click('#' + btn);
        await page.click(bar);
      };
      // [what, viewer listing, state changes, user action, expected commands]
      const table = [
        ['mute', one(), {}, (p) => p.click('#btnMute'), [{ cmd: 'viewer_mute', args: { id: 1 } }]],
        [
          'boost 150 -> 200',
          one(),
          { volumeBoost: 150 },
          (p) => p.click('#btnBoost'),
          [{ cmd: 'set_settings', args: { volumeBoost: 200 } }],
        ],
        [
          'boost 300 -> 100',
          one(),
          { volumeBoost: 300 },
          (p) => p.click('#btnBoost'),
          [{ cmd: 'set_settings', args: { volumeBoost: 100 } }],
        ],
        [
          'boost 120 -> 100',
          one(),
          { volumeBoost: 120 },
          (p) => p.click('#btnBoost'),
          [{ cmd: 'set_settings', args: { volumeBoost: 100 } }],
        ],
        [
          'layout pip',
          duo(),
          {},
          row('#msBar [data-v="pip"]', 'btnMs'),
          [{ cmd: 'viewer_multi', args: { id: 1, layout: 'pip' } }],
        ],
        [
          'layout stack',
          duo(),
          {},
          row('#msBar [data-v="stack"]', 'btnMs'),
          [{ cmd: 'viewer_multi', args: { id: 1, layout: 'stack' } }],
        ],
        ['swap', duo(), {}, row('#msBar [data-act="swap"]', 'btnMs'), [{ cmd: 'viewer_swap', args: { id: 1 } }]],
        [
          'close the second stream',
          duo(),
          {},
          row('#msBar [data-act="close"][data-id="2"]', 'btnMs'),
          [{ cmd: 'viewer_close_slot', args: { id: 2 } }],
        ],
        [
          'hear the second stream',
          duo(),
          {},
          (p) => p.click('#audioSeg .aud:nth-child(2)'),
          [{ cmd: 'viewer_multi', args: { id: 1, audioPartner: true } }],
        ],
        [
          'hear the first stream when swapped',
          duo({ swapped: true, audio_partner: true }),
          {},
          (p) => p.click('#audioSeg .aud:nth-child(2)'),
          [{ cmd: 'viewer_multi', args: { id: 1, audioPartner: false } }],
        ],
        [
          'hear both',
          duo(),
          {},
          (p) => p.click('#audioSeg .aud.both'),
          [{ cmd: 'viewer_multi', args: { id: 1, audioBoth: true } }],
        ],
        [
          'both heard: mute one',
          duo({ audio_both: true }),
          {},
          (p) => p.click('#audioSeg .aud:nth-child(2)'),
          [{ cmd: 'viewer_self_mute', args: { id: 2 } }],
        ],
        [
          'chat of the second stream',
          duo(),
          {},
          (p) => p.click('#chatTabs .ctab:nth-child(2)'),
          [{ cmd: 'viewer_multi', args: { id: 1, chatPartner: true } }],
        ],
        [
          'both chats',
          duo(),
          {},
          row('#chatBar [data-v="both"]', 'btnChatMenu'),
          [{ cmd: 'viewer_multi', args: { id: 1, chatBoth: true } }],
        ],
        [
          'chat below',
          one(),
          {},
          row('#chatBar [data-v="below"]', 'btnChatMenu'),
          [{ cmd: 'set_settings', args: { chatSide: 'below' } }],
        ],
        [
          'BTTV off',
          one(),
          { emoteBttv: true },
          row('#chatBar [data-v="bttv"]', 'btnChatMenu'),
          [{ cmd: 'set_settings', args: { emoteBttv: false } }],
        ],
        [
          '7TV on',
          one(),
          { emote7tv: false },
          row('#chatBar [data-v="7tv"]', 'btnChatMenu'),
          [{ cmd: 'set_settings', args: { emoteSeventv: true } }],
        ],
        [
          'chat settings',
          one(),
          {},
          row('#chatBar [data-act="settings"]', 'btnChatMenu'),
          [{ cmd: 'open_chat_settings', args: {} }],
        ],
        [
          'reload one',
          one(),
          {},
          row('#moreBar [data-act="reload"]', 'btnMore'),
          [{ cmd: 'viewer_reload_tab', args: { id: 1 } }],
        ],
        [
          'reload both',
          duo(),
          {},
          row('#moreBar [data-act="reload"]', 'btnMore'),
          [
            { cmd: 'viewer_reload_tab', args: { id: 1 } },
            { cmd: 'viewer_reload_tab', args: { id: 2 } },
          ],
        ],
        [
          'pop out',
          one(),
          {},
          row('#moreBar [data-act="pop"]', 'btnMore'),
          [{ cmd: 'viewer_popout', args: { id: 1 } }],
        ],
        [
          'pop in',
          one('aa', { popped: true }),
          {},
          row('#moreBar [data-act="pop"]', 'btnMore'),
          [{ cmd: 'viewer_popin', args: { id: 1 } }],
        ],
        [
          'Mod View on the own channel before the list loads',
          one('tuulia'),
          { modView: true },
          row('#moreBar [data-act="mod"]', 'btnMore'),
          [{ cmd: 'open_mod_view', args: { login: 'tuulia' } }],
        ],
        [
          'Mod View of the heard second stream',
          duo({ audio_partner: true }),
          { modView: true },
          row('#moreBar [data-act="mod"]', 'btnMore'),
          [{ cmd: 'open_mod_view', args: { login: 'bb' } }],
          { value: { needScope: false, logins: ['bb'] } },
        ],
        [
          'subscribe to the heard second stream',
          duo({ audio_partner: true }),
          {},
          (p) => p.click('#btnSub'),
          [{ cmd: 'open_subscribe', args: { login: 'bb' } }],
        ],
        [
          'back from a clip',
          one('off'),
          {},
          async (p) => {
            await p.evaluate(async () => {
              (await import('/state.js')).clipMode.add(1);
              (await import('/stage.js')).renderTabs();
            });
            await p.click('#btnBack');
          },
          [{ cmd: 'viewer_play', args: { id: 1, url: null } }],
        ],
      ];
      for (const [what, viewer, state, act, want, mod] of table) {
        await open(
          browser,
          viewer,
          async (page) => {
            await clearCalls(page);
            await act(page);
            await settle(page);
            assert.deepEqual(await sent(page), want, what);
          },
          { state, answers: { mod_channels: mod || { defer: true } } },
        );
      }
    },
  },
  {
    name: 'Mod View: the own channel and the moderated ones; no other while the list is missing',
    fn: async (browser) => {
      // [what, viewer listing, moderated channels answer, offered]
      const table = [
        ['list missing, another channel', one('aa'), { defer: true }, false],
        ['list missing, the own channel', one('tuulia'), { defer: true }, true],
        ['list without the channel', one('aa'), { value: { needScope: false, logins: ['bb'] } }, false],
        ['list with the channel', one('aa'), { value: { needScope: false, logins: ['aa'] } }, true],
      ];
      for (const [what, viewer, mod, offered] of table) {
        await open(
          browser,
          viewer,
          async (page) => {
            await settle(page);
            await page.click('#btnMore');
            assert.equal(await page.locator('#moreBar [data-act="mod"]').count(), offered ? 1 : 0, what);
          },
          { state: { modView: true }, answers: { mod_channels: mod } },
        );
      }
    },
  },
  {
    name: "audio segment: whose sound plays, or each stream's own mute while both are heard",
    fn: async (browser) => {
      // [parent fields, child fields, tooltips in video order and of the both toggle, buttons on]
      const table = [
        [{}, {}, ['Ääni kuuluu: AA', 'Kuuntele: BB', 'Kuuntele molempia'], [true, false, false]],
        [
          { audio_partner: true, swapped: true },
          {},
          ['Ääni kuuluu: BB', 'Kuuntele: AA', 'Kuuntele molempia'],
          [true, false, false],
        ],
        [
          { audio_both: true },
          { mute_self: true },
          ['Mykistä AA', 'Palauta ääni: BB', 'Kuuntele vain yhtä'],
          [true, false, true],
        ],
      ];
      for (const [parent, child, titles, on] of table) {
        await open(browser, duo(parent, child), async (page) => {
          assert.deepEqual(await page.$$eval('#audioSeg .aud', (els) => els.map((e) => e.title)), titles);
          assert.deepEqual(
            await page.$$eval('#audioSeg .aud', (els) => els.map((e) => e.classList.contains('on'))),
            on,
          );
          assert.equal(await page.locator('#audioSeg .aud-av').count(), 2);
        });
      }
    },
  },
  {
    name: 'rows: one open at a time; the multistream row closes when the second stream goes; failures are shown',
    fn: (browser) =>
      open(
        browser,
        duo(),
        async (page) => {
          await page.click('#btnMs');
          assert.equal(await page.isVisible('#msBar'), true);
          await page.click('#msBar .row-close');
          assert.equal(await page.isVisible('#msBar'), false);
          await page.click('#btnMs');
          // The chat menu button lies under the open row: open it the way the bar does.
          await page.evaluate(async () => (await import('/topbar.js')).toggleRow('chatBar'));
          assert.deepEqual([await page.isVisible('#msBar'), await page.isVisible('#chatBar')], [false, true]);
          await page.evaluate(async () => (await import('/topbar.js')).toggleRow('msBar'));
          await page.click('#msBar [data-act="swap"]');
          await settle(page);
          assert.equal(await page.textContent('#toast .toast-text'), 'Vaihto epäonnistui');
          await pushViewer(page, one());
          assert.equal(await page.isVisible('#msBar'), false);
          assert.equal(await page.isVisible('#chatTabs'), false);
        },
        { answers: { viewer_swap: { reject: 'Vaihto epäonnistui' } } },
      ),
  },
  {
    name: 'chat tabs: headings over both chats from a 560 px column, hidden (stacked chats) below it',
    fn: async (browser) => {
      for (const [w, want] of [
        [559, false],
        [560, true],
      ]) {
        await open(
          browser,
          duo({ chat_both: true }),
          async (page) => {
            assert.equal(await page.isVisible('#chatTabs'), want, `column ${w}`);
            if (want) {
              assert.deepEqual(await texts(page, '#chatTabs .ctab-name'), ['AA', 'BB']);
              assert.equal(await page.locator('#chatTabs .ctab[disabled]').count(), 2);
            }
          },
          { storage: { chatSize: JSON.stringify({ w, h: 300 }) } },
        );
      }
      await open(browser, duo({ swapped: true, chat_partner: true }), async (page) => {
        assert.deepEqual(await texts(page, '#chatTabs .ctab-name'), ['BB', 'AA']);
        assert.deepEqual(await texts(page, '#chatTabs .ctab.on .ctab-name'), ['BB']);
      });
    },
  },
  {
    name: 'compact bar: icons only under 1100 px, or 1250 px with two streams',
    fn: async (browser) => {
      for (const [w, viewer, want] of [
        [1099, one(), true],
        [1100, one(), false],
        [1249, duo(), true],
        [1250, duo(), false],
      ]) {
        await open(
          browser,
          viewer,
          async (page) => {
            assert.equal(
              await page.evaluate(() => document.getElementById('bar').classList.contains('compact')),
              want,
              `${w}`,
            );
          },
          { viewport: { width: w, height: 800 } },
        );
      }
    },
  },
  {
    name: 'clips: the wait is added to the length, at most 60 s; no permission asks to sign in again',
    fn: async (browser) => {
      // [seconds after opening, length button, title typed, create_clip answer, expected duration]
      const table = [
        [12, '30', ' Hieno hetki ', { value: null }, 42],
        [40, '30', '', { value: null }, 60],
        [0, '15', '', { reject: 'NEED_SCOPE' }, 15],
      ];
      for (const [secs, len, title, answer, want] of table) {
        await open(
          browser,
          duo({ audio_partner: true }),
          async (page, p) => {
            await page.click('#btnClip');
            assert.equal(await page.textContent('#clipBar .row-title'), 'Klippi: BB');
            await page.click(`#clipBar [data-v="${len}"]`);
            await page.fill('#clipTitle', title);
            await page.clock.runFor(secs * 1000);
            await page.press('#clipTitle', 'Enter');
            await settle(page);
            assert.equal(await page.isVisible('#clipBar'), false);
            assert.deepEqual(await calls(page, 'create_clip'), [
              { login: 'bb', title: title.trim() || null, duration: want },
            ]);
            if (answer.reject) {
              assert.equal(p.dialogs.length, 1);
              assert.deepEqual(await calls(page, 'start_login'), [{}]);
            } else {
              assert.equal(p.dialogs.length, 0);
            }
          },
          { clock: true, answers: { create_clip: answer } },
        );
      }
    },
  },
  {
    name: 'a second stream outside the channel list is looked up every 30 s and closed once its data says offline for 90 s',
    fn: (browser) =>
      open(
        browser,
        { tabs: [tab(1, 'aa', { partner: 2, layout: 'side' }), tab(2, 'zz', { child: true })], active: 1, max: 10 },
        async (page) => {
          // The active tab's own data is the channel page's to load; only the second stream's lookups count here.
          const zz = async () => (await calls(page, 'channel_info')).filter((a) => a.login === 'zz');
          assert.deepEqual(await zz(), []);
          await page.clock.runFor(30000);
          await settle(page);
          assert.deepEqual(await zz(), [{ login: 'zz' }]);
          await page.clock.runFor(60000);
          await settle(page);
          assert.deepEqual(await calls(page, 'viewer_close_slot'), []);
          await page.clock.runFor(30000);
          await settle(page);
          // The channel page's own minute refresh of offline channels may ask too.
          assert.ok((await zz()).length >= 4);
          assert.deepEqual(await calls(page, 'viewer_close_slot'), [{ id: 2 }]);
        },
        { clock: true, answers: { channel_info: { value: { login: 'zz', name: 'Zz', live: null, following: null } } } },
      ),
  },
  {
    name: 'an ended second stream is closed after 90 s offline, once; one back within 90 s stays',
    fn: (browser) =>
      open(
        browser,
        duo(),
        async (page) => {
          const offline = (logins) =>
            pushState(
              page,
              snapshot({
                channels: chans().map((c) => (logins.includes(c.login) ? { ...c, live: null } : c)),
              }),
            );
          // Away from the 30 s refresh, so each deadline falls between two of its checks.
          await page.clock.runFor(15000);
          await offline(['bb']);
          await page.clock.runFor(60000);
          await offline([]);
          await page.clock.runFor(60000);
          await offline(['bb']);
          await page.clock.runFor(89000);
          await offline(['bb']);
          assert.deepEqual(await calls(page, 'viewer_close_slot'), []);
          await page.clock.runFor(1000);
          await offline(['bb', 'aa']);
          assert.deepEqual(await calls(page, 'viewer_close_slot'), [{ id: 2 }]);
          assert.equal(await page.textContent('#toast .toast-text'), 'BB lopetti – sen striimi suljettiin');
          await offline(['bb', 'aa']);
          assert.deepEqual(
            await calls(page, 'viewer_close_slot'),
            [{ id: 2 }],
            'the first stream has not been offline for 90 s',
          );
          // Both streams now offline since the same moment: one check closes one.
          await page.clock.runFor(89999);
          await offline(['bb', 'aa']);
          assert.equal((await calls(page, 'viewer_close_slot')).length, 1);
          await page.clock.runFor(1);
          await page.evaluate(async () => (await import('/topbar.js')).checkSecondStreams());
          assert.deepEqual(await calls(page, 'viewer_close_slot'), [{ id: 2 }, { id: 1 }]);
        },
        { clock: true },
      ),
  },
];
