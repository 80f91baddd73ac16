// The main window's page: the side bar with the channel list, the stage that
// the native stream and chat views lie over, the settings panel and the
// sign-in view. Every change goes to the native side as a command; the page
// redraws from the state snapshot that the "state" event makes it fetch.
'use strict';

// --- small helpers ----------------------------------------------------------

const $ = (id) => document.getElementById(id);

// Text put into markup: the five special characters as entities.
function esc(v) {
  if (v === undefined || v === null) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// Builds an element. Strings among the children become text nodes, so texts
// from the network or the user never turn into markup.
function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k === 'title') el.title = v;
      else if (k === 'dataset') Object.assign(el.dataset, v);
      else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
      else if (k === 'style') el.style.cssText = v;
      else el.setAttribute(k, v === true ? '' : v);
    }
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    el.append(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
  }
  return el;
}

// One icon as an element (our own icon table, never outside markup). Each
// icon is parsed once and cloned afterwards: long lists draw many of them.
const iconCache = new Map();
function icon(name, cls) {
  const key = name + '|' + (cls || '');
  let proto = iconCache.get(key);
  if (!proto) {
    const tpl = document.createElement('template');
    tpl.innerHTML = ic(name, cls);
    proto = tpl.content.firstElementChild;
    iconCache.set(key, proto);
  }
  return proto.cloneNode(true);
}

function setIcon(el, name, cls) {
  el.replaceChildren(icon(name, cls));
}

const str = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const bool = (v, d) => (typeof v === 'boolean' ? v : d);
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// A rejection reason as text: the native side rejects with a ready text.
function errText(e) {
  if (typeof e === 'string') return userError(e);
  if (e && typeof e.message === 'string') return userError(e.message);
  try { return JSON.stringify(e); } catch { return String(e); }
}

// A failed request as the user reads it. The native texts of a request that
// got no answer carry the network library's own words, and those of a
// refused one the service's whole answer (an HTML page, say); both are in
// the log already. The page shows a short text in its own language, with
// the status code when there is one.
const NET_FAILURE = /^(verkkovirhe|network error): /;
const HTTP_FAILURE = /^(?:Twitch \S*|token refresh): HTTP (\d{3})\b/;
function userError(text) {
  const s = str(text);
  if (NET_FAILURE.test(s)) return t('err.network');
  const m = HTTP_FAILURE.exec(s);
  if (m) return t('err.http', { code: m[1] });
  return s;
}

// Commands whose failure nobody needs to see.
function quiet(cmd, args) {
  return invoke(cmd, args).catch(() => null);
}

// Commands whose failure text the user sees as a toast.
function loud(cmd, args) {
  return invoke(cmd, args).then(() => true, (e) => { toast(errText(e)); return false; });
}

const store = {
  get(key) {
    try { return window.localStorage.getItem(key); } catch { return null; }
  },
  set(key, value) {
    try { window.localStorage.setItem(key, value); } catch { /* storage off: keep defaults */ }
  },
  json(key) {
    try { return JSON.parse(this.get(key)); } catch { return null; }
  },
};

function ask(text) {
  try { return window.confirm(text); } catch { return false; }
}

const COLLATOR = new Intl.Collator('fi');

// Avatars far down a long list load only when scrolled near; an address seen
// once loads at once afterwards (from the cache, so a redraw never flickers).
const seenImages = new Set();
const lazyImages = typeof IntersectionObserver === 'function'
  ? new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      lazyImages.unobserve(e.target);
      seenImages.add(e.target.dataset.src);
      e.target.src = e.target.dataset.src;
    }
  }, { rootMargin: '300px 0px' })
  : null;

// Shows an avatar: the image when there is an address, else the initial.
function avatar(url, name, cls, withInitial, lazy) {
  const box = h('span', { class: 'av' + (cls ? ' ' + cls : '') });
  const u = str(url);
  if (u) {
    const img = h('img', { alt: '', decoding: 'async', draggable: 'false' });
    img.addEventListener('error', () => { img.remove(); if (withInitial) box.textContent = initial(name); });
    if (lazy && lazyImages && !seenImages.has(u)) {
      img.dataset.src = u;
      lazyImages.observe(img);
    } else {
      seenImages.add(u);
      img.src = u;
    }
    box.append(img);
  } else if (withInitial) {
    box.textContent = initial(name);
  }
  return box;
}

function initial(name) {
  const s = str(name).trim();
  if (!s) return '?';
  return Array.from(s)[0].toUpperCase();
}

// --- page state -------------------------------------------------------------

let S = null;
let V = { tabs: [], active: null, max: 10 };
const info = {};
const clipMode = new Set();
const chatOverride = new Set();
let chatShown = true;
let settingsOpen = false;
const D = { open: false };
let pickerOpen = false;
let splashActive = false;
let lastCover = false;
let webLogged = null;
let lastStatus = '';
let lastSide = null;
let lastActive = null;
let lastActiveLogin = null;
const MOD = { needScope: false, logins: null };

const CHAT_DEF = { w: 340, h: 300 };
const SOUNDS = ['win:Default', 'win:Messaging', 'win:Email', 'win:Calendar', 'win:Nudge',
  'win:Proximity', 'win:Chimes', 'win:Tada', 'none'];
const BOOSTS = [100, 150, 200, 300];

// Side bar state.
const L = {
  filter: 'all',
  menu: null,        // login of the open row menu
  sugg: null,        // { query, hits } of the last search answer used
  selIndex: -1,
  hover: null,       // login of the row under the pointer
  offShut: false,
  collapsed: false,
  searchTimer: 0,
};

// The snapshot with every key in its expected type, so a missing or odd
// value never breaks a drawing.
const txt = (v) => (typeof v === 'string' ? v : '');

