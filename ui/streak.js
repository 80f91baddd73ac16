// The watch-streak list in the settings: the channels whose streams open by
// themselves, in the order the user drags them into.

import { $, avatar, followPress, h, icon, passNeighbours } from './dom.js';
import { t } from './i18n.js';
import { S } from './state.js';
import { quiet } from './toast.js';

export const streakDrag = { row: null, startY: 0, active: false, pointer: null };

function streakChannels() {
  const byId = new Map(S.channels.map((c) => [c.id, c]));
  const ids = S.streakOrder.length ? S.streakOrder : S.channels.filter((c) => c.auto).map((c) => c.id);
  const seen = new Set();
  const out = [];
  for (const id of ids) {
    const c = byId.get(id);
    if (c && c.auto && !seen.has(id)) {
      seen.add(id);
      out.push(c);
    }
  }
  return out;
}

export function drawStreak() {
  const box = $('streakList');
  const list = streakChannels();
  if (!list.length) {
    box.replaceChildren(h('div', { class: 'streak-empty' }, icon('streak', 'xl'), h('span', {}, t('streak.empty'))));
    return;
  }
  box.replaceChildren(
    ...list.map((c, i) =>
      h(
        'div',
        {
          class: 'srow' + (c.live ? ' live' : ''),
          dataset: { id: c.id },
          onpointerdown: onStreakDown,
        },
        h('span', { class: 'grip', title: t('streak.drag') }, icon('grip-vertical', 'sm')),
        h('span', { class: 'rank' + (i < 2 ? ' top' : '') }, '#' + (i + 1)),
        avatar(c.image, c.name, c.live ? 'ring' : ''),
        h(
          'div',
          { class: 'row-text' },
          h('div', { class: 'row-name' }, h('span', { class: 'nm', dir: 'auto' }, c.name)),
          h(
            'div',
            { class: 'row-sub', dir: 'auto' },
            c.live ? [h('span', { class: 'dot' }), c.live.game_name || t('live')] : t('offline'),
          ),
        ),
        h(
          'button',
          {
            class: 'icon-btn sm',
            type: 'button',
            title: t('streak.off'),
            onpointerdown: (e) => e.stopPropagation(),
            onclick: () => quiet('set_channel', { id: c.id, auto: false }),
          },
          icon('x', 'sm'),
        ),
      ),
    ),
  );
}

function renumberStreak() {
  Array.from($('streakList').querySelectorAll('.srow')).forEach((r, i) => {
    const rank = r.querySelector('.rank');
    rank.textContent = '#' + (i + 1);
    rank.classList.toggle('top', i < 2);
  });
}

function onStreakDown(e) {
  if (e.button !== 0) return;
  const row = e.currentTarget;
  streakDrag.row = row;
  streakDrag.startY = e.clientY;
  streakDrag.active = false;
  streakDrag.pointer = e.pointerId;
  followPress(row, onStreakMove, onStreakUp);
  row.setPointerCapture(e.pointerId);
}

function onStreakMove(e) {
  const row = streakDrag.row;
  if (!row) return;
  if (!streakDrag.active) {
    if (Math.abs(e.clientY - streakDrag.startY) < 5) return;
    streakDrag.active = true;
    row.classList.add('dragging');
  }
  if (passNeighbours(row, e.clientY, 'y')) renumberStreak();
}

function onStreakUp() {
  const row = streakDrag.row;
  if (!row) return;
  const wasActive = streakDrag.active;
  streakDrag.row = null;
  streakDrag.active = false;
  row.classList.remove('dragging');
  if (wasActive) {
    const ids = Array.from($('streakList').querySelectorAll('.srow')).map((r) => r.dataset.id);
    quiet('set_streak_order', { ids });
  }
}
