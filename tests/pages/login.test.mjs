// The sign-in view through its states: ready, failed start, code shown,
// cancelled, expired, signed in.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, pushState } from './harness.mjs';
import { snapshot, signedOut, sampleChannels, mainAnswers } from './fixtures.mjs';

const PENDING = { code: 'WDJB-MJHT', uri: 'https://www.twitch.tv/activate' };
const visible = (page, sel) => page.isVisible(sel);

export const cases = [
  {
    name: 'states: ready, code shown, cancelled, expired, signed in',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(signedOut(), {
            start_login: { value: null },
            cancel_login: { value: null },
            open_login_page: { value: null },
          }),
        },
        async (page) => {
          assert.equal(await visible(page, '#login'), true);
          assert.equal(await visible(page, '#app'), false);
          assert.equal(await visible(page, '#loginStart'), true);
          assert.equal(await visible(page, '#loginWait'), false);
          assert.equal(await page.isEnabled('#btnLogin'), true);
          assert.equal(await visible(page, '#loginNoClient'), false);
          assert.equal(await visible(page, '#loginStatus'), false);
          assert.equal(await page.textContent('.login-card h1'), 'Tervetuloa Vimbleen');

          await clearCalls(page);
          await page.click('#btnLogin');
          await settle(page);
          assert.deepEqual(await calls(page, 'start_login'), [{}]);

          // The native side has a code: it shows large and selectable.
          await pushState(page, signedOut({ loginPending: PENDING }));
          assert.equal(await visible(page, '#loginWait'), true);
          assert.equal(await visible(page, '#loginStart'), false);
          assert.equal(await page.textContent('#loginCode'), 'WDJB-MJHT');
          assert.equal(await page.$eval('#loginCode', (e) => getComputedStyle(e).userSelect), 'text');
          assert.equal(await page.$eval('.login-wait b', (e) => e.textContent), 'Aktivoi');
          await clearCalls(page);
          await page.click('#btnLoginWindow');
          await page.click('#btnLoginCancel');
          await settle(page);
          assert.deepEqual(
            (await calls(page)).map((c) => c.cmd),
            ['open_login_page', 'cancel_login'],
          );

          // Cancelled: back to the start, the status untouched.
          await pushState(page, signedOut());
          assert.equal(await visible(page, '#loginStart'), true);
          assert.equal(await visible(page, '#loginStatus'), false);

          // Expired: the reason shows under the card.
          await pushState(page, signedOut({ status: 'Kirjautumiskoodi vanheni, yritä uudelleen.' }));
          assert.equal(await visible(page, '#loginStart'), true);
          assert.equal(await page.textContent('#loginStatus'), 'Kirjautumiskoodi vanheni, yritä uudelleen.');

          // Signed in: the application shows; the old sign-in text is not toasted.
          await clearCalls(page);
          await pushState(
            page,
            snapshot({ channels: sampleChannels(), status: 'Kirjautumiskoodi vanheni, yritä uudelleen.' }),
          );
          assert.equal(await visible(page, '#login'), false);
          assert.equal(await visible(page, '#app'), true);
          assert.equal(await visible(page, '#toast'), false);
          assert.equal(await page.textContent('#meName'), 'Tuulia');
          assert.equal(await page.textContent('#meSub'), '@tuulia');
          assert.deepEqual(await calls(page, 'twitch_web_status'), [{}], 'the web session is checked after a sign-in');
        },
      ),
  },
  {
    name: 'a failing start shows its text until the next snapshot replaces the status',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(signedOut({ lang: 'en' }), {
            start_login: { reject: 'Could not start login: 500 oops' },
          }),
        },
        async (page) => {
          assert.equal(await page.textContent('.login-card h1'), 'Welcome to Vimble');
          await page.click('#btnLogin');
          await settle(page);
          assert.equal(await page.textContent('#loginStatus'), 'Could not start login: 500 oops');
          assert.equal(await page.isEnabled('#btnLogin'), true);
          await pushState(page, signedOut({ lang: 'en' }));
          assert.equal(await visible(page, '#loginStatus'), false);
        },
      ),
  },
  {
    name: 'without a client id the button is off and the warning shows',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers(signedOut({ clientIdSet: false })) }, async (page) => {
        assert.equal(await page.isDisabled('#btnLogin'), true);
        assert.equal(await visible(page, '#loginNoClient'), true);
      }),
  },
  {
    name: 'a status that stays is toasted once; when it clears and returns, again',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ status: 'Twitch: HTTP 503' })) },
        async (page) => {
          const toasts = () => page.evaluate(() => window.__toasts);
          await page.evaluate(() => {
            window.__toasts = 0;
            new MutationObserver(() => {
              window.__toasts++;
            }).observe(document.getElementById('toast'), { childList: true });
          });
          assert.equal(await page.textContent('#toast'), 'Twitch: HTTP 503');
          await pushState(page, snapshot({ status: 'Twitch: HTTP 503' }));
          assert.equal(await toasts(), 0);
          await pushState(page, snapshot({ status: '' }));
          await pushState(page, snapshot({ status: 'Twitch: HTTP 503' }));
          assert.equal(await toasts(), 1);
        },
      ),
  },
];
