// The icon table: generated from the pinned package, not edited by hand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withPage, UI } from './harness.mjs';
import { signedOut, mainAnswers } from './fixtures.mjs';
import { generate, ICON_NAMES } from '../../scripts/gen-icons.mjs';

export const cases = [
  {
    name: 'ui/icons.js matches a fresh generation from lucide-static',
    fn: async () => {
      const committed = readFileSync(join(UI, 'icons.js'), 'utf8');
      assert.ok(committed === generate(), 'ui/icons.js differs; run node scripts/gen-icons.mjs');
      assert.equal(ICON_NAMES.length, 61);
      assert.match(committed, /ISC License/);
    },
  },
  {
    name: 'ic and hydrateIcons draw the table; an unknown name gives an empty icon',
    fn: (browser) =>
      withPage(browser, 'index.html', { answers: mainAnswers(signedOut()) }, async (page) => {
        const r = await page.evaluate(async () => {
          const { hydrateIcons, ICONS } = await import('/icons.js');
          const box = document.createElement('div');
          box.innerHTML = '<i data-i="bell" class="sm fill" title="x"></i><i data-i="nope"></i>';
          hydrateIcons(box);
          const [a, b] = box.children;
          return {
            count: Object.keys(ICONS).length,
            a: [
              a.tagName.toLowerCase(),
              a.getAttribute('class'),
              a.getAttribute('viewBox'),
              a.children.length > 0,
              a.getAttribute('title'),
            ],
            b: [b.tagName.toLowerCase(), b.children.length],
            streak: ICONS.streak.includes('evenodd'),
            leftover: document.querySelectorAll('i[data-i]').length,
          };
        });
        assert.equal(r.count, 61);
        assert.deepEqual(r.a, ['svg', 'i sm fill', '0 0 24 24', true, 'x']);
        assert.deepEqual(r.b, ['svg', 0]);
        assert.ok(r.streak);
        assert.equal(r.leftover, 0, 'every icon placeholder of the page was replaced at load');
      }),
  },
];
