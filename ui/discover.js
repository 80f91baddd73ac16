// Discover: a full-stage overlay to find new streamers. Live streams by
// category and language, sorted by most or fewest viewers, or channels by
// name; optionally without the channels the user follows. The filters
// persist in local storage under "discover".
// Cards shown per batch in fewest-viewers mode; the whole answer is kept.

import { invoke } from './bridge.js';
import { $, avatar, h, icon, store } from './dom.js';
import { fmtCompact, t } from './i18n.js';
import { setCovering } from './cover.js';
import { closePicker } from './picker.js';
import { closeSettings } from './settings.js';
import { S } from './state.js';
import { errText, toast } from './toast.js';

const DISC_PAGE = 60;
// Top categories shown as a row of box-art buttons.
const DISC_TOP_SHOWN = 12;
// Typing pauses before the service is asked.
const DISC_GAME_WAIT_MS = 250;
const DISC_NAME_WAIT_MS = 300;
// The category box asks from this many characters.
const DISC_GAME_MIN = 2;

// Each language named in itself; the empty code is all languages.
const DISC_LANGS = [
  ['fi', 'Suomi'],
  ['en', 'English'],
  ['sv', 'Svenska'],
  ['no', 'Norsk'],
  ['da', 'Dansk'],
  ['de', 'Deutsch'],
  ['es', 'Español'],
  ['fr', 'Français'],
  ['it', 'Italiano'],
  ['pt', 'Português'],
  ['pl', 'Polski'],
  ['ru', 'Русский'],
  ['tr', 'Türkçe'],
  ['ja', '日本語'],
  ['ko', '한국어'],
];

// Whether Discover is open, the filters, and the answers shown.
export const D = { open: false };

const discStart = () => ({ game: null, lang: '', sort: 'most', live: true, notFollowed: false });

// Timers and the category drop-down, which are not part of `D`.
const DQ = { gameTimer: 0, nameTimer: 0, sugg: null, topLoading: false, cards: new Map() };

const dTxt = (v) => (typeof v === 'string' ? v : '');

function discCategory(v) {
  if (!v || typeof v !== 'object' || Array.isArray(v) || typeof v.id !== 'string' || !v.id) return null;
  return { id: v.id, name: dTxt(v.name), art: dTxt(v.art) };
}

// The stored filters merged over the start values; each broken member
// keeps its start value.
function discLoad() {
  const s = store.json('discover');
  const out = discStart();
  if (s && typeof s === 'object' && !Array.isArray(s)) {
    out.game = discCategory(s.game);
    if (typeof s.lang === 'string' && DISC_LANGS.some(([c]) => c === s.lang)) out.lang = s.lang;
    if (s.sort === 'most' || s.sort === 'fewest') out.sort = s.sort;
    if (typeof s.live === 'boolean') out.live = s.live;
    if (typeof s.notFollowed === 'boolean') out.notFollowed = s.notFollowed;
  }
  return out;
}

function discSave() {
  store.set(
    'discover',
    JSON.stringify({ game: D.game, lang: D.lang, sort: D.sort, live: D.live, notFollowed: D.notFollowed }),
  );
}

function discCard(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const v = r.viewers;
  return {
    id: dTxt(r.id),
    login: dTxt(r.login),
    name: dTxt(r.name),
    title: dTxt(r.title),
    game: dTxt(r.game),
    viewers: typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null,
    thumbnail: dTxt(r.thumbnail),
    image: dTxt(r.image),
    live: r.live === true,
  };
}

// The cards of an answer that can be opened, without the left-out logins.
function discCards(list, skip) {
  if (!Array.isArray(list)) return [];
  return list.map(discCard).filter((c) => c.login && !skip.has(c.login.toLowerCase()));
}

function followedLogins() {
  const out = new Set();
  if (S) for (const c of S.channels) if (!c.manual) out.add(c.login.toLowerCase());
  return out;
}

// --- setting up and opening --------------------------------------------------

export function discInit() {
  Object.assign(D, discLoad(), { cursor: null, top: null, seq: 0, all: [], shown: 0 });
  fillDiscLangs();
  $('discLang').addEventListener('change', (e) => {
    D.lang = e.target.value;
    discChanged();
  });
  for (const b of $('discSort').querySelectorAll('[data-v]')) {
    b.addEventListener('click', () => {
      if (D.sort !== b.dataset.v) {
        D.sort = b.dataset.v;
        discChanged();
      }
    });
  }
  $('discNotFollowed').addEventListener('change', (e) => {
    D.notFollowed = e.target.checked;
    discChanged();
  });
  $('discLive').addEventListener('change', (e) => {
    D.live = e.target.checked;
    discChanged();
  });
  $('discGame').addEventListener('input', onDiscGameInput);
  $('discGame').addEventListener('keydown', onDiscGameKey);
  $('discQuery').addEventListener('input', () => {
    clearTimeout(DQ.nameTimer);
    DQ.nameTimer = setTimeout(() => runDiscover(false), DISC_NAME_WAIT_MS);
  });
  $('discMore').addEventListener('click', () => runDiscover(true));
  document.addEventListener('pointerdown', (e) => {
    if (!$('discGameBox').contains(e.target)) hideDiscSugg();
  });
}

