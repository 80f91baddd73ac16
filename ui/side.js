// The main page's side bar: the channel list (live first, the offline ones
// folded away on request), its filters and search (with the service's
// suggestions of other channels), each row's actions and sound menu, and
// folding the bar itself.

import { invoke } from './bridge.js';
import { $, avatar, forgetLazyAvatars, h, icon, markOn, openOnKey, setIcon, store, str } from './dom.js';
import { fmtCompact, t } from './i18n.js';
import { closeOverlays } from './overlays.js';
import { chooseSound, fillSoundSelect } from './settings.js';
import { currentTab, S, signedIn } from './state.js';
import { errText, quiet, toast } from './toast.js';

// Side bar state.
export const L = {
  filter: 'all',
  menu: null, // login of the open row menu
  sugg: null, // { query, hits } of the last search answer used
  selIndex: -1,
  hover: null, // login of the row under the pointer
  offShut: false,
  collapsed: false,
  searchTimer: 0,
};

const COLLATOR = new Intl.Collator('fi');

function query() {
  return $('search').value.trim().toLowerCase();
}

// The service is asked from two characters; counted as code points, so one
// emoji is one character.
const SEARCH_MIN_CHARS = 2;
const searchable = (q) => Array.from(q).length >= SEARCH_MIN_CHARS;

function sortChannels(list) {
  return list.slice().sort((a, b) => {
    if (!!a.live !== !!b.live) return a.live ? -1 : 1;
    if (a.live && b.live && a.live.viewer_count !== b.live.viewer_count)
      return b.live.viewer_count - a.live.viewer_count;
    return COLLATOR.compare(a.name, b.name) || COLLATOR.compare(a.login, b.login);
  });
}

function visibleChannels(q) {
  return sortChannels(
    S.channels.filter((c) => {
      if (q && !c.name.toLowerCase().includes(q) && !c.login.toLowerCase().includes(q)) return false;
      if (L.filter === 'live' && !c.live) return false;
      if (L.filter === 'on' && !c.enabled) return false;
      return true;
    }),
  );
}

export function drawList() {
  if (!signedIn()) return;
  const list = $('list');
  const q = query();
  const rows = visibleChannels(q);
  const out = [];
  const openable = [];
  const activeLogin = currentTab() ? str(currentTab().login) : null;

  const addRow = (c) => {
    const row = channelRow(c, activeLogin);
    openable.push(row);
    out.push(row);
    if (L.menu === c.login) out.push(rowMenu(c));
  };

  let hits = [];
  if (searchable(q) && L.sugg && L.sugg.query === q) {
    const known = new Set(S.channels.map((c) => c.login.toLowerCase()));
    hits = L.sugg.hits.filter((x) => !known.has(str(x.login).toLowerCase()));
  }

  if (q) {
    if (rows.length && hits.length) out.push(h('div', { class: 'sec' }, t('side.followed')));
    rows.forEach(addRow);
  } else {
    const live = rows.filter((c) => c.live);
    const off = rows.filter((c) => !c.live);
    if (live.length) {
      out.push(h('div', { class: 'sec' }, h('span', { class: 'dot' }), t('live')));
      live.forEach(addRow);
    }
    if (off.length) {
      out.push(
        h(
          'button',
          {
            class: 'sec fold' + (L.offShut ? ' shut' : ''),
            type: 'button',
            onclick: () => {
              L.offShut = !L.offShut;
              store.set('offShut', L.offShut ? '1' : '0');
              drawList();
            },
          },
          icon('chevron-down', 'sm'),
          h('span', {}, t('offline')),
          h('span', { class: 'count' }, String(off.length)),
        ),
      );
      if (!L.offShut) off.forEach(addRow);
    }
  }
  if (hits.length) {
    out.push(h('div', { class: 'sec' }, t('side.others')));
    for (const x of hits) {
      const row = suggestionRow(x);
      openable.push(row);
      out.push(row);
    }
  }

  if (L.selIndex >= openable.length) L.selIndex = openable.length - 1;
  if (L.selIndex >= 0 && openable[L.selIndex]) openable[L.selIndex].classList.add('sel');
  forgetLazyAvatars(list);
  list.replaceChildren(...out);
  list._openable = openable;
  if (L.selIndex >= 0 && openable[L.selIndex]) openable[L.selIndex].scrollIntoView({ block: 'nearest' });

  const empty = $('empty');
  if (openable.length) {
    empty.hidden = true;
  } else {
    let key;
    if (!S.loaded) key = 'side.loading';
    else if (q) key = !searchable(q) || (L.sugg && L.sugg.query === q) ? 'side.noResults' : 'side.searching';
    else if (L.filter === 'live') key = 'side.noneLive';
    else if (L.filter === 'on') key = 'side.noneNotified';
    else key = 'side.noneFollowed';
    empty.textContent = t(key);
    empty.hidden = false;
  }
}

