// The settings panel: every control sends one command with the right
// arguments; confirmations; the update check; the watch-streak list.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, pushState, texts } from './harness.mjs';
import { snapshot, channel, live, mainAnswers, viewerTab } from './fixtures.mjs';

const BASE = {
  autostart: false,
  sound: 'win:Default',
  popupSecs: 10,
  interval: 60,
  chatSide: 'right',
  volumeBoost: 100,
  adblock: false,
  unlimitedTabs: false,
  hwAccel: true,
  hwAccelActive: true,
  multiAudioBoth: false,
  multiChatBoth: false,
  emoteBttv: true,
  emote7tv: false,
  autoBonus: true,
  autoDrops: false,
  modView: false,
};

const okAll = {
  set_settings: { value: null },
  set_autostart: { value: null },
  test_notification: { value: null },
  open_chat_settings: { value: null },
  logout: { value: null },
  viewer_twitch_login: { value: null },
  open_website: { value: null },
  open_log_dir: { value: null },
  restart_app: { defer: true },
  mod_channels: { value: { needScope: false, logins: ['kanava1', 'kanava2'] } },
  start_login: { value: null },
  twitch_web_status: { value: false },
};

async function section(page, name) {
  if (!(await page.isVisible('#settings'))) await page.click('#btnSettings');
  await page.click(`#setNav [data-sec="${name}"]`);
}

// Commands the page sent, without the stage bookkeeping.
async function sent(page) {
  return (await calls(page)).filter(
    (c) => !['viewer_cover', 'viewer_layout', 'get_state', 'viewer_state'].includes(c.cmd),
  );
}

