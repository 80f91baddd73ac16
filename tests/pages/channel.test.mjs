// The offline channel page: its drawing and redrawing, clip mode and Back,
// following (and the web sign-in when the web session is signed out), and
// the reload of a parked tab whose channel went live.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, pushState, texts, img } from './harness.mjs';
import { snapshot, channel, live, mainAnswers, viewerTab } from './fixtures.mjs';

function chanInfo(login, extra = {}) {
  return {
    banner: img('banner-' + login),
    clips: [
      {
        created_at: '2026-02-01T10:00:00Z',
        duration: 75.4,
        id: 'c1',
        thumbnail: img('clip1'),
        title: 'Paras hetki',
        url: 'https://clips.example/c1',
        views: 1500,
      },
      {
        created_at: '2026-02-02T10:00:00Z',
        duration: 30.0,
        id: 'c2',
        thumbnail: '',
        title: 'Toinen',
        url: 'https://clips.example/c2',
        views: 7,
      },
    ],
    description: 'Kuvaus\ntoisella rivillä',
    followers: 12345,
    following: false,
    id: 'id-' + login,
    image: img('av-' + login),
    lastLive: '2026-03-02T10:00:00Z',
    live: null,
    login,
    name: login.toUpperCase(),
    ...extra,
  };
}

const viewer = (tabs, active) => ({ tabs, active, max: 10 });

async function pushViewer(page, v) {
  await page.evaluate((x) => {
    window.__fake.set('viewer_state', { value: x });
    window.__fake.emit('viewer-state');
  }, v);
  await settle(page);
}

// The page of one offline tab of "kaamos", a channel of the list.
function opts(extra = {}, more = {}) {
  const state = snapshot({ channels: [channel('kaamos', 'Kaamos')] });
  return {
    clock: true,
    answers: mainAnswers(state, {
      viewer_state: { value: viewer([viewerTab(1, 'kaamos', { offline: true })], 1) },
      channel_info: { value: chanInfo('kaamos') },
      viewer_offline: { value: null },
      viewer_play: { value: null },
      ...extra,
    }),
    ...more,
  };
}

const fiNumber = (n) => n.toLocaleString('fi-FI');