function normState(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  let user = null;
  if (r.user && typeof r.user === 'object') {
    user = { login: txt(r.user.login), name: txt(r.user.name) || txt(r.user.login), image: txt(r.user.image) };
  }
  let loginPending = null;
  if (r.loginPending && typeof r.loginPending === 'object') {
    loginPending = { code: txt(r.loginPending.code), uri: txt(r.loginPending.uri) };
  }
  const channels = Array.isArray(r.channels)
    ? r.channels.filter((c) => c && typeof c === 'object' && txt(c.login)).map(normChannel) : [];
  // A setting missing from the snapshot takes the default that the
  // snapshot names (the native settings table), else the last value seen;
  // the page keeps no defaults of its own that could disagree.
  const defs = r.defaults && typeof r.defaults === 'object' ? r.defaults : {};
  const prev = S || {};
  const setting = (key, check, neutral) => {
    if (check(r[key])) return r[key];
    if (check(defs[key])) return defs[key];
    return check(prev[key]) ? prev[key] : neutral;
  };
  const isBool = (v) => typeof v === 'boolean';
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const isText = (v) => typeof v === 'string';
  return {
    clientIdSet: bool(r.clientIdSet, true),
    user,
    loginPending,
    status: txt(r.status),
    sound: setting('sound', (v) => isText(v) && v !== '', 'win:Default'),
    interval: setting('interval', isNum, 60),
    popupSecs: setting('popupSecs', isNum, 10),
    chatSide: setting('chatSide', isText, ''),
    autoBonus: setting('autoBonus', isBool, false),
    autoDrops: setting('autoDrops', isBool, false),
    lang: txt(r.lang),
    version: txt(r.version),
    emoteBttv: setting('emoteBttv', isBool, false),
    emote7tv: setting('emote7tv', isBool, false),
    multiAudioBoth: setting('multiAudioBoth', isBool, false),
    multiChatBoth: setting('multiChatBoth', isBool, false),
    hwAccel: setting('hwAccel', isBool, true),
    adblock: setting('adblock', isBool, false),
    volumeBoost: setting('volumeBoost', isNum, 100),
    modView: setting('modView', isBool, false),
    unlimitedTabs: setting('unlimitedTabs', isBool, false),
    streakOrder: Array.isArray(r.streakOrder) ? r.streakOrder.filter((x) => typeof x === 'string') : [],
    hwAccelActive: bool(r.hwAccelActive, true),
    autostart: bool(r.autostart, false),
    loaded: bool(r.loaded, true),
    // The last poll failed: the live list may be out of date.
    pollFailed: bool(r.pollFailed, false),
    // Where the ad-blocking script would be read from, and whether it is there.
    adblockFile: txt(r.adblockFile),
    adblockPresent: bool(r.adblockPresent, false),
    channels,
  };
}

function normChannel(c) {
  let live = null;
  if (c.live && typeof c.live === 'object') {
    live = {
      user_id: txt(c.live.user_id), user_login: txt(c.live.user_login), user_name: txt(c.live.user_name),
      game_name: txt(c.live.game_name), title: txt(c.live.title), started_at: txt(c.live.started_at),
      viewer_count: num(c.live.viewer_count, 0),
    };
  }
  const login = txt(c.login);
  return {
    id: txt(c.id), login, name: txt(c.name) || login, image: txt(c.image), manual: bool(c.manual, false),
    enabled: bool(c.enabled, false), sound: txt(c.sound), auto: bool(c.auto, false), live,
  };
}

function normViewer(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  const tabs = Array.isArray(r.tabs) ? r.tabs.filter((x) => x && typeof x === 'object' && typeof x.id === 'number') : [];
  return { tabs, active: typeof r.active === 'number' ? r.active : null, max: r.max === null ? null : num(r.max, 10) };
}

const signedIn = () => !!(S && S.user);
const channelByLogin = (login) => (S ? S.channels.find((c) => c.login === login) : undefined);

// --- toast, overlays, cover -------------------------------------------------

let toastTimer = 0;
function toast(message, iconName) {
  const box = $('toast');
  box.replaceChildren(icon(iconName || 'info', 'sm'), h('span', { class: 'toast-text', dir: 'auto' }, str(message)));
  box.hidden = false;
  box.classList.remove('show');
  void box.offsetWidth;
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.classList.remove('show'); box.hidden = true; }, 5000);
}

function syncCover() {
  const on = splashActive || settingsOpen || D.open || pickerOpen;
  if (on === lastCover) return;
  lastCover = on;
  quiet('viewer_cover', { on });
}

function closeOverlays() {
  closeDiscover();
  closeSettings();
  closePicker();
  closeRows();
}

// Over-bar rows belong to the top bar; at most one is open.
let openRow = null;
function closeRows() {
  for (const id of ['msBar', 'chatBar', 'moreBar', 'clipBar']) $(id).hidden = true;
  openRow = null;
}

function closePicker() {
  if (!pickerOpen) return;
  pickerOpen = false;
  $('picker').hidden = true;
  syncCover();
}

function openDiscover() {
  closeSettings();
  closePicker();
  D.open = true;
  $('discover').hidden = false;
  syncCover();
  discOpened();
}

function closeDiscover() {
  if (!D.open) return;
  D.open = false;
  $('discover').hidden = true;
  syncCover();
}

// --- sound choices ----------------------------------------------------------

// Fills a <select> with the sound options; `withDefault` adds the "default
// sound" entry used by per-channel choices.
function fillSoundSelect(sel, current, withDefault) {
  const opts = [];
  if (withDefault) opts.push(['', t('snd.default')]);
  for (const s of SOUNDS) opts.push([s, t('snd.' + s)]);
  if (current.startsWith('file:')) {
    const parts = current.slice(5).split(/[\\/]/);
    opts.push([current, '♪ ' + (parts[parts.length - 1] || current.slice(5))]);
  }
  opts.push(['__pick', t('snd.file')]);
  const key = JSON.stringify(opts);
  if (sel.dataset.key !== key) {
    sel.replaceChildren(...opts.map(([v, label]) => h('option', { value: v }, label)));
    sel.dataset.key = key;
  }
  const known = opts.some(([v]) => v === current);
  sel.value = known ? current : withDefault ? '' : 'win:Default';
}

// A choice of "__pick" asks for a file first; null (cancelled) redraws so
// the old choice shows again.
function chooseSound(value, apply) {
  if (value !== '__pick') { apply(value); return; }
  invoke('pick_sound_file', {}).then((picked) => {
    if (typeof picked === 'string' && picked) apply(picked);
    else render();
  }, (e) => { toast(errText(e)); render(); });
}

// --- state ------------------------------------------------------------------

function refresh() {
  const wasIn = signedIn();
  return invoke('get_state', {}).then((raw) => {
    if (!raw || typeof raw !== 'object') return;
    S = normState(raw);
    render();
    if (signedIn()) checkWentLive();
    if (!wasIn && signedIn()) {
      // At start the settled boot asks for the web session itself.
      if (booted) checkWeb();
      loadMod(false);
    } else if (signedIn() && S.modView && MOD.needScope && !S.loginPending) {
      loadMod(false);
    }
  }, () => {
    // Keep the previous state; without any yet, ask again shortly so the
    // window never stays blank.
    if (!S && !refreshRetry) refreshRetry = setTimeout(() => { refreshRetry = 0; if (!S) refresh(); }, 2000);
  });
}
let refreshRetry = 0;
let booted = false;