function channelRow(c, activeLogin) {
  const cls = ['row'];
  if (c.live) cls.push('live');
  else cls.push('off');
  if (activeLogin && c.login === activeLogin) cls.push('active');
  if (L.menu === c.login) cls.push('open');
  const tip = c.live && c.live.title ? c.name + ' – ' + c.live.title : c.name;

  const flags = h(
    'span',
    { class: 'flags' },
    c.auto ? icon('streak', 'sm flame') : null,
    c.enabled ? icon('bell', 'sm fill') : null,
  );
  const nameLine = h(
    'div',
    { class: 'row-name' },
    h('span', { class: 'nm', dir: 'auto' }, c.name),
    c.manual ? h('span', { class: 'badge' }, t('side.added')) : null,
    flags,
  );
  const text = h(
    'div',
    { class: 'row-text' },
    nameLine,
    c.live ? h('div', { class: 'row-sub', dir: 'auto' }, c.live.game_name || t('live')) : null,
  );

  const act = (name, on, tipKey, iconName, fn, extra) =>
    h(
      'button',
      {
        class: 'rb ' + name + (on ? ' on' : '') + (extra ? ' ' + extra : ''),
        type: 'button',
        title: t(tipKey),
        onclick: (e) => {
          e.stopPropagation();
          fn();
        },
      },
      icon(iconName, on && name === 'bell' ? 'fill' : ''),
    );

  // The actions show on hover; a long list builds them only when needed.
  const acts = h('div', { class: 'row-acts' });
  const fillActs = () => {
    if (acts.firstChild) return;
    acts.append(
      act('auto', c.auto, c.auto ? 'row.autoOn' : 'row.autoOff', 'streak', () =>
        quiet('set_channel', { id: c.id, auto: !c.auto }),
      ),
      act('bell', c.enabled, c.enabled ? 'row.bellOn' : 'row.bellOff', c.enabled ? 'bell' : 'bell-off', () =>
        quiet('set_channel', { id: c.id, enabled: !c.enabled }),
      ),
      act('more', L.menu === c.login, 'row.more', 'ellipsis', () => {
        L.menu = L.menu === c.login ? null : c.login;
        drawList();
      }),
    );
  };
  // A redraw under the pointer keeps the hovered row's actions in place.
  const hovered = L.hover === c.login;
  if (L.menu === c.login || hovered) fillActs();
  if (hovered) cls.push('hov');

  const end = h(
    'div',
    { class: 'row-end' },
    c.live ? h('span', { class: 'vc' }, h('span', { class: 'dot' }), fmtCompact(c.live.viewer_count)) : null,
    acts,
  );

  return h(
    'div',
    {
      class: cls.join(' '),
      title: tip,
      dataset: { login: c.login },
      role: 'button',
      tabindex: '0',
      'aria-label': c.live ? c.name + ', ' + t('live') : c.name,
      'aria-current': activeLogin && c.login === activeLogin ? 'true' : null,
      onclick: () => openFromList(c.login, null, null),
      onkeydown: (e) => openOnKey(e, () => openFromList(c.login, null, null)),
      onpointerenter: (e) => {
        L.hover = c.login;
        e.currentTarget.classList.add('hov');
        fillActs();
      },
      onpointerleave: (e) => {
        if (L.hover === c.login) L.hover = null;
        e.currentTarget.classList.remove('hov');
      },
      onfocusin: fillActs,
    },
    avatar(c.image, c.name, c.live ? 'ring' : '', false, true),
    text,
    end,
  );
}

