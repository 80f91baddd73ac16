// An idle page animates nothing: the live dots pulse a few beats when a
// channel goes live and then rest, and a spinner turns only while its wait
// lasts. Any running animation keeps the engine painting every frame.
import assert from 'node:assert/strict';
import { withPage, settle, pushState } from './harness.mjs';
import { snapshot, signedOut, channel, live, mainAnswers, viewerTab } from './fixtures.mjs';

const PULSE_MS = 3 * 1400; // the page's three beats

// What runs now: [name, iterations] of every animation of the document.
const running = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running')
      .map((a) => [a.animationName || a.constructor.name, a.effect.getComputedTiming().iterations]),
  );

// What would run for ever: a transition ends by itself, so a slow machine that
// catches one mid-way sees nothing wrong with the page.
const endless = async (page) => (await running(page)).filter(([, iterations]) => iterations === Infinity);

// Waits, in real time, until the page runs no animation (a finished one is
// left by the engine at its next frame).
async function stillWithin(page, ms = 10000) {
  const until = Date.now() + ms;
  let now = await running(page);
  while (now.length && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 50));
    now = await running(page);
  }
  return now;
}

const alfa = (viewers) => channel('a1', 'Alfa', { live: live('a1', 'Alfa', viewers) });
const beta = (on) => channel('b1', 'Beta', on ? { live: live('b1', 'Beta', 5) } : {});

// Records the period of every interval the page sets.
const recordIntervals = () => {
  window.__intervals = [];
  const every = window.setInterval;
  window.setInterval = function (fn, ms, ...rest) {
    window.__intervals.push(ms);
    return every.call(window, fn, ms, ...rest);
  };
};