function render() {
  if (!S) return;
  if (setLang(S.lang)) {
    forgetChanPage();
    drawDiscoverIfOpen();
    renderTabs();
  }
  if (!S.user) {
    $('login').hidden = false;
    $('app').hidden = true;
    lastStatus = S.status;
    renderLogin();
    return;
  }
  $('login').hidden = true;
  $('app').hidden = false;

  const side = S.chatSide === 'left' || S.chatSide === 'below' ? S.chatSide : 'right';
  if (side === 'below' && lastSide !== null && lastSide !== 'below' && !L.collapsed) setCollapsed(true);
  lastSide = side;
  document.body.classList.remove('chat-left', 'chat-right', 'chat-below');
  document.body.classList.add('chat-' + side);
  applyChatSize();
  drawCollapseIcon();

  $('staleNote').hidden = !S.pollFailed;
  document.body.classList.toggle('live-stale', S.pollFailed);

  const liveN = S.channels.filter((c) => c.live).length;
  const lc = $('liveCount');
  lc.hidden = liveN === 0;
  $('liveCountText').textContent = t('side.liveCount', { n: liveN });
  pulseWentLive();

  $('meName').textContent = S.user.name;
  $('meSub').textContent = S.user.login ? '@' + S.user.login : '';
  $('meAv').replaceWith(Object.assign(avatar(S.user.image, S.user.name, 'me-av', true), { id: 'meAv' }));

  if (S.status && S.status !== lastStatus) toast(userError(S.status));
  lastStatus = S.status;

  fillSettings();
  drawWeb();
  if (!streakDrag.active) drawStreak();
  drawList();
  renderTabs();
  reportStage();
}

// The live dots pulse for a few beats when a channel goes live (those live
// at the first drawing count as just gone live), then rest.
const LIVE_PULSE_MS = 3 * 1400;  // the three beats of the dots' pulse
let liveSeen = new Set();
let livePulseTimer = 0;

function pulseWentLive() {
  const now = new Set(S.channels.filter((c) => c.live).map((c) => c.login));
  const fresh = Array.from(now).some((login) => !liveSeen.has(login));
  liveSeen = now;
  if (!fresh) return;
  // From the first beat again, also for dots that finished their beats.
  document.body.classList.remove('live-pulse');
  void document.body.offsetWidth;
  document.body.classList.add('live-pulse');
  clearTimeout(livePulseTimer);
  livePulseTimer = setTimeout(() => {
    livePulseTimer = 0;
    document.body.classList.remove('live-pulse');
  }, LIVE_PULSE_MS);
}

function refreshViewer() {
  return invoke('viewer_state', {}).then((raw) => {
    if (!raw || typeof raw !== 'object') return;
    V = normViewer(raw);
    watchSecondStreams();
    if (V.active !== lastActive) {
      if (!(lastActive === null && V.active === null)) closeOverlays();
      lastActive = V.active;
    }
    const ids = new Set(V.tabs.map((x) => x.id));
    for (const id of Array.from(clipMode)) if (!ids.has(id)) clipMode.delete(id);
    // Also notes the offline state of tabs opened since the last state, so
    // their going live is seen by the next one.
    checkWentLive();
    const cur = currentTab();
    const login = cur ? str(cur.login) : null;
    if (login !== lastActiveLogin) {
      lastActiveLogin = login;
      drawList();
    }
  }, () => { /* keep the previous viewer state */ });
}

// --- sign-in view -----------------------------------------------------------

function renderLogin() {
  const pending = S.loginPending;
  $('loginStart').hidden = !!pending;
  $('loginWait').hidden = !pending;
  if (pending) {
    $('loginCode').textContent = pending.code;
  } else {
    $('btnLogin').disabled = !S.clientIdSet;
    $('loginNoClient').hidden = S.clientIdSet;
  }
  const st = $('loginStatus');
  st.textContent = userError(S.status);
  st.hidden = !S.status;
}

function startLogin() {
  const btn = $('btnLogin');
  btn.disabled = true;
  invoke('start_login', {}).catch((e) => {
    if (S) { S.status = errText(e); render(); }
  }).finally(() => { if (S) btn.disabled = !S.clientIdSet; });
}

// --- side bar ---------------------------------------------------------------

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
    if (a.live && b.live && a.live.viewer_count !== b.live.viewer_count) return b.live.viewer_count - a.live.viewer_count;
    return COLLATOR.compare(a.name, b.name) || COLLATOR.compare(a.login, b.login);
  });
}

function visibleChannels(q) {
  return sortChannels(S.channels.filter((c) => {
    if (q && !c.name.toLowerCase().includes(q) && !c.login.toLowerCase().includes(q)) return false;
    if (L.filter === 'live' && !c.live) return false;
    if (L.filter === 'on' && !c.enabled) return false;
    return true;
  }));
}