function rowMenu(c) {
  const sel = h('select', { class: 'sel-sm', title: t('row.sound') });
  fillSoundSelect(sel, c.sound, true);
  sel.addEventListener('change', () => chooseSound(sel.value, (v) => quiet('set_channel', { id: c.id, sound: v })));
  return h(
    'div',
    { class: 'row-menu', onclick: (e) => e.stopPropagation() },
    icon('volume-2', 'sm'),
    sel,
    h(
      'button',
      {
        class: 'icon-btn sm',
        type: 'button',
        title: t('row.test'),
        onclick: () => quiet('test_notification', { id: c.id }),
      },
      icon('play', 'sm'),
    ),
    c.manual
      ? h(
          'button',
          {
            class: 'icon-btn sm danger',
            type: 'button',
            title: t('row.remove'),
            onclick: () => {
              L.menu = null;
              drawList();
              quiet('remove_channel', { id: c.id });
            },
          },
          icon('trash-2', 'sm'),
        )
      : null,
  );
}

function suggestionRow(x) {
  const live = x.live === true;
  const viewers = typeof x.viewers === 'number' ? x.viewers : null;
  const name = str(x.name) || str(x.login);
  const open = () => openFromList(str(x.login), name, str(x.image) || null);
  return h(
    'div',
    {
      class: 'row sugg ' + (live ? 'live' : 'off'),
      title: name,
      role: 'button',
      tabindex: '0',
      'aria-label': name,
      onclick: open,
      onkeydown: (e) => openOnKey(e, open),
    },
    avatar(x.image, name, live ? 'ring' : ''),
    h(
      'div',
      { class: 'row-text' },
      h('div', { class: 'row-name' }, h('span', { class: 'nm', dir: 'auto' }, name)),
      h('div', { class: 'row-sub', dir: 'auto' }, live ? str(x.game) || t('live') : t('offline')),
    ),
    h(
      'div',
      { class: 'row-end' },
      live && viewers !== null ? h('span', { class: 'vc' }, h('span', { class: 'dot' }), fmtCompact(viewers)) : null,
      h(
        'button',
        {
          class: 'rb add',
          type: 'button',
          title: t('row.add'),
          onclick: (e) => {
            e.stopPropagation();
            invoke('add_channel', { login: str(x.login) }).then(
              () => toast(t('row.added'), 'check'),
              (err) => toast(errText(err)),
            );
          },
        },
        icon('plus'),
      ),
    ),
  );
}

function openFromList(login, name, image) {
  if (!login) return;
  closeOverlays();
  invoke('open_channel', { login, name, image }).catch((e) => toast(errText(e)));
}

export function onSearchInput() {
  L.selIndex = -1;
  const q = query();
  clearTimeout(L.searchTimer);
  if (!searchable(q)) {
    L.sugg = null;
  } else {
    L.searchTimer = setTimeout(() => runSearch(q), 300);
  }
  drawList();
}

function runSearch(q) {
  invoke('search_channels', { query: q }).then(
    (hits) => {
      if (query() !== q) return;
      L.sugg = { query: q, hits: Array.isArray(hits) ? hits.filter((x) => x && typeof x === 'object') : [] };
      drawList();
    },
    () => {
      if (query() !== q) return;
      L.sugg = { query: q, hits: [] };
      drawList();
    },
  );
}

export function onSearchKey(e) {
  const rows = $('list')._openable || [];
  if (e.key === 'ArrowDown') {
    e.preventDefault();
    if (rows.length) L.selIndex = Math.min(rows.length - 1, L.selIndex + 1);
    drawList();
  } else if (e.key === 'ArrowUp') {
    e.preventDefault();
    if (rows.length) L.selIndex = Math.max(0, L.selIndex - 1);
    drawList();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const row = rows[L.selIndex >= 0 ? L.selIndex : 0];
    if (row) row.click();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    $('search').value = '';
    clearTimeout(L.searchTimer);
    L.sugg = null;
    L.selIndex = -1;
    drawList();
  }
}

export function setFilter(f) {
  L.filter = f;
  for (const b of $('filter').querySelectorAll('[data-f]')) markOn(b, b.dataset.f === f);
  drawList();
}

export function setCollapsed(on) {
  L.collapsed = on;
  document.body.classList.toggle('side-collapsed', on);
  store.set('sideCollapsed', on ? '1' : '0');
  drawCollapseIcon();
}

export function drawCollapseIcon() {
  const b = $('btnCollapse');
  // Chevrons point away from the window's edge when expanded, inwards when
  // collapsed; the side bar stands on the right when the chat is on the left.
  const onRight = document.body.classList.contains('chat-left');
  const pointLeft = L.collapsed === onRight;
  setIcon(b, pointLeft ? 'chevrons-left' : 'chevrons-right');
  b.title = t(L.collapsed ? 'side.expand' : 'side.collapse');
}