export const cases = [
  {
    name: 'draws banner, avatar, name, last live, followers, clips and description',
    fn: (browser) =>
      withPage(browser, 'index.html', opts(), async (page) => {
        assert.deepEqual(await calls(page, 'channel_info'), [{ login: 'kaamos' }]);
        assert.equal(await page.isVisible('#chanPage'), true);
        assert.equal(await page.getAttribute('#chanPage .cp-banner img', 'src'), img('banner-kaamos'));
        assert.equal(await page.getAttribute('#chanPage .cp-av img', 'src'), img('av-kaamos'));
        assert.equal(await page.textContent('#chanPage .cp-name'), 'KAAMOS');
        assert.deepEqual(await texts(page, '#chanPage .cp-meta span'), [
          'OFFLINE',
          'Viimeksi livenä 2 h sitten',
          '•',
          fiNumber(12345) + ' seuraajaa',
        ]);
        assert.deepEqual(await texts(page, '#chanPage .clip-len'), ['1:15', '0:30']);
        assert.deepEqual(await texts(page, '#chanPage .clip-views'), ['1,5 t. katselua', '7 katselua']);
        assert.deepEqual(await texts(page, '#chanPage .clip-title'), ['Paras hetki', 'Toinen']);
        assert.equal(await page.getAttribute('#chanPage .clip', 'title'), 'Paras hetki');
        assert.equal(await page.textContent('#chanPage .cp-desc'), 'Kuvaus\ntoisella rivillä');
        assert.deepEqual(await texts(page, '#chanPage .cp-fact'), [
          fiNumber(12345) + ' seuraajaa',
          'Viimeksi livenä 2 h sitten',
        ]);
        assert.equal(await page.textContent('#chanPage .cp-follow'), 'Seuraa');
        assert.equal(await page.getAttribute('#chanPage .cp-follow', 'title'), 'Seuraa kanavaa Twitchissä');
        assert.equal(await page.textContent('#chanPage .cp-sub'), 'Tilaa');

        // A change of the page language draws the page again in it.
        await pushState(page, snapshot({ channels: [channel('kaamos', 'Kaamos')], lang: 'en' }));
        assert.deepEqual(await texts(page, '#chanPage .cp-meta span'), [
          'OFFLINE',
          'Last live 2 h ago',
          '•',
          '12,345 followers',
        ]);
        assert.equal(await page.textContent('#chanPage .cp-none, #chanPage .cp-main h3'), 'Popular clips');
      }),
  },
  {
    name: 'missing parts are left out; no data yet shows a spinner; a failure keeps it',
    fn: async (browser) => {
      const table = [
        [
          { followers: null, lastLive: null, following: null, clips: [], banner: '', description: '' },
          { meta: ['OFFLINE'], facts: [], follow: false, none: true, banner: false },
        ],
        [
          { lastLive: '', followers: 'many', following: 'yes', clips: 'x' },
          { meta: ['OFFLINE'], facts: [], follow: false, none: true, banner: true },
        ],
        [
          {
            clips: [
              null,
              5,
              { title: 'Ilman osoitetta' },
              { title: 'Skripti', url: 'javascript:alert(1)' },
              { title: 'Salaamaton', url: 'http://clips.example/x' },
              { title: 'Tiedosto', url: 'file:///etc/passwd' },
              { title: 'Ei isäntää', url: 'https:///x' },
            ],
          },
          { meta: null, facts: null, follow: true, none: false, banner: true, unplayable: 5 },
        ],
      ];
      for (const [extra, want] of table) {
        await withPage(
          browser,
          'index.html',
          opts({ channel_info: { value: chanInfo('kaamos', extra) } }),
          async (page) => {
            const label = JSON.stringify(extra);
            if (want.meta) assert.deepEqual(await texts(page, '#chanPage .cp-meta span'), want.meta, label);
            if (want.facts) assert.deepEqual(await texts(page, '#chanPage .cp-fact'), want.facts, label);
            assert.equal(await page.isVisible('#chanPage .cp-follow'), want.follow, label);
            assert.equal(await page.isVisible('#chanPage .cp-none'), want.none, label);
            if (want.none)
              assert.equal(await page.textContent('#chanPage .cp-none'), 'Kanavalla ei ole vielä klippejä.');
            assert.equal(await page.isVisible('#chanPage .cp-banner img'), want.banner, label);
            assert.equal(await page.isVisible('#chanPage .cp-sub'), true, label);
            if (want.unplayable) {
              // Clips without a web address over https are shown but not played.
              assert.equal((await texts(page, '#chanPage .clip-title')).length, want.unplayable);
              for (let i = 1; i <= want.unplayable; i++) {
                await page.click(`#chanPage .clip:nth-child(${i})`);
                await settle(page);
                assert.equal(
                  await page.evaluate(async () => (await import('/state.js')).clipMode.size),
                  0,
                  `clip ${i} is not played`,
                );
              }
              assert.deepEqual(await calls(page, 'viewer_play'), []);
              assert.equal(await page.isVisible('#chanPage'), true);
            }
          },
        );
      }
      await withPage(
        browser,
        'index.html',
        opts({ channel_info: { reject: 'Kanavaa ei löytynyt.' } }),
        async (page) => {
          assert.equal(await page.isVisible('#chanPage .spinner'), true);
          assert.equal(await page.$('#chanPage .cp-name'), null);
        },
      );
    },
  },
  {
    name: 'redraws only on change: the same state keeps the page and its scroll; new data or another tab redraws',
    fn: (browser) =>
      withPage(browser, 'index.html', opts({}, { viewport: { width: 1280, height: 420 } }), async (page) => {
        const mark = () =>
          page.evaluate(() => {
            document.querySelector('#chanPage .cp-top').dataset.mark = '1';
          });
        const marked = () => page.evaluate(() => !!document.querySelector('#chanPage .cp-top[data-mark]'));
        await mark();
        await page.evaluate(() => {
          document.getElementById('chanPage').scrollTop = 60;
        });
        const scroll = () => page.$eval('#chanPage', (e) => e.scrollTop);
        assert.equal(await scroll(), 60);
        await pushState(page, snapshot({ channels: [channel('kaamos', 'Kaamos')] }));
        await pushViewer(page, viewer([viewerTab(1, 'kaamos', { offline: true })], 1));
        assert.equal(await marked(), true, 'unchanged data, no redraw');
        assert.equal(await scroll(), 60);

        // New data for the same tab redraws in place.
        await page.evaluate(
          (v) => window.__fake.set('channel_info', { value: v }),
          chanInfo('kaamos', { followers: 12346 }),
        );
        await page.evaluate(async () => (await import('/channel.js')).loadInfo('kaamos'));
        await settle(page);
        assert.equal(await marked(), false);
        assert.equal(await scroll(), 60, 'the same tab keeps its place');

        // Another offline tab scrolls to its top.
        await pushViewer(page, viewer([viewerTab(1, 'kaamos'), viewerTab(2, 'muu')], 2));
        await page.evaluate(async () => (await import('/channel.js')).loadInfo('muu'));
        await settle(page);
        assert.equal(await page.textContent('#chanPage .cp-name'), 'KAAMOS');
        assert.equal(await scroll(), 0);
      }),
  },
  {
    name: 'channel data is asked once per login while an answer is on its way',
    fn: (browser) =>
      withPage(browser, 'index.html', opts({ channel_info: { defer: true } }), async (page) => {
        for (let i = 0; i < 3; i++) await pushViewer(page, viewer([viewerTab(1, 'kaamos')], 1));
        assert.deepEqual(await calls(page, 'channel_info'), [{ login: 'kaamos' }]);
        assert.equal(await page.isVisible('#chanPage .spinner'), true);
        await page.evaluate((v) => window.__fake.settle(0, 'resolve', v), chanInfo('kaamos'));
        await settle(page);
        assert.equal(await page.textContent('#chanPage .cp-name'), 'KAAMOS');
      }),
  },
  {
    name: 'clip mode: a clip plays in the tab and hides the page; Back returns; a failed play leaves clip mode',
    fn: (browser) =>
      withPage(browser, 'index.html', opts(), async (page) => {
        await clearCalls(page);
        await page.click('#chanPage .clip:nth-child(2)');
        await settle(page);
        assert.deepEqual(await calls(page, 'viewer_play'), [{ id: 1, url: 'https://clips.example/c2' }]);
        assert.deepEqual(await calls(page, 'viewer_offline'), [{ id: 1, offline: false }]);
        assert.equal(await page.isVisible('#chanPage'), false);
        assert.equal(
          await page.evaluate(() => document.body.classList.contains('no-chat')),
          true,
          'no chat for a clip',
        );

        await clearCalls(page);
        await page.evaluate(async () => (await import('/channel.js')).clipBack(1));
        await settle(page);
        assert.deepEqual(await calls(page, 'viewer_play'), [{ id: 1, url: null }]);
        assert.equal(await page.isVisible('#chanPage'), true);
        assert.equal(await page.textContent('#chanPage .cp-name'), 'KAAMOS');
        await clearCalls(page);
        await page.evaluate(async () => (await import('/channel.js')).clipBack(1));
        await settle(page);
        assert.deepEqual(await calls(page, 'viewer_play'), [], 'Back outside clip mode does nothing');

        await page.evaluate(() => window.__fake.set('viewer_play', { reject: 'Streamia ei löydy' }));
        await page.click('#chanPage .clip:nth-child(1)');
        await settle(page);
        assert.equal(await page.textContent('#toast .toast-text'), 'Streamia ei löydy');
        assert.equal(await page.isVisible('#chanPage'), true);
        assert.equal(await page.evaluate(async () => (await import('/state.js')).clipMode.size), 0);
      }),
  },
  {
    name: 'following: a signed-out web session opens the web sign-in instead; answers and refusals',
    fn: async (browser) => {
      const table = [
        // web session, follow answer, confirm, expected follow_channel calls, toast, button text after
        [false, true, true, [], 'Kirjaudu ensin Twitchin sivuille, niin voit seurata kanavia.', 'Seuraa'],
        [true, true, true, [{ id: 1, login: 'kaamos', follow: true }], 'Seuraat nyt kanavaa KAAMOS.', 'Seurataan'],
        [
          true,
          false,
          true,
          [{ id: 1, login: 'kaamos', follow: true }],
          'Twitch ei vahvistanut muutosta. Yritä uudelleen.',
          'Seuraa',
        ],
        [
          null,
          'odd',
          true,
          [{ id: 1, login: 'kaamos', follow: true }],
          'Twitch ei vahvistanut muutosta. Yritä uudelleen.',
          'Seuraa',
        ],
      ];
      for (const [web, answer, confirm, sent, toastText, after] of table) {
        const extra = {
          twitch_web_status: web === null ? { reject: 'x' } : { value: web },
          follow_channel: { value: answer },
          viewer_twitch_login: { value: null },
        };
        await withPage(browser, 'index.html', opts(extra, { confirm }), async (page) => {
          await clearCalls(page);
          await page.click('#chanPage .cp-follow');
          await settle(page);
          const label = JSON.stringify([web, answer]);
          assert.deepEqual(await calls(page, 'follow_channel'), sent, label);
          assert.deepEqual(await calls(page, 'viewer_twitch_login'), web === false ? [{}] : [], label);
          assert.equal(await page.textContent('#toast .toast-text'), toastText, label);
          assert.equal(await page.textContent('#chanPage .cp-follow'), after, label);
        });
      }
      // Unfollowing asks first; no sends nothing.
      const following = {
        channel_info: { value: chanInfo('kaamos', { following: true }) },
        follow_channel: { value: false },
      };
      for (const [confirm, sent] of [
        [false, []],
        [true, [{ id: 1, login: 'kaamos', follow: false }]],
      ]) {
        await withPage(browser, 'index.html', opts(following, { confirm }), async (page, p) => {
          assert.equal(await page.textContent('#chanPage .cp-follow'), 'Seurataan');
          await page.click('#chanPage .cp-follow');
          await settle(page);
          assert.deepEqual(p.dialogs, ['Lopetetaanko kanavan KAAMOS seuraaminen?']);
          assert.deepEqual(await calls(page, 'follow_channel'), sent);
          if (confirm) assert.equal(await page.textContent('#toast .toast-text'), 'Et enää seuraa kanavaa KAAMOS.');
        });
      }
      await withPage(
        browser,
        'index.html',
        opts({ follow_channel: { reject: 'Välilehteä ei löydy' }, open_subscribe: { reject: 'ei selainta' } }),
        async (page) => {
          await page.click('#chanPage .cp-follow');
          await settle(page);
          assert.equal(await page.textContent('#toast .toast-text'), 'Välilehteä ei löydy');
          await clearCalls(page);
          await page.click('#chanPage .cp-sub');
          await settle(page);
          assert.deepEqual(await calls(page, 'open_subscribe'), [{ login: 'kaamos' }]);
          assert.equal(await page.textContent('#toast .toast-text'), 'ei selainta');
        },
      );
    },
  },
  {
    name: 'went live: a parked tab reloads once; a tab playing a clip is not reloaded',
    fn: async (browser) => {
      const offline = snapshot({ channels: [channel('kaamos', 'Kaamos')] });
      const online = snapshot({ channels: [channel('kaamos', 'Kaamos', { live: live('kaamos', 'Kaamos', 40) })] });
      // Channel data that cannot be had does not hide the going live.
      await withPage(
        browser,
        'index.html',
        opts({ viewer_reload_tab: { value: null }, channel_info: { reject: 'verkkovirhe' } }),
        async (page) => {
          await pushState(page, online);
          await pushState(page, online);
          assert.deepEqual(await calls(page, 'viewer_reload_tab'), [{ id: 1 }]);
        },
      );
      await withPage(browser, 'index.html', opts({ viewer_reload_tab: { value: null } }), async (page) => {
        await page.click('#chanPage .clip');
        await settle(page);
        await pushState(page, online);
        await page.evaluate(async () => (await import('/channel.js')).clipBack(1));
        await pushState(page, online);
        await pushState(page, offline);
        assert.deepEqual(await calls(page, 'viewer_reload_tab'), []);
        // Becoming a two-stream tab is no going live either.
        await pushViewer(
          page,
          viewer(
            [viewerTab(1, 'kaamos', { offline: true, partner: 2 }), viewerTab(2, 'muu', { child: true, partner: 1 })],
            1,
          ),
        );
        await pushState(page, offline);
        assert.deepEqual(await calls(page, 'viewer_reload_tab'), []);
      });
      // A tab outside the list learns it from its channel data, asked every 60 s while offline.
      const guest = opts({
        viewer_state: { value: viewer([viewerTab(7, 'vieras')], 7) },
        channel_info: { value: chanInfo('vieras') },
        viewer_reload_tab: { value: null },
      });
      await withPage(browser, 'index.html', guest, async (page) => {
        assert.equal(await page.isVisible('#chanPage'), true);
        await page.evaluate(
          (v) => window.__fake.set('channel_info', { value: v }),
          chanInfo('vieras', { live: live('vieras', 'Vieras', 3) }),
        );
        await page.clock.runFor(59999);
        await settle(page);
        assert.equal((await calls(page, 'channel_info')).length, 1);
        await page.clock.runFor(1);
        await settle(page);
        assert.equal((await calls(page, 'channel_info')).length, 2);
        assert.deepEqual(await calls(page, 'viewer_reload_tab'), [{ id: 7 }]);
        assert.equal(await page.isVisible('#chanPage'), false);
        await page.clock.runFor(60000);
        await settle(page);
        assert.equal((await calls(page, 'channel_info')).length, 2, 'a live tab is not asked again');
        assert.deepEqual(await calls(page, 'viewer_reload_tab'), [{ id: 7 }]);
      });
    },
  },
];
