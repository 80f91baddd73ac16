// The main page's state: the state snapshot and the viewer state as the
// native side last sent them (read in their expected types), the channel data
// of tabs outside the channel list, and what the page itself keeps per tab.

import { str, bool, num } from './dom.js';

// The viewer's tab limit until its state says otherwise (the native side
// owns the number and sends it with every viewer state).
const ASSUMED_TAB_LIMIT = 10;

// The state snapshot (null until the first one arrives) and the viewer's tabs.
export let S = null;
export let V = { tabs: [], active: null, max: ASSUMED_TAB_LIMIT };

export function setSnapshot(raw) {
  S = normState(raw);
}

export function setViewer(raw) {
  V = normViewer(raw);
}

// Channel data by login (channel_info answers), for tabs and second streams.
export const info = {};
// Ids of the tabs that play a clip.
export const clipMode = new Set();
// Ids of quiet tabs (offline or playing a clip) whose chat the user opened.
export const chatOverride = new Set();
// The user's wish to see chats at all (stored).
export let chatShown = true;

export function setChatShown(on) {
  chatShown = on;
}

// The volume boosts offered, in per cent.
export const BOOSTS = [100, 150, 200, 300];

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
    ? r.channels.filter((c) => c && typeof c === 'object' && txt(c.login)).map(normChannel)
    : [];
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
      user_id: txt(c.live.user_id),
      user_login: txt(c.live.user_login),
      user_name: txt(c.live.user_name),
      game_name: txt(c.live.game_name),
      title: txt(c.live.title),
      started_at: txt(c.live.started_at),
      viewer_count: num(c.live.viewer_count, 0),
    };
  }
  const login = txt(c.login);
  return {
    id: txt(c.id),
    login,
    name: txt(c.name) || login,
    image: txt(c.image),
    manual: bool(c.manual, false),
    enabled: bool(c.enabled, false),
    sound: txt(c.sound),
    auto: bool(c.auto, false),
    live,
  };
}

function normViewer(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  const tabs = Array.isArray(r.tabs)
    ? r.tabs.filter((x) => x && typeof x === 'object' && typeof x.id === 'number')
    : [];
  return {
    tabs,
    active: typeof r.active === 'number' ? r.active : null,
    max: r.max === null ? null : num(r.max, ASSUMED_TAB_LIMIT),
  };
}

export const signedIn = () => !!(S && S.user);
export const channelByLogin = (login) => (S ? S.channels.find((c) => c.login === login) : undefined);

export function currentTab() {
  if (V.active === null) return null;
  return V.tabs.find((x) => x.id === V.active) || null;
}

export function isOffline(tab) {
  if (!tab) return false;
  if (clipMode.has(tab.id) || typeof tab.partner === 'number') return false;
  const c = channelByLogin(str(tab.login));
  if (c) return !c.live;
  const ci = info[str(tab.login)];
  if (ci) return !ci.live;
  return false;
}
