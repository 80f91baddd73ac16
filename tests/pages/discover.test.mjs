// Discover: stored filters, the stale-answer guard, cards that open tabs,
// paging by cursor and fewest-viewers batches, the category box, and odd
// queries and answers.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, texts, img } from './harness.mjs';
import { snapshot, channel, mainAnswers } from './fixtures.mjs';

export function card(login, extra = {}) {
  return {
    game: 'Chess',
    id: 'u-' + login,
    image: '',
    language: 'fi',
    live: true,
    login,
    name: login.toUpperCase(),
    thumbnail: img('t-' + login),
    title: 'Striimi ' + login,
    viewers: 10,
    ...extra,
  };
}

const streams = (items, cursor = null) => ({ value: { cursor, items } });
const shown = (page) => texts(page, '#discGrid .dc-name');
const START = { gameId: null, language: null, fewest: false, cursor: null };

function opts(extra = {}, more = {}, state = snapshot()) {
  return {
    answers: mainAnswers(state, { discover_top_games: { value: [] }, discover_streams: streams([]), ...extra }),
    ...more,
  };
}

async function openDisc(page) {
  await page.click('#btnDiscover');
  await settle(page);
}

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('discover')));

export const cases = [
  {
    name: 'stored filters: read at load (broken members keep their start values), a chosen category hides the top row',
    fn: async (browser) => {
      const chess = { id: '33', name: 'Chess', art: img('Chess') };
      const top = [{ id: '1', name: 'Just Chatting', art: img('JC') }];
      const table = [
        [
          JSON.stringify({ game: chess, lang: 'fi', sort: 'fewest', live: true, notFollowed: true }),
          { gameId: '33', language: 'fi', fewest: true, cursor: null },
          { top: false, lang: 'fi', sort: 'fewest', notFollowed: true },
        ],
        ['{not json', START, { top: true, lang: '', sort: 'most', notFollowed: false }],
        [
          JSON.stringify({ game: 'Chess', lang: 7, sort: 'up', live: 'yes', notFollowed: 1 }),
          START,
          { top: true, lang: '', sort: 'most', notFollowed: false },
        ],
        [
          JSON.stringify({ game: { id: '', name: 'x' }, lang: 'xx' }),
          START,
          { top: true, lang: '', sort: 'most', notFollowed: false },
        ],
        [JSON.stringify([1, 2]), START, { top: true, lang: '', sort: 'most', notFollowed: false }],
      ];
      for (const [value, args, want] of table) {
        await withPage(
          browser,
          'index.html',
          opts({ discover_top_games: { value: top } }, { storage: { discover: value } }),
          async (page) => {
            await openDisc(page);
            assert.deepEqual(await calls(page, 'discover_streams'), [args], value);
            assert.equal(await page.isVisible('#discTop'), want.top, value);
            assert.equal(await page.isVisible('#discGameChosen'), !want.top, value);
            assert.equal(await page.inputValue('#discLang'), want.lang, value);
            assert.deepEqual(
              await texts(page, '#discSort .on'),
              [want.sort === 'most' ? 'Eniten katsojia' : 'Vähiten katsojia'],
              value,
            );
            assert.equal(await page.isChecked('#discNotFollowed'), want.notFollowed, value);
            if (!want.top) assert.equal(await page.textContent('#discGameChosen .dg-name'), 'Chess');
          },
        );
      }
    },
  },
  {
    name: 'filter changes are stored and search again; live-only off with an empty name asks nothing',
    fn: (browser) =>
      withPage(browser, 'index.html', opts({ discover_channels: { value: [] } }), async (page) => {
        await openDisc(page);
        const table = [
          [() => page.selectOption('#discLang', 'sv'), { lang: 'sv' }, { ...START, language: 'sv' }],
          [
            () => page.click('#discSort [data-v="fewest"]'),
            { sort: 'fewest' },
            { ...START, language: 'sv', fewest: true },
          ],
          [() => page.click('#discNotFollowed'), { notFollowed: true }, { ...START, language: 'sv', fewest: true }],
        ];
        for (const [act, change, args] of table) {
          await clearCalls(page);
          await act();
          await settle(page);
          assert.deepEqual(await calls(page, 'discover_streams'), [args], JSON.stringify(change));
          const s = await stored(page);
          for (const [k, v] of Object.entries(change)) assert.equal(s[k], v, k);
        }
        await clearCalls(page);
        await page.click('#discLive');
        await settle(page);
        assert.equal((await stored(page)).live, false);
        assert.equal(await page.isVisible('#discQuery'), true);
        assert.equal(await page.isVisible('#discSort'), false);
        assert.equal(await page.textContent('#discEmpty'), 'Kirjoita kanavan nimi.');
        assert.deepEqual(
          (await calls(page)).filter((c) => c.cmd.startsWith('discover_')),
          [],
        );
        // A change of the page language while open searches again in it.
        await clearCalls(page);
        await page.evaluate(
          (st) => {
            window.__fake.set('get_state', { value: st });
            window.__fake.emit('state');
          },
          snapshot({ lang: 'en' }),
        );
        await settle(page);
        assert.equal(await page.textContent('#discEmpty'), 'Type a channel name.');
        assert.equal(await page.textContent('#discLang option:first-child'), 'All languages');
        assert.equal(await page.getAttribute('#discQuery', 'placeholder'), 'Channel name');
        // The stored filters come back at the next opening of the page.
        await page.reload();
        await page.evaluate(() => window.__boot);
        await openDisc(page);
        assert.equal(await page.isChecked('#discLive'), false);
        assert.equal(await page.inputValue('#discLang'), 'sv');
        assert.equal(await page.textContent('#discEmpty'), 'Kirjoita kanavan nimi.');
      }),
  },
  {
    name: 'stale answers: a slow earlier search, its failure and its images never touch the later grid',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        opts({ discover_streams: { defer: true }, discover_images: { defer: true } }),
        async (page) => {
          await openDisc(page);
          await page.click('#discSort [data-v="fewest"]');
          await page.click('#discSort [data-v="most"]');
          await settle(page);
          // Calls: 0 most (at opening), 1 fewest, 2 most.
          const pend = () => page.evaluate(() => window.__fake.pending.map((p) => p.cmd));
          assert.deepEqual(await pend(), ['discover_streams', 'discover_streams', 'discover_streams']);
          const settleAt = (i, how, v) => page.evaluate(([a, b, c]) => window.__fake.settle(a, b, c), [i, how, v]);
          await settleAt(2, 'resolve', { cursor: null, items: [card('new')] });
          await settle(page);
          await settleAt(1, 'resolve', { cursor: null, items: [card('old1', { id: 'x1' })] });
          await settleAt(0, 'reject', 'Twitch /streams: HTTP 500');
          await settle(page);
          assert.deepEqual(await shown(page), ['NEW']);
          assert.equal(await page.isVisible('#discEmpty'), false);
          assert.deepEqual(
            await pend(),
            ['discover_streams', 'discover_streams', 'discover_streams'],
            'a dropped fewest answer asks no images',
          );

          // An image answer that arrives after a newer search is ignored.
          await page.click('#discSort [data-v="fewest"]');
          await settleAt(3, 'resolve', { cursor: null, items: [card('a', { id: 'ia' })] });
          await settle(page);
          assert.deepEqual(await calls(page, 'discover_images'), [{ ids: ['ia'] }]);
          await page.selectOption('#discLang', 'fi');
          await settleAt(5, 'resolve', { cursor: null, items: [card('a', { id: 'ia' })] });
          await settle(page);
          await settleAt(4, 'resolve', { ia: img('stale') });
          await settle(page);
          assert.equal(await page.$$eval('#discGrid img', (els) => els.some((e) => e.src.includes('stale'))), false);
          // The latest search's failure shows its text.
          await page.selectOption('#discLang', 'en');
          await settleAt(7, 'reject', 'Kirjautuminen vanheni.');
          await settle(page);
          assert.equal(await page.textContent('#discEmpty'), 'Kirjautuminen vanheni.');
          assert.deepEqual(await shown(page), []);
        },
      ),
  },
  {
    name: 'cards open their channel in a tab and close Discover',
    fn: async (browser) => {
      const table = [
        [card('livecast', { image: img('L') }), { login: 'livecast', name: 'LIVECAST', image: img('L') }],
        [card('noimage'), { login: 'noimage', name: 'NOIMAGE', image: null }],
        [card('nameless', { name: '' }), { login: 'nameless', name: 'nameless', image: null }],
      ];
      for (const [c, args] of table) {
        await withPage(
          browser,
          'index.html',
          opts({ discover_streams: streams([c]), open_channel: { value: null } }),
          async (page) => {
            await openDisc(page);
            await clearCalls(page);
            await page.click('#discGrid .dcard');
            await settle(page);
            assert.deepEqual(await calls(page, 'open_channel'), [args]);
            assert.equal(await page.isVisible('#discover'), false);
            assert.deepEqual(await calls(page, 'viewer_cover'), [{ on: false }]);
          },
        );
      }
      await withPage(
        browser,
        'index.html',
        opts({ discover_streams: streams([card('x')]), open_channel: { reject: 'Välilehtiä on jo 10.' } }),
        async (page) => {
          await openDisc(page);
          await page.click('#discGrid .dcard');
          await settle(page);
          assert.equal(await page.textContent('#toast .toast-text'), 'Välilehtiä on jo 10.');
        },
      );
    },
  },
  {
    name: 'card drawing: live with a picture, live without one, offline channel',
    fn: (browser) => {
      const items = [
        card('kuva', { viewers: 1234 }),
        card('tyhja', { thumbnail: '', image: img('tyhja'), viewers: null, title: '' }),
        card('poissa', { live: false, thumbnail: '', viewers: null, game: '' }),
      ];
      return withPage(browser, 'index.html', opts({ discover_streams: streams(items) }), async (page) => {
        await openDisc(page);
        // login, class, tooltip, LIVE badges, viewers texts, picture shown, game line
        const table = [
          ['kuva', 'dcard', 'Striimi kuva', 1, ['1,2 t. katsojaa'], true, 'Chess'],
          ['tyhja', 'dcard', 'TYHJA', 1, [], false, 'Chess'],
          ['poissa', 'dcard off', 'Striimi poissa', 0, [], false, 'Offline'],
        ];
        for (const [login, cls, tip, badges, viewers, picture, game] of table) {
          const el = `#discGrid .dcard[data-login="${login}"]`;
          assert.equal(await page.getAttribute(el, 'class'), cls, login);
          assert.equal(await page.getAttribute(el, 'title'), tip, login);
          assert.equal((await texts(page, `${el} .dc-live`)).filter((x) => x === 'LIVE').length, badges, login);
          assert.deepEqual(await texts(page, `${el} .dc-viewers`), viewers, login);
          assert.equal(!!(await page.$(`${el} .dc-thumb:not(.tile) img`)), picture, login);
          assert.equal(await page.textContent(`${el} .dc-game`), game, login);
        }
      });
    },
  },
  {
    name: 'most viewers pages by cursor; fewest viewers shows batches of 60 from one answer with their images',
    fn: async (browser) => {
      await withPage(
        browser,
        'index.html',
        opts({ discover_streams: streams([card('p1')], 'c+/=1') }),
        async (page) => {
          await openDisc(page);
          assert.equal(await page.isVisible('#discMore'), true);
          await page.evaluate(
            (c) => window.__fake.set('discover_streams', { value: { cursor: null, items: [c] } }),
            card('p2'),
          );
          await page.click('#discMore');
          await settle(page);
          assert.deepEqual(
            (await calls(page, 'discover_streams')).map((a) => a.cursor),
            [null, 'c+/=1'],
          );
          assert.deepEqual(await shown(page), ['P1', 'P2']);
          assert.equal(await page.isVisible('#discMore'), false);
        },
      );
      const many = Array.from({ length: 130 }, (_, i) =>
        card('k' + i, { id: 'i' + i, viewers: i, image: i === 1 ? img('has') : '' }),
      );
      const imgs = { i0: img('zero'), i2: '', i61: img('sixtyone') };
      await withPage(
        browser,
        'index.html',
        opts(
          { discover_streams: streams(many, 'ignored'), discover_images: { value: imgs } },
          { storage: { discover: JSON.stringify({ sort: 'fewest' }) } },
        ),
        async (page) => {
          await openDisc(page);
          const batches = [
            [60, true],
            [120, true],
            [130, false],
          ];
          for (const [n, more] of batches) {
            assert.equal((await shown(page)).length, n);
            assert.equal(await page.isVisible('#discMore'), more, String(n));
            if (more) {
              await page.click('#discMore');
              await settle(page);
            }
          }
          assert.equal((await calls(page, 'discover_streams')).length, 1);
          const asked = await calls(page, 'discover_images');
          assert.deepEqual(
            asked.map((a) => a.ids.length),
            [59, 60, 10],
          );
          assert.equal(asked[0].ids.includes('i1'), false, 'a card with an image is not asked for');
          const srcs = await page.$$eval('#discGrid .dc-av img', (els) => els.map((e) => e.getAttribute('src')));
          assert.ok(srcs.includes(img('zero')) && srcs.includes(img('sixtyone')) && srcs.includes(img('has')));
          assert.equal(srcs.length, 3, 'empty addresses are ignored');
        },
      );
    },
  },
  {
    name: 'not followed: followed channels vanish from the cards, hand-added ones stay',
    fn: (browser) => {
      const state = snapshot({
        channels: [channel('seurattu', 'Seurattu'), channel('kasin', 'Käsin', { manual: true })],
      });
      const items = [card('seurattu'), card('kasin'), card('uusi'), card('SEURATTU', { id: 'x' })];
      return withPage(browser, 'index.html', opts({ discover_streams: streams(items) }, {}, state), async (page) => {
        await openDisc(page);
        assert.deepEqual(await shown(page), ['SEURATTU', 'KASIN', 'UUSI', 'SEURATTU']);
        await page.click('#discNotFollowed');
        await settle(page);
        assert.deepEqual(await shown(page), ['KASIN', 'UUSI']);
      });
    },
  },
  {
    name: 'top categories and the category box: choose, clear, suggestions from 2 characters, Enter and Escape',
    fn: (browser) => {
      const top = Array.from({ length: 15 }, (_, i) => ({ id: 'g' + i, name: 'Peli ' + i, art: img('g' + i) }));
      const found = [
        { id: '77', name: 'Chess', art: img('Chess') },
        { id: '78', name: 'Chessboard', art: '' },
      ];
      return withPage(
        browser,
        'index.html',
        opts({ discover_top_games: { value: top }, discover_categories: { value: found } }, { clock: true }),
        async (page) => {
          await openDisc(page);
          assert.equal((await calls(page, 'discover_top_games')).length, 1);
          assert.equal((await texts(page, '#discTop .dtop-name')).length, 12);
          await clearCalls(page);
          await page.click('#discTop .dtop:nth-child(3)');
          await settle(page);
          assert.deepEqual(await calls(page, 'discover_streams'), [{ ...START, gameId: 'g2' }]);
          assert.deepEqual((await stored(page)).game, top[2]);
          assert.equal(await page.isVisible('#discTop'), false);
          await page.click('#discGameChosen button');
          await settle(page);
          assert.equal((await stored(page)).game, null);
          assert.equal(await page.isVisible('#discTop'), true);

          // Closing and opening again does not ask for the top list again.
          await page.click('#btnDiscClose');
          await openDisc(page);
          assert.equal(
            (await calls(page, 'discover_top_games')).length,
            0,
            'asked once, before the calls were cleared',
          );

          await clearCalls(page);
          await page.fill('#discGame', ' c ');
          await page.clock.runFor(1000);
          assert.deepEqual(await calls(page, 'discover_categories'), [], 'one character asks nothing');
          await page.fill('#discGame', '  ch  ');
          await page.clock.runFor(249);
          assert.deepEqual(await calls(page, 'discover_categories'), []);
          await page.clock.runFor(1);
          await settle(page);
          assert.deepEqual(await calls(page, 'discover_categories'), [{ query: 'ch' }]);
          assert.deepEqual(await texts(page, '#discSugg .dsugg'), ['Chess', 'Chessboard']);
          await page.press('#discGame', 'Escape');
          assert.equal(await page.isVisible('#discSugg'), false);
          assert.equal(await page.isVisible('#discover'), true, 'Escape in the box closes only the drop-down');
          await page.fill('#discGame', 'che');
          await page.clock.runFor(250);
          await settle(page);
          await clearCalls(page);
          await page.press('#discGame', 'Enter');
          await settle(page);
          assert.deepEqual(await calls(page, 'discover_streams'), [{ ...START, gameId: '77' }]);
          assert.equal(await page.inputValue('#discGame'), '');
          assert.equal(await page.textContent('#discGameChosen .dg-name'), 'Chess');

          await page.click('#discGameChosen button');
          await page.evaluate(() => window.__fake.set('discover_categories', { value: [] }));
          await page.fill('#discGame', 'zzz');
          await page.clock.runFor(250);
          await settle(page);
          assert.deepEqual(await texts(page, '#discSugg'), ['Ei hakutuloksia.']);
          await page.click('.disc-head h2');
          assert.equal(await page.isVisible('#discSugg'), false, 'a click outside the box hides it');
          await page.keyboard.press('Escape');
          assert.equal(await page.isVisible('#discover'), false);
        },
      );
    },
  },
  {
    name: 'a late category answer for an older text is dropped',
    fn: (browser) =>
      withPage(browser, 'index.html', opts({ discover_categories: { defer: true } }, { clock: true }), async (page) => {
        await openDisc(page);
        await page.fill('#discGame', 'mi');
        await page.clock.runFor(250);
        await page.fill('#discGame', 'min');
        await page.clock.runFor(250);
        await settle(page);
        const cat = (name) => [{ id: name, name, art: '' }];
        await page.evaluate((v) => window.__fake.settle(1, 'resolve', v), cat('Minecraft'));
        await settle(page);
        await page.evaluate((v) => window.__fake.settle(0, 'resolve', v), cat('Mirror'));
        await settle(page);
        assert.deepEqual(await texts(page, '#discSugg .dsugg'), ['Minecraft']);
      }),
  },
];

