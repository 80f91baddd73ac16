// The offline channel page in the video area: banner, avatar, name, last
// live, followers, popular clips and the description, with Subscribe and
// Follow. A clip picked there plays in the tab's stream view (clip mode)
// until Back. Also the channel data behind it (`info`), the went-live check
// that reloads a parked tab, and following from the page.
// Channel data of offline tabs outside the channel list is asked again this
// often, to learn when they go live.

import { invoke } from './bridge.js';
import { $, ask, avatar, h, icon, str } from './dom.js';
import { fmtAgo, fmtClipLen, fmtCompact, fmtFull, t } from './i18n.js';
import { renderTabs } from './stage.js';
import { channelByLogin, clipMode, info, isOffline, signedIn, V } from './state.js';
import { errText, loud, quiet, toast } from './toast.js';
import { webLogged } from './web.js';

export const INFO_POLL_MS = 60000;

const CP = {
  drawnKey: null, // tab id and channel data of the page last drawn
  drawnTab: null, // tab id of the page last drawn (a new tab scrolls to the top)
  offlineWas: new Map(), // tab id -> offline at the last went-live check
  loading: new Set(), // logins whose channel_info is on its way
};

const cpTxt = (v) => (typeof v === 'string' ? v : '');
const cpCount = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);

// The answer of channel_info with every key in its expected type.
export function normInfo(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const clips = Array.isArray(r.clips)
    ? r.clips
        .filter((c) => c && typeof c === 'object')
        .map((c) => ({
          id: cpTxt(c.id),
          url: cpTxt(c.url),
          title: cpTxt(c.title),
          thumbnail: cpTxt(c.thumbnail),
          views: cpCount(c.views) || 0,
          duration: cpCount(c.duration) || 0,
          created_at: cpTxt(c.created_at),
        }))
    : [];
  return {
    id: cpTxt(r.id),
    login: cpTxt(r.login),
    name: cpTxt(r.name),
    image: cpTxt(r.image),
    banner: cpTxt(r.banner),
    description: cpTxt(r.description),
    followers: cpCount(r.followers),
    clips,
    lastLive: typeof r.lastLive === 'string' ? r.lastLive : null,
    following: typeof r.following === 'boolean' ? r.following : null,
    live: r.live && typeof r.live === 'object' && !Array.isArray(r.live) ? r.live : null,
  };
}

// Loads a channel's data; the answer replaces the entry and redraws the tab
// strip, a failure keeps what was known. One request per login at a time:
// every strip redraw asks for missing data, and those come in bursts.
// New data may turn a tab outside the channel list offline or live, so the
// went-live check notes it (else a tab first seen live only because its
// data was missing would never be reloaded).
export function loadInfo(login) {
  const key = str(login);
  if (!key || CP.loading.has(key)) return Promise.resolve();
  CP.loading.add(key);
  return invoke('channel_info', { login: key })
    .then(
      (raw) => {
        if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return;
        info[key] = normInfo(raw);
        checkWentLive();
      },
      () => {
        /* keep what was known */
      },
    )
    .finally(() => {
      CP.loading.delete(key);
    });
}

// Part of every tab strip redraw: the active tab's missing data is asked
// for, and the channel page drawn while that tab is offline.
export function chanPageAfterTabs(cur) {
  if (!cur) return;
  const login = str(cur.login);
  if (login && !info[login]) loadInfo(login);
  if (!cur.popped && isOffline(cur)) drawChanPage(cur);
}

// Forgets the drawn page, so the next drawing builds it again (the
// language changed).
export function forgetChanPage() {
  CP.drawnKey = null;
}

function drawChanPage(tab) {
  const ci = info[str(tab.login)] || null;
  const key = JSON.stringify([tab.id, ci]);
  if (key === CP.drawnKey) return;
  CP.drawnKey = key;
  const box = $('chanPage');
  if (!ci) {
    box.replaceChildren(h('div', { class: 'cp-wait' }, h('span', { class: 'spinner' })));
  } else {
    box.replaceChildren(chanHead(tab, ci), chanBody(tab, ci));
  }
  if (CP.drawnTab !== tab.id) {
    CP.drawnTab = tab.id;
    box.scrollTop = 0;
  }
}

function chanHead(tab, ci) {
  const name = ci.name || ci.login || str(tab.name) || str(tab.login);
  const ago = ci.lastLive ? fmtAgo(ci.lastLive) : '';
  const meta = h(
    'div',
    { class: 'cp-meta' },
    h('span', { class: 'cp-off' }, t('cp.offline')),
    ago ? h('span', {}, t('cp.lastLive', { t: ago })) : null,
    ci.followers !== null
      ? [h('span', { class: 'cp-sep' }, '•'), h('span', {}, t('followers', { n: fmtFull(ci.followers) }))]
      : null,
  );
  const actions = h(
    'div',
    { class: 'cp-actions' },
    h(
      'button',
      {
        class: 'btn cp-sub',
        type: 'button',
        onclick: () => loud('open_subscribe', { login: str(tab.login) }),
      },
      icon('star', 'sm'),
      h('span', {}, t('bar.sub')),
    ),
    ci.following !== null
      ? h(
          'button',
          {
            class: 'btn twitch cp-follow' + (ci.following ? ' on' : ''),
            type: 'button',
            title: t(ci.following ? 'followed.title' : 'follow.title'),
            onclick: () => doFollow(tab, !ci.following),
          },
          icon('heart', ci.following ? 'sm fill' : 'sm'),
          h('span', {}, t(ci.following ? 'followed' : 'follow')),
        )
      : null,
  );
  const banner = h('div', { class: 'cp-banner' + (ci.banner ? '' : ' plain') });
  if (ci.banner) banner.append(h('img', { src: ci.banner, alt: '', draggable: 'false' }));
  return h(
    'div',
    { class: 'cp-top' },
    banner,
    h(
      'div',
      { class: 'cp-head' },
      avatar(ci.image, name, 'cp-av', true),
      h('div', { class: 'cp-id' }, h('h2', { class: 'cp-name', dir: 'auto' }, name), meta),
      actions,
    ),
  );
}