function fillDiscLangs() {
  const sel = $('discLang');
  const opts = [['', t('disc.allLangs')], ...DISC_LANGS];
  if (sel.options.length !== opts.length)
    sel.replaceChildren(...opts.map(([v, label]) => h('option', { value: v }, label)));
  else sel.options[0].textContent = opts[0][1];
  sel.value = D.lang;
}

export function openDiscover() {
  closeSettings();
  closePicker();
  D.open = true;
  $('discover').hidden = false;
  setCovering('discover', true);
  discOpened();
}

export function closeDiscover() {
  if (!D.open) return;
  D.open = false;
  $('discover').hidden = true;
  setCovering('discover', false);
}

// Called when Discover has been shown.
function discOpened() {
  fillDiscLangs();
  $('discNotFollowed').checked = D.notFollowed;
  $('discLive').checked = D.live;
  drawDiscFilters();
  if (D.top === null && !DQ.topLoading) {
    DQ.topLoading = true;
    invoke('discover_top_games', {})
      .then(
        (list) => {
          D.top = Array.isArray(list) ? list.map(discCategory).filter(Boolean) : [];
          drawDiscFilters();
        },
        () => {
          /* tried again at the next opening */
        },
      )
      .finally(() => {
        DQ.topLoading = false;
      });
  }
  runDiscover(false);
}

// The page language changed: the texts built here follow, and the search
// runs again.
export function drawDiscoverIfOpen() {
  if (!D.open) return;
  fillDiscLangs();
  drawDiscFilters();
  runDiscover(false);
}

function discChanged() {
  discSave();
  drawDiscFilters();
  runDiscover(false);
}

// --- filters -----------------------------------------------------------------

function drawDiscFilters() {
  const chosen = $('discGameChosen');
  $('discGameSearch').hidden = !!D.game;
  chosen.hidden = !D.game;
  if (D.game) {
    chosen.replaceChildren(
      D.game.art ? h('img', { src: D.game.art, alt: '', draggable: 'false' }) : null,
      h('span', { class: 'dg-name', dir: 'auto' }, D.game.name),
      h(
        'button',
        { class: 'icon-btn sm', type: 'button', title: t('close'), onclick: () => chooseDiscGame(null) },
        icon('x', 'sm'),
      ),
    );
  }
  for (const b of $('discSort').querySelectorAll('[data-v]')) b.classList.toggle('on', b.dataset.v === D.sort);
  $('discSort').hidden = !D.live;
  $('discQueryBox').hidden = D.live;
  const top = $('discTop');
  const list = Array.isArray(D.top) ? D.top.slice(0, DISC_TOP_SHOWN) : [];
  top.hidden = !(!D.game && D.live && list.length);
  if (!top.hidden) {
    top.replaceChildren(
      ...list.map((g) =>
        h(
          'button',
          {
            class: 'dtop',
            type: 'button',
            title: g.name,
            onclick: () => chooseDiscGame(g),
          },
          h(
            'span',
            { class: 'dtop-art' },
            g.art ? h('img', { src: g.art, alt: '', draggable: 'false', loading: 'lazy' }) : null,
          ),
          h('span', { class: 'dtop-name', dir: 'auto' }, g.name),
        ),
      ),
    );
  }
}

function chooseDiscGame(g) {
  D.game = g ? { id: g.id, name: g.name, art: g.art } : null;
  $('discGame').value = '';
  clearTimeout(DQ.gameTimer);
  hideDiscSugg();
  discChanged();
}

function hideDiscSugg() {
  DQ.sugg = null;
  $('discSugg').hidden = true;
}

function onDiscGameInput() {
  clearTimeout(DQ.gameTimer);
  const q = $('discGame').value.trim();
  if (Array.from(q).length < DISC_GAME_MIN) {
    hideDiscSugg();
    return;
  }
  DQ.gameTimer = setTimeout(() => {
    invoke('discover_categories', { query: q }).then(
      (list) => {
        if ($('discGame').value.trim() !== q) return;
        showDiscSugg(q, Array.isArray(list) ? list.map(discCategory).filter(Boolean) : []);
      },
      () => {
        if ($('discGame').value.trim() !== q) return;
        showDiscSugg(q, []);
      },
    );
  }, DISC_GAME_WAIT_MS);
}

function showDiscSugg(q, list) {
  DQ.sugg = { query: q, list };
  const box = $('discSugg');
  box.replaceChildren(
    ...(list.length
      ? list.map((g) =>
          h(
            'button',
            {
              class: 'dsugg',
              type: 'button',
              onclick: () => chooseDiscGame(g),
            },
            h('span', { class: 'dsugg-art' }, g.art ? h('img', { src: g.art, alt: '', draggable: 'false' }) : null),
            h('span', { dir: 'auto' }, g.name),
          ),
        )
      : [h('div', { class: 'dsugg-none' }, t('side.noResults'))]),
  );
  box.hidden = false;
}

