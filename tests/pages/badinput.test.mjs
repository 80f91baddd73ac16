// Hostile and broken input: texts from the network stay text, odd snapshots
// and failing commands leave a usable page.
import assert from 'node:assert/strict';
import { withPage, settle, calls, pushState, texts } from './harness.mjs';
import { snapshot, channel, live, mainAnswers } from './fixtures.mjs';

const XSS = '<img src=x onerror="window.__xss=1"><b>bold</b>&amp;';
const LONG = 'Pitkä'.repeat(100);
const EMOJI = '🦊🔥 Kettu 👩‍👩‍👧';
const RTL = 'مرحبا بالعالم';

export const cases = [
  {
    name: 'names, titles and games from the network are drawn as text',
    fn: (browser) => {
      const chans = [
        channel('long', LONG, { live: live('long', LONG, 10, XSS, XSS) }),
        channel('xss', XSS, { manual: true }),
        channel('emoji', EMOJI, { enabled: true }),
        channel('rtl', RTL, { auto: true }),
      ];
      const state = snapshot({ channels: chans, user: { login: 'me', name: XSS, image: '' }, status: XSS });
      return withPage(browser, 'index.html', { answers: mainAnswers(state) }, async (page) => {
        assert.equal(LONG.length, 500);
        const shown = await texts(page, '#list .row .nm');
        assert.deepEqual(shown.slice().sort(), [LONG, XSS, EMOJI, RTL].sort());
        assert.equal(await page.textContent('#list .row.live .row-sub'), XSS);
        assert.equal(await page.getAttribute('#list .row.live', 'title'), `${LONG} – ${XSS}`);
        assert.equal(await page.textContent('#meName'), XSS);
        assert.equal(await page.textContent('#meAv'), '<');
        assert.equal(await page.textContent('#toast .toast-text'), XSS);
        assert.equal(
          await page.$$eval('#app img:not([src$="logo.png"])', (els) => els.filter((e) => !e.closest('.av')).length),
          0,
        );
        assert.equal(await page.$$eval('#app b', (els) => els.length), 0);
        assert.equal(await page.evaluate(() => window.__xss), undefined);
        // The layout holds: rows keep their height, nothing widens the side bar.
        assert.deepEqual(
          [...new Set(await page.$$eval('#list .row', (els) => els.map((e) => e.getBoundingClientRect().height)))],
          [48],
        );
        assert.equal(await page.$eval('#side', (e) => e.getBoundingClientRect().width), 264);
        assert.equal(await page.$eval('#list', (e) => e.scrollWidth <= e.clientWidth), true);

        // Events carry outside text too.
        await page.evaluate((x) => window.__fake.emit('viewer-error', x), XSS);
        assert.equal(await page.textContent('#toast .toast-text'), XSS);
        await page.evaluate((x) => window.__fake.emit('auto-claimed', { kind: 'drop', name: x }), XSS);
        assert.equal(await page.textContent('#toast .toast-text'), 'Drop lunastettu: ' + XSS);
        await page.click('#btnSettings');
        await page.click('#setNav [data-sec="account"]');
        assert.equal(await page.textContent('#accLine'), `${XSS} (@me)`);
        assert.equal(await page.evaluate(() => window.__xss), undefined);
      });
    },
  },
  {
    name: 'auto-claimed: bonus by display name, or the login; drops by name; every claim logged',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: [channel('kettu', 'Kettu')] })) },
        async (page) => {
          const table = [
            [{ kind: 'bonus', login: 'kettu' }, 'Bonusarkku lunastettu: Kettu'],
            [{ kind: 'bonus', login: 'muu' }, 'Bonusarkku lunastettu: muu'],
            [{ kind: 'drop', name: 'Talvipipo' }, 'Drop lunastettu: Talvipipo'],
          ];
          for (const [payload, text] of table) {
            await page.evaluate((p) => window.__fake.emit('auto-claimed', p), payload);
            assert.equal(await page.textContent('#toast .toast-text'), text);
          }
          const log = await page.evaluate(() => window.__claimLog);
          assert.equal(log.length, 3);
          assert.deepEqual(
            log.map(({ at, ...rest }) => rest),
            table.map(([p]) => p),
          );
          assert.ok(log.every((e) => !Number.isNaN(Date.parse(e.at))));
          await page.evaluate(() => window.__fake.emit('auto-claimed', null));
        },
      ),
  },
  {
    name: 'snapshots with missing or odd keys still draw',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers({ user: { login: 'me' } }) }, async (page) => {
        assert.equal(await page.isVisible('#app'), true);
        assert.equal(await page.textContent('#meName'), 'me');
        assert.equal(await page.textContent('#empty'), 'Et seuraa vielä yhtään kanavaa. Hae kanavia yläpuolelta.');
        await pushState(page, {
          user: { login: 'me', name: 'Me', image: 5 },
          channels: [
            null,
            7,
            'x',
            { login: 'ok', name: 'Ok', live: 'yes' },
            { name: 'no login' },
            { login: 'v', live: { viewer_count: 'many' } },
          ],
          streakOrder: 'x',
          lang: 42,
          chatSide: null,
        });
        assert.deepEqual(await texts(page, '#list .row .nm'), ['v', 'Ok']);
        await pushState(page, 'not an object');
        assert.deepEqual(await texts(page, '#list .row .nm'), ['v', 'Ok'], 'an unusable answer keeps the last state');
        await pushState(page, snapshot({ channels: [] }));
        assert.equal(await page.textContent('#empty'), 'Et seuraa vielä yhtään kanavaa. Hae kanavia yläpuolelta.');
      }),
  },
  {
    name: 'failing and missing commands: the page stays usable and shows the text',
    fn: (browser) => {
      const answers = mainAnswers(snapshot({ channels: [channel('a', 'Aa')] }), {
        viewer_state: { reject: 'Command viewer_state not found' },
        take_splash: { reject: 'Command take_splash not found' },
        twitch_web_status: { reject: 'nope' },
        set_autostart: { reject: 'Käynnistysmerkintää ei voitu tallentaa.' },
      });
      delete answers.viewer_cover;
      delete answers.viewer_layout;
      return withPage(browser, 'index.html', { answers }, async (page) => {
        await page.click('#list .row');
        await settle(page);
        assert.equal(await page.textContent('#toast .toast-text'), 'Command open_channel not found');
        await page.click('#btnSettings');
        await page.click('#swAutostart');
        await settle(page);
        assert.equal(await page.textContent('#toast .toast-text'), 'Käynnistysmerkintää ei voitu tallentaa.');
        // The next drawing shows the snapshot's value again.
        await pushState(page, snapshot({ channels: [channel('a', 'Aa')] }));
        assert.equal(await page.isChecked('#swAutostart'), false);
        await page.click('#btnDiscover');
        assert.equal(await page.isVisible('#discover'), true);
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible('#discover'), false);
        await page.fill('#search', 'a');
        assert.deepEqual(await texts(page, '#list .row .nm'), ['Aa']);
      });
    },
  },
  {
    name: 'a state that cannot be read at start is asked again',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          clock: true,
          answers: mainAnswers(snapshot(), { get_state: { reject: 'busy' } }),
        },
        async (page) => {
          assert.equal(await page.isVisible('#app'), false);
          await page.evaluate(
            (s) => window.__fake.set('get_state', { value: s }),
            snapshot({ channels: [channel('a', 'Aa')] }),
          );
          await page.clock.runFor(2000);
          await settle(page);
          assert.equal(await page.isVisible('#app'), true);
          assert.ok((await calls(page, 'get_state')).length >= 2);
        },
      ),
  },
  {
    name: 'broken avatar addresses leave an empty circle or the initial',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          brokenImages: true,
          answers: mainAnswers(snapshot({ channels: [channel('a', 'Aa')] })),
          allowErrors: [/Failed to load resource/],
        },
        async (page) => {
          await page.waitForFunction(
            () => !document.querySelector('#list .av img') && !document.querySelector('#meAv img'),
          );
          assert.equal(await page.textContent('#meAv'), 'T');
          assert.equal(await page.textContent('#list .av'), '');
        },
      ),
  },
];
