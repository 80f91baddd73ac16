// The main page's stage: the tab strip, the chat column and its splitter,
// and reporting where the stream and chat boxes are, over which the native
// views are laid.

import { $, avatar, followPress, h, icon, openOnKey, passNeighbours, store, str } from './dom.js';
import { t } from './i18n.js';
import { chanPageAfterTabs } from './channel.js';
import { closeOverlays } from './overlays.js';
import { chatOverride, chatShown, clipMode, currentTab, info, isOffline, setChatShown, V } from './state.js';
import { quiet } from './toast.js';
import { drawBar } from './topbar.js';

// The chat column's size until the user drags the splitter.
const CHAT_DEF = { w: 340, h: 300 };

let lastStageKey = '';
function rectOf(el) {
  const r = el.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
}

export function reportStage() {
  const video = $('video');
  const vr = rectOf(video);
  if (!(vr[2] > 0) || !(vr[3] > 0)) return;
  const chat = document.body.classList.contains('no-chat') ? null : rectOf($('chatView'));
  const key = JSON.stringify([vr.map(Math.round), chat && chat.map(Math.round)]);
  if (key === lastStageKey) return;
  lastStageKey = key;
  quiet('viewer_layout', { video: vr, chat });
}

function chatSize() {
  const s = store.json('chatSize');
  return {
    w: s && typeof s.w === 'number' && s.w > 0 ? s.w : CHAT_DEF.w,
    h: s && typeof s.h === 'number' && s.h > 0 ? s.h : CHAT_DEF.h,
  };
}

export function applyChatSize() {
  const size = chatSize();
  const st = $('stage').getBoundingClientRect();
  let w = size.w;
  let hgt = size.h;
  if (st.width > 0 && st.height > 0) {
    hgt = Math.min(size.h, Math.max(120, st.height * 0.6));
    w = Math.min(size.w, Math.max(220, st.width * 0.6));
  }
  const chat = $('chat');
  if (document.body.classList.contains('chat-below')) {
    chat.style.height = hgt + 'px';
    chat.style.width = '';
  } else {
    chat.style.width = w + 'px';
    chat.style.height = '';
  }
}

export function startSplitter(e) {
  if (e.button !== 0) return;
  const sp = $('splitter');
  sp.setPointerCapture(e.pointerId);
  sp.classList.add('drag');
  const st = $('stage').getBoundingClientRect();
  const move = (ev) => {
    const size = chatSize();
    if (document.body.classList.contains('chat-below')) {
      size.h = Math.round(Math.min(Math.max(st.bottom - ev.clientY, 120), st.height - 160));
    } else if (document.body.classList.contains('chat-left')) {
      size.w = Math.round(Math.min(Math.max(ev.clientX - st.left, 220), st.width - 260));
    } else {
      size.w = Math.round(Math.min(Math.max(st.right - ev.clientX, 220), st.width - 260));
    }
    store.set('chatSize', JSON.stringify(size));
    applyChatSize();
    reportStage();
  };
  const up = () => {
    sp.classList.remove('drag');
    sp.removeEventListener('pointermove', move);
    sp.removeEventListener('pointerup', up);
    sp.removeEventListener('pointercancel', up);
  };
  sp.addEventListener('pointermove', move);
  sp.addEventListener('pointerup', up);
  sp.addEventListener('pointercancel', up);
}

// Tab drag: the pressed tab, where the press began, whether the drag has
// started, and a flag that swallows the click ending a drag.
const tabDrag = { tab: null, startX: 0, active: false, justEnded: false };
const TAB_DRAG_START = 6;

function onTabDown(e) {
  if (e.button !== 0 || e.target.closest('.tab-x')) return;
  const tab = e.currentTarget;
  tabDrag.tab = tab;
  tabDrag.startX = e.clientX;
  tabDrag.active = false;
  followPress(tab, onTabMove, onTabUp);
}

function onTabMove(e) {
  const tab = tabDrag.tab;
  if (!tab) return;
  if (!tabDrag.active) {
    if (Math.abs(e.clientX - tabDrag.startX) < TAB_DRAG_START) return;
    tabDrag.active = true;
    try {
      tab.setPointerCapture(e.pointerId);
    } catch {
      /* pointer gone */
    }
    tab.classList.add('dragging');
    document.body.classList.add('grabbing');
  }
  passNeighbours(tab, e.clientX, 'x');
}

function onTabUp() {
  const tab = tabDrag.tab;
  if (!tab) return;
  const was = tabDrag.active;
  tabDrag.tab = null;
  tabDrag.active = false;
  if (!was) return;
  tab.classList.remove('dragging');
  document.body.classList.remove('grabbing');
  // The click that the release makes must not activate the dropped tab.
  tabDrag.justEnded = true;
  setTimeout(() => {
    tabDrag.justEnded = false;
  }, 0);
  const ids = Array.from($('tabs').querySelectorAll('.tab')).map((x) => Number(x.dataset.id));
  quiet('viewer_reorder', { ids });
}

// Tabs that do not fit stay full width and the strip scrolls; an arrow at
// each end says how many tabs lie out of sight that way and brings the next
// one in.
function hiddenTabs() {
  const strip = $('tabs');
  const box = strip.getBoundingClientRect();
  const before = [];
  const after = [];
  for (const tab of strip.querySelectorAll('.tab')) {
    const r = tab.getBoundingClientRect();
    if (r.left < box.left - 1) before.push(tab);
    else if (r.right > box.right + 1) after.push(tab);
  }
  return { box, before, after };
}