function drawList() {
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
      out.push(h('button', {
        class: 'sec fold' + (L.offShut ? ' shut' : ''), type: 'button',
        onclick: () => { L.offShut = !L.offShut; store.set('offShut', L.offShut ? '1' : '0'); drawList(); },
      }, icon('chevron-down', 'sm'), h('span', {}, t('offline')), h('span', { class: 'count' }, String(off.length))));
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
  if (lazyImages) for (const im of list.querySelectorAll('img[data-src]:not([src])')) lazyImages.unobserve(im);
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
  if (c.live) cls.push('live'); else cls.push('off');
  if (activeLogin && c.login === activeLogin) cls.push('active');
  if (L.menu === c.login) cls.push('open');
  const tip = c.live && c.live.title ? c.name + ' – ' + c.live.title : c.name;

  const flags = h('span', { class: 'flags' },
    c.auto ? icon('streak', 'sm flame') : null,
    c.enabled ? icon('bell', 'sm fill') : null);
  const nameLine = h('div', { class: 'row-name' },
    h('span', { class: 'nm', dir: 'auto' }, c.name),
    c.manual ? h('span', { class: 'badge' }, t('side.added')) : null,
    flags);
  const text = h('div', { class: 'row-text' }, nameLine,
    c.live ? h('div', { class: 'row-sub', dir: 'auto' }, c.live.game_name || t('live')) : null);

  const act = (name, on, tipKey, iconName, fn, extra) => h('button', {
    class: 'rb ' + name + (on ? ' on' : '') + (extra ? ' ' + extra : ''), type: 'button', title: t(tipKey),
    onclick: (e) => { e.stopPropagation(); fn(); },
  }, icon(iconName, on && name === 'bell' ? 'fill' : ''));

  // The actions show on hover; a long list builds them only when needed.
  const acts = h('div', { class: 'row-acts' });
  const fillActs = () => {
    if (acts.firstChild) return;
    acts.append(
      act('auto', c.auto, c.auto ? 'row.autoOn' : 'row.autoOff', 'streak',
        () => quiet('set_channel', { id: c.id, auto: !c.auto })),
      act('bell', c.enabled, c.enabled ? 'row.bellOn' : 'row.bellOff', c.enabled ? 'bell' : 'bell-off',
        () => quiet('set_channel', { id: c.id, enabled: !c.enabled })),
      act('more', L.menu === c.login, 'row.more', 'ellipsis',
        () => { L.menu = L.menu === c.login ? null : c.login; drawList(); }));
  };
  // A redraw under the pointer keeps the hovered row's actions in place.
  const hovered = L.hover === c.login;
  if (L.menu === c.login || hovered) fillActs();
  if (hovered) cls.push('hov');

  const end = h('div', { class: 'row-end' },
    c.live ? h('span', { class: 'vc' }, h('span', { class: 'dot' }), fmtCompact(c.live.viewer_count)) : null,
    acts);

  return h('div', {
    class: cls.join(' '), title: tip, dataset: { login: c.login },
    role: 'button', tabindex: '0', 'aria-label': c.live ? c.name + ', ' + t('live') : c.name,
    'aria-current': activeLogin && c.login === activeLogin ? 'true' : null,
    onclick: () => openFromList(c.login, null, null),
    onkeydown: (e) => openOnKey(e, () => openFromList(c.login, null, null)),
    onpointerenter: (e) => { L.hover = c.login; e.currentTarget.classList.add('hov'); fillActs(); },
    onpointerleave: (e) => { if (L.hover === c.login) L.hover = null; e.currentTarget.classList.remove('hov'); },
    onfocusin: fillActs,
  }, avatar(c.image, c.name, c.live ? 'ring' : '', false, true), text, end);
}

// Enter or Space on a focused row or tab opens it, as a click does; keys
// meant for a control inside it (an action button, the sound choice) stay
// with that control.
function openOnKey(e, open) {
  if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
  e.preventDefault();
  open();
}

function rowMenu(c) {
  const sel = h('select', { class: 'sel-sm', title: t('row.sound') });
  fillSoundSelect(sel, c.sound, true);
  sel.addEventListener('change', () => chooseSound(sel.value, (v) => quiet('set_channel', { id: c.id, sound: v })));
  return h('div', { class: 'row-menu', onclick: (e) => e.stopPropagation() },
    icon('volume-2', 'sm'),
    sel,
    h('button', {
      class: 'icon-btn sm', type: 'button', title: t('row.test'),
      onclick: () => quiet('test_notification', { id: c.id }),
    }, icon('play', 'sm')),
    c.manual ? h('button', {
      class: 'icon-btn sm danger', type: 'button', title: t('row.remove'),
      onclick: () => { L.menu = null; drawList(); quiet('remove_channel', { id: c.id }); },
    }, icon('trash-2', 'sm')) : null);
}

function suggestionRow(x) {
  const live = x.live === true;
  const viewers = typeof x.viewers === 'number' ? x.viewers : null;
  const name = str(x.name) || str(x.login);
  const open = () => openFromList(str(x.login), name, str(x.image) || null);
  return h('div', {
    class: 'row sugg ' + (live ? 'live' : 'off'), title: name,
    role: 'button', tabindex: '0', 'aria-label': name,
    onclick: open,
    onkeydown: (e) => openOnKey(e, open),
  },
  avatar(x.image, name, live ? 'ring' : ''),
  h('div', { class: 'row-text' },
    h('div', { class: 'row-name' }, h('span', { class: 'nm', dir: 'auto' }, name)),
    h('div', { class: 'row-sub', dir: 'auto' }, live ? (str(x.game) || t('live')) : t('offline'))),
  h('div', { class: 'row-end' },
    live && viewers !== null ? h('span', { class: 'vc' }, h('span', { class: 'dot' }), fmtCompact(viewers)) : null,
    h('button', {
      class: 'rb add', type: 'button', title: t('row.add'),
      onclick: (e) => {
        e.stopPropagation();
        invoke('add_channel', { login: str(x.login) }).then(() => toast(t('row.added'), 'check'),
          (err) => toast(errText(err)));
      },
    }, icon('plus'))));
}

function openFromList(login, name, image) {
  if (!login) return;
  closeOverlays();
  invoke('open_channel', { login, name, image }).catch((e) => toast(errText(e)));
}

function onSearchInput() {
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
  invoke('search_channels', { query: q }).then((hits) => {
    if (query() !== q) return;
    L.sugg = { query: q, hits: Array.isArray(hits) ? hits.filter((x) => x && typeof x === 'object') : [] };
    drawList();
  }, () => {
    if (query() !== q) return;
    L.sugg = { query: q, hits: [] };
    drawList();
  });
}

