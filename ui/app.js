// The main window's page: the side bar with the channel list, the stage that
// the native stream and chat views lie over, the settings panel and the
// sign-in view. Every change goes to the native side as a command; the page
// redraws from the state snapshot that the "state" event makes it fetch.
// This module loads the others, keeps the page in step with the native
// side's state and starts the page.

import { invoke, listen } from './bridge.js';
import { $, avatar, store, str } from './dom.js';
import { applyI18n, setLang, t } from './i18n.js';
import { hydrateIcons } from './icons.js';
import { checkWentLive, forgetChanPage, INFO_POLL_MS, pollOfflineInfo } from './channel.js';
import { closeDiscover, D, discInit, drawDiscoverIfOpen, openDiscover } from './discover.js';
import { renderLogin, startLogin } from './login.js';
import { loadMod, MOD } from './mod.js';
import { closeOverlays, onEscape } from './overlays.js';
import { bindPicker } from './picker.js';
import {
  bindSettings,
  closeSettings,
  fillSettings,
  nameSettingControls,
  openSettings,
  settingsOpen,
  showSection,
} from './settings.js';
import { drawCollapseIcon, drawList, L, onSearchInput, onSearchKey, setCollapsed, setFilter } from './side.js';
import { runSplash } from './splash.js';
import {
  applyChatSize,
  drawTabArrows,
  onTabsWheel,
  renderTabs,
  reportStage,
  scrollTabs,
  startSplitter,
} from './stage.js';
import { clipMode, currentTab, S, setChatShown, setSnapshot, setViewer, signedIn, V } from './state.js';
import { drawStreak, streakDrag } from './streak.js';
import { errText, loud, quiet, toast, userError } from './toast.js';
import { bindBar, watchSecondStreams } from './topbar.js';
import { checkWeb, drawWeb } from './web.js';

let lastStatus = '';
let lastSide = null;
let lastActive = null;
let lastActiveLogin = null;

// --- state ------------------------------------------------------------------

function refresh() {
  const wasIn = signedIn();
  return invoke('get_state', {}).then(
    (raw) => {
      if (!raw || typeof raw !== 'object') return;
      setSnapshot(raw);
      render();
      if (signedIn()) checkWentLive();
      if (!wasIn && signedIn()) {
        // At start the settled boot asks for the web session itself.
        if (booted) checkWeb();
        loadMod(false);
      } else if (signedIn() && S.modView && MOD.needScope && !S.loginPending) {
        loadMod(false);
      }
    },
    () => {
      // Keep the previous state; without any yet, ask again shortly so the
      // window never stays blank.
      if (!S && !refreshRetry)
        refreshRetry = setTimeout(() => {
          refreshRetry = 0;
          if (!S) refresh();
        }, 2000);
    },
  );
}
let refreshRetry = 0;
let booted = false;

export function render() {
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
const LIVE_PULSE_MS = 3 * 1400; // the three beats of the dots' pulse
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
  return invoke('viewer_state', {}).then(
    (raw) => {
      if (!raw || typeof raw !== 'object') return;
      setViewer(raw);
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
    },
    () => {
      /* keep the previous viewer state */
    },
  );
}

// --- events and start-up -----------------------------------------------------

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

function observeSizes() {
  if (typeof ResizeObserver !== 'function') return;
  const ro = new ResizeObserver(() => reportStage());
  for (const id of ['stage', 'video', 'chatView', 'side']) ro.observe($(id));
  new ResizeObserver(() => drawTabArrows()).observe($('tabs'));
  $('side').addEventListener('transitionend', (e) => {
    if (e.propertyName === 'width') reportStage();
  });
}

function boot() {
  hydrateIcons(document);
  applyI18n(document);

  L.offShut = store.get('offShut') === '1';
  setChatShown(store.get('chatShown') !== '0');
  L.collapsed = store.get('sideCollapsed') === '1';
  document.body.classList.toggle('side-collapsed', L.collapsed);

  $('btnLogin').addEventListener('click', startLogin);
  $('btnLoginWindow').addEventListener('click', () =>
    invoke('open_login_page', {}).catch((e) => {
      if (S) {
        S.status = errText(e);
        render();
      }
    }),
  );
  $('btnLoginCancel').addEventListener('click', () => quiet('cancel_login', {}));
  $('search').addEventListener('input', onSearchInput);
  $('search').addEventListener('keydown', onSearchKey);
  for (const b of $('filter').querySelectorAll('[data-f]')) b.addEventListener('click', () => setFilter(b.dataset.f));
  $('btnCollapse').addEventListener('click', () => {
    setCollapsed(!L.collapsed);
    drawList();
  });
  $('btnSettings').addEventListener('click', () => (settingsOpen ? closeSettings() : openSettings()));
  $('btnDiscover').addEventListener('click', () => (D.open ? closeDiscover() : openDiscover()));
  $('btnDiscClose').addEventListener('click', closeDiscover);
  $('splitter').addEventListener('pointerdown', startSplitter);
  $('btnPopIn').addEventListener('click', () => {
    const cur = currentTab();
    if (cur) quiet('viewer_popin', { id: cur.id });
  });
  $('btnWebPrompt').addEventListener('click', () => loud('viewer_twitch_login', {}));
  $('btnWebLater').addEventListener('click', () => {
    store.set('webPromptDismissed', '1');
    drawWeb();
  });
  document.addEventListener('keydown', onEscape);
  window.addEventListener('resize', () => {
    applyChatSize();
    reportStage();
  });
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
  window.__boot.finally(() => {
    booted = true;
    checkWeb();
  });
  splash.boot(window.__boot);
}

boot();
