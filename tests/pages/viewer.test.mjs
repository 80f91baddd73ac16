// The stage and the tab strip: where the stream and chat boxes are reported,
// how the viewer's tab listing is drawn, and what the tabs send when clicked,
// closed and dragged.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, texts } from './harness.mjs';
import { snapshot, channel, live, mainAnswers, viewerTab } from './fixtures.mjs';

export function tab(id, login, extra = {}) {
  return viewerTab(id, login, {
    name: login.toUpperCase(),
    audio_partner: false,
    chat_partner: false,
    audio_both: false,
    chat_both: false,
    mute_self: false,
    auto_kind: 'manual',
    raid_seq: 0,
    adblock: false,
    ...extra,
  });
}

export async function pushViewer(page, v) {
  await page.evaluate((x) => {
    window.__fake.set('viewer_state', { value: x });
    window.__fake.emit('viewer-state');
  }, v);
  await settle(page);
}

const liveChans = () =>
  ['aa', 'bb', 'cc'].map((l, i) => channel(l, l.toUpperCase(), { live: live(l, l.toUpperCase(), 100 * (i + 1)) }));
const one = (login) => ({ tabs: [tab(1, login)], active: 1, max: 10 });
const three = { tabs: [tab(1, 'aa'), tab(2, 'bb'), tab(3, 'cc')], active: 1, max: 10 };
const okViewer = Object.fromEntries(
  ['viewer_activate', 'viewer_close', 'viewer_reorder', 'viewer_offline'].map((c) => [c, { value: null }]),
);

// The tab commands the page sent, without the stage bookkeeping.
async function tabCalls(page) {
  return (await calls(page)).filter((c) => ['viewer_activate', 'viewer_close', 'viewer_reorder'].includes(c.cmd));
}

// Presses the main button on a tab, moves sideways by each step in turn and releases.
async function dragTab(page, index, steps) {
  const box = await (await page.$(`#tabs .tab:nth-child(${index})`)).boundingBox();
  const y = box.y + box.height / 2;
  const x = box.x + 20;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (const dx of steps) await page.mouse.move(x + dx, y);
  await page.mouse.up();
  await settle(page);
}

