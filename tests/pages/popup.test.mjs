// The notification page: stacking, eviction, countdown, height reports and
// the card actions.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, texts, img } from './harness.mjs';

function card(extra = {}) {
  return {
    name: 'Kettu',
    login: 'kettu',
    title: 'Iltastriimi',
    game: 'Chess',
    viewers: 1234,
    image: '',
    secs: 10,
    kind: '',
    clip_url: '',
    edit_url: '',
    ...extra,
  };
}

function answers(items, extra = {}) {
  return { ui_lang: { value: 'fi' }, popup_take: { value: items }, popup_layout: { value: null }, ...extra };
}

// Queues cards on the native side and pokes the page.
async function poke(page, items) {
  await page.evaluate((it) => {
    window.__fake.set('popup_take', { value: it });
    window.__fake.emit('popup-poke');
  }, items);
  await settle(page);
  await page.evaluate(() => window.__fake.set('popup_take', { value: [] }));
}

const heights = async (page) => (await calls(page, 'popup_layout')).map((a) => a.height);
const names = (page) => texts(page, '#stack .card .name');

export const cases = [
  {
    name: 'four cards stack in queue order; a fifth evicts the oldest at once',
    fn: (browser) =>
      withPage(
        browser,
        'popup.html',
        { answers: answers([card({ name: 'A' }), card({ name: 'B' })]) },
        async (page) => {
          assert.deepEqual(await names(page), ['A', 'B']);
          await poke(page, [card({ name: 'C' }), card({ name: 'D' })]);
          assert.deepEqual(await names(page), ['A', 'B', 'C', 'D']);
          const four = (await heights(page)).at(-1);
          const measured = await page.$eval('#stack', (e) => Math.ceil(e.getBoundingClientRect().height));
          assert.equal(four, measured);
          await poke(page, [card({ name: 'E' })]);
          assert.deepEqual(await names(page), ['B', 'C', 'D', 'E']);
          assert.equal((await heights(page)).at(-1), four, 'still the height of four cards');
          // The newest card is the lowest.
          const tops = await page.$$eval('#stack .card', (els) => els.map((e) => e.getBoundingClientRect().top));
          assert.deepEqual(
            tops,
            [...tops].sort((a, b) => a - b),
          );
          const bottom = await page.$eval('#stack', (e) => e.getBoundingClientRect().bottom);
          assert.equal(bottom, await page.evaluate(() => window.innerHeight));
        },
      ),
  },
  {
    name: 'the countdown pauses while the pointer rests on a card',
    fn: (browser) =>
      withPage(browser, 'popup.html', { clock: true, answers: answers([card({ secs: 5 })]) }, async (page) => {
        assert.equal(await page.$$eval('#stack .timebar', (e) => e.length), 1);
        await page.clock.runFor(2000);
        await page.hover('#stack .card');
        await page.clock.runFor(60000);
        assert.deepEqual(await names(page), ['Kettu'], 'kept while hovered');
        await page.mouse.move(2, 2);
        await page.clock.runFor(2900);
        assert.equal(await page.$$eval('#stack .card.out', (e) => e.length), 0, 'the rest of the time still runs');
        await page.clock.runFor(100);
        assert.equal(await page.$$eval('#stack .card.out', (e) => e.length), 1, 'closing after 5 s in all');
        await page.clock.runFor(250);
        assert.deepEqual(await names(page), []);
        assert.equal((await heights(page)).at(-1), 0);
      }),
  },
  {
    name: 'cards with secs 0 stay until closed; closing the last reports 0',
    fn: (browser) =>
      withPage(browser, 'popup.html', { clock: true, answers: answers([card({ secs: 0 })]) }, async (page) => {
        assert.equal(await page.$$eval('#stack .timebar', (e) => e.length), 0);
        await page.clock.runFor(3600000);
        assert.deepEqual(await names(page), ['Kettu']);
        assert.ok((await heights(page)).at(-1) > 0);
        await page.hover('#stack .card');
        await clearCalls(page);
        await page.click('#stack .card .x');
        await page.clock.runFor(250);
        assert.deepEqual(await names(page), []);
        assert.deepEqual(
          await calls(page),
          [{ cmd: 'popup_layout', args: { height: 0 } }],
          'the close button does not open the channel',
        );
      }),
  },
  {
    name: 'go-live card: initial or ringed image, texts and meta line, click opens the channel',
    fn: (browser) =>
      withPage(
        browser,
        'popup.html',
        {
          clock: true,
          answers: answers(
            [
              card({ name: '', login: '', image: '', game: '', viewers: null, title: '' }),
              card({ image: img('Kettu') }),
            ],
            { open_channel: { value: null } },
          ),
        },
        async (page) => {
          const cards = await page.$$('#stack .card');
          assert.equal(await cards[0].$eval('.avatar', (e) => e.textContent), '?');
          assert.equal(await cards[0].$('.meta'), null);
          assert.equal(await cards[0].$('.title'), null);
          await page.waitForFunction(() => document.querySelector('#stack .card:nth-child(2) img').complete);
          assert.equal(await cards[1].$eval('.avatar', (e) => e.classList.contains('ring')), true);
          assert.equal(await cards[1].$eval('.kicker', (e) => e.textContent), 'Live nyt');
          assert.equal(
            (await cards[1].$eval('.meta', (e) => e.textContent)).replace(/\s/g, ' '),
            'Chess · 1 234 katsojaa',
          );
          await clearCalls(page);
          await cards[1].click();
          await page.clock.runFor(250);
          await settle(page);
          assert.deepEqual(await calls(page, 'open_channel'), [{ login: 'kettu' }]);
          assert.deepEqual(await names(page), ['']);
          // No login: nothing to open, the card just closes.
          await page.click('#stack .card');
          await page.clock.runFor(250);
          assert.equal((await calls(page, 'open_channel')).length, 1);
        },
      ),
  },
  {
    name: 'texts with markup show literally',
    fn: (browser) => {
      const x = '<b>bold</b><img src=x onerror="window.__xss=1">';
      return withPage(
        browser,
        'popup.html',
        {
          answers: answers([
            card({ name: x, title: x, game: x }),
            card({ kind: 'clip', name: x, clip_url: 'https://clips.example/a' }),
            card({ kind: 'drop', name: x }),
            card({ kind: 'update', name: x, title: x }),
          ]),
        },
        async (page) => {
          assert.equal(await page.$$eval('#stack b, #stack img', (e) => e.length), 0);
          assert.equal(await page.textContent('#stack .card .name'), x);
          assert.equal(await page.textContent('#stack .card .title'), x);
          assert.equal(await page.textContent('#stack .card.kind-clip .kicker'), x);
          assert.equal(await page.textContent('#stack .card.kind-drop .meta'), x);
          assert.equal(await page.textContent('#stack .card.kind-update .name'), 'Vimble ' + x);
          assert.equal(await page.evaluate(() => window.__xss), undefined);
        },
      );
    },
  },
  {
    name: 'clip card: copy many times, copy failure, open closes the card',
    fn: (browser) =>
      withPage(
        browser,
        'popup.html',
        {
          clock: true,
          answers: answers([card({ kind: 'clip', secs: 8, clip_url: 'https://clips.twitch.tv/Abc' })], {
            copy_text: { value: null },
            open_clip: { reject: 'bad url' },
          }),
        },
        async (page) => {
          assert.equal(await page.textContent('.kind-clip .name'), 'Klippi valmis');
          await page.click('.kind-clip .act.primary');
          await page.click('.kind-clip .act.primary');
          await settle(page);
          assert.deepEqual(await calls(page, 'copy_text'), [
            { text: 'https://clips.twitch.tv/Abc' },
            { text: 'https://clips.twitch.tv/Abc' },
          ]);
          assert.equal(await page.textContent('.kind-clip .act.primary'), 'Kopioitu');
          await page.evaluate(() => window.__fake.set('copy_text', { reject: 'no clipboard' }));
          await page.click('.kind-clip .act.primary');
          await settle(page);
          assert.equal(await page.textContent('.kind-clip .act.primary'), 'Kopiointi epäonnistui');
          assert.deepEqual(await names(page), ['Klippi valmis'], 'actions do not close the card');
          await page.click('.kind-clip .act:not(.primary)');
          await settle(page);
          assert.deepEqual(await calls(page, 'open_clip'), [{ url: 'https://clips.twitch.tv/Abc' }]);
          await page.clock.runFor(250);
          assert.deepEqual(await names(page), []);
        },
      ),
  },
  {
    name: 'update card: notes in the page language, install failure, later',
    fn: (browser) =>
      withPage(
        browser,
        'popup.html',
        {
          clock: true,
          answers: answers(
            [card({ kind: 'update', name: '0.3.0', title: 'FI: Korjauksia\nEN: Fixes\nEN: More', secs: 0 })],
            { ui_lang: { value: 'en' }, install_update: { defer: true } },
          ),
        },
        async (page) => {
          assert.equal(await page.textContent('.kind-update .kicker'), 'Update available');
          assert.equal(await page.textContent('.kind-update .name'), 'Vimble 0.3.0');
          assert.equal(await page.textContent('.kind-update .meta'), 'Fixes');
          await page.click('.kind-update .act.primary');
          assert.equal(await page.isDisabled('.kind-update .act.primary'), true);
          assert.equal(await page.textContent('.kind-update .act.primary'), 'Updating…');
          await page.evaluate(() => window.__fake.settle(0, 'reject', 'Download failed: 404'));
          await settle(page);
          assert.equal(await page.isDisabled('.kind-update .act.primary'), false);
          assert.equal(await page.textContent('.kind-update .act.primary'), 'Update failed');
          assert.equal(await page.getAttribute('.kind-update .act.primary', 'title'), 'Download failed: 404');
          // The reason is on the card in sight, not only on hover.
          assert.equal(await page.isVisible('.kind-update .why'), true);
          assert.equal(await page.textContent('.kind-update .why'), 'Download failed: 404');
          assert.equal(await page.isVisible('.kind-update .how'), false);
          await page.click('.kind-update .act:not(.primary)');
          await page.clock.runFor(250);
          assert.deepEqual(await names(page), []);
        },
      ),
  },
  {
    name: 'update card in a copy that cannot install: no update button, how to update instead',
    fn: (browser) =>
      withPage(
        browser,
        'popup.html',
        {
          answers: answers([card({ kind: 'update', name: '0.3.0', title: '', secs: 0 })], {
            ui_lang: { value: 'en' },
            update_installable: { value: false },
          }),
        },
        async (page) => {
          await settle(page);
          assert.equal(await page.$$eval('.kind-update .act.primary', (e) => e.length), 0);
          assert.equal(await page.isVisible('.kind-update .how'), true);
          assert.match(await page.textContent('.kind-update .how'), /^This copy was built from source/);
          assert.equal(await page.$$eval('.kind-update .act', (e) => e.length), 1, 'later stays');
        },
      ),
  },
  {
    name: 'drop card and the language of each batch',
    fn: (browser) =>
      withPage(
        browser,
        'popup.html',
        {
          answers: answers([card({ kind: 'drop', name: 'Talvipipo', secs: 8 })], { ui_lang: { value: 'fi' } }),
        },
        async (page) => {
          assert.equal(await page.textContent('.kind-drop .kicker'), 'Lunastettu automaattisesti');
          assert.equal(await page.textContent('.kind-drop .name'), 'Drop lunastettu');
          assert.equal(await page.textContent('.kind-drop .meta'), 'Talvipipo');
          assert.equal(await page.$$eval('.kind-drop .tile.magenta', (e) => e.length), 1);
          await page.evaluate(() => window.__fake.set('ui_lang', { value: 'en' }));
          await poke(page, [card({ kind: 'drop', name: 'Hat', secs: 8 })]);
          assert.equal(await page.textContent('.kind-drop:last-child .name'), 'Drop claimed');
          // A failing language question leaves the language; a failing take adds nothing.
          await page.evaluate(() => {
            window.__fake.set('ui_lang', { reject: 'x' });
          });
          await page.evaluate(() => {
            window.__fake.set('popup_take', { reject: 'x' });
            window.__fake.emit('popup-poke');
          });
          await settle(page);
          assert.equal((await names(page)).length, 2);
          assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
        },
      ),
  },
];
