// The page frame: start animation and covering of the native views, the
// viewer state, the chat side, the tab strip and the web-session prompt.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, pushState, texts } from './harness.mjs';
import { snapshot, channel, live, sampleChannels, mainAnswers, viewerTab } from './fixtures.mjs';

function tab(id, login, extra = {}) {
  return viewerTab(id, login, { name: login.toUpperCase(), ...extra });
}

async function pushViewer(page, v) {
  await page.evaluate((x) => {
    window.__fake.set('viewer_state', { value: x });
    window.__fake.emit('viewer-state');
  }, v);
  await settle(page);
}

export const cases = [
  {
    name: 'started hidden: no start animation and the native views are never covered',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers(snapshot()) }, async (page) => {
        assert.deepEqual(await calls(page, 'take_splash'), [{}]);
        assert.equal(await page.isVisible('#splash'), false);
        assert.deepEqual(await calls(page, 'viewer_cover'), []);
      }),
  },
  {
    name: 'start animation covers the native views and ends (reduced motion: after 600 ms)',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { clock: true, answers: mainAnswers(snapshot(), { take_splash: { value: true } }) },
        async (page) => {
          await settle(page);
          assert.equal(await page.isVisible('#splash'), true);
          assert.equal(await page.textContent('#spName'), 'Vimble');
          assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: true }]);
          await page.clock.runFor(600);
          assert.equal(await page.isVisible('#splash'), false);
          assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: true }, { on: false }]);
        },
      ),
  },
  {
    name: 'start animation: a click ends it early, and 6 s is the most it runs',
    fn: async (browser) => {
      await withPage(
        browser,
        'index.html',
        {
          clock: true,
          reducedMotion: 'no-preference',
          answers: mainAnswers(snapshot({ channels: sampleChannels() }), { take_splash: { value: true } }),
        },
        async (page) => {
          await settle(page);
          assert.equal(await page.isVisible('#splash'), true);
          await page.click('#splash', { position: { x: 10, y: 10 }, force: true });
          await page.waitForFunction(() => document.getElementById('splash').hidden, null, { timeout: 3000 });
          assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: true }, { on: false }]);
          assert.equal(await page.$eval('#sideLogo', (e) => e.style.visibility), '');
        },
      );
      await withPage(
        browser,
        'index.html',
        {
          clock: true,
          reducedMotion: 'no-preference',
          answers: mainAnswers(snapshot(), { take_splash: { value: true } }),
        },
        async (page) => {
          await settle(page);
          await page.clock.runFor(5999);
          await page.clock.runFor(1);
          assert.equal(await page.isVisible('#splash'), false);
          assert.deepEqual((await calls(page, 'viewer_cover')).at(-1), { on: false });
        },
      );
    },
  },
  {
    name: 'a new active tab from elsewhere closes the settings panel and uncovers the streams',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: sampleChannels() })) },
        async (page) => {
          await page.click('#btnSettings');
          await settle(page);
          assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: true }]);
          // A relayout of the same tab leaves the panel open.
          await pushViewer(page, { tabs: [], active: null, max: 10 });
          assert.equal(await page.isVisible('#settings'), true);
          await pushViewer(page, { tabs: [tab(1, 'pohjantahti')], active: 1, max: 10 });
          assert.equal(await page.isVisible('#settings'), false);
          assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: true }, { on: false }]);
          assert.deepEqual(await texts(page, '#list .row.active .nm'), ['Pohjantähti']);
        },
      ),
  },
  {
    name: 'tab strip: draw, activate, close, middle-click close; offline tabs are reported',
    fn: (browser) => {
      const chans = [channel('on', 'On', { live: live('on', 'On', 5) }), channel('off', 'Off')];
      const viewer = {
        tabs: [tab(1, 'on', { muted: true }), tab(2, 'off'), tab(3, 'guest', { popped: true })],
        active: 2,
        max: 10,
      };
      return withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: chans }), { viewer_state: { value: viewer } }) },
        async (page) => {
          assert.deepEqual(await texts(page, '#tabs .tab-name'), ['ON', 'OFF', 'GUEST']);
          assert.deepEqual(await texts(page, '#tabs .tab.on .tab-name'), ['OFF']);
          assert.equal(await page.getAttribute('#tabs .tab:nth-child(3)', 'title'), 'GUEST (omassa ikkunassa)');
          assert.deepEqual(await calls(page, 'viewer_offline'), [{ id: 2, offline: true }]);
          assert.equal(await page.isVisible('#emptyStage'), false);
          await clearCalls(page);
          await page.click('#tabs .tab:nth-child(1)');
          await page.click('#tabs .tab:nth-child(3) .tab-x');
          await page.click('#tabs .tab:nth-child(2)', { button: 'middle' });
          await settle(page);
          assert.deepEqual(
            (await calls(page)).filter((c) => c.cmd.startsWith('viewer_') && c.cmd !== 'viewer_layout'),
            [
              { cmd: 'viewer_activate', args: { id: 1 } },
              { cmd: 'viewer_close', args: { id: 3 } },
              { cmd: 'viewer_close', args: { id: 2 } },
            ],
          );
        },
      );
    },
  },
  {
    name: 'stage reports: the video box, and the chat box only while a chat shows',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: [channel('on', 'On', { live: live('on', 'On', 5) })] })) },
        async (page) => {
          const last = async () => (await calls(page, 'viewer_layout')).at(-1);
          let r = await last();
          assert.equal(r.chat, null);
          assert.equal(r.video.length, 4);
          assert.equal(r.video[2], 1280 - 264);
          await pushViewer(page, { tabs: [tab(1, 'on')], active: 1, max: 10 });
          r = await last();
          assert.equal(r.chat.length, 4);
          assert.equal(Math.round(r.chat[2]), 340);
          assert.equal(Math.round(r.video[2] + r.chat[2] + 5), 1280 - 264);
          const n = (await calls(page, 'viewer_layout')).length;
          await pushViewer(page, { tabs: [tab(1, 'on')], active: 1, max: 10 });
          assert.equal((await calls(page, 'viewer_layout')).length, n, 'nothing moved, nothing sent');
        },
      ),
  },
  {
    name: 'switching the chat below collapses the side bar once',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: sampleChannels(), chatSide: 'right' })) },
        async (page) => {
          const collapsed = () => page.evaluate(() => document.body.classList.contains('side-collapsed'));
          assert.equal(await collapsed(), false);
          await pushState(page, snapshot({ channels: sampleChannels(), chatSide: 'below' }));
          assert.equal(await collapsed(), true);
          assert.equal(await page.evaluate(() => document.body.classList.contains('chat-below')), true);
          await page.click('#btnCollapse');
          await pushState(page, snapshot({ channels: sampleChannels(), chatSide: 'below' }));
          assert.equal(await collapsed(), false);
          await pushState(page, snapshot({ channels: sampleChannels(), chatSide: 'left' }));
          assert.equal(await collapsed(), false);
          assert.equal(await page.evaluate(() => document.body.classList.contains('chat-left')), true);
        },
      ),
  },
  {
    name: 'web-session prompt: shown when signed out there, dismissed for good; the Account section still offers it',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(snapshot(), {
            twitch_web_status: { value: false },
            viewer_twitch_login: { value: null },
          }),
        },
        async (page) => {
          assert.equal(await page.isVisible('#webPrompt'), true);
          await clearCalls(page);
          await page.click('#btnWebPrompt');
          await settle(page);
          assert.deepEqual(await calls(page, 'viewer_twitch_login'), [{}]);
          await page.click('#btnWebLater');
          assert.equal(await page.isVisible('#webPrompt'), false);
          assert.equal(await page.evaluate(() => localStorage.getItem('webPromptDismissed')), '1');
          await page.click('#btnSettings');
          await page.click('#setNav [data-sec="account"]');
          assert.equal(await page.textContent('#accWebStatus'), 'Ei kirjautunut');
          assert.equal(await page.isVisible('#btnWebLogin'), true);
          await page.evaluate(() => {
            window.__fake.set('twitch_web_status', { value: true });
            window.__fake.emit('web-login-changed');
          });
          await settle(page);
          assert.equal(await page.textContent('#accWebStatus'), 'Kirjautunut – chat ja kanavapisteet toimivat.');
          assert.equal(await page.isVisible('#btnWebLogin'), false);
        },
      ),
  },
];
