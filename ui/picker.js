// The picker of a second stream for the active tab: the live channels of the
// channel list, then what the service's search suggests. It is modal over the
// stage and covers the native views while it is open.
// The search waits for the user to pause typing, from two characters on.

import { invoke } from './bridge.js';
import { $, avatar, h, icon, str } from './dom.js';
import { fmtCompact, t } from './i18n.js';
import { setCovering } from './cover.js';
import { closeDiscover } from './discover.js';
import { closeSettings } from './settings.js';
import { currentTab, S, V } from './state.js';
import { errText, toast } from './toast.js';
import { closeRows } from './topbar.js';

const PICK_SEARCH_DELAY = 300;
const PICK_SEARCH_MIN = 2;
const PICK_FOCUS_DELAY = 50;

const P = { hits: [], hitsQuery: '', timer: 0, rows: [] };

export let pickerOpen = false;

export function bindPicker() {
  const input = h('input', {
    id: 'pickSearch',
    type: 'text',
    autocomplete: 'off',
    spellcheck: 'false',
    oninput: onPickInput,
    onkeydown: onPickKey,
  });
  const box = h(
    'div',
    { class: 'pick-box', role: 'dialog' },
    h(
      'div',
      { class: 'pick-head' },
      h('h3', { id: 'pickTitle' }),
      h('button', { id: 'btnPickClose', class: 'icon-btn', type: 'button', onclick: closePicker }, icon('x')),
    ),
    h('label', { class: 'search-box' }, icon('search', 'sm'), input),
    h('div', { id: 'pickList', class: 'pick-list' }),
  );
  const picker = $('picker');
  picker.replaceChildren(box);
  // A click on the dimmed backdrop, not inside the box, closes the picker.
  picker.addEventListener('click', (e) => {
    if (e.target === picker) closePicker();
  });
}

export function openPicker() {
  closeSettings();
  closeDiscover();
  closeRows();
  clearTimeout(P.timer);
  P.hits = [];
  P.hitsQuery = '';
  $('pickSearch').value = '';
  $('pickSearch').placeholder = t('side.search');
  $('pickTitle').textContent = t('pick.title');
  $('btnPickClose').title = t('close');
  pickerOpen = true;
  $('picker').hidden = false;
  setCovering('picker', true);
  drawPicker();
  setTimeout(() => {
    if (pickerOpen) $('pickSearch').focus();
  }, PICK_FOCUS_DELAY);
}

export function closePicker() {
  if (!pickerOpen) return;
  pickerOpen = false;
  $('picker').hidden = true;
  setCovering('picker', false);
}

const pickQuery = () => $('pickSearch').value.trim().toLowerCase();

function drawPicker() {
  const q = pickQuery();
  const cur = currentTab();
  const own = cur ? str(cur.login).toLowerCase() : '';
  const channels = S ? S.channels : [];
  const known = new Set(channels.map((c) => c.login.toLowerCase()));
  const live = channels
    .filter((c) => c.live && c.login.toLowerCase() !== own)
    .filter((c) => !q || c.name.toLowerCase().includes(q) || c.login.toLowerCase().includes(q))
    .sort((a, b) => b.live.viewer_count - a.live.viewer_count);
  const hits =
    q.length >= PICK_SEARCH_MIN && P.hitsQuery === q
      ? P.hits.filter((x) => {
          const l = str(x.login).toLowerCase();
          return l && !known.has(l) && l !== own;
        })
      : [];

  const out = [];
  const rows = [];
  const row = (login, name, image, isLive, sub, viewers, suggested) => {
    const el = h(
      'div',
      {
        class: 'row pick ' + (isLive ? 'live' : 'off'),
        title: name,
        dataset: { login },
        onclick: () => pickPartner(login, suggested ? name : null, suggested ? image || null : null),
      },
      avatar(image, name, isLive ? 'ring' : '', true),
      h(
        'div',
        { class: 'row-text' },
        h('div', { class: 'row-name' }, h('span', { class: 'nm', dir: 'auto' }, name)),
        h('div', { class: 'row-sub', dir: 'auto' }, sub),
      ),
      h(
        'div',
        { class: 'row-end' },
        isLive && viewers !== null
          ? h('span', { class: 'vc' }, h('span', { class: 'dot' }), fmtCompact(viewers))
          : null,
      ),
    );
    rows.push(el);
    out.push(el);
  };
  if (live.length) {
    out.push(h('div', { class: 'sec' }, h('span', { class: 'dot' }), t('pick.liveFollowed')));
    for (const c of live)
      row(c.login, c.name, c.image, true, c.live.game_name || t('live'), c.live.viewer_count, false);
  }
  if (hits.length) {
    out.push(h('div', { class: 'sec' }, t('side.others')));
    for (const x of hits) {
      const isLive = x.live === true;
      const name = str(x.name) || str(x.login);
      row(
        str(x.login),
        name,
        str(x.image),
        isLive,
        isLive ? str(x.game) || t('live') : t('offline'),
        typeof x.viewers === 'number' ? x.viewers : null,
        true,
      );
    }
  }
  if (!rows.length) out.push(h('div', { class: 'pick-empty' }, t(q ? 'side.noResults' : 'pick.none')));
  P.rows = rows;
  $('pickList').replaceChildren(...out);
}

function onPickInput() {
  const q = pickQuery();
  clearTimeout(P.timer);
  drawPicker();
  if (q.length < PICK_SEARCH_MIN) return;
  P.timer = setTimeout(() => {
    invoke('search_channels', { query: q }).then(
      (hits) => {
        if (!pickerOpen || pickQuery() !== q) return;
        P.hits = Array.isArray(hits) ? hits.filter((x) => x && typeof x === 'object') : [];
        P.hitsQuery = q;
        drawPicker();
      },
      () => {
        /* the followed channels still show */
      },
    );
  }, PICK_SEARCH_DELAY);
}

function onPickKey(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    if (P.rows[0]) P.rows[0].click();
  }
}

function pickPartner(login, name, image) {
  if (V.active === null || !login) return;
  invoke('viewer_add_partner', { id: V.active, login, name, image }).then(closePicker, (e) => toast(errText(e)));
}