export const cases = [
  {
    name: 'every control sends its one command',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers(snapshot(BASE), okAll) }, async (page, p) => {
        const S = (args) => [{ cmd: 'set_settings', args }];
        const table = [
          ['general', () => page.click('#segLang [data-v="en"]'), S({ lang: 'en' })],
          ['general', () => page.click('#segLang [data-v="fi"]'), S({ lang: 'fi' })],
          ['general', () => page.click('#swAutostart'), [{ cmd: 'set_autostart', args: { on: true } }]],
          ['notif', () => page.selectOption('#selSound', 'win:Nudge'), S({ sound: 'win:Nudge' })],
          ['notif', () => page.selectOption('#selSound', 'none'), S({ sound: 'none' })],
          ['notif', () => page.click('#btnSoundTest'), [{ cmd: 'test_notification', args: {} }]],
          ['notif', () => page.selectOption('#selDur', '0'), S({ popupSecs: 0 })],
          ['notif', () => page.selectOption('#selDur', '60'), S({ popupSecs: 60 })],
          ['notif', () => page.selectOption('#selInterval', '900'), S({ interval: 900 })],
          ['notif', () => page.selectOption('#selInterval', '30'), S({ interval: 30 })],
          ['view', () => page.click('#segChatSide [data-v="below"]'), S({ chatSide: 'below' })],
          ['view', () => page.click('#segChatSide [data-v="left"]'), S({ chatSide: 'left' })],
          ['view', () => page.click('#segBoost [data-v="200"]'), S({ volumeBoost: 200 })],
          ['view', () => page.click('#segBoost [data-v="300"]'), S({ volumeBoost: 300 })],
          ['view', () => page.click('#swAdblock'), S({ adblock: true })],
          ['view', () => page.click('#swUnlimited'), S({ unlimitedTabs: true })],
          ['multi', () => page.click('#segMultiAudio [data-v="both"]'), S({ multiAudioBoth: true })],
          ['multi', () => page.click('#segMultiChat [data-v="both"]'), S({ multiChatBoth: true })],
          ['multi', () => page.click('#segMultiChat [data-v="tabs"]'), S({ multiChatBoth: false })],
          ['chat', () => page.click('#swBttv'), S({ emoteBttv: false })],
          ['chat', () => page.click('#sw7tv'), S({ emoteSeventv: true })],
          ['chat', () => page.click('#btnChatAdv'), [{ cmd: 'open_chat_settings', args: {} }]],
          ['claim', () => page.click('#swBonus'), S({ autoBonus: false })],
          ['claim', () => page.click('#swDrops'), S({ autoDrops: true })],
          ['mod', () => page.click('#swModView'), [...S({ modView: true }), { cmd: 'mod_channels', args: {} }]],
          ['account', () => page.click('#btnLogout'), [{ cmd: 'logout', args: {} }]],
          ['account', () => page.click('#btnWebLogin'), [{ cmd: 'viewer_twitch_login', args: {} }]],
          ['about', () => page.click('#btnSite'), [{ cmd: 'open_website', args: {} }]],
          ['about', () => page.click('#btnLog'), [{ cmd: 'open_log_dir', args: {} }]],
        ];
        for (const [sec, act, want] of table) {
          await section(page, sec);
          await clearCalls(page);
          await act();
          await settle(page);
          assert.deepEqual(await sent(page), want, `${sec}: ${JSON.stringify(want)}`);
        }
        assert.deepEqual(
          p.dialogs,
          [
            'Ilman välilehtirajaa monta avointa striimiä voi kuormittaa konetta raskaasti.\nPoistetaanko raja?',
            'Kirjaudutaanko ulos? Ilmoitusvalinnat säilyvät.',
          ],
          'no tab open: ad blocking asks nothing',
        );
        assert.equal(await page.textContent('#modList'), 'kanava1, kanava2');
      }),
  },
  {
    name: "the controls show the snapshot's values",
    fn: (browser) => {
      const state = snapshot({
        ...BASE,
        autostart: true,
        sound: 'win:Tada',
        popupSecs: 0,
        interval: 300,
        chatSide: 'below',
        volumeBoost: 150,
        adblock: true,
        multiAudioBoth: true,
        emote7tv: true,
        lang: 'en',
        version: '1.2.3',
      });
      return withPage(browser, 'index.html', { answers: mainAnswers(state, okAll) }, async (page) => {
        await page.click('#btnSettings');
        const on = (id) => texts(page, `#${id} button.on`);
        assert.deepEqual(await on('segLang'), ['English']);
        assert.deepEqual(await on('segChatSide'), ['Below']);
        assert.deepEqual(await on('segBoost'), ['150 %']);
        assert.deepEqual(await on('segMultiAudio'), ['Both']);
        assert.deepEqual(await on('segMultiChat'), ['Tabs']);
        assert.equal(await page.isChecked('#swAutostart'), true);
        assert.equal(await page.isChecked('#swAdblock'), true);
        assert.equal(await page.isChecked('#sw7tv'), true);
        assert.equal(await page.inputValue('#selSound'), 'win:Tada');
        assert.equal(await page.inputValue('#selDur'), '0');
        assert.equal(await page.inputValue('#selInterval'), '300');
        assert.deepEqual(await texts(page, '#selDur option'), [
          '5 seconds',
          '10 seconds',
          '20 seconds',
          '1 minute',
          'Until I close it',
        ]);
        assert.equal(await page.textContent('#aboutVersion'), 'Vimble 1.2.3');
        assert.equal(await page.textContent('#accLine'), 'Tuulia (@tuulia)');
        // A value stored outside the panel is shown as it is, not as another choice.
        await pushState(page, snapshot({ ...BASE, popupSecs: 45 }));
        assert.equal(await page.inputValue('#selDur'), '45');
      });
    },
  },
  {
    name: 'confirmations: tab limit, hardware acceleration, ad blocking with tabs open',
    fn: (browser) => {
      const viewer = {
        tabs: [viewerTab(1, 'a', { name: 'A' })],
        active: 1,
        max: 10,
      };
      return withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot(BASE), { ...okAll, viewer_state: { value: viewer } }) },
        async (page, p) => {
          await section(page, 'view');
          // Tab limit: "no" puts the switch back and sends nothing.
          p.confirm = false;
          await clearCalls(page);
          await page.click('#swUnlimited');
          await settle(page);
          assert.equal(await page.isChecked('#swUnlimited'), false);
          assert.deepEqual(await sent(page), []);
          assert.equal(p.dialogs.length, 1);
          // Switching it off never asks.
          await pushState(page, snapshot({ ...BASE, unlimitedTabs: true }));
          await clearCalls(page);
          await page.click('#swUnlimited');
          await settle(page);
          assert.deepEqual(await sent(page), [{ cmd: 'set_settings', args: { unlimitedTabs: false } }]);
          assert.equal(p.dialogs.length, 1);

          // Hardware acceleration off: asks to restart; yes restarts.
          p.confirm = true;
          await clearCalls(page);
          await page.click('#swHwAccel');
          await settle(page);
          assert.deepEqual(await sent(page), [
            { cmd: 'set_settings', args: { hwAccel: false } },
            { cmd: 'restart_app', args: {} },
          ]);
          assert.equal(p.dialogs[1], 'Muutos tulee voimaan, kun Vimble käynnistetään uudelleen. Käynnistetäänkö nyt?');
          // Back on before a restart: the value in force again, nothing asked.
          await pushState(page, snapshot({ ...BASE, hwAccel: false, hwAccelActive: true }));
          await clearCalls(page);
          await page.click('#swHwAccel');
          await settle(page);
          assert.deepEqual(await sent(page), [{ cmd: 'set_settings', args: { hwAccel: true } }]);
          assert.equal(p.dialogs.length, 2);

          // Ad blocking with a tab open asks to restart; no keeps running.
          p.confirm = false;
          await clearCalls(page);
          await page.click('#swAdblock');
          await settle(page);
          assert.deepEqual(await sent(page), [{ cmd: 'set_settings', args: { adblock: true } }]);
          assert.match(p.dialogs[2], /^Mainosesto/);
        },
      );
    },
  },
  {
    name: 'update check: available with notes, latest, failure; install failure',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(snapshot({ ...BASE, lang: 'en' }), {
            check_update: { defer: true },
            install_update: { defer: true },
          }),
        },
        async (page) => {
          await section(page, 'general');
          assert.equal(await page.isVisible('#btnUpdInstall'), false);
          await page.click('#btnUpdCheck');
          assert.equal(await page.isDisabled('#btnUpdCheck'), true);
          assert.equal(await page.textContent('#updStatus'), 'Checking…');
          await page.evaluate(() =>
            window.__fake.settle(0, 'resolve', {
              available: true,
              current: '0.2.4',
              version: '0.3.0',
              notes: 'FI: Korjauksia\nEN: Fixes\nEN: Faster start',
            }),
          );
          await settle(page);
          assert.equal(await page.textContent('#updStatus'), 'New version 0.3.0 is available.');
          assert.equal(await page.isVisible('#btnUpdInstall'), true);
          assert.equal(await page.isVisible('#updNotesRow'), true);
          assert.equal(await page.textContent('#updNotes'), 'Fixes\nFaster start');
          assert.equal(await page.isDisabled('#btnUpdCheck'), false);

          // A failing check shows the error with its reason and leaves the install button as it was.
          await page.click('#btnUpdCheck');
          await page.evaluate(() => window.__fake.settle(1, 'reject', 'network error: timeout'));
          await settle(page);
          assert.equal(
            await page.textContent('#updStatus'),
            "Couldn't check. Try again later. (Couldn't connect. Check the network connection.)",
          );
          assert.equal(await page.isVisible('#btnUpdInstall'), true);

          await page.click('#btnUpdInstall');
          assert.equal(await page.isDisabled('#btnUpdInstall'), true);
          assert.equal(await page.textContent('#updStatus'), 'Installing…');
          await page.evaluate(() => window.__fake.settle(2, 'reject', 'x'.repeat(200)));
          await settle(page);
          assert.equal(await page.isDisabled('#btnUpdInstall'), false);
          assert.equal(await page.textContent('#updStatus'), 'Update failed: ' + 'x'.repeat(200));

          await page.click('#btnUpdCheck');
          await page.evaluate(() =>
            window.__fake.settle(3, 'resolve', { available: false, current: '0.2.4', version: '0.2.4', notes: '' }),
          );
          await settle(page);
          assert.equal(await page.textContent('#updStatus'), "You're on the latest version (0.2.4).");
          assert.equal(await page.isVisible('#btnUpdInstall'), false);
          assert.equal(await page.isVisible('#updNotesRow'), false);
        },
      ),
  },
  {
    name: 'update check in a copy that cannot install: no install button, how to update instead',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(snapshot({ ...BASE, lang: 'en' }), {
            check_update: { value: { available: true, current: '0.2.4', version: '0.3.0', notes: '' } },
            update_installable: { value: false },
          }),
        },
        async (page) => {
          await section(page, 'general');
          await page.click('#btnUpdCheck');
          await settle(page);
          assert.equal(await page.isVisible('#btnUpdInstall'), false);
          assert.match(
            await page.textContent('#updStatus'),
            /^New version 0\.3\.0 is available\. This copy was built from source: update it the way you installed it/,
          );
        },
      ),
  },
  {
    name: 'watch-streak list: a row dragged past the last one and dropped far below the list still reorders',
    fn: (browser) => {
      const chans = ['1', '2', '3'].map((id) => channel('k' + id, 'K' + id, { id, auto: true }));
      const state = snapshot({ channels: chans, streakOrder: ['1', '2', '3'] });
      return withPage(
        browser,
        'index.html',
        { answers: mainAnswers(state, { set_streak_order: { value: null } }) },
        async (page) => {
          await section(page, 'streak');
          const b0 = await (await page.$('#streakList .srow')).boundingBox();
          const x = b0.x + b0.width / 2;
          const y = b0.y + b0.height / 2;
          await clearCalls(page);
          await page.mouse.move(x, y);
          await page.mouse.down();
          for (const dy of [8, 60, 120, 400]) await page.mouse.move(x, y + dy);
          await page.mouse.up();
          await settle(page);
          assert.deepEqual(await sent(page), [{ cmd: 'set_streak_order', args: { ids: ['2', '3', '1'] } }]);
          assert.equal(await page.$$eval('#streakList .dragging', (e) => e.length), 0);
        },
      );
    },
  },
  {
    name: 'watch-streak list: order, filtering, removal and dragging',
    fn: (browser) => {
      const chans = [
        channel('a', 'Aa', { id: '1', auto: true, live: live('a', 'Aa', 10, 'Chess') }),
        channel('b', 'Bb', { id: '2', auto: true }),
        channel('c', 'Cc', { id: '3', auto: false }),
        channel('d', 'Dd', { id: '4', auto: true }),
      ];
      const state = snapshot({ channels: chans, streakOrder: ['4', '3', 'gone', '1', '2'] });
      return withPage(
        browser,
        'index.html',
        { answers: mainAnswers(state, { set_streak_order: { value: null }, set_channel: { value: null } }) },
        async (page) => {
          await section(page, 'streak');
          const order = () => texts(page, '#streakList .srow .nm');
          assert.deepEqual(await order(), ['Dd', 'Aa', 'Bb']);
          assert.deepEqual(await texts(page, '#streakList .rank'), ['#1', '#2', '#3']);
          assert.deepEqual(await texts(page, '#streakList .rank.top'), ['#1', '#2']);
          assert.deepEqual(await texts(page, '#streakList .row-sub'), ['Offline', 'Chess', 'Offline']);

          const box = async (i) => (await page.$$('#streakList .srow'))[i].boundingBox();
          const b0 = await box(0);
          const x = b0.x + b0.width / 2;
          const y = b0.y + b0.height / 2;
          // 4 px is a click, not a drag.
          await clearCalls(page);
          await page.mouse.move(x, y);
          await page.mouse.down();
          await page.mouse.move(x, y + 4, { steps: 2 });
          await page.mouse.up();
          await settle(page);
          assert.deepEqual(await sent(page), []);
          // Dragging the first row below the middle of the second.
          const b1 = await box(1);
          await page.mouse.move(x, y);
          await page.mouse.down();
          await page.mouse.move(x, y + 5);
          assert.equal(await page.$$eval('#streakList .dragging', (e) => e.length), 1);
          await page.mouse.move(x, b1.y + b1.height * 0.75, { steps: 4 });
          assert.deepEqual(await texts(page, '#streakList .rank'), ['#1', '#2', '#3']);
          assert.deepEqual(await order(), ['Aa', 'Dd', 'Bb']);
          // A state drawn during the drag does not disturb it.
          await pushState(page, state);
          assert.deepEqual(await order(), ['Aa', 'Dd', 'Bb']);
          await page.mouse.up();
          await settle(page);
          assert.deepEqual(await sent(page), [{ cmd: 'set_streak_order', args: { ids: ['1', '4', '2'] } }]);

          await clearCalls(page);
          await page.click('#streakList .srow:nth-child(3) button');
          await settle(page);
          assert.deepEqual(await sent(page), [{ cmd: 'set_channel', args: { id: '2', auto: false } }]);

          // Without a stored order: the channels with the flame, in list order.
          await pushState(page, snapshot({ channels: chans, streakOrder: [] }));
          assert.deepEqual(await order(), ['Aa', 'Bb', 'Dd']);
          await pushState(page, snapshot({ channels: [channel('c', 'Cc', { id: '3' })], streakOrder: ['3'] }));
          assert.equal(
            await page.textContent('#streakList'),
            'Lista on tyhjä. Laita katseluputki päälle kanavan liekistä sivupalkissa.',
          );
        },
      );
    },
  },
  {
    name: 'moderation rows follow the permission answer',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(snapshot({ ...BASE, modView: true }), {
            ...okAll,
            mod_channels: { value: { needScope: true, logins: [] } },
          }),
        },
        async (page) => {
          await section(page, 'mod');
          assert.equal(await page.isVisible('#modScopeRow'), true);
          assert.equal(await page.isVisible('#modListRow'), false);
          await clearCalls(page);
          await page.click('#btnModScope');
          await settle(page);
          assert.deepEqual(await sent(page), [{ cmd: 'start_login', args: {} }]);
          await page.evaluate(() => window.__fake.set('mod_channels', { value: { needScope: false, logins: [] } }));
          await page.click('#swModView');
          await page.click('#swModView');
          await settle(page);
          assert.equal(await page.isVisible('#modScopeRow'), false);
          assert.equal(await page.textContent('#modList'), 'Et moderoi yhtään kanavaa.');
        },
      ),
  },
  {
    name: 'the panel covers the native views while open and Escape closes it',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers(snapshot(BASE)) }, async (page) => {
        await page.click('#btnSettings');
        assert.equal(await page.isVisible('#settings'), true);
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible('#settings'), false);
        await page.click('#btnSettings');
        await page.click('#btnSetClose');
        await settle(page);
        assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: true }, { on: false }, { on: true }, { on: false }]);
      }),
  },
];
