// Texts, languages and the language-dependent formatting rules.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withPage, UI } from './harness.mjs';
import { signedOut, mainAnswers } from './fixtures.mjs';

const OUT = { answers: mainAnswers(signedOut()) };

export const cases = [
  {
    name: 't: languages, fallbacks and placeholders',
    fn: (browser) =>
      withPage(browser, 'index.html', OUT, async (page) => {
        const rows = await page.evaluate(async () => {
          const { I18N, t, setLang } = await import('/i18n.js');
          I18N.fi['zz.twice'] = '{n} ja {n}, {m}';
          delete I18N.en['cancel'];
          const out = [];
          const run = (lang, key, vars) => {
            setLang(lang);
            out.push(t(key, vars));
          };
          run('fi', 'viewers', { n: 5 });
          run('en', 'viewers', { n: 5 });
          run('fi', 'viewers');
          run('fi', 'viewers', { p: 5 });
          run('fi', 'no.such.key', { n: 1 });
          run('en', 'cancel');
          run('en', 'zz.twice', { n: 2 });
          run('fi', 'bar.boost', { p: 150 });
          run('en', 'viewers', { n: 0 });
          run('fi', 'viewers', { n: '<b>' });
          setLang('fi');
          return out;
        });
        assert.deepEqual(rows, [
          '5 katsojaa',
          '5 viewers',
          '{n} katsojaa',
          '{n} katsojaa',
          'no.such.key',
          'Peruuta',
          '2 ja 2, {m}',
          'Äänenvahvistin 150 % – klikkaa vaihtaaksesi',
          '0 viewers',
          '<b> katsojaa',
        ]);
      }),
  },
  {
    name: 'setLang: only exactly "en" is English, and a repeat changes nothing',
    fn: (browser) =>
      withPage(browser, 'index.html', OUT, async (page) => {
        const r = await page.evaluate(async () => {
          const i18n = await import('/i18n.js');
          const { setLang } = i18n;
          const out = [];
          out.push([setLang('EN'), i18n.LANG, document.documentElement.lang]);
          out.push([setLang(undefined), i18n.LANG]);
          out.push([
            setLang('en'),
            i18n.LANG,
            document.documentElement.lang,
            document.querySelector('[data-t="login.title"]').textContent,
          ]);
          out.push([setLang('en'), i18n.LANG]);
          out.push([setLang('fi'), i18n.LANG, document.querySelector('[data-t="login.title"]').textContent]);
          return out;
        });
        assert.deepEqual(r, [
          [false, 'fi', 'fi'],
          [false, 'fi'],
          [true, 'en', 'en', 'Welcome to Vimble'],
          [false, 'en'],
          [true, 'fi', 'Tervetuloa Vimbleen'],
        ]);
      }),
  },
  {
    name: 'formatting: compact and full counts, relative times, clip lengths, release notes',
    fn: (browser) =>
      withPage(browser, 'index.html', OUT, async (page) => {
        const r = await page.evaluate(async () => {
          const { setLang, fmtAgo, fmtCompact, fmtFull, fmtClipLen, pickNotes } = await import('/i18n.js');
          const both = (fn) =>
            ['fi', 'en'].map((l) => {
              setLang(l);
              return fn();
            });
          const now = Date.parse('2026-03-02T12:00:00Z');
          const ago = (mins) => both(() => fmtAgo(now - mins * 60000, now));
          const out = {
            compact: [0, 999, 1000, 1234, 9999, 10000, 12345, 1234567].map((n) => both(() => fmtCompact(n))),
            full: both(() => fmtFull(1234567)),
            ago: [0, 59, 60, 60 * 23 + 59, 60 * 24, 60 * 24 * 29, 60 * 24 * 30, 60 * 24 * 365, 60 * 24 * 30 * 25].map(
              ago,
            ),
            future: both(() => fmtAgo(now + 3600000, now)),
            clip: [75.4, 0, 59.5, 600].map(fmtClipLen),
            notes: [
              pickNotes('FI: Korjauksia\nEN: Fixes', 'en'),
              pickNotes('FI: Korjauksia\r\nEN: Fixes\r\nfi: Lisää', undefined),
              pickNotes('Just fixes\nand more', 'en'),
              pickNotes(null, 'fi'),
              pickNotes('en:  lower case  \nFI: x', 'en'),
            ],
          };
          setLang('fi');
          return out;
        });
        assert.deepEqual(r.compact, [
          ['0', '0'],
          ['999', '999'],
          ['1,0 t.', '1.0K'],
          ['1,2 t.', '1.2K'],
          ['9,9 t.', '9.9K'],
          ['10 t.', '10K'],
          ['12 t.', '12K'],
          ['1234 t.', '1234K'],
        ]);
        assert.equal(r.full[1], '1,234,567');
        assert.equal(r.full[0].replace(/\s/g, ' '), '1 234 567');
        assert.deepEqual(r.ago, [
          ['0 min sitten', '0 min ago'],
          ['59 min sitten', '59 min ago'],
          ['1 h sitten', '1 h ago'],
          ['23 h sitten', '23 h ago'],
          ['1 pv sitten', '1 d ago'],
          ['29 pv sitten', '29 d ago'],
          ['1 kk sitten', '1 mo ago'],
          ['1 v sitten', '1 y ago'],
          ['2 v sitten', '2 y ago'],
        ]);
        assert.deepEqual(r.future, ['0 min sitten', '0 min ago']);
        assert.deepEqual(r.clip, ['1:15', '0:00', '1:00', '10:00']);
        assert.deepEqual(r.notes, ['Fixes', 'Korjauksia\nLisää', 'Just fixes\nand more', '', 'lower case']);
      }),
  },
  {
    name: 'the 311 keys exist in both languages with the same placeholders',
    fn: (browser) =>
      withPage(browser, 'index.html', OUT, async (page) => {
        const r = await page.evaluate(async () => {
          const { I18N } = await import('/i18n.js');
          return { fi: I18N.fi, en: I18N.en };
        });
        const fi = Object.keys(r.fi);
        const en = Object.keys(r.en);
        assert.equal(fi.length, 311, 'Finnish keys');
        assert.equal(en.length, 311, 'English keys');
        assert.deepEqual([...en].sort(), [...fi].sort());
        const ph = (s) => (s.match(/\{[a-z]+\}/g) || []).sort().join();
        for (const k of fi) {
          assert.ok(r.fi[k].trim() && r.en[k].trim(), `empty text for ${k}`);
          assert.equal(ph(r.en[k]), ph(r.fi[k]), `placeholders of ${k}`);
          if (k !== 'login.wait') assert.ok(!/[<>]/.test(r.fi[k] + r.en[k]), `markup in ${k}`);
        }
      }),
  },
  {
    name: 'every text key named by the markup and the scripts exists',
    fn: (browser) =>
      withPage(browser, 'index.html', OUT, async (page) => {
        const keys = await page.evaluate(async () => Object.keys((await import('/i18n.js')).I18N.fi));
        const have = new Set(keys);
        const used = new Map();
        const note = (k, where) => {
          if (!used.has(k)) used.set(k, where);
        };
        for (const f of ['index.html', 'popup.html']) {
          const html = readFileSync(join(UI, f), 'utf8');
          for (const m of html.matchAll(/data-(t|th|tt|tp)="([^"]+)"/g)) note(m[2], f);
          if (f === 'index.html') {
            const marked = [...html.matchAll(/data-th="([^"]+)"/g)].map((m) => m[1]);
            assert.deepEqual(marked, ['login.wait'], 'only login.wait is filled as markup');
          }
        }
        // Every page script but the text and icon tables themselves.
        const scripts = readdirSync(UI).filter((f) => f.endsWith('.js') && f !== 'i18n.js' && f !== 'icons.js');
        for (const f of scripts) {
          const js = readFileSync(join(UI, f), 'utf8');
          for (const m of js.matchAll(/\bt\(\s*'([^']+)'\s*[,)]/g)) note(m[1], f);
          for (const m of js.matchAll(/\?\s*'([a-z]+\.[A-Za-z0-9]+)'\s*:\s*'([a-z]+\.[A-Za-z0-9]+)'/g)) {
            note(m[1], f);
            note(m[2], f);
          }
          for (const m of js.matchAll(/key = '([a-z]+\.[A-Za-z]+)'/g)) note(m[1], f);
        }
        // Keys built from a prefix and a value: the sounds as the settings
        // panel lists them.
        const sounds = readFileSync(join(UI, 'settings.js'), 'utf8').match(/const SOUNDS = \[([^\]]*)\]/);
        assert.ok(sounds, 'settings.js lists its sounds in SOUNDS');
        const soundNames = [...sounds[1].matchAll(/'([^']+)'/g)].map((m) => m[1]);
        assert.ok(soundNames.includes('win:Default') && soundNames.includes('none'), 'found the sound names');
        for (const s of soundNames) note('snd.' + s, 'SOUNDS');
        for (const v of [5, 10, 20, 60, 0]) note('dur.' + v, 'durations');
        for (const v of [30, 60, 120, 300, 900]) note('int.' + v, 'intervals');
        assert.ok(used.size > 120, 'found the keys in use');
        const missing = [...used].filter(([k]) => !have.has(k)).map(([k, f]) => `${k} (${f})`);
        assert.deepEqual(missing, []);
      }),
  },
];
