#!/usr/bin/env node
// Page tests: Vimble's own pages in headless Chromium with a stand-in for the
// native side. Prints one line per case and a summary; exits non-zero when a
// case fails.
//
//   node tests/pages/run.mjs [filter]     run the cases whose name contains filter
import { launch } from './harness.mjs';

const FILES = [
  'i18n',
  'icons',
  'shell',
  'side',
  'settings',
  'login',
  'badinput',
  'popup',
  'viewer',
  'topbar',
  'picker',
  'discover',
  'channel',
  'idle',
  'usability',
];
const filter = process.argv[2] || '';
const PARALLEL = 4;

const all = [];
for (const f of FILES) {
  const mod = await import(`./${f}.test.mjs`);
  for (const c of mod.cases) all.push({ file: f, ...c });
}
const cases = all.filter((c) => `${c.file}: ${c.name}`.includes(filter));

let browser;
try {
  browser = await launch();
} catch (e) {
  console.error('pages: cannot start Chromium: ' + e.message);
  process.exit(2);
}

const results = [];
let next = 0;
async function worker() {
  while (next < cases.length) {
    const c = cases[next++];
    const started = Date.now();
    let error = null;
    try {
      await c.fn(browser);
    } catch (e) {
      error = e;
    }
    results.push({ c, error, ms: Date.now() - started });
    const label = `${c.file}: ${c.name}`;
    if (error) {
      console.log(`FAIL  ${label}`);
      const msg = String(error && error.message !== undefined ? error.message : error)
        .split('\n')
        .slice(0, 40);
      const at = String((error && error.stack) || '')
        .split('\n')
        .filter((l) => /^\s+at /.test(l))
        .slice(0, 2);
      console.log('      ' + [...msg, ...at].join('\n      '));
    } else {
      console.log(`ok    ${label} (${Date.now() - started} ms)`);
    }
  }
}

try {
  await Promise.all(Array.from({ length: Math.min(PARALLEL, cases.length) }, worker));
} finally {
  await browser.close();
}

const failed = results.filter((r) => r.error);
console.log('');
console.log(`pages: ${results.length - failed.length} passed, ${failed.length} failed, ${results.length} total`);
if (failed.length) {
  for (const r of failed) console.log(`  failed: ${r.c.file}: ${r.c.name}`);
  process.exit(1);
}
if (!results.length) {
  console.log('pages: no case matched');
  process.exit(1);
}
