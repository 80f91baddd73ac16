#!/usr/bin/env node
// How long the main page takes, from navigation start, to paint its first
// frame and to paint the side bar holding 500 channels (a stand-in bridge
// answers at once, so this is the page's own cost: parsing, scripts, layout).
//
//   node bench/page-first-paint.mjs [runs] [channels]     (default 15 runs, 500)
//
// Not a test; prints the median, fastest and slowest of each measure.
import { launch, openPage } from '../tests/pages/harness.mjs';
import { snapshot, manyChannels, mainAnswers } from '../tests/pages/fixtures.mjs';

const runs = Number(process.argv[2] || 15);
const count = Number(process.argv[3] || 500);
const state = snapshot({ channels: manyChannels(count) });

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return `median ${median.toFixed(1)} ms, fastest ${v[0].toFixed(1)} ms, slowest ${v[v.length - 1].toFixed(1)} ms`;
}

const browser = await launch();
const first = [];
const listed = [];
try {
  for (let i = 0; i < runs; i++) {
    const p = await openPage(browser, 'index.html', {
      answers: mainAnswers(state),
      viewport: { width: 1440, height: 900 },
    });
    const r = await p.page.evaluate(async () => {
      await window.__boot;
      // The first frame painted after the list was built.
      await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
      const listPainted = performance.now();
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return {
        rows: document.querySelectorAll('#list .row').length,
        fcp: fcp ? fcp.startTime : NaN,
        list: listPainted,
      };
    });
    if (r.rows !== count) throw new Error(`expected ${count} rows, found ${r.rows}`);
    first.push(r.fcp);
    listed.push(r.list);
    await p.close();
  }
} finally {
  await browser.close();
}
console.log(`main page with ${count} channels, ${runs} runs (headless Chromium)`);
console.log(`  first contentful paint:     ${stats(first)}`);
console.log(`  channel list painted:       ${stats(listed)}`);
