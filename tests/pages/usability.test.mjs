// What a new user meets on the main page: texts that fit, tabs that stay
// readable, controls a screen reader can name and a keyboard can reach, and
// settings that say what they really do.
import assert from 'node:assert/strict';
import { withPage, settle, calls, clearCalls, pushState } from './harness.mjs';
import { snapshot, channel, live, sampleChannels, mainAnswers } from './fixtures.mjs';
import { tab, pushViewer } from './viewer.test.mjs';

const liveN = (n) =>
  Array.from({ length: n }, (_, i) => {
    const login = 'kanava' + i;
    return channel(login, 'Kanava ' + i, { live: live(login, 'Kanava ' + i, 10 + i) });
  });

// Contrast ratio of two CSS colours, as the accessibility guidelines define it.
function contrast(a, b) {
  const lum = ([r, g, bl]) => {
    const c = [r, g, bl].map((v) => {
      const x = v / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Every tab of the strip: whether it lies fully inside the strip, its width,
// and whether its name shows without an ellipsis.
function tabGeometry(page) {
  return page.evaluate(() => {
    const strip = document.getElementById('tabs').getBoundingClientRect();
    return Array.from(document.querySelectorAll('#tabs .tab')).map((el) => {
      const r = el.getBoundingClientRect();
      const name = el.querySelector('.tab-name');
      const av = el.querySelector('.tab-av').getBoundingClientRect();
      return {
        id: Number(el.dataset.id),
        inside: r.left >= strip.left - 1 && r.right <= strip.right + 1,
        width: r.width,
        nameWhole: name.scrollWidth <= name.clientWidth,
        nameWidth: name.clientWidth,
        avatar: av.width > 0 && av.height > 0,
      };
    });
  });
}

const arrows = (page) =>
  page.evaluate(() =>
    ['tabsPrev', 'tabsNext'].map((id) => {
      const b = document.getElementById(id);
      return { shown: !b.hidden && b.getBoundingClientRect().width > 0, n: b.querySelector('.n').textContent };
    }),
  );

export const cases = [
  {
    name: 'side: the live badge fits whole beside the name in both languages and any count',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers(snapshot()) }, async (page) => {
        for (const lang of ['fi', 'en']) {
          for (const n of [1, 9, 12, 99, 150, 1000]) {
            await pushState(page, snapshot({ lang, channels: liveN(n) }));
            const r = await page.evaluate(() => {
              const b = document.getElementById('liveCount');
              const btn = document.getElementById('btnDiscover').getBoundingClientRect();
              const side = document.getElementById('side').getBoundingClientRect();
              const name = document.getElementById('sideName');
              return {
                text: b.textContent,
                clipped: b.scrollWidth > b.clientWidth,
                right: b.getBoundingClientRect().right,
                left: b.getBoundingClientRect().left,
                btnLeft: btn.left,
                sideLeft: side.left,
                nameShown: name.getBoundingClientRect().width > 0,
              };
            });
            const want = lang === 'fi' ? `${n} livenä` : `${n} live`;
            assert.equal(r.text, want, `${lang} ${n}`);
            assert.equal(r.clipped, false, `badge "${r.text}" clipped`);
            assert.ok(r.right <= r.btnLeft + 0.5, `badge "${r.text}" runs under the Discover button`);
            assert.ok(r.left >= r.sideLeft, `badge "${r.text}" leaves the side bar`);
          }
        }
      }),
  },
  {
    name: 'side: the row under the pointer keeps its buttons across a redraw; leaving hides them',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: sampleChannels() }), { set_channel: { value: null } }) },
        async (page) => {
          const bell = '#list .row[data-login="kaamos"] .rb.bell';
          await page.hover('#list .row[data-login="kaamos"]');
          assert.ok(await page.isVisible(bell));
          // The twice-a-minute redraw and a state event both rebuild the list.
          await pushState(page, snapshot({ channels: sampleChannels() }));
          await page.evaluate(async () => (await import('/side.js')).drawList());
          assert.ok(await page.isVisible(bell), 'the bell is still under the pointer after the redraw');
          await clearCalls(page);
          await page.click(bell);
          assert.deepEqual(await calls(page, 'set_channel'), [{ id: 'id-kaamos', enabled: true }]);
          await page.mouse.move(900, 400);
          await settle(page);
          assert.equal(await page.isVisible(bell), false);
        },
      ),
  },
  {
    name: 'side: with no rows the empty text stands under the filters, not at the foot',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: [channel('kaamos', 'Kaamos')] })) },
        async (page) => {
          await page.click('#filter [data-f="on"]');
          await page.waitForFunction(
            () => !document.getElementById('empty').hidden && !document.getElementById('list').firstChild,
          );
          const r = await page.evaluate(() => ({
            tools: document.querySelector('.side-tools').getBoundingClientRect().bottom,
            empty: (() => {
              const e = document.getElementById('empty');
              const range = document.createRange();
              range.selectNodeContents(e);
              return range.getBoundingClientRect().top;
            })(),
          }));
          assert.ok(r.empty - r.tools < 60, `the text starts ${r.empty - r.tools} px under the filters`);
        },
      ),
  },
  {
    name: 'side: a failed last poll marks the live list as possibly out of date, until a poll succeeds',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: sampleChannels(), pollFailed: true })) },
        async (page) => {
          await page.getByRole('status').filter({ hasText: 'Live-tiedot voivat olla vanhentuneita' }).waitFor();
          await pushState(page, snapshot({ channels: sampleChannels(), pollFailed: false }));
          assert.equal(await page.isVisible('#staleNote'), false);
        },
      ),
  },
  {
    name: 'stage: the loading text never shows through the seam between two chats',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: [] }), { viewer_offline: { value: null } }) },
        async (page) => {
          const duo = (both) => ({
            tabs: [tab(1, 'aa', { partner: 2, chat_both: both }), tab(2, 'bb', { child: true })],
            active: 1,
            max: 10,
          });
          // The stage is drawn at the page's next frame: wait for it, not for a time.
          const comes = (visible) =>
            page
              .waitForFunction(
                (v) => (getComputedStyle(document.querySelector('#chatView > span')).visibility === 'visible') === v,
                visible,
                { timeout: 10000 },
              )
              .then(
                () => true,
                () => false,
              );
          await pushViewer(page, duo(true));
          assert.ok(await comes(false), 'two chats: no loading text');
          await pushViewer(page, duo(false));
          assert.ok(await comes(true), 'one chat at a time: the loading text waits under it');
        },
      ),
  },
  {
    name: 'tabs: names stay readable at 1280 and 1000 px; tabs out of sight are counted and reachable',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot(), { viewer_offline: { value: null } }) },
        async (page) => {
          const four = ['lumipeli', 'tundratv', 'vuoristo', 'sammakko'];
          const layouts = {
            singles: {
              tabs: four.map((l, i) => tab(i + 1, l, { name: l[0].toUpperCase() + l.slice(1) })),
              active: 1,
              max: 10,
            },
            withDuo: {
              tabs: [
                tab(1, 'lumipeli', { name: 'Lumipeli', partner: 5 }),
                ...four.slice(1).map((l, i) => tab(i + 2, l, { name: l[0].toUpperCase() + l.slice(1) })),
                tab(5, 'revontuli', { name: 'Revontuli', child: true }),
              ],
              active: 1,
              max: 10,
            },
          };
          for (const width of [1280, 1000]) {
            await page.setViewportSize({ width, height: 800 });
            for (const [label, v] of Object.entries(layouts)) {
              await pushViewer(page, v);
              await page.evaluate(async () => {
                document.getElementById('tabs').scrollLeft = 0;
                (await import('/stage.js')).drawTabArrows();
              });
              const geo = await tabGeometry(page);
              assert.equal(geo.length, 4, `${label} at ${width}`);
              for (const g of geo) {
                assert.ok(g.width >= 140, `${label} at ${width}: tab ${g.id} is ${g.width} px`);
                assert.ok(g.avatar, `${label} at ${width}: tab ${g.id} shows its avatar`);
                if (g.id !== 1)
                  assert.ok(g.nameWhole, `${label} at ${width}: tab ${g.id} shows its whole 8-letter name`);
                assert.ok(g.nameWidth >= 50, `${label} at ${width}: tab ${g.id} keeps room for 8 characters`);
              }
              const hidden = geo.filter((g) => !g.inside).length;
              let [prev, next] = await arrows(page);
              if (hidden === 0) {
                assert.equal(prev.shown || next.shown, false, `${label} at ${width}: no arrows when all fit`);
                continue;
              }
              assert.ok(next.shown, `${label} at ${width}: the arrow shows`);
              assert.equal(Number(next.n), hidden, `${label} at ${width}: the arrow counts the tabs out of sight`);
              assert.equal(prev.shown, false, 'nothing lies before the first tab');
              // The arrow brings every tab into sight in turn.
              const seen = new Set(geo.filter((g) => g.inside).map((g) => g.id));
              for (let i = 0; i < 4 && next.shown; i++) {
                await page.click('#tabsNext');
                for (const g of await tabGeometry(page)) if (g.inside) seen.add(g.id);
                [prev, next] = await arrows(page);
              }
              assert.equal(seen.size, 4, `${label} at ${width}: every tab came into sight`);
              assert.ok(!next.shown && prev.shown && Number(prev.n) > 0);
            }
          }
        },
      ),
  },
  {
    name: 'access: every tab, row and settings control has a name; choices say which is on; Enter opens',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(
            snapshot({
              channels: sampleChannels(),
              adblockPresent: true,
              adblockFile: '/home/u/.local/share/vimble/adblock.js',
            }),
            {
              viewer_state: {
                value: {
                  tabs: [tab(1, 'pohjantahti', { name: 'Pohjantähti' }), tab(2, 'kaamos', { name: 'Kaamos' })],
                  active: 1,
                  max: 10,
                },
              },
              viewer_activate: { value: null },
              viewer_close: { value: null },
              viewer_offline: { value: null },
              open_channel: { value: null },
              set_settings: { value: null },
            },
          ),
        },
        async (page) => {
          // Tabs: a tab list whose tabs say which is selected, each with its own close button.
          assert.equal(await page.getByRole('tab', { name: 'Pohjantähti', selected: true }).count(), 1);
          await page.getByRole('button', { name: 'Sulje Kaamos' }).click();
          assert.deepEqual(await calls(page, 'viewer_close'), [{ id: 2 }]);
          await page.getByRole('tab', { name: 'Kaamos' }).focus();
          await page.keyboard.press('Enter');
          assert.deepEqual(await calls(page, 'viewer_activate'), [{ id: 2 }]);

          // Rows: reached with Tab from the filters, opened with Enter.
          await page.focus('#filter [data-f="on"]');
          await page.keyboard.press('Tab');
          const focused = await page.evaluate(() => document.activeElement.dataset.login);
          assert.equal(focused, 'pohjantahti');
          await page.keyboard.press('Tab');
          await page.keyboard.press('Enter');
          assert.deepEqual(await calls(page, 'open_channel'), [{ login: 'nordicneko', name: null, image: null }]);
          assert.equal(await page.getByRole('button', { name: 'Kaamos', exact: true }).count(), 1);

          // Settings: named switches with their state, segments that say which is on.
          await page.click('#btnSettings');
          await page.click('#setNav [data-sec="view"]');
          assert.equal(await page.getByRole('switch', { name: 'Mainosesto' }).count(), 1);
          assert.equal(await page.getByRole('switch', { name: 'Laitteistokiihdytys', checked: true }).count(), 1);
          assert.equal(await page.getByRole('button', { name: 'Oikealla', pressed: true }).count(), 1);
          assert.equal(await page.getByRole('button', { name: 'Vasemmalla', pressed: false }).count(), 1);
          const unnamed = await page.evaluate(() =>
            Array.from(document.querySelectorAll('#settings input, #settings select'))
              .filter((el) => !el.getAttribute('aria-labelledby') && !el.closest('label')?.textContent.trim())
              .map((el) => el.id),
          );
          assert.deepEqual(unnamed, []);
          for (const sec of ['general', 'notif', 'chat', 'claim', 'mod']) {
            await page.click(`#setNav [data-sec="${sec}"]`);
            const names = await page.locator(`section[data-section="${sec}"]`).ariaSnapshot();
            assert.doesNotMatch(
              names,
              /- (switch|checkbox|combobox)( \[|$|:)/m,
              `${sec}: an unnamed control\n${names}`,
            );
          }
          await page.click('#setNav [data-sec="general"]');
          await page.getByRole('button', { name: 'English', pressed: false }).click();
          assert.deepEqual(await calls(page, 'set_settings'), [{ lang: 'en' }]);
        },
      ),
  },
  {
    name: 'access: muted text keeps a contrast of 4.5:1 or more',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        { answers: mainAnswers(snapshot({ channels: sampleChannels() })) },
        async (page) => {
          const pairs = await page.evaluate(() => {
            const rgb = (s) => (s.match(/[\d.]+/g) || []).slice(0, 4).map(Number);
            const bgOf = (el) => {
              for (let e = el; e; e = e.parentElement) {
                const c = rgb(getComputedStyle(e).backgroundColor);
                if (c.length === 3 || (c.length === 4 && c[3] === 1)) return c.slice(0, 3);
              }
              return rgb(getComputedStyle(document.body).backgroundColor).slice(0, 3);
            };
            const muted = getComputedStyle(document.documentElement).getPropertyValue('--muted').trim();
            const probe = document.createElement('span');
            probe.style.color = muted;
            document.body.append(probe);
            const mutedRgb = rgb(getComputedStyle(probe).color).slice(0, 3);
            probe.remove();
            const out = [];
            for (const sel of ['#meSub', '.sec', '.badge', '.row.off .nm', '.search-box', '.rb', '#chatView']) {
              for (const el of document.querySelectorAll(sel)) {
                out.push({ sel, fg: rgb(getComputedStyle(el).color).slice(0, 3), bg: bgOf(el) });
              }
            }
            for (const bg of ['--bg', '--panel', '--raised', '--hover']) {
              probe.style.color = getComputedStyle(document.documentElement).getPropertyValue(bg).trim();
              document.body.append(probe);
              out.push({ sel: 'muted on ' + bg, fg: mutedRgb, bg: rgb(getComputedStyle(probe).color).slice(0, 3) });
              probe.remove();
            }
            return out;
          });
          assert.ok(pairs.length > 10);
          for (const p of pairs)
            assert.ok(contrast(p.fg, p.bg) >= 4.5, `${p.sel}: ${contrast(p.fg, p.bg).toFixed(2)}:1`);
        },
      ),
  },
  {
    name: 'settings: the page takes its defaults from the snapshot, not from its own table',
    fn: (browser) => {
      // A snapshot that leaves the keys out but names the defaults.
      const s = snapshot();
      for (const k of ['autoBonus', 'autoDrops', 'emoteBttv', 'emote7tv']) delete s[k];
      s.defaults = { autoBonus: true, autoDrops: true, emoteBttv: true, emote7tv: true };
      return withPage(browser, 'index.html', { answers: mainAnswers(s) }, async (page) => {
        const on = await page.evaluate(() =>
          ['swBonus', 'swDrops', 'swBttv', 'sw7tv'].map((id) => document.getElementById(id).checked),
        );
        assert.deepEqual(on, [true, true, true, true]);
      });
    },
  },
  {
    name: 'settings: without the script the ad-blocking switch is off and says where the file goes; acceleration shows this run',
    fn: (browser) =>
      withPage(
        browser,
        'index.html',
        {
          answers: mainAnswers(
            snapshot({
              adblock: true,
              adblockPresent: false,
              adblockFile: '/home/u/.local/share/vimble/adblock.js',
              hwAccel: true,
              hwAccelActive: false,
            }),
            { set_settings: { value: null } },
          ),
        },
        async (page) => {
          await page.click('#btnSettings');
          await page.click('#setNav [data-sec="view"]');
          const sw = page.getByRole('switch', { name: 'Mainosesto' });
          assert.equal(await sw.isChecked(), false);
          assert.equal(await sw.isDisabled(), true);
          assert.match(await page.textContent('#adblockNote'), /\/home\/u\/\.local\/share\/vimble\/adblock\.js/);
          assert.equal(await page.textContent('#hwAccelNow'), 'Tällä käynnistyskerralla: pois käytöstä');
          assert.equal(
            await page.getByRole('switch', { name: 'Laitteistokiihdytys' }).isChecked(),
            true,
            'the stored wish still shows',
          );
          await pushState(
            page,
            snapshot({ adblock: true, adblockPresent: true, adblockFile: '/x/adblock.js', hwAccelActive: true }),
          );
          assert.equal(await sw.isChecked(), true);
          assert.equal(await sw.isDisabled(), false);
          assert.equal(await page.isVisible('#adblockNote'), false);
          assert.equal(await page.textContent('#hwAccelNow'), 'Tällä käynnistyskerralla: käytössä');
          await page.click('#setNav [data-sec="about"]');
          assert.doesNotMatch(await page.textContent('section[data-section="about"]'), /Mainosesto|MIT-lisenssi\)/);
        },
      ),
  },
  {
    name: "errors: a failed request reads as a short text in the page's language; library words and bodies stay out",
    fn: async (browser) => {
      const html =
        'Twitch /streams: HTTP 503 Service Unavailable <!doctype html><html><head><title>503</title></head><body>' +
        'x'.repeat(900) +
        '</body></html>';
      const table = [
        // [page language, the native text, what the user reads]
        ['fi', "verkkovirhe: Couldn't connect to server", 'Yhteyttä ei saatu. Tarkista verkkoyhteys.'],
        ['en', 'network error: Timeout was reached', "Couldn't connect. Check the network connection."],
        ['fi', html, 'Twitch ei vastannut pyyntöön (HTTP 503). Yritä hetken päästä uudelleen.'],
        [
          'en',
          'Twitch /users: HTTP 404 Not Found ',
          "Twitch couldn't answer the request (HTTP 404). Try again in a moment.",
        ],
        ['en', 'Channel not found', 'Channel not found'],
      ];
      for (const [lang, native, shown] of table) {
        await withPage(
          browser,
          'index.html',
          {
            answers: mainAnswers(snapshot({ lang }), {
              discover_top_games: { value: [] },
              discover_streams: { reject: native },
            }),
          },
          async (page) => {
            await page.click('#btnDiscover');
            await page.waitForFunction((want) => document.getElementById('discEmpty').textContent === want, shown);
            await page.click('#btnDiscClose');
            // The poll's failure reaches the page as the status.
            await pushState(page, snapshot({ lang, status: native, pollFailed: true }));
            assert.equal(await page.textContent('#toast .toast-text'), shown);
          },
        );
      }
    },
  },
];