// Odd texts typed into the three search fields: what goes out, if anything.
const LONG = 'pitkä haku '.repeat(300).trim();
export const queryCases = [
  {
    name: 'odd queries: empty, blank, one character (also one emoji), very long and non-ASCII',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        opts(
          { search_channels: { value: [] }, discover_categories: { value: [] }, discover_channels: { value: [] } },
          { clock: true, storage: { discover: JSON.stringify({ live: false }) } },
        ),
        async (page) => {
          // field, typed text, what the service is asked ([] for nothing), how long the field waits
          const table = [
            ['#search', '', [], 300],
            ['#search', '     ', [], 300],
            ['#search', 'ä', [], 300],
            ['#search', '🦊', [], 300],
            ['#search', '🦊🦊', [{ query: '🦊🦊' }], 300],
            ['#search', '  ÄÄKKÖSET Ja İ  ', [{ query: 'ääkköset ja i̇' }], 300],
            ['#search', LONG, [{ query: LONG }], 300],
            ['#discGame', '   ', [], 250],
            ['#discGame', '🦊', [], 250],
            ['#discGame', ' Pokémon 🦊 ', [{ query: 'Pokémon 🦊' }], 250],
            ['#discGame', LONG, [{ query: LONG }], 250],
            ['#discQuery', '   ', [], 300],
            ['#discQuery', ' Äijä ', [{ query: 'Äijä', gameId: null, language: null }], 300],
            ['#discQuery', LONG, [{ query: LONG, gameId: null, language: null }], 300],
          ];
          const cmd = {
            '#search': 'search_channels',
            '#discGame': 'discover_categories',
            '#discQuery': 'discover_channels',
          };
          for (const [field, text, sent, wait] of table) {
            if (field !== '#search' && !(await page.isVisible('#discover'))) await openDisc(page);
            await page.fill(field, 'x');
            await page.clock.runFor(wait);
            await settle(page);
            await clearCalls(page);
            await page.fill(field, text);
            await page.clock.runFor(wait);
            await settle(page);
            assert.deepEqual(await calls(page, cmd[field]), sent, `${field} ${JSON.stringify(text.slice(0, 20))}`);
            if (field === '#discQuery' && !sent.length)
              assert.equal(await page.textContent('#discEmpty'), 'Kirjoita kanavan nimi.');
            if (field === '#discQuery' && sent.length)
              assert.equal(await page.textContent('#discEmpty'), 'Ei hakutuloksia.');
            if (field === '#search') {
              assert.equal(await page.isVisible('#empty'), true);
              await page.fill(field, '');
            }
          }
        },
      ),
  },
  {
    name: 'odd answers: wrong shapes and types draw what they can, texts stay text',
    fn: (browser) => {
      const XSS = '<img src=x onerror="window.__xss=1">';
      const items = [
        null,
        5,
        'card',
        [],
        card('ok', { viewers: '5', title: XSS, game: 42 }),
        card('', { name: 'Ei loginia' }),
        { login: 'bare' },
        card('neg', { viewers: -3 }),
        card('big', { viewers: 1e20 }),
      ];
      const table = [
        [{ cursor: 5, items }, ['OK', 'bare', 'NEG', 'BIG'], false],
        [{ cursor: 'c', items: 'none' }, [], true],
        [[card('x')], [], false],
        ['text', [], false],
        [null, [], false],
      ];
      return withPage(browser, 'index.html', opts({ discover_streams: { value: null } }), async (page) => {
        await openDisc(page);
        for (const [answer, names, more] of table) {
          await page.evaluate((v) => window.__fake.set('discover_streams', { value: v }), answer);
          await page.selectOption('#discLang', 'fi');
          await page.selectOption('#discLang', '');
          await settle(page);
          const label = JSON.stringify(answer).slice(0, 60);
          assert.deepEqual(await shown(page), names, label);
          assert.equal(await page.isVisible('#discMore'), more, label);
          if (!names.length) assert.equal(await page.textContent('#discEmpty'), 'Ei hakutuloksia.', label);
        }
        await page.evaluate((v) => window.__fake.set('discover_streams', { value: v }), { cursor: null, items });
        await page.selectOption('#discLang', 'fi');
        await settle(page);
        assert.deepEqual(await texts(page, '#discGrid .dc-viewers'), ['100000000000000000 t. katsojaa']);
        assert.equal(await page.textContent('#discGrid .dcard[data-login="ok"] .dc-title'), XSS);
        assert.equal(await page.textContent('#discGrid .dcard[data-login="ok"] .dc-game'), 'Livenä');
        assert.equal(
          await page.$('#discGrid .dcard[data-login="ok"] .dc-viewers'),
          null,
          'a count given as text is no count',
        );
        assert.equal(await page.$('#discGrid .dcard[data-login="neg"] .dc-viewers'), null);
        assert.equal(await page.evaluate(() => window.__xss), undefined);
      });
    },
  },
];
cases.push(...queryCases);