export const cases = [
  {
    name: 'an idle main page keeps no clock shorter than a minute; a two-stream tab looks its second stream up',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { clock: true, init: recordIntervals, answers: mainAnswers(snapshot({ channels: [alfa(10), beta(false)] })) },
        async (page) => {
          const intervals = await page.evaluate(() => window.__intervals);
          assert.ok(intervals.length > 0, "the offline tabs' minute look is an interval");
          for (const ms of intervals) assert.ok(ms >= 60000, `an interval of ${ms} ms`);
          // A two-stream tab: its second stream is looked up every 30 s again.
          await page.evaluate(() => {
            window.__fake.set('viewer_state', {
              value: {
                tabs: [
                  { id: 1, login: 'a1', name: 'Alfa', partner: 2, layout: 'side' },
                  { id: 2, login: 'zz', name: 'Zz', child: true },
                ],
                active: 1,
                max: 10,
              },
            });
            window.__fake.emit('viewer-state');
          });
          await settle(page);
          assert.deepEqual((await page.evaluate(() => window.__intervals)).slice(intervals.length), [30000]);
        },
      ),
  },
  {
    name: 'an idle side bar is drawn again only when the state changes',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { clock: true, answers: mainAnswers(snapshot({ channels: [alfa(10), beta(false)] })) },
        async (page) => {
          // Nothing in the list depends on the time: its rows stay the same
          // nodes however long nothing happens.
          assert.equal(
            await page.evaluate(() => {
              window.__row = document.querySelector('#list .row');
              return !!window.__row;
            }),
            true,
          );
          await page.clock.runFor(10 * 60000);
          await settle(page);
          assert.equal(await page.evaluate(() => document.querySelector('#list .row') === window.__row), true);
          // A new state draws it again.
          await pushState(page, snapshot({ channels: [alfa(11), beta(false)] }));
          assert.equal(await page.evaluate(() => document.querySelector('#list .row') === window.__row), false);
          assert.equal(await page.textContent('#list .row .vc'), '11');
        },
      ),
  },
  {
    name: 'an idle tab strip is drawn again only when the tabs change',
    fn: (browser) => {
      const tab = viewerTab(1, 'a1', { name: 'Alfa' });
      return withPage(
        browser,
        'index.html',
        {
          clock: true,
          answers: mainAnswers(snapshot({ channels: [alfa(10), beta(false)] }), {
            viewer_state: { value: { tabs: [tab], active: 1, max: 10 } },
          }),
        },
        async (page) => {
          assert.equal(
            await page.evaluate(() => {
              window.__tab = document.querySelector('#tabs .tab');
              return !!window.__tab;
            }),
            true,
          );
          // A live tab whose channel is listed needs no look of its own each minute.
          await page.clock.runFor(10 * 60000);
          await settle(page);
          assert.equal(await page.evaluate(() => document.querySelector('#tabs .tab') === window.__tab), true);
          await page.evaluate(() => window.__fake.emit('viewer-state'));
          await settle(page);
          assert.equal(await page.evaluate(() => document.querySelector('#tabs .tab') === window.__tab), false);
        },
      );
    },
  },
  {
    name: 'live dots pulse a few beats when a channel goes live, then nothing runs',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          clock: true,
          reducedMotion: 'no-preference',
          answers: mainAnswers(snapshot({ channels: [alfa(10), beta(false)] })),
        },
        async (page) => {
          const pulses = async () => (await running(page)).filter(([n]) => n === 'vimble-pulse');
          // Live at the first drawing: the badge's and the section's dots, never without end.
          const first = await pulses();
          assert.equal(first.length, 2, JSON.stringify(first));
          for (const [, iterations] of first) assert.notEqual(iterations, Infinity);

          await page.clock.runFor(PULSE_MS);
          assert.deepEqual(await stillWithin(page), []);

          // The same channels again (new counts), and the list's minute redraw: no pulse.
          await pushState(page, snapshot({ channels: [alfa(11), beta(false)] }));
          await page.clock.runFor(60000);
          await settle(page);
          assert.deepEqual(await running(page), []);

          // Another channel goes live: the dots pulse again, then rest.
          await pushState(page, snapshot({ channels: [alfa(11), beta(true)] }));
          assert.equal((await pulses()).length, 2);
          await page.clock.runFor(PULSE_MS);
          assert.deepEqual(await stillWithin(page), []);
        },
      ),
  },
  {
    name: 'with reduced motion a channel going live starts no lasting animation',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { clock: true, reducedMotion: 'reduce', answers: mainAnswers(snapshot({ channels: [alfa(10), beta(false)] })) },
        async (page) => {
          await pushState(page, snapshot({ channels: [alfa(10), beta(true)] }));
          for (const [, iterations] of await running(page)) assert.notEqual(iterations, Infinity);
          assert.deepEqual(await stillWithin(page), []);
        },
      ),
  },
  {
    name: "a go-live card's dot pulses a few beats, then the card that stays animates nothing",
    fn: (browser) => {
      const item = {
        name: 'Kettu',
        login: 'kettu',
        title: 'Iltastriimi',
        game: 'Chess',
        viewers: 12,
        image: '',
        secs: 0,
        kind: '',
        clip_url: '',
        edit_url: '',
      };
      const answers = { ui_lang: { value: 'fi' }, popup_take: { value: [item] }, popup_layout: { value: null } };
      return withPage(browser, 'popup.html', { reducedMotion: 'no-preference', answers }, async (page) => {
        assert.equal(await page.locator('#stack .card .dot').count(), 1);
        for (const [, iterations] of await running(page)) assert.notEqual(iterations, Infinity);
        assert.deepEqual(await stillWithin(page), []);
      });
    },
  },
  {
    name: 'spinners turn only while their wait lasts',
    fn: async (browser) => {
      // The sign-in code's wait.
      await withPage(browser, 'index.html', { clock: true, answers: mainAnswers(signedOut()) }, async (page) => {
        assert.deepEqual(await endless(page), []);
        await pushState(
          page,
          signedOut({ loginPending: { code: 'WDJB-MJHT', uri: 'https://www.twitch.tv/activate' } }),
        );
        assert.deepEqual(await endless(page), [['vimble-spin', Infinity]]);
        await pushState(page, snapshot({ channels: [beta(false)] }));
        assert.deepEqual(await endless(page), []);
      });
      // An offline tab's channel page while its data is on its way.
      const tab = viewerTab(1, 'b1', { name: 'Beta', offline: true });
      const info = {
        banner: '',
        clips: [],
        description: '',
        followers: 3,
        following: false,
        id: 'id-b1',
        image: '',
        lastLive: null,
        live: null,
        login: 'b1',
        name: 'Beta',
      };
      await withPage(
        browser,
        'index.html',
        {
          clock: true,
          answers: mainAnswers(snapshot({ channels: [beta(false)] }), {
            viewer_state: { value: { tabs: [tab], active: 1, max: 10 } },
            channel_info: { defer: true },
          }),
        },
        async (page) => {
          assert.deepEqual(await endless(page), [['vimble-spin', Infinity]]);
          await page.evaluate((v) => window.__fake.settle(0, 'resolve', v), info);
          await settle(page);
          assert.equal(await page.textContent('#chanPage .cp-name'), 'Beta');
          assert.deepEqual(await endless(page), []);
        },
      );
    },
  },
];