export function drawTabArrows() {
  const { before, after } = hiddenTabs();
  for (const [id, list] of [
    ['tabsPrev', before],
    ['tabsNext', after],
  ]) {
    // An arrow shows only while tabs lie out of sight its way, so a narrow
    // bar gives the strip all the room it can.
    const b = $(id);
    b.hidden = list.length === 0;
    const n = String(list.length);
    const count = b.querySelector('.n');
    if (count.textContent !== n) count.textContent = n;
    const label = t('tab.more', { n: list.length });
    if (b.title !== label) {
      b.title = label;
      b.setAttribute('aria-label', label);
    }
  }
}

export function scrollTabs(forward) {
  const strip = $('tabs');
  const { box, before, after } = hiddenTabs();
  const tab = forward ? after[0] : before[before.length - 1];
  if (!tab) return;
  const r = tab.getBoundingClientRect();
  strip.scrollLeft += forward ? r.right - box.right : r.left - box.left;
  drawTabArrows();
}

export function onTabsWheel(e) {
  const strip = e.currentTarget;
  if (strip.scrollWidth <= strip.clientWidth || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
  e.preventDefault();
  strip.scrollLeft += e.deltaY;
}

export function renderTabs() {
  // The native side sends a new state when the drag ends.
  if (tabDrag.active) return;
  const strip = $('tabs');
  const tabs = V.tabs.filter((x) => !x.child);
  strip.replaceChildren(
    ...tabs.map((tab) => {
      const partner = typeof tab.partner === 'number' ? V.tabs.find((x) => x.id === tab.partner) : null;
      let pair = partner ? [tab, partner] : [tab];
      if (partner && tab.swapped) pair = [partner, tab];
      const names = pair.map((x) => str(x.name) || str(x.login)).join(' + ');
      const title = names + (tab.popped ? ' (' + t('tab.popped') + ')' : '');
      const activate = () => {
        closeOverlays();
        quiet('viewer_activate', { id: tab.id });
      };
      const el = h(
        'div',
        {
          class: 'tab' + (tab.id === V.active ? ' on' : '') + (partner ? ' duo' : ''),
          title,
          dataset: { id: String(tab.id) },
          role: 'tab',
          tabindex: '0',
          'aria-selected': tab.id === V.active ? 'true' : 'false',
          'aria-label': title,
          onpointerdown: onTabDown,
          onclick: () => {
            if (!tabDrag.justEnded) activate();
          },
          onkeydown: (e) => openOnKey(e, activate),
          onauxclick: (e) => {
            if (e.button === 1) {
              e.preventDefault();
              quiet('viewer_close', { id: tab.id });
            }
          },
        },
        h(
          'span',
          { class: 'tab-avs' },
          pair.map((x) =>
            avatar(str(x.image) || (info[str(x.login)] || {}).image, str(x.name) || str(x.login), 'tab-av', true),
          ),
        ),
        h('span', { class: 'tab-name', dir: 'auto' }, names),
        tab.popped ? icon('picture-in-picture-2', 'sm') : null,
        tab.muted ? icon('volume-x', 'sm muted') : null,
        h(
          'button',
          {
            class: 'tab-x',
            type: 'button',
            title: t('tab.close', { n: names }),
            tabindex: '-1',
            onclick: (e) => {
              e.stopPropagation();
              if (!tabDrag.justEnded) quiet('viewer_close', { id: tab.id });
            },
          },
          icon('x', 'sm'),
        ),
      );
      return el;
    }),
  );
  const on = strip.querySelector('.tab.on');
  if (on && strip.scrollWidth > strip.clientWidth) on.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  drawTabArrows();

  const cur = currentTab();
  if (cur) {
    const off = isOffline(cur);
    if (off !== !!cur.offline) quiet('viewer_offline', { id: cur.id, offline: off });
  }
  $('emptyStage').hidden = !!cur;
  $('poppedStage').hidden = !(cur && cur.popped);
  $('chanPage').hidden = !(cur && !cur.popped && isOffline(cur));
  chanPageAfterTabs(cur);

  // Two chats side by side or stacked leave a seam between their views:
  // the loading text would show through it.
  const curPartner = cur && typeof cur.partner === 'number' ? V.tabs.find((x) => x.id === cur.partner) : null;
  $('chatView').classList.toggle('two', !!(curPartner && cur.chat_both));

  const quietTab = cur && (isOffline(cur) || clipMode.has(cur.id));
  const chatOn = !!cur && chatShown && (!quietTab || chatOverride.has(cur.id));
  const was = !document.body.classList.contains('no-chat');
  document.body.classList.toggle('no-chat', !chatOn);
  if (was !== chatOn) reportStage();
  drawBar(cur);
}

// The chat row's show/hide button: on a quiet tab it opens or closes that
// tab's chat by hand; elsewhere it is the stored wish to see chats at all.
export function toggleChat() {
  const cur = currentTab();
  if (cur && (isOffline(cur) || clipMode.has(cur.id))) {
    if (chatOverride.has(cur.id)) chatOverride.delete(cur.id);
    else chatOverride.add(cur.id);
    if (!chatShown) {
      setChatShown(true);
      store.set('chatShown', '1');
    }
  } else {
    setChatShown(!chatShown);
    store.set('chatShown', chatShown ? '1' : '0');
  }
  renderTabs();
}
