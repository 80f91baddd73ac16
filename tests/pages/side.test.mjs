// The side bar: order, filters, search with its stale-answer guard, row
// actions, folding and collapsing.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, pushState, texts, img } from './harness.mjs';
import { snapshot, channel, live, sampleChannels, mainAnswers } from './fixtures.mjs';

const names = (page) => texts(page, '#list .row .nm');

function opts(state, extra = {}, more = {}) {
  return { answers: mainAnswers(state, extra), ...more };
}

export const cases = [
  {
    name: 'order: live first by viewers, ties and offline by Finnish collation',
    fn: (browser) => {
      const chans = [
        channel('oo', 'Öljy'),
        channel('zz', 'Zeta'),
        channel('aa', 'aamu'),
        channel('ae', 'Ähky'),
        channel('b1', 'Beta', { live: live('b1', 'Beta', 500) }),
        channel('a1', 'Alfa', { live: live('a1', 'Alfa', 500) }),
        channel('c1', 'Cee', { live: live('c1', 'Cee', 9000) }),
        channel('w1', 'Wee', { live: live('w1', 'Wee', 0) }),
      ];
      return withPage(browser, 'index.html', opts(snapshot({ channels: chans })), async (page) => {
        assert.deepEqual(await names(page), ['Cee', 'Alfa', 'Beta', 'Wee', 'aamu', 'Zeta', 'Ähky', 'Öljy']);
        assert.deepEqual(await texts(page, '#list .row.live .vc'), ['9,0 t.', '500', '500', '0']);
        assert.equal(await page.textContent('#liveCountText'), '4 livenä');
      });
    },
  },
  {
    name: 'filters and their empty texts',
    fn: (browser) =>
      withPage(browser, 'index.html', opts(snapshot({ channels: sampleChannels() })), async (page) => {
        const table = [
          ['live', ['Pohjantähti', 'NordicNeko', 'LumiPeli', 'kahvikuppi', 'RetroRalli']],
          ['on', ['Pohjantähti', 'NordicNeko', 'LumiPeli', 'RetroRalli', 'AuroraPlays', 'PixelPirkko']],
          ['all', null],
        ];
        for (const [f, want] of table) {
          await page.click(`#filter [data-f="${f}"]`);
          const got = await names(page);
          if (want) assert.deepEqual(got, want, f);
          else assert.equal(got.length, 13, f);
          assert.deepEqual(await texts(page, '#filter .chip.on'), [await page.textContent(`#filter [data-f="${f}"]`)]);
        }
        const quietState = snapshot({ channels: [channel('a', 'Aa'), channel('b', 'Bb')] });
        await pushState(page, quietState);
        for (const [f, text] of [
          ['on', 'Et ole laittanut ilmoituksia päälle yhdellekään kanavalle.'],
          ['live', 'Kukaan ei ole nyt livenä.'],
        ]) {
          await page.click(`#filter [data-f="${f}"]`);
          assert.equal(await page.isVisible('#empty'), true);
          assert.equal(await page.textContent('#empty'), text);
        }
        await page.click('#filter [data-f="all"]');
        await pushState(page, snapshot({ channels: [] }));
        assert.equal(await page.textContent('#empty'), 'Et seuraa vielä yhtään kanavaa. Hae kanavia yläpuolelta.');
        await pushState(page, snapshot({ channels: [], loaded: false }));
        assert.equal(await page.textContent('#empty'), 'Haetaan kanavia…');
      }),
  },
  {
    name: 'search: one character filters without asking; a late answer for "ab" never replaces "abc"',
    fn: (browser) => {
      const chans = [channel('abba', 'Abba'), channel('cab', 'Cab'), channel('xyz', 'Xyz')];
      return withPage(
        browser,
        'index.html',
        opts(snapshot({ channels: chans }), { search_channels: { defer: true } }, { clock: true }),
        async (page) => {
          await page.fill('#search', 'b');
          assert.deepEqual(await names(page), ['Abba', 'Cab']);
          await page.clock.runFor(2000);
          assert.equal((await calls(page, 'search_channels')).length, 0, 'one character asks nothing');

          await page.fill('#search', 'ab');
          await page.clock.runFor(299);
          assert.equal((await calls(page, 'search_channels')).length, 0, 'not before 300 ms');
          await page.clock.runFor(1);
          await page.fill('#search', 'abc');
          await page.clock.runFor(300);
          assert.deepEqual(await calls(page, 'search_channels'), [{ query: 'ab' }, { query: 'abc' }]);
          assert.equal(await page.textContent('#empty'), 'Haetaan…');

          const hit = (login, name, liveNow) => ({
            id: 'h-' + login,
            login,
            name,
            image: img(name),
            game: 'Chess',
            live: liveNow,
            viewers: liveNow ? 1500 : null,
          });
          await page.evaluate((h) => window.__fake.settle(1, 'resolve', h), [hit('abcde', 'Abcde', true)]);
          await settle(page);
          await page.evaluate((h) => window.__fake.settle(0, 'resolve', h), [hit('abzzz', 'Abzzz', false)]);
          await settle(page);
          assert.deepEqual(await names(page), ['Abcde']);
          assert.deepEqual(await texts(page, '#list .sec'), ['Muut kanavat']);
          assert.equal(await page.textContent('#list .row.sugg .row-sub'), 'Chess');
          assert.equal(await page.textContent('#list .row.sugg .vc'), '1,5 t.');
        },
      );
    },
  },
  {
    name: 'search: suggestions already in the list are not shown twice; a failure leaves the own channels',
    fn: (browser) => {
      const chans = [channel('pixel', 'Pixel'), channel('pixie', 'Pixie')];
      const hits = [
        { id: '1', login: 'pixel', name: 'Pixel', image: '', game: '', live: false, viewers: null },
        { id: '2', login: 'PIXIE', name: 'Pixie', image: '', game: '', live: false, viewers: null },
        { id: '3', login: 'pixar', name: 'Pixar', image: '', game: '', live: false, viewers: null },
      ];
      return withPage(
        browser,
        'index.html',
        opts(snapshot({ channels: chans }), { search_channels: { value: hits } }, { clock: true }),
        async (page) => {
          await page.fill('#search', 'pix');
          await page.clock.runFor(300);
          await settle(page);
          assert.deepEqual(await names(page), ['Pixel', 'Pixie', 'Pixar']);
          assert.deepEqual(await texts(page, '#list .sec'), ['Omat kanavat', 'Muut kanavat']);
          assert.equal(await page.textContent('#list .row.sugg .row-sub'), 'Offline');

          await page.evaluate(() => window.__fake.set('search_channels', { reject: 'verkkovirhe' }));
          await page.fill('#search', 'pixe');
          await page.clock.runFor(300);
          await settle(page);
          assert.deepEqual(await names(page), ['Pixel']);
          await page.fill('#search', 'qqq');
          await page.clock.runFor(300);
          await settle(page);
          assert.equal(await page.textContent('#empty'), 'Ei hakutuloksia.');
          await page.press('#search', 'Escape');
          assert.equal(await page.inputValue('#search'), '');
          assert.equal((await names(page)).length, 2);
        },
      );
    },
  },
  {
    name: 'row actions send one command each with the right arguments',
    fn: (browser) => {
      const chans = [
        channel('bell', 'Bell', { id: '11', enabled: false, auto: true, live: live('bell', 'Bell', 5) }),
        channel('hand', 'Hand', { id: '22', manual: true, enabled: true, sound: 'win:Chimes' }),
      ];
      const extra = { pick_sound_file: { value: 'file:/home/me/Äänet/ding.ogg' } };
      return withPage(browser, 'index.html', opts(snapshot({ channels: chans }), extra), async (page) => {
        const row = (login) => `#list .row[data-login="${login}"]`;
        const table = [
          [
            async () => {
              await page.hover(row('bell'));
              await page.click(`${row('bell')} .rb.bell`);
            },
            'set_channel',
            { id: '11', enabled: true },
          ],
          [
            async () => {
              await page.hover(row('bell'));
              await page.click(`${row('bell')} .rb.auto`);
            },
            'set_channel',
            { id: '11', auto: false },
          ],
          [
            async () => {
              await page.hover(row('hand'));
              await page.click(`${row('hand')} .rb.bell`);
            },
            'set_channel',
            { id: '22', enabled: false },
          ],
          [
            async () => {
              await page.hover(row('hand'));
              await page.click(`${row('hand')} .rb.auto`);
            },
            'set_channel',
            { id: '22', auto: true },
          ],
          [
            async () => {
              await page.click(row('bell'));
            },
            'open_channel',
            { login: 'bell', name: null, image: null },
          ],
        ];
        for (const [act, cmd, args] of table) {
          await clearCalls(page);
          await act();
          await settle(page);
          const all = await calls(page);
          assert.deepEqual(
            all.filter((c) => c.cmd !== 'viewer_cover'),
            [{ cmd, args }],
            JSON.stringify(args),
          );
        }

        // The menu of a hand-added channel: sound, test, remove.
        await page.hover(row('hand'));
        await page.click(`${row('hand')} .rb.more`);
        assert.equal(await page.isVisible('.row-menu'), true);
        assert.equal(await page.inputValue('.row-menu select'), 'win:Chimes');
        const menuTable = [
          [
            () => page.selectOption('.row-menu select', 'win:Tada'),
            [{ cmd: 'set_channel', args: { id: '22', sound: 'win:Tada' } }],
          ],
          [() => page.selectOption('.row-menu select', ''), [{ cmd: 'set_channel', args: { id: '22', sound: '' } }]],
          [
            () => page.selectOption('.row-menu select', '__pick'),
            [
              { cmd: 'pick_sound_file', args: {} },
              { cmd: 'set_channel', args: { id: '22', sound: 'file:/home/me/Äänet/ding.ogg' } },
            ],
          ],
          [() => page.click('.row-menu .icon-btn:not(.danger)'), [{ cmd: 'test_notification', args: { id: '22' } }]],
        ];
        for (const [act, want] of menuTable) {
          await clearCalls(page);
          await act();
          await settle(page);
          assert.deepEqual(await calls(page), want);
        }
        // A cancelled file dialog sends nothing and puts the old choice back.
        await page.evaluate(() => window.__fake.set('pick_sound_file', { value: null }));
        await clearCalls(page);
        await page.selectOption('.row-menu select', '__pick');
        await settle(page);
        assert.deepEqual(
          (await calls(page)).map((c) => c.cmd),
          ['pick_sound_file'],
        );
        assert.equal(await page.inputValue('.row-menu select'), 'win:Chimes');

        await clearCalls(page);
        await page.click('.row-menu .icon-btn.danger');
        await settle(page);
        assert.deepEqual(await calls(page), [{ cmd: 'remove_channel', args: { id: '22' } }]);
        assert.equal(await page.$('.row-menu'), null, 'the menu closed before the list redraws');

        // Only hand-added channels can be removed.
        await page.hover(row('bell'));
        await page.click(`${row('bell')} .rb.more`);
        assert.equal(await page.$('.row-menu .danger'), null);
      });
    },
  },
  {
    name: 'a custom sound file shows by its file name; picked files go out as "file:" specs from the native side',
    fn: (browser) => {
      const chans = [channel('snd', 'Snd', { id: '5', sound: 'file:C:\\Media\\my ding.wav' })];
      return withPage(
        browser,
        'index.html',
        opts(snapshot({ channels: chans, sound: 'file:/usr/share/sounds/x.oga' })),
        async (page) => {
          await page.hover('#list .row');
          await page.click('#list .row .rb.more');
          const labels = await texts(page, '.row-menu select option');
          assert.deepEqual(labels, [
            'Oletusääni',
            'Ilmoitus',
            'Viesti',
            'Sähköposti',
            'Kalenteri',
            'Tönäisy',
            'Yhteys',
            'Kellot',
            'Tada!',
            'Äänetön',
            '♪ my ding.wav',
            'Oma tiedosto…',
          ]);
          const global = await texts(page, '#selSound option');
          assert.deepEqual(global.slice(-2), ['♪ x.oga', 'Oma tiedosto…']);
          assert.equal(global[0], 'Ilmoitus');
        },
      );
    },
  },
  {
    name: 'suggestion rows: add with a toast, open with name and image',
    fn: (browser) => {
      const hits = [{ id: '9', login: 'uusi', name: 'Uusi', image: img('Uusi'), game: 'Art', live: true, viewers: 12 }];
      const extra = {
        search_channels: { value: hits },
        add_channel: { value: null },
        open_channel: { reject: 'Kanavaa ei voitu avata.' },
      };
      return withPage(
        browser,
        'index.html',
        opts(snapshot({ channels: [channel('vanha', 'Vanha')] }), extra, { clock: true }),
        async (page) => {
          await page.fill('#search', 'uu');
          await page.clock.runFor(300);
          await settle(page);
          await clearCalls(page);
          await page.click('#list .row.sugg .rb.add');
          await settle(page);
          assert.deepEqual(await calls(page), [{ cmd: 'add_channel', args: { login: 'uusi' } }]);
          assert.equal(await page.textContent('#toast'), 'Kanava lisätty listalle.');
          await clearCalls(page);
          await page.click('#list .row.sugg');
          await settle(page);
          assert.deepEqual(await calls(page, 'open_channel'), [{ login: 'uusi', name: 'Uusi', image: img('Uusi') }]);
          assert.equal(await page.textContent('#toast'), 'Kanavaa ei voitu avata.');
          await page.evaluate(() => window.__fake.set('add_channel', { reject: 'Kanavaa ei löytynyt.' }));
          await page.click('#list .row.sugg .rb.add');
          await settle(page);
          assert.equal(await page.textContent('#toast'), 'Kanavaa ei löytynyt.');
        },
      );
    },
  },
  {
    name: 'search results list the service\'s channels; "+" adds one, which then shows once, as a hand-added row',
    fn: (browser) => {
      const hits = [
        { id: '1', login: 'kettu', name: 'Kettu', image: img('Kettu'), game: 'Chess', live: true, viewers: 5 },
        { id: '2', login: 'ketturepo', name: 'KetTuRepo', image: '', game: '', live: false, viewers: null },
      ];
      const state = snapshot({ channels: [channel('vanha', 'Vanha')] });
      return withPage(
        browser,
        'index.html',
        opts(state, { search_channels: { value: hits }, add_channel: { value: null } }, { clock: true }),
        async (page) => {
          await page.fill('#search', ' KETTU ');
          await page.clock.runFor(300);
          await settle(page);
          assert.deepEqual(await calls(page, 'search_channels'), [{ query: 'kettu' }]);
          assert.deepEqual(await names(page), ['Kettu', 'KetTuRepo']);
          await page.click('#list .row.sugg:nth-of-type(3) .rb.add');
          await settle(page);
          assert.deepEqual(await calls(page, 'add_channel'), [{ login: 'ketturepo' }]);
          await pushState(
            page,
            snapshot({ channels: [channel('vanha', 'Vanha'), channel('ketturepo', 'KetTuRepo', { manual: true })] }),
          );
          assert.deepEqual(await names(page), ['KetTuRepo', 'Kettu']);
          assert.deepEqual(await texts(page, '#list .row:not(.sugg) .badge'), ['lisätty']);
          assert.deepEqual(await texts(page, '#list .sec'), ['Omat kanavat', 'Muut kanavat']);
        },
      );
    },
  },
  {
    name: 'keyboard: arrows move the selection, Enter opens it',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        opts(snapshot({ channels: sampleChannels() }), { open_channel: { value: null } }),
        async (page) => {
          await page.focus('#search');
          await page.keyboard.press('Enter');
          await settle(page);
          assert.deepEqual(await calls(page, 'open_channel'), [{ login: 'pohjantahti', name: null, image: null }]);
          await clearCalls(page);
          await page.focus('#search');
          for (const k of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) await page.keyboard.press(k);
          assert.deepEqual(await texts(page, '#list .row.sel .nm'), ['NordicNeko']);
          await page.keyboard.press('Enter');
          await settle(page);
          assert.deepEqual(await calls(page, 'open_channel'), [{ login: 'nordicneko', name: null, image: null }]);
        },
      ),
  },
  {
    name: 'the Offline section folds and remembers it; the side bar collapses and remembers it',
    fn: (browser) =>
      withPage(browser, 'index.html', opts(snapshot({ channels: sampleChannels() })), async (page) => {
        assert.equal((await names(page)).length, 13);
        await page.click('#list .sec.fold');
        assert.equal((await names(page)).length, 5);
        assert.equal(await page.evaluate(() => localStorage.getItem('offShut')), '1');
        await page.click('#list .sec.fold');
        assert.equal((await names(page)).length, 13);
        assert.equal(await page.evaluate(() => localStorage.getItem('offShut')), '0');

        const width = () => page.evaluate(() => document.getElementById('side').getBoundingClientRect().width);
        assert.equal(await page.getAttribute('#btnCollapse', 'title'), 'Pienennä sivupalkki');
        await page.click('#btnCollapse');
        await page.waitForFunction(() => document.getElementById('side').getBoundingClientRect().width === 64);
        assert.equal(await page.evaluate(() => localStorage.getItem('sideCollapsed')), '1');
        assert.equal(await page.getAttribute('#btnCollapse', 'title'), 'Laajenna sivupalkki');
        assert.equal(await page.isVisible('#search'), false);
        assert.equal(await page.isVisible('#list .row .av'), true);
        await page.click('#btnCollapse');
        await page.waitForFunction(() => document.getElementById('side').getBoundingClientRect().width === 264);
        assert.equal(await width(), 264);
      }),
  },
  {
    name: 'a stored collapse and fold are read at load',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        opts(snapshot({ channels: sampleChannels() }), {}, { storage: { sideCollapsed: '1', offShut: '1' } }),
        async (page) => {
          assert.equal(await page.evaluate(() => document.body.classList.contains('side-collapsed')), true);
          assert.equal((await names(page)).length, 5);
        },
      ),
  },
];