function chanBody(tab, ci) {
  const clips = ci.clips.length
    ? h(
        'div',
        { class: 'cp-clips' },
        ci.clips.map((c) => clipCard(tab, c)),
      )
    : h('p', { class: 'cp-none' }, t('cp.noClips'));
  const ago = ci.lastLive ? fmtAgo(ci.lastLive) : '';
  const about = h(
    'aside',
    { class: 'cp-about' },
    h('h3', {}, t('cp.about')),
    ci.description ? h('p', { class: 'cp-desc', dir: 'auto' }, ci.description) : null,
    ci.followers !== null
      ? h('div', { class: 'cp-fact' }, icon('users', 'sm'), h('span', {}, t('followers', { n: fmtFull(ci.followers) })))
      : null,
    ago ? h('div', { class: 'cp-fact' }, icon('clock', 'sm'), h('span', {}, t('cp.lastLive', { t: ago }))) : null,
  );
  return h('div', { class: 'cp-body' }, h('section', { class: 'cp-main' }, h('h3', {}, t('cp.clips')), clips), about);
}

function clipCard(tab, c) {
  return h(
    'button',
    {
      class: 'clip',
      type: 'button',
      title: c.title || null,
      onclick: () => playClip(tab.id, c.url),
    },
    h(
      'span',
      { class: 'clip-thumb' },
      c.thumbnail ? h('img', { src: c.thumbnail, alt: '', draggable: 'false', loading: 'lazy' }) : null,
      h('span', { class: 'clip-len' }, fmtClipLen(c.duration)),
      h('span', { class: 'clip-views' }, t('views', { n: fmtCompact(c.views) })),
    ),
    h('span', { class: 'clip-title', dir: 'auto' }, c.title),
  );
}

// --- clip mode --------------------------------------------------------------

// Plays a clip in the tab's stream view. When the viewer cannot, the tab
// leaves clip mode again, so the channel page comes back instead of an
// empty stream view. The address comes from the service: only a web
// address over https is handed on (never "javascript:", "file:" or a
// plain-text connection), or plain http from a loopback host (a test
// service on this machine); the viewer then takes only what its stream
// view may load.
const CLIP_URL = /^(https:\/\/[^\s/?#]+|http:\/\/(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|localhost|\[::1\])(:\d{1,5})?)\//;
function playClip(id, url) {
  if (typeof url !== 'string' || !CLIP_URL.test(url) || typeof id !== 'number') return Promise.resolve();
  clipMode.add(id);
  renderTabs();
  return invoke('viewer_play', { id, url }).catch((e) => {
    toast(errText(e));
    clipMode.delete(id);
    renderTabs();
  });
}

// Back from a clip: the viewer takes the stream view back to the channel.
export function clipBack(id) {
  if (!clipMode.delete(id)) return Promise.resolve();
  renderTabs();
  return loud('viewer_play', { id, url: null });
}

// --- going live -------------------------------------------------------------

// A tab that was offline at the last check and is live now gets its stream
// reloaded, unless it plays a clip or has just become a two-stream tab
// (never offline, though its channel may still be).
export function checkWentLive() {
  const ids = new Set();
  for (const tab of V.tabs) {
    ids.add(tab.id);
    const off = isOffline(tab);
    const wentLive =
      CP.offlineWas.get(tab.id) === true && !off && !clipMode.has(tab.id) && typeof tab.partner !== 'number';
    if (wentLive) quiet('viewer_reload_tab', { id: tab.id });
    CP.offlineWas.set(tab.id, off);
  }
  for (const id of Array.from(CP.offlineWas.keys())) if (!ids.has(id)) CP.offlineWas.delete(id);
  renderTabs();
}

// Offline tabs whose channel is not in the list learn of a go-live only
// from their channel data.
export function pollOfflineInfo() {
  if (!signedIn()) return Promise.resolve();
  const logins = new Set();
  for (const tab of V.tabs) {
    const login = str(tab.login);
    if (login && !channelByLogin(login) && isOffline(tab)) logins.add(login);
  }
  // None to look up: nothing new to see, and the tab strip stays as drawn.
  if (!logins.size) return Promise.resolve();
  return Promise.all(Array.from(logins, loadInfo)).then(checkWentLive);
}

// --- following --------------------------------------------------------------

export function doFollow(tab, want) {
  if (!tab) return Promise.resolve();
  const login = str(tab.login);
  const known = info[login];
  const name = (known && known.name) || str(tab.name) || login;
  if (webLogged === false) {
    toast(t('toast.loginToFollow'), 'user-round');
    return loud('viewer_twitch_login', {});
  }
  if (!want && !ask(t('confirm.unfollow', { n: name }))) return Promise.resolve();
  toast(t(want ? 'toast.following' : 'toast.unfollowing'), 'heart');
  return invoke('follow_channel', { id: tab.id, login, follow: want }).then(
    (now) => {
      const state = typeof now === 'boolean' ? now : null;
      if (info[login] && state !== null) info[login] = Object.assign({}, info[login], { following: state });
      renderTabs();
      if (state === want) toast(t(want ? 'toast.nowFollowing' : 'toast.notFollowing', { n: name }), 'check');
      else toast(t('toast.followFailed'), 'info');
    },
    (e) => toast(errText(e)),
  );
}
