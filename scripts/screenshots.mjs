#!/usr/bin/env node
// Screenshots of the main window and the notification cards, drawn by the
// real pages in Chromium with a stand-in for the native side.
//
//   node scripts/screenshots.mjs [out-dir]      (default build/screenshots)
//
// Produces main-{fi,en}-{signed-out,login-code,signed-in,settings}.png and
// popup-{fi,en}.png. Not a test: it never fails on what it sees.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launch, openPage, ROOT, img } from '../tests/pages/harness.mjs';
import { snapshot, signedOut, sampleChannels, mainAnswers } from '../tests/pages/fixtures.mjs';

const out = resolve(process.argv[2] || join(ROOT, 'build', 'screenshots'));
mkdirSync(out, { recursive: true });
const VIEW = { width: 1440, height: 900 };

const browser = await launch();
try {
  for (const lang of ['fi', 'en']) {
    const shots = [
      ['signed-out', signedOut({ lang })],
      ['login-code', signedOut({ lang, loginPending: { code: 'WDJB-MJHT', uri: 'https://www.twitch.tv/activate' } })],
      ['signed-in', snapshot({ lang, channels: sampleChannels() })],
    ];
    for (const [name, state] of shots) {
      const p = await openPage(browser, 'index.html', { viewport: VIEW, answers: mainAnswers(state), scale: 1 });
      await p.page.evaluate(() => window.__boot);
      await p.page.evaluate(() => document.fonts.ready);
      await p.page.waitForLoadState('networkidle');
      await p.page.screenshot({ path: join(out, `main-${lang}-${name}.png`) });
      if (name === 'signed-in') {
        await p.page.hover('#list .row:nth-of-type(2)');
        await p.page.click('#list .row.live .rb.more');
        await p.page.mouse.move(700, 400);
        await p.page.screenshot({ path: join(out, `main-${lang}-row-menu.png`) });
        await p.page.click('#btnSettings');
        await p.page.screenshot({ path: join(out, `main-${lang}-settings.png`) });
        await p.page.click('#setNav [data-sec="streak"]');
        await p.page.screenshot({ path: join(out, `main-${lang}-settings-streak.png`) });
      }
      await p.close();
    }

    const pop = await openPage(browser, 'popup.html', {
      viewport: { width: 380, height: 480 },
      answers: {
        ui_lang: { value: lang },
        popup_layout: { value: null },
        popup_take: {
          value: [
            {
              name: 'Pohjantähti',
              login: 'pohjantahti',
              title: 'Ensimmäinen läpipeluu – spoilerit pois!',
              game: 'Elden Ring',
              viewers: 18342,
              image: img('Pohjantähti'),
              secs: 10,
              kind: '',
              clip_url: '',
              edit_url: '',
            },
            {
              name: 'NordicNeko',
              login: 'nordicneko',
              title: '',
              game: '',
              viewers: null,
              image: img('NordicNeko'),
              secs: 0,
              kind: 'clip',
              clip_url: 'https://clips.twitch.tv/abc',
              edit_url: '',
            },
            {
              name: 'Talvikauden palkinto',
              login: '',
              title: '',
              game: '',
              viewers: null,
              image: '',
              secs: 0,
              kind: 'drop',
              clip_url: '',
              edit_url: '',
            },
            {
              name: '0.3.0',
              login: '',
              title: 'FI: Korjauksia ja uusi ilme\nEN: Fixes and a fresh look',
              game: '',
              viewers: null,
              image: '',
              secs: 0,
              kind: 'update',
              clip_url: '',
              edit_url: '',
            },
          ],
        },
      },
    });
    await pop.page.waitForLoadState('networkidle');
    await pop.page.waitForTimeout(600);
    await pop.page.screenshot({ path: join(out, `popup-${lang}.png`), omitBackground: true });
    await pop.close();
  }
  console.log('screenshots in ' + out);
} finally {
  await browser.close();
}