function onDiscGameKey(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    if (DQ.sugg && DQ.sugg.list.length) chooseDiscGame(DQ.sugg.list[0]);
  } else if (e.key === 'Escape' && !$('discSugg').hidden) {
    // Only the drop-down closes; Discover stays.
    e.preventDefault();
    e.stopPropagation();
    hideDiscSugg();
  }
}

// --- searching -----------------------------------------------------------------

function discText(text) {
  const el = $('discEmpty');
  el.textContent = text || '';
  el.hidden = !text;
}

function runDiscover(more) {
  if (more && D.live && D.sort === 'fewest') {
    discShowBatch();
    return;
  }
  const seq = ++D.seq;
  const grid = $('discGrid');
  if (!more) {
    grid.replaceChildren();
    DQ.cards.clear();
    D.cursor = null;
    D.all = [];
    D.shown = 0;
  }
  $('discMore').hidden = true;
  discText(t('side.searching'));
  const skip = D.notFollowed ? followedLogins() : new Set();
  const gameId = D.game ? D.game.id : null;
  const language = D.lang || null;
  const failed = (e) => {
    if (seq === D.seq) discText(errText(e));
  };

  if (D.live) {
    const fewest = D.sort === 'fewest';
    invoke('discover_streams', { gameId, language, fewest, cursor: more ? D.cursor : null }).then((ans) => {
      if (seq !== D.seq) return;
      const r = ans && typeof ans === 'object' && !Array.isArray(ans) ? ans : {};
      const cards = discCards(r.items, skip);
      D.cursor = typeof r.cursor === 'string' && r.cursor ? r.cursor : null;
      if (fewest) {
        D.all = cards;
        D.shown = 0;
        discText(cards.length ? '' : t('side.noResults'));
        discShowBatch();
        return;
      }
      discAppend(cards);
    }, failed);
    return;
  }

  const q = $('discQuery').value.trim();
  if (!q) {
    discText(t('disc.typeName'));
    return;
  }
  invoke('discover_channels', { query: q, gameId, language }).then((list) => {
    if (seq !== D.seq) return;
    discAppend(discCards(list, skip));
  }, failed);
}

function discAppend(cards) {
  const grid = $('discGrid');
  grid.append(...cards.map(discCardEl));
  discText(grid.childElementCount ? '' : t('side.noResults'));
  $('discMore').hidden = !(D.live && D.cursor);
}

// Fewest-viewers mode: the next batch of the one answer, and the profile
// images of its cards.
function discShowBatch() {
  const batch = D.all.slice(D.shown, D.shown + DISC_PAGE);
  D.shown += batch.length;
  $('discGrid').append(...batch.map(discCardEl));
  $('discMore').hidden = D.shown >= D.all.length;
  const ids = batch.filter((c) => !c.image && c.id).map((c) => c.id);
  if (!ids.length) return;
  const seq = D.seq;
  invoke('discover_images', { ids }).then(
    (map) => {
      if (seq !== D.seq || !map || typeof map !== 'object' || Array.isArray(map)) return;
      for (const c of batch) {
        const url = Object.prototype.hasOwnProperty.call(map, c.id) ? map[c.id] : null;
        if (typeof url !== 'string' || !url || c.image) continue;
        c.image = url;
        const old = DQ.cards.get(c);
        if (old) {
          const el = discCardEl(c);
          old.replaceWith(el);
        }
      }
    },
    () => {
      /* cards keep their tiles */
    },
  );
}

function discCardEl(c) {
  const name = c.name || c.login;
  const badge = () => h('span', { class: 'dc-live' }, 'LIVE');
  const thumb =
    c.live && c.thumbnail
      ? h(
          'span',
          { class: 'dc-thumb' },
          h('img', { src: c.thumbnail, alt: '', draggable: 'false', loading: 'lazy' }),
          badge(),
          c.viewers !== null ? h('span', { class: 'dc-viewers' }, t('viewers', { n: fmtCompact(c.viewers) })) : null,
        )
      : h('span', { class: 'dc-thumb tile' }, avatar(c.image, name, 'dc-tile-av', true), c.live ? badge() : null);
  const el = h(
    'button',
    {
      class: 'dcard' + (c.live ? '' : ' off'),
      type: 'button',
      title: c.title || name,
      dataset: { login: c.login },
      onclick: () => openDiscCard(c),
    },
    thumb,
    h(
      'span',
      { class: 'dc-info' },
      avatar(c.image, name, 'dc-av', true),
      h(
        'span',
        { class: 'dc-text' },
        h('span', { class: 'dc-name', dir: 'auto' }, name),
        c.title ? h('span', { class: 'dc-title', dir: 'auto' }, c.title) : null,
        h('span', { class: 'dc-game', dir: 'auto' }, c.game || t(c.live ? 'live' : 'offline')),
      ),
    ),
  );
  DQ.cards.set(c, el);
  return el;
}

function openDiscCard(c) {
  closeDiscover();
  invoke('open_channel', { login: c.login, name: c.name || c.login, image: c.image || null }).catch((e) =>
    toast(errText(e)),
  );
}
