// The second-stream picker: what it offers, its search, picking, and the
// covering of the native views while it is open.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, texts, img } from './harness.mjs';
import { snapshot, channel, live, mainAnswers } from './fixtures.mjs';
import { tab, pushViewer } from './viewer.test.mjs';

const chans = () => [
  channel('aa', 'Aa', { live: live('aa', 'Aa', 500, 'Chess') }),
  channel('bb', 'Bb', { live: live('bb', 'Bb', 900, '') }),
  channel('kettu', 'Kettu', { live: live('kettu', 'Kettu', 12000, 'Minecraft') }),
  channel('off', 'Off'),
];
const viewer = { tabs: [tab(1, 'aa')], active: 1, max: 10 };
const hits = [
  {
    id: '1',
    login: 'kettuilija',
    name: 'Kettuilija',
    image: img('Kettuilija'),
    game: 'Retro',
    live: true,
    viewers: 1500,
  },
  { id: '2', login: 'kettu', name: 'Kettu', image: '', game: '', live: true, viewers: 12000 },
  { id: '3', login: 'AA', name: 'Aa', image: '', game: '', live: true, viewers: 500 },
  { id: '4', login: 'ketunpoika', name: 'Ketunpoika', image: '', game: '', live: false, viewers: null },
];

const open = (browser, fn, answers = {}) =>
  withPage(
    browser,
    'index.html',
    {
      clock: true,
      answers: mainAnswers(snapshot({ channels: chans() }), {
        viewer_state: { value: viewer },
        search_channels: { value: hits },
        ...answers,
      }),
    },
    fn,
  );

async function openPicker(page) {
  await page.click('#btnAdd');
  await settle(page);
}

const names = (page) => texts(page, '#pickList .row .nm');

export const cases = [
  {
    name: 'the live followed channels by viewers, never the current tab; covers the views while open',
    fn: (browser) =>
      open(browser, async (page) => {
        await clearCalls(page);
        await openPicker(page);
        assert.equal(await page.isVisible('#picker'), true);
        assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: true }]);
        assert.deepEqual(await names(page), ['Kettu', 'Bb']);
        assert.deepEqual(await texts(page, '#pickList .row .row-sub'), ['Minecraft', 'Livenä']);
        assert.deepEqual(await texts(page, '#pickList .sec'), ['Livenä nyt']);
        await page.fill('#pickSearch', 'x');
        assert.equal(await page.textContent('#pickList .pick-empty'), 'Ei hakutuloksia.');
        // [how it is closed]
        for (const close of [
          (p) => p.keyboard.press('Escape'),
          (p) => p.click('#btnPickClose'),
          (p) => p.mouse.click(300, 780),
        ]) {
          if (!(await page.isVisible('#picker'))) await openPicker(page);
          await close(page);
          await settle(page);
          assert.equal(await page.isVisible('#picker'), false);
        }
        assert.deepEqual(await calls(page, 'viewer_cover'), [
          { on: true },
          { on: false },
          { on: true },
          { on: false },
          { on: true },
          { on: false },
        ]);
        await openPicker(page);
        assert.equal(await page.inputValue('#pickSearch'), '', 'opening empties the search');
      }),
  },
  {
    name: 'nothing else live shows the hint',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(snapshot({ channels: [channel('aa', 'Aa', { live: live('aa', 'Aa', 5) })] }), {
            viewer_state: { value: viewer },
          }),
        },
        async (page) => {
          await openPicker(page);
          assert.equal(
            await page.textContent('#pickList .pick-empty'),
            'Kukaan muu ei ole nyt livenä. Hae kanavaa nimellä.',
          );
        },
      ),
  },
  {
    name: 'searches from 2 characters after 300 ms; suggestions leave out followed and current channels',
    fn: (browser) =>
      open(browser, async (page) => {
        await openPicker(page);
        await page.fill('#pickSearch', 'k');
        await page.clock.runFor(1000);
        assert.deepEqual(await calls(page, 'search_channels'), []);
        await page.fill('#pickSearch', 'Ke');
        assert.deepEqual(await names(page), ['Kettu']);
        await page.clock.runFor(299);
        assert.deepEqual(await calls(page, 'search_channels'), []);
        await page.clock.runFor(1);
        await settle(page);
        assert.deepEqual(await calls(page, 'search_channels'), [{ query: 'ke' }]);
        assert.deepEqual(await texts(page, '#pickList .sec'), ['Livenä nyt', 'Muut kanavat']);
        assert.deepEqual(await names(page), ['Kettu', 'Kettuilija', 'Ketunpoika']);
        assert.deepEqual(await texts(page, '#pickList .row .row-sub'), ['Minecraft', 'Retro', 'Offline']);
        // The current tab's channel is not offered even when only the search knows it.
        await pushViewer(page, { tabs: [tab(1, 'Kettuilija')], active: 1, max: 10 });
        await page.fill('#pickSearch', 'ke');
        assert.deepEqual(await names(page), ['Kettu', 'Ketunpoika']);
      }),
  },
  {
    name: 'an answer for an older search is dropped, a failed search leaves the followed channels',
    fn: (browser) =>
      open(
        browser,
        async (page) => {
          await openPicker(page);
          await page.fill('#pickSearch', 'ke');
          await page.clock.runFor(300);
          await page.fill('#pickSearch', 'ket');
          await page.evaluate(() =>
            window.__fake.settle(0, 'resolve', [
              { login: 'ketale', name: 'Ketale', live: true, viewers: 3, game: '', image: '' },
            ]),
          );
          await settle(page);
          assert.deepEqual(await names(page), ['Kettu']);
          await page.clock.runFor(300);
          await page.evaluate(() => window.__fake.settle(1, 'reject', 'Tietojen haku epäonnistui.'));
          await settle(page);
          assert.deepEqual(await names(page), ['Kettu']);
          assert.equal(await page.isVisible('#toast'), false);
        },
        { search_channels: { defer: true } },
      ),
  },
  {
    name: 'picking sends the second stream for the active tab; a refusal is shown and the picker stays',
    fn: async (browser) => {
      // [how the row is picked, the viewer_add_partner arguments]
      const table = [
        [
          'a followed channel',
          async (p) => p.click('#pickList .row[data-login="bb"]'),
          { id: 1, login: 'bb', name: null, image: null },
        ],
        [
          'a suggestion',
          async (p) => {
            await p.fill('#pickSearch', 'kettui');
            await p.clock.runFor(300);
            await settle(p);
            await p.click('#pickList .row[data-login="kettuilija"]');
          },
          { id: 1, login: 'kettuilija', name: 'Kettuilija', image: img('Kettuilija') },
        ],
        [
          'Enter picks the first row',
          async (p) => p.press('#pickSearch', 'Enter'),
          { id: 1, login: 'kettu', name: null, image: null },
        ],
      ];
      for (const [what, pick, want] of table) {
        await open(
          browser,
          async (page) => {
            await openPicker(page);
            await pick(page);
            await settle(page);
            assert.deepEqual(await calls(page, 'viewer_add_partner'), [want], what);
            assert.equal(await page.isVisible('#picker'), false, what);
          },
          { viewer_add_partner: { value: null } },
        );
      }
      await open(
        browser,
        async (page) => {
          await openPicker(page);
          await page.click('#pickList .row[data-login="bb"]');
          await settle(page);
          assert.equal(await page.isVisible('#picker'), true);
          assert.equal(await page.textContent('#toast .toast-text'), 'Välilehteä ei löydy');
        },
        { viewer_add_partner: { reject: 'Välilehteä ei löydy' } },
      );
    },
  },
];