export const cases = [
  {
    name: 'stage: a window resize reports the new boxes once; the chat keeps 220 px in a small window',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: liveChans() }), { viewer_state: { value: three } }) },
        async (page) => {
          const last = async () => (await calls(page, 'viewer_layout')).at(-1);
          // [window width, expected chat width, expected video width]; the side bar takes 264.
          const table = [
            [1280, 340, 1280 - 264 - 5 - 340],
            [900, 340, 900 - 264 - 5 - 340],
            [600, 220, 600 - 264 - 5 - 220],
            [1280, 340, 1280 - 264 - 5 - 340],
          ];
          for (const [w, chatW, videoW] of table) {
            await page.setViewportSize({ width: w, height: 800 });
            await page.waitForFunction(
              (want) => {
                const l = window.__fake.of('viewer_layout').at(-1);
                return l && l.chat && Math.round(l.video[2]) === want;
              },
              videoW,
              { timeout: 3000 },
            );
            const r = await last();
            assert.equal(Math.round(r.chat[2]), chatW, `chat width at ${w}`);
            assert.equal(r.video.length, 4);
            assert.equal(r.chat.length, 4);
          }
          const n = (await calls(page, 'viewer_layout')).length;
          await page.evaluate(() => window.dispatchEvent(new Event('resize')));
          await pushViewer(page, three);
          assert.equal((await calls(page, 'viewer_layout')).length, n, 'nothing moved, nothing sent');
        },
      ),
  },
  {
    name: 'stage: hiding the chat sends one report with a null chat, showing it sends the chat box again',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: liveChans() }), { viewer_state: { value: three } }) },
        async (page) => {
          await clearCalls(page);
          await page.click('#btnChatMenu');
          await page.click('#chatBar [data-act="chat"]');
          await settle(page);
          let sent = await calls(page, 'viewer_layout');
          assert.equal(sent.length, 1);
          assert.equal(sent[0].chat, null);
          assert.equal(await page.evaluate(() => localStorage.getItem('chatShown')), '0');
          await page.click('#chatBar [data-act="chat"]');
          await settle(page);
          sent = await calls(page, 'viewer_layout');
          assert.equal(sent.length, 2);
          assert.equal(Math.round(sent[1].chat[2]), 340);
        },
      ),
  },
  {
    name: 'tab strip: draws the listing (two-stream tab in video order, popped, muted) and redraws on "viewer-state"',
    fn: (browser) => {
      const v = {
        tabs: [
          tab(1, 'aa', { partner: 4, swapped: true, layout: 'side' }),
          tab(2, 'bb', { muted: true }),
          tab(3, 'cc', { popped: true }),
          tab(4, 'dd', { child: true }),
        ],
        active: 2,
        max: 10,
      };
      return withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: liveChans() }), { viewer_state: { value: v } }) },
        async (page) => {
          assert.deepEqual(await texts(page, '#tabs .tab-name'), ['DD + AA', 'BB', 'CC']);
          assert.equal(await page.locator('#tabs .tab:nth-child(1) .tab-av').count(), 2);
          assert.deepEqual(await texts(page, '#tabs .tab.on .tab-name'), ['BB']);
          assert.equal(await page.getAttribute('#tabs .tab:nth-child(3)', 'title'), 'CC (omassa ikkunassa)');
          assert.equal(await page.locator('#tabs .tab:nth-child(2) svg.muted').count(), 1);
          assert.equal(await page.isVisible('#poppedStage'), false);
          await pushViewer(page, { tabs: [tab(3, 'cc', { popped: true }), tab(1, 'aa')], active: 3, max: 10 });
          assert.deepEqual(await texts(page, '#tabs .tab-name'), ['CC', 'AA']);
          assert.equal(await page.isVisible('#poppedStage'), true);
          await clearCalls(page);
          await page.click('#btnPopIn');
          await settle(page);
          assert.deepEqual(await calls(page, 'viewer_popin'), [{ id: 3 }]);
          await pushViewer(page, { tabs: [], active: null, max: 10 });
          assert.deepEqual(await texts(page, '#tabs .tab-name'), []);
          assert.equal(await page.isVisible('#emptyStage'), true);
        },
      );
    },
  },
  {
    name: 'tab strip: presses, drags and closes send the right commands',
    fn: async (browser) => {
      // [what the user does, the tab commands expected]
      const table = [
        ['a 5 px move is a click', (page) => dragTab(page, 2, [5]), [{ cmd: 'viewer_activate', args: { id: 2 } }]],
        [
          'dragging the first tab past the second',
          (page) => dragTab(page, 1, [8, 120, 220]),
          [{ cmd: 'viewer_reorder', args: { ids: [2, 1, 3] } }],
        ],
        [
          'dragging the last tab to the front',
          (page) => dragTab(page, 3, [-8, -150, -300]),
          [{ cmd: 'viewer_reorder', args: { ids: [3, 1, 2] } }],
        ],
        [
          'a drag back to its place',
          (page) => dragTab(page, 2, [10, 0]),
          [{ cmd: 'viewer_reorder', args: { ids: [1, 2, 3] } }],
        ],
        [
          'middle click closes without activating',
          (page) => page.click('#tabs .tab:nth-child(3)', { button: 'middle' }),
          [{ cmd: 'viewer_close', args: { id: 3 } }],
        ],
        [
          'the close button',
          (page) => page.click('#tabs .tab:nth-child(1) .tab-x'),
          [{ cmd: 'viewer_close', args: { id: 1 } }],
        ],
      ];
      for (const [what, act, want] of table) {
        await withPage(
          browser,
          'index.html',
          {
            answers: mainAnswers(snapshot({ channels: liveChans() }), { viewer_state: { value: three }, ...okViewer }),
          },
          async (page) => {
            await clearCalls(page);
            await act(page);
            await settle(page);
            assert.deepEqual(await tabCalls(page), want, what);
            assert.equal(await page.evaluate(() => document.body.classList.contains('grabbing')), false, what);
          },
        );
      }
    },
  },
  {
    name: 'tab strip: a "viewer-state" that arrives during a drag waits for the drop',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: liveChans() }), { viewer_state: { value: three }, ...okViewer }) },
        async (page) => {
          const box = await (await page.$('#tabs .tab:nth-child(1)')).boundingBox();
          const y = box.y + box.height / 2;
          await page.mouse.move(box.x + 20, y);
          await page.mouse.down();
          await page.mouse.move(box.x + 30, y);
          await pushViewer(page, { tabs: [tab(1, 'aa')], active: 1, max: 10 });
          assert.deepEqual(await texts(page, '#tabs .tab-name'), ['AA', 'BB', 'CC']);
          await page.mouse.up();
          await pushViewer(page, { tabs: [tab(1, 'aa')], active: 1, max: 10 });
          assert.deepEqual(await texts(page, '#tabs .tab-name'), ['AA']);
        },
      ),
  },
  {
    name: 'tab strip: the wheel scrolls an overflowing strip sideways',
    fn: (browser) => {
      const many = { tabs: Array.from({ length: 10 }, (_, i) => tab(i + 1, 'kanava' + i)), active: 1, max: 10 };
      return withPage(
        browser,
        'index.html',
        { viewport: { width: 1000, height: 700 }, answers: mainAnswers(snapshot(), { viewer_state: { value: many } }) },
        async (page) => {
          const scroll = () => page.$eval('#tabs', (e) => e.scrollLeft);
          assert.equal(await scroll(), 0);
          await page.hover('#tabs .tab:nth-child(1)');
          await page.mouse.wheel(0, 120);
          await page.waitForFunction(() => document.getElementById('tabs').scrollLeft > 0, null, { timeout: 3000 });
        },
      );
    },
  },
  {
    name: 'splitter: the chat stays at least 220 (120 below) and the video keeps 260 (160 below)',
    fn: async (browser) => {
      // [chat side, pointer position, stored size key, expected]. The stage is 1016 x 748 beside a 264 px side bar.
      const table = [
        ['right', [1279, 400], 'w', 220],
        ['right', [265, 400], 'w', 756],
        ['right', [900, 400], 'w', 380],
        ['left', [1, 400], 'w', 220],
        ['left', [1015, 400], 'w', 756],
        ['below', [700, 799], 'h', 120],
        ['below', [700, 53], 'h', 588],
      ];
      for (const [side, [x, y], key, want] of table) {
        await withPage(
          browser,
          'index.html',
          {
            answers: mainAnswers(snapshot({ channels: liveChans(), chatSide: side }), {
              viewer_state: { value: three },
            }),
          },
          async (page) => {
            if (side === 'below') await page.click('#btnCollapse');
            const sp = await (await page.$('#splitter')).boundingBox();
            const n = (await calls(page, 'viewer_layout')).length;
            await page.mouse.move(sp.x + sp.width / 2, sp.y + sp.height / 2);
            await page.mouse.down();
            await page.mouse.move(x, y);
            await page.mouse.up();
            // The stage is reported on the next frame: waited for, however
            // busy the machine (a failure here is the case's timeout).
            await page.waitForFunction((before) => window.__fake.of('viewer_layout').length > before, n);
            const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('chatSize')));
            assert.equal(stored[key], want, `${side} at ${x},${y}`);
          },
        );
      }
    },
  },
  {
    name: 'offline test: a channel outside the list is live until its data says otherwise; a two-stream tab never is offline',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(snapshot({ channels: liveChans() }), {
            viewer_state: { value: one('zz') },
            viewer_offline: { value: null },
          }),
        },
        async (page) => {
          assert.deepEqual(await calls(page, 'viewer_offline'), []);
          await page.evaluate(async () => {
            const [{ info }, { normInfo }, { renderTabs }] = await Promise.all(
              ['/state.js', '/channel.js', '/stage.js'].map((m) => import(m)),
            );
            info.zz = normInfo({ login: 'zz', live: null });
            renderTabs();
          });
          assert.deepEqual(await calls(page, 'viewer_offline'), [{ id: 1, offline: true }]);
          assert.equal(await page.isVisible('#chanPage'), true);
          await pushViewer(page, {
            tabs: [tab(1, 'zz', { partner: 2, layout: 'side', offline: true }), tab(2, 'yy', { child: true })],
            active: 1,
            max: 10,
          });
          assert.deepEqual(await calls(page, 'viewer_offline'), [
            { id: 1, offline: true },
            { id: 1, offline: false },
          ]);
          assert.equal(await page.isVisible('#chanPage'), false);
        },
      ),
  },
  {
    name: '"viewer-error" is shown as a message',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers(snapshot()) }, async (page) => {
        await page.evaluate(() => window.__fake.emit('viewer-error', 'Välilehtiä on jo 10.'));
        await settle(page);
        assert.equal(await page.isVisible('#toast'), true);
        assert.equal(await page.textContent('#toast .toast-text'), 'Välilehtiä on jo 10.');
      }),
  },
];