function onSearchKey(e) {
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

function setFilter(f) {
  L.filter = f;
  for (const b of $('filter').querySelectorAll('[data-f]')) markOn(b, b.dataset.f === f);
  drawList();
}

function setCollapsed(on) {
  L.collapsed = on;
  document.body.classList.toggle('side-collapsed', on);
  store.set('sideCollapsed', on ? '1' : '0');
  drawCollapseIcon();
}

function drawCollapseIcon() {
  const b = $('btnCollapse');
  // Chevrons point away from the window's edge when expanded, inwards when
  // collapsed; the side bar stands on the right when the chat is on the left.
  const onRight = document.body.classList.contains('chat-left');
  const pointLeft = L.collapsed === onRight;
  setIcon(b, pointLeft ? 'chevrons-left' : 'chevrons-right');
  b.title = t(L.collapsed ? 'side.expand' : 'side.collapse');
}

// --- web session ------------------------------------------------------------

function checkWeb() {
  return invoke('twitch_web_status', {}).then((v) => { webLogged = typeof v === 'boolean' ? v : null; },
    () => { webLogged = null; }).then(drawWeb);
}

function drawWeb() {
  const dismissed = store.get('webPromptDismissed') === '1';
  $('webPrompt').hidden = !(signedIn() && webLogged === false && !dismissed);
  const st = $('accWebStatus');
  st.textContent = webLogged === true ? t('acc.webOn') : webLogged === false ? t('acc.webOff') : '';
  st.classList.toggle('ok', webLogged === true);
  $('btnWebLogin').hidden = webLogged !== false;
}

// --- moderated channels -----------------------------------------------------

function loadMod(force) {
  if (!signedIn() || (!force && !(S && S.modView))) return Promise.resolve();
  return invoke('mod_channels', {}).then((m) => {
    if (m && typeof m === 'object') {
      MOD.needScope = m.needScope === true;
      MOD.logins = Array.isArray(m.logins) ? m.logins.filter((x) => typeof x === 'string') : [];
    }
  }, () => { /* keep the previous list */ }).then(() => { drawMod(); renderTabs(); });
}

function drawMod() {
  const on = !!(S && S.modView);
  $('modScopeRow').hidden = !(on && MOD.needScope);
  const listRow = $('modListRow');
  listRow.hidden = !(on && !MOD.needScope && MOD.logins !== null);
  if (MOD.logins !== null) $('modList').textContent = MOD.logins.length ? MOD.logins.join(', ') : t('mod.none');
}

// --- settings panel ---------------------------------------------------------

function openSettings() {
  closeDiscover();
  closePicker();
  settingsOpen = true;
  $('settings').hidden = false;
  syncCover();
}

function closeSettings() {
  if (!settingsOpen) return;
  settingsOpen = false;
  $('settings').hidden = true;
  syncCover();
}

function showSection(name) {
  for (const b of $('setNav').querySelectorAll('[data-sec]')) {
    b.classList.toggle('on', b.dataset.sec === name);
    if (b.dataset.sec === name) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  }
  for (const s of $('setBody').querySelectorAll('[data-section]')) s.hidden = s.dataset.section !== name;
  $('setBody').scrollTop = 0;
}

// A choice among buttons: the chosen one is marked for the eye and for
// screen readers alike.
function markOn(button, on) {
  button.classList.toggle('on', on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function markSeg(id, value) {
  for (const b of $(id).querySelectorAll('[data-v]')) markOn(b, b.dataset.v === String(value));
}

function fillSelect(sel, values, keyPrefix, current) {
  if (!sel.options.length) sel.replaceChildren(...values.map((v) => h('option', { value: String(v) }, t(keyPrefix + v))));
  else values.forEach((v, i) => { sel.options[i].textContent = t(keyPrefix + v); });
  const cur = String(current);
  if (!values.map(String).includes(cur)) {
    // A value set outside the panel: show it as its own entry.
    let extra = sel.querySelector('option[data-extra]');
    if (!extra) { extra = h('option', { 'data-extra': '1' }); sel.append(extra); }
    extra.value = cur;
    extra.textContent = keyPrefix === 'dur.' ? cur + ' s' : cur + ' s';
  } else {
    const extra = sel.querySelector('option[data-extra]');
    if (extra) extra.remove();
  }
  sel.value = cur;
}

function fillSettings() {
  markSeg('segLang', LANG);
  $('swAutostart').checked = S.autostart;
  fillSoundSelect($('selSound'), S.sound, false);
  fillSelect($('selDur'), [5, 10, 20, 60, 0], 'dur.', S.popupSecs);
  fillSelect($('selInterval'), [30, 60, 120, 300, 900], 'int.', S.interval);
  markSeg('segChatSide', S.chatSide === 'left' || S.chatSide === 'below' ? S.chatSide : 'right');
  markSeg('segBoost', BOOSTS.includes(S.volumeBoost) ? S.volumeBoost : 100);
  // Ad blocking needs the user's own script in the data folder; without it
  // the switch cannot do anything, and its row says where the file goes.
  const ad = $('swAdblock');
  ad.disabled = !S.adblockPresent;
  ad.checked = S.adblock && S.adblockPresent;
  const adNote = $('adblockNote');
  adNote.hidden = S.adblockPresent;
  adNote.textContent = S.adblockPresent ? '' : t('view.adblockMissing', { p: S.adblockFile || 'adblock.js' });
  $('hwAccelNow').textContent = t(S.hwAccelActive ? 'view.hwAccelNowOn' : 'view.hwAccelNowOff');
  $('swUnlimited').checked = S.unlimitedTabs;
  $('swHwAccel').checked = S.hwAccel;
  markSeg('segMultiAudio', S.multiAudioBoth ? 'both' : 'one');
  markSeg('segMultiChat', S.multiChatBoth ? 'both' : 'tabs');
  $('swBttv').checked = S.emoteBttv;
  $('sw7tv').checked = S.emote7tv;
  $('swBonus').checked = S.autoBonus;
  $('swDrops').checked = S.autoDrops;
  $('swModView').checked = S.modView;
  drawMod();
  const acc = $('accLine');
  acc.replaceChildren(h('span', { dir: 'auto' }, S.user.name), ' ', h('span', { class: 'dim' }, '(@' + S.user.login + ')'));
  $('aboutVersion').textContent = 'Vimble ' + S.version;
}

// Every control of a settings row is named by the row's label and described
// by the line under it; the switches say they are switches.
function nameSettingControls() {
  let n = 0;
  for (const row of $('setBody').querySelectorAll('.set-row')) {
    const label = row.querySelector('.set-label');
    if (!label) continue;
    label.id = label.id || 'setLabel' + ++n;
    const subs = Array.from(row.querySelectorAll('.set-sub'));
    for (const sub of subs) sub.id = sub.id || 'setSub' + ++n;
    for (const ctl of row.querySelectorAll('.switch input, select, .seg')) {
      ctl.setAttribute('aria-labelledby', label.id);
      if (subs.length) ctl.setAttribute('aria-describedby', subs.map((x) => x.id).join(' '));
      if (ctl.matches('.switch input')) ctl.setAttribute('role', 'switch');
      if (ctl.matches('.seg')) ctl.setAttribute('role', 'group');
    }
  }
}

function setSetting(key, value) {
  return quiet('set_settings', { [key]: value });
}

function bindSettings() {
  for (const b of $('setNav').querySelectorAll('[data-sec]')) b.addEventListener('click', () => showSection(b.dataset.sec));
  $('btnSetClose').addEventListener('click', closeSettings);

  const seg = (id, fn) => {
    for (const b of $(id).querySelectorAll('[data-v]')) b.addEventListener('click', () => fn(b.dataset.v));
  };
  seg('segLang', (v) => setSetting('lang', v));
  seg('segChatSide', (v) => setSetting('chatSide', v));
  seg('segBoost', (v) => setSetting('volumeBoost', Number(v)));
  seg('segMultiAudio', (v) => setSetting('multiAudioBoth', v === 'both'));
  seg('segMultiChat', (v) => setSetting('multiChatBoth', v === 'both'));

  const sw = (id, fn) => $(id).addEventListener('change', (e) => fn(e.target.checked, e.target));
  sw('swAutostart', (on) => invoke('set_autostart', { on }).catch((e) => toast(errText(e))));
  sw('swAdblock', (on) => {
    setSetting('adblock', on).then(() => {
      if (V.tabs.length > 0 && ask(t('confirm.adblockRestart'))) quiet('restart_app', {});
    });
  });
  sw('swUnlimited', (on, box) => {
    if (on && !ask(t('confirm.unlimited'))) { box.checked = false; return; }
    setSetting('unlimitedTabs', on);
  });
  sw('swHwAccel', (on) => {
    setSetting('hwAccel', on).then(() => {
      if (S && on !== S.hwAccelActive && ask(t('confirm.restart'))) quiet('restart_app', {});
    });
  });
  sw('swBttv', (on) => setSetting('emoteBttv', on));
  sw('sw7tv', (on) => setSetting('emoteSeventv', on));
  sw('swBonus', (on) => setSetting('autoBonus', on));
  sw('swDrops', (on) => setSetting('autoDrops', on));
  sw('swModView', (on) => { setSetting('modView', on).then(() => { if (on) loadMod(true); }); });

  $('selSound').addEventListener('change', (e) => chooseSound(e.target.value, (v) => setSetting('sound', v)));
  $('btnSoundTest').addEventListener('click', () => quiet('test_notification', {}));
  $('selDur').addEventListener('change', (e) => setSetting('popupSecs', Number(e.target.value)));
  $('selInterval').addEventListener('change', (e) => setSetting('interval', Number(e.target.value)));

  $('btnChatAdv').addEventListener('click', () => loud('open_chat_settings', {}));
  $('btnModScope').addEventListener('click', () => loud('start_login', {}));
  $('btnModRefresh').addEventListener('click', () => loadMod(true));
  $('btnLogout').addEventListener('click', () => { if (ask(t('confirm.logout'))) quiet('logout', {}); });
  $('btnWebLogin').addEventListener('click', () => loud('viewer_twitch_login', {}));
  $('btnSite').addEventListener('click', () => quiet('open_website', {}));
  $('btnLog').addEventListener('click', () => loud('open_log_dir', {}));
  $('btnUpdCheck').addEventListener('click', checkUpdate);
  $('btnUpdInstall').addEventListener('click', installUpdate);
}

function checkUpdate() {
  const btn = $('btnUpdCheck');
  const status = $('updStatus');
  btn.disabled = true;
  status.textContent = t('upd.checking');
  invoke('check_update', {}).then((u) => {
    const r = u && typeof u === 'object' ? u : {};
    const avail = r.available === true;
    status.textContent = avail ? t('upd.available', { v: str(r.version) }) : t('upd.latest', { v: str(r.current) });
    $('btnUpdInstall').hidden = !avail;
    const notes = avail ? pickNotes(str(r.notes), LANG) : '';
    $('updNotesRow').hidden = !(avail && notes.trim());
    $('updNotes').textContent = notes;
    // A copy that cannot install updates itself says how to update instead.
    if (avail) {
      invoke('update_installable', {}).then((can) => {
        if (can !== false) return;
        $('btnUpdInstall').hidden = true;
        status.textContent = t('upd.available', { v: str(r.version) }) + ' ' + t('upd.how');
      }, () => {});
    }
  }, (e) => {
    // The reason stays in sight, not only the advice to try again.
    const text = errText(e);
    status.textContent = t('upd.error') + (text ? ' (' + text.slice(0, 240) + ')' : '');
  }).finally(() => { btn.disabled = false; });
}

function installUpdate() {
  const btn = $('btnUpdInstall');
  const status = $('updStatus');
  btn.disabled = true;
  status.textContent = t('upd.installing');
  invoke('install_update', {}).catch((e) => {
    btn.disabled = false;
    status.textContent = t('upd.installError', { why: errText(e).slice(0, 240) || t('upd.error') });
  });
}

// --- watch-streak list ------------------------------------------------------

const streakDrag = { row: null, startY: 0, active: false, pointer: null };

function streakChannels() {
  const byId = new Map(S.channels.map((c) => [c.id, c]));
  const ids = S.streakOrder.length ? S.streakOrder : S.channels.filter((c) => c.auto).map((c) => c.id);
  const seen = new Set();
  const out = [];
  for (const id of ids) {
    const c = byId.get(id);
    if (c && c.auto && !seen.has(id)) { seen.add(id); out.push(c); }
  }
  return out;
}

function drawStreak() {
  const box = $('streakList');
  const list = streakChannels();
  if (!list.length) {
    box.replaceChildren(h('div', { class: 'streak-empty' }, icon('streak', 'xl'), h('span', {}, t('streak.empty'))));
    return;
  }
  box.replaceChildren(...list.map((c, i) => h('div', {
    class: 'srow' + (c.live ? ' live' : ''), dataset: { id: c.id },
    onpointerdown: onStreakDown,
  },
  h('span', { class: 'grip', title: t('streak.drag') }, icon('grip-vertical', 'sm')),
  h('span', { class: 'rank' + (i < 2 ? ' top' : '') }, '#' + (i + 1)),
  avatar(c.image, c.name, c.live ? 'ring' : ''),
  h('div', { class: 'row-text' },
    h('div', { class: 'row-name' }, h('span', { class: 'nm', dir: 'auto' }, c.name)),
    h('div', { class: 'row-sub', dir: 'auto' },
      c.live ? [h('span', { class: 'dot' }), c.live.game_name || t('live')] : t('offline'))),
  h('button', {
    class: 'icon-btn sm', type: 'button', title: t('streak.off'),
    onpointerdown: (e) => e.stopPropagation(),
    onclick: () => quiet('set_channel', { id: c.id, auto: false }),
  }, icon('x', 'sm')))));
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
  row.addEventListener('pointermove', onStreakMove);
  row.addEventListener('pointerup', onStreakUp);
  row.addEventListener('pointercancel', onStreakUp);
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
  // The neighbour moves, not the dragged row: taking the row out of the
  // document would end its pointer capture and lose the drop.
  const prev = row.previousElementSibling;
  const next = row.nextElementSibling;
  if (next) {
    const r = next.getBoundingClientRect();
    if (e.clientY > r.top + r.height / 2) { row.before(next); renumberStreak(); }
  }
  if (prev) {
    const r = prev.getBoundingClientRect();
    if (e.clientY < r.top + r.height / 2) { row.after(prev); renumberStreak(); }
  }
}

function onStreakUp() {
  const row = streakDrag.row;
  if (!row) return;
  row.removeEventListener('pointermove', onStreakMove);
  row.removeEventListener('pointerup', onStreakUp);
  row.removeEventListener('pointercancel', onStreakUp);
  const wasActive = streakDrag.active;
  streakDrag.row = null;
  streakDrag.active = false;
  row.classList.remove('dragging');
  if (wasActive) {
    const ids = Array.from($('streakList').querySelectorAll('.srow')).map((r) => r.dataset.id);
    quiet('set_streak_order', { ids });
  }
}

// --- events and start-up -----------------------------------------------------

function listen(name, fn) {
  try {
    if (window.vimble && typeof window.vimble.listen === 'function') {
      Promise.resolve(window.vimble.listen(name, fn)).catch(() => {});
    }
  } catch { /* no bridge */ }
}

window.__claimLog = [];

function onAutoClaimed(ev) {
  const p = ev && ev.payload && typeof ev.payload === 'object' ? ev.payload : {};
  window.__claimLog.push(Object.assign({}, p, { at: new Date().toISOString() }));
  if (p.kind === 'bonus') {
    const login = str(p.login);
    const c = S ? S.channels.find((x) => x.login.toLowerCase() === login.toLowerCase()) : null;
    toast(t('toast.bonus', { n: c ? c.name : login }), 'gem');
  } else if (p.kind === 'drop') {
    toast(t('toast.drop', { n: str(p.name) }), 'gift');
  }
}

function onKey(e) {
  if (e.key !== 'Escape') return;
  if (pickerOpen) closePicker();
  else if (settingsOpen) closeSettings();
  else if (D.open) closeDiscover();
  else if (openRow) closeRows();
}

function observeSizes() {
  if (typeof ResizeObserver !== 'function') return;
  const ro = new ResizeObserver(() => reportStage());
  for (const id of ['stage', 'video', 'chatView', 'side']) ro.observe($(id));
  new ResizeObserver(() => drawTabArrows()).observe($('tabs'));
  $('side').addEventListener('transitionend', (e) => { if (e.propertyName === 'width') reportStage(); });
}

function boot() {
  hydrateIcons(document);
  applyI18n(document);

  L.offShut = store.get('offShut') === '1';
  chatShown = store.get('chatShown') !== '0';
  L.collapsed = store.get('sideCollapsed') === '1';
  document.body.classList.toggle('side-collapsed', L.collapsed);

  $('btnLogin').addEventListener('click', startLogin);
  $('btnLoginWindow').addEventListener('click', () => invoke('open_login_page', {}).catch((e) => {
    if (S) { S.status = errText(e); render(); }
  }));
  $('btnLoginCancel').addEventListener('click', () => quiet('cancel_login', {}));
  $('search').addEventListener('input', onSearchInput);
  $('search').addEventListener('keydown', onSearchKey);
  for (const b of $('filter').querySelectorAll('[data-f]')) b.addEventListener('click', () => setFilter(b.dataset.f));
  $('btnCollapse').addEventListener('click', () => { setCollapsed(!L.collapsed); drawList(); });
  $('btnSettings').addEventListener('click', () => (settingsOpen ? closeSettings() : openSettings()));
  $('btnDiscover').addEventListener('click', () => (D.open ? closeDiscover() : openDiscover()));
  $('btnDiscClose').addEventListener('click', closeDiscover);
  $('splitter').addEventListener('pointerdown', startSplitter);
  $('btnPopIn').addEventListener('click', () => { const cur = currentTab(); if (cur) quiet('viewer_popin', { id: cur.id }); });
  $('btnWebPrompt').addEventListener('click', () => loud('viewer_twitch_login', {}));
  $('btnWebLater').addEventListener('click', () => { store.set('webPromptDismissed', '1'); drawWeb(); });
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', () => { applyChatSize(); reportStage(); });
  bindSettings();
  bindBar();
  bindPicker();
  $('tabs').addEventListener('wheel', onTabsWheel, { passive: false });
  $('tabs').addEventListener('scroll', drawTabArrows, { passive: true });
  $('tabsPrev').addEventListener('click', () => scrollTabs(false));
  $('tabsNext').addEventListener('click', () => scrollTabs(true));
  $('list').addEventListener('pointerleave', () => {
    L.hover = null;
    for (const r of $('list').querySelectorAll('.row.hov')) r.classList.remove('hov');
  });
  nameSettingControls();
  showSection('general');
  drawCollapseIcon();
  observeSizes();

  setInterval(pollOfflineInfo, INFO_POLL_MS);
  discInit();

  listen('state', () => refresh());
  listen('viewer-state', () => refreshViewer());
  listen('viewer-error', (ev) => toast(str(ev && ev.payload), 'info'));
  listen('web-login-changed', () => checkWeb());
  listen('auto-claimed', onAutoClaimed);

  const splash = runSplash();
  window.__boot = refresh().then(refreshViewer).then(reportStage);
  window.__boot.finally(() => { booted = true; checkWeb(); });
  splash.boot(window.__boot);
}

// --- start animation --------------------------------------------------------

function runSplash() {
  let bootDone = null;
  const bootReady = new Promise((resolve) => { bootDone = resolve; });
  const api = { boot: (p) => { Promise.resolve(p).finally(() => bootDone()); } };

  invoke('take_splash', {}).then((take) => {
    if (take !== true) return;
    playSplash(bootReady);
  }, () => {});
  return api;
}

function playSplash(bootReady) {
  const layer = $('splash');
  const nameLine = $('spName');
  const started = performance.now();
  const word = 'Vimble';
  nameLine.replaceChildren(...Array.from(word).map((ch) => h('span', { class: 'sp-ch' }, ch)));
  layer.hidden = false;
  splashActive = true;
  syncCover();

  let ended = false;
  const anims = [];
  const anim = (el, frames, opts) => {
    if (!el.animate) return null;
    const a = el.animate(frames, Object.assign({ fill: 'both' }, opts));
    anims.push(a);
    return a;
  };
  const finish = () => {
    if (ended) return;
    ended = true;
    clearTimeout(hardStop);
    for (const a of anims) { try { a.cancel(); } catch { /* gone */ } }
    layer.hidden = true;
    layer.classList.remove('fading');
    for (const id of ['sideLogo', 'sideName']) $(id).style.visibility = '';
    $('app').style.cssText = '';
    $('app').classList.remove('sp-under');
    splashActive = false;
    syncCover();
  };
  const fadeOut = (ms) => {
    if (ended) return;
    const a = anim(layer, [{ opacity: 1 }, { opacity: 0 }], { duration: ms, easing: 'ease-out' });
    if (a) a.finished.then(finish, finish); else finish();
  };
  const hardStop = setTimeout(finish, 6000);
  layer.addEventListener('click', () => fadeOut(180), { once: true });

  const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (reduced) { setTimeout(finish, 600); return; }

  const fontsReady = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
  fontsReady.then(() => {
    if (ended) return;
    const logo = $('spLogo');
    anim(logo, [
      { transform: 'scale(0.55) rotate(-8deg)', opacity: 0 },
      { transform: 'scale(1.06) rotate(2deg)', opacity: 1, offset: 0.7 },
      { transform: 'scale(1) rotate(0deg)', opacity: 1 },
    ], { duration: 700, delay: 150, easing: 'cubic-bezier(.2,.9,.3,1.2)' });
    anim(logo, [
      { filter: 'drop-shadow(0 0 0 rgba(34,211,238,0))' },
      { filter: 'drop-shadow(0 0 28px rgba(34,211,238,.75))', offset: 0.45 },
      { filter: 'drop-shadow(0 0 10px rgba(34,211,238,.25))' },
    ], { duration: 1000, delay: 550, easing: 'ease-out', composite: 'add' });
    anim($('spShine'), [{ backgroundPosition: '150% 0' }, { backgroundPosition: '-50% 0' }],
      { duration: 650, delay: 800, easing: 'ease-in-out' });
    nameLine.querySelectorAll('.sp-ch').forEach((ch, i) => {
      anim(ch, [{ transform: 'translateY(0.6em)', opacity: 0 }, { transform: 'translateY(0)', opacity: 1 }],
        { duration: 420, delay: 750 + i * 60, easing: 'cubic-bezier(.2,.8,.2,1)' });
    });
    for (let i = 0; i < 22; i++) {
      const size = 3 + Math.random() * 5;
      const angle = Math.random() * Math.PI * 2;
      const dist = 120 + Math.random() * 170;
      const flake = h('span', { class: 'sp-flake', style: `width:${size}px;height:${size}px` });
      $('spLogo').append(flake);
      anim(flake, [
        { transform: 'translate(-50%,-50%) scale(0.4)', opacity: 0 },
        { opacity: 1, offset: 0.2 },
        { transform: `translate(calc(-50% + ${Math.cos(angle) * dist}px), calc(-50% + ${Math.sin(angle) * dist}px)) scale(1)`, opacity: 0 },
      ], { duration: 1500, delay: 250 + Math.random() * 250, easing: 'cubic-bezier(.1,.7,.3,1)' });
    }
  });

  const waitBoot = Promise.race([bootReady, new Promise((r) => setTimeout(r, 1200))])
    .then(() => new Promise((r) => setTimeout(r, 30)));
  waitBoot.then(() => {
    if (ended) return;
    const sideLogo = $('sideLogo');
    const sideName = $('sideName');
    const visible = !$('app').hidden && !L.collapsed && sideLogo.getBoundingClientRect().width > 0;
    const elapsed = performance.now() - started;
    if (!visible) {
      setTimeout(() => fadeOut(500), Math.max(0, 1900 - elapsed));
      return;
    }
    sideLogo.style.visibility = 'hidden';
    sideName.style.visibility = 'hidden';
    setTimeout(() => land(sideLogo, sideName), Math.max(0, 1350 - elapsed));
  });

  function land(sideLogo, sideName) {
    if (ended) return;
    const logo = $('spLogo');
    const from = logo.getBoundingClientRect();
    const to = sideLogo.getBoundingClientRect();
    const dx = to.left + to.width / 2 - (from.left + from.width / 2);
    const dy = to.top + to.height / 2 - (from.top + from.height / 2);
    const scale = to.width / from.width;
    // The arc: sideways motion eases out early, vertical motion late.
    const wrapX = $('spMark');
    anim(wrapX, [{ transform: 'translateX(0)' }, { transform: `translateX(${dx}px)` }],
      { duration: 850, easing: 'cubic-bezier(.3,0,.2,1)' });
    anim(logo, [{ transform: 'translateY(0) scale(1)' }, { transform: `translateY(${dy}px) scale(${scale})` }],
      { duration: 850, easing: 'cubic-bezier(.6,0,.4,1)' });
    const nFrom = nameLine.getBoundingClientRect();
    const nTo = sideName.getBoundingClientRect();
    const nScale = nTo.width / Math.max(1, nFrom.width);
    anim(nameLine, [{ transform: 'translate(0,0) scale(1)' }, {
      transform: `translate(${nTo.left - nFrom.left - dx}px, ${nTo.top - nFrom.top}px) scale(${nScale})`,
    }], { duration: 850, easing: 'cubic-bezier(.6,0,.4,1)' });
    const cx = to.left + to.width / 2;
    const cy = to.top + to.height / 2;
    const far = Math.hypot(window.innerWidth, window.innerHeight) + 200;
    const bg = $('spBg');
    bg.style.setProperty('--cx', cx + 'px');
    bg.style.setProperty('--cy', cy + 'px');
    bg.classList.add('holed');
    anim(bg, [
      { '--hole': '0px' },
      { '--hole': '120px', offset: 0.3 },
      { '--hole': far + 'px' },
    ], { duration: 1000, easing: 'ease-in' });
    const app = $('app');
    anim(app, [
      { transform: 'scale(1.035)', filter: 'blur(6px) brightness(0.55)' },
      { transform: 'scale(1)', filter: 'blur(0) brightness(1)' },
    ], { duration: 1100, easing: 'cubic-bezier(.2,.7,.2,1)' });
    setTimeout(() => {
      if (ended) return;
      sideLogo.style.visibility = '';
      sideName.style.visibility = '';
      anim($('spMark'), [{ opacity: 1 }, { opacity: 0 }], { duration: 160, easing: 'linear' });
      const ring = h('span', { class: 'sp-ring', style: `left:${cx}px;top:${cy}px` });
      layer.append(ring);
      anim(ring, [{ transform: 'translate(-50%,-50%) scale(0.3)', opacity: 0.9 }, { transform: 'translate(-50%,-50%) scale(2.4)', opacity: 0 }],
        { duration: 600, easing: 'ease-out' });
      for (let i = 0; i < 7; i++) {
        const sp = h('span', { class: 'sp-spark', style: `left:${cx}px;top:${cy}px` });
        layer.append(sp);
        const a = -Math.PI / 2 + (i - 3) * 0.32;
        anim(sp, [{ transform: 'translate(-50%,-50%)', opacity: 1 },
          { transform: `translate(calc(-50% + ${Math.cos(a) * 46}px), calc(-50% + ${Math.sin(a) * 46}px))`, opacity: 0 }],
        { duration: 520, delay: i * 15, easing: 'ease-out' });
      }
      setTimeout(finish, 700);
    }, 850);
  }
}

boot();
