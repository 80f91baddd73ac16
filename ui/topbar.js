// The main page's top bar: the active tab's buttons, the rows that open over
// the bar itself (the native stream views lie under the bar, so nothing may
// open downwards), the controls of a two-stream tab, the chat tabs over the
// chat column, closing a second stream that has ended, and making clips.

import { invoke } from './bridge.js';
import { $, ask, avatar, h, icon, str } from './dom.js';
import { LANG, t } from './i18n.js';
import { clipBack, doFollow } from './channel.js';
import { loadMod, MOD } from './mod.js';
import { openPicker } from './picker.js';
import { setSetting } from './settings.js';
import { reportStage, toggleChat } from './stage.js';
import { BOOSTS, channelByLogin, clipMode, currentTab, info, isOffline, S, signedIn, V } from './state.js';
import { errText, loud, quiet, toast } from './toast.js';

// A second stream that stays offline this long is closed by the page.
const MS_END_GRACE = 90000;
// How often the second streams outside the channel list are looked up again.
const MS_REFRESH_MS = 30000;
// How often the moderated channels are loaded again.
const MOD_REFRESH_MS = 600000;
// Under these window widths the bar shows icons only; a two-stream tab has
// more buttons and needs the room sooner.
const COMPACT_DUO = 1250;
const COMPACT_ONE = 1100;
// Two chats stand side by side (each under its heading) from this width.
const CHATS_SIDE_MIN = 560;
const CLIP_LENGTHS = [15, 30, 45, 60];
const CLIP_MAX = 60;

const ROWS = ['msBar', 'chatBar', 'moreBar', 'clipBar'];
const msEnd = new Map();
const clip = { login: '', name: '', opened: 0, len: 30 };
const B = {};

// Replaces an element's content only when its markup changes, so a redraw
// many times a second never rebuilds the same buttons.
function setContent(el, key, build) {
  if (el._markup === key) return;
  el._markup = key;
  el.replaceChildren(...[].concat(build()).filter(Boolean));
}

const lbl = (text) => h('span', { class: 'lbl' }, text);
const nameOf = (slot) => str(slot.name) || str(slot.login);

function partnerOf(tab) {
  if (!tab || typeof tab.partner !== 'number') return null;
  return V.tabs.find((x) => x.id === tab.partner) || null;
}

// The two streams of a tab in the order of their videos.
function videoOrder(tab) {
  const p = partnerOf(tab);
  if (!p) return [tab];
  return tab.swapped ? [p, tab] : [tab, p];
}

// Follow, subscribe, clip and Mod View act on the stream that is heard.
function focusOf(tab) {
  const p = partnerOf(tab);
  return p && tab.audio_partner ? p : tab;
}

function mayModerate(login) {
  if (!signedIn() || !login) return false;
  const l = login.toLowerCase();
  return l === S.user.login.toLowerCase() || (Array.isArray(MOD.logins) && MOD.logins.includes(l));
}

export function bindBar() {
  const btn = (id, tip, onclick, extra) => {
    const b = h('button', { id, class: 'bar-btn' + (extra ? ' ' + extra : ''), type: 'button', onclick });
    b.dataset.tt = tip;
    return b;
  };
  B.add = btn('btnAdd', 'bar.add', () => openPicker());
  B.ms = btn('btnMs', 'bar.msTitle', () => toggleRow('msBar'));
  B.audio = h('div', { id: 'audioSeg', class: 'seg audio-seg' });
  B.chat = btn('btnChatMenu', 'bar.chatMenu', () => toggleRow('chatBar'));
  B.mute = btn('btnMute', 'bar.mute', () => {
    if (V.active !== null) quiet('viewer_mute', { id: V.active });
  });
  B.boost = btn('btnBoost', 'bar.boost', () => {
    const i = BOOSTS.indexOf(S ? S.volumeBoost : 100);
    setSetting('volumeBoost', i < 0 ? BOOSTS[0] : BOOSTS[(i + 1) % BOOSTS.length]);
  });
  B.more = btn('btnMore', 'bar.more', () => toggleRow('moreBar'));
  B.back = btn(
    'btnBack',
    'bar.backTitle',
    () => {
      const cur = currentTab();
      if (cur) clipBack(cur.id);
    },
    'ghost',
  );
  B.clip = btn('btnClip', 'bar.clipTitle', () => toggleRow('clipBar'));
  B.sub = btn('btnSub', 'bar.subTitle', subscribeFocus, 'outline');
  B.follow = btn('btnFollow', 'follow.title', followFocus, 'twitch');
  $('grp1').replaceChildren(B.add, B.ms, B.audio);
  $('grp2').replaceChildren(B.chat, B.mute, B.boost, B.more);
  $('grp3').replaceChildren(B.back, B.clip, B.sub, B.follow);
  for (const b of Object.values(B)) b.hidden = true;
  window.addEventListener('resize', () => drawCompact(currentTab()));
  setInterval(() => loadMod(false), MOD_REFRESH_MS);
}

// Subscribe and Follow of the bar act on the focus stream; following
// itself is the channel page's (channel.js), the bar asks for the opposite
// of what it knows.
function subscribeFocus() {
  const cur = currentTab();
  if (cur) loud('open_subscribe', { login: str(focusOf(cur).login) });
}

function followFocus() {
  const cur = currentTab();
  const focus = cur ? focusOf(cur) : null;
  const ci = focus ? info[str(focus.login)] : null;
  if (ci && typeof ci.following === 'boolean') doFollow(focus, !ci.following);
}

function drawCompact(cur) {
  const limit = partnerOf(cur) ? COMPACT_DUO : COMPACT_ONE;
  $('bar').classList.toggle('compact', window.innerWidth < limit);
}

// The bar's buttons, the open rows and the two-stream controls, from the
// current tab.
export function drawBar(cur) {
  if (!B.add) return;
  const partner = partnerOf(cur);
  const off = cur ? isOffline(cur) : true;
  const clipOn = !!cur && clipMode.has(cur.id);
  const focus = cur ? focusOf(cur) : null;
  const chatOn = !document.body.classList.contains('no-chat');

  B.add.hidden = !(cur && !partner && !off && !cur.popped && !clipOn);
  setContent(B.add, 'add', () => icon('plus'));
  B.ms.hidden = !partner;
  setContent(B.ms, 'ms', () => [icon('columns-2', 'sm'), lbl('Multistream'), icon('chevron-down', 'sm')]);
  B.audio.hidden = !partner;
  if (partner) drawAudio(cur);

  B.chat.hidden = !cur;
  B.chat.classList.toggle('dim', !chatOn);
  setContent(B.chat, 'chat|' + t('nav.chat'), () => [
    icon('message-square', 'sm'),
    lbl(t('nav.chat')),
    icon('chevron-down', 'sm'),
  ]);
  B.mute.hidden = !cur || off;
  const muted = !!(cur && cur.muted);
  B.mute.classList.toggle('muted', muted);
  setContent(B.mute, 'mute|' + muted, () => icon(muted ? 'volume-x' : 'volume-2'));
  B.boost.hidden = !cur || off;
  const boost = S ? S.volumeBoost : 100;
  B.boost.classList.toggle('on', boost > 100);
  B.boost.title = t('bar.boost', { p: boost });
  setContent(B.boost, 'boost|' + boost, () => h('span', { class: 'boost' }, boost + '%'));

  const more = moreItems(cur, partner, off, clipOn, focus);
  B.more.hidden = more.length === 0;
  setContent(B.more, 'more', () => icon('ellipsis'));
  if (B.more.hidden && openRow === 'moreBar') closeRows();

  B.back.hidden = !clipOn;
  setContent(B.back, 'back|' + t('bar.back'), () => [icon('arrow-left', 'sm'), lbl(t('bar.back'))]);
  B.clip.hidden = !cur || off || clipOn;
  if (focus) B.clip.title = t('bar.clipTitle', { n: nameOf(focus) });
  setContent(B.clip, 'clip|' + t('bar.clip'), () => [icon('scissors', 'sm'), lbl(t('bar.clip'))]);
  B.sub.hidden = !cur || off;
  setContent(B.sub, 'sub|' + t('bar.sub'), () => [icon('star', 'sm'), lbl(t('bar.sub'))]);
  const ci = focus ? info[str(focus.login)] : null;
  B.follow.hidden = !cur || off || !ci || typeof ci.following !== 'boolean';
  if (!B.follow.hidden) {
    B.follow.dataset.tt = ci.following ? 'followed.title' : 'follow.title';
    setContent(B.follow, 'follow|' + ci.following + '|' + LANG, () => [
      icon('heart', ci.following ? 'sm fill' : 'sm'),
      lbl(t(ci.following ? 'followed' : 'follow')),
    ]);
  }

  for (const b of [B.add, B.ms, B.chat, B.mute, B.more, B.back, B.clip, B.sub, B.follow]) {
    if (b !== B.clip) b.title = t(b.dataset.tt);
  }
  const vis = (id) => Array.from($(id).children).some((x) => !x.hidden);
  const g1 = vis('grp1');
  const g2 = vis('grp2');
  const g3 = vis('grp3');
  $('sep1').hidden = !(g1 && (g2 || g3));
  $('sep2').hidden = !(g2 && g3);
  drawCompact(cur);

  if (!partner && openRow === 'msBar') closeRows();
  drawChatTabs(cur, partner);
  if (openRow === 'msBar') drawMsRow(cur);
  else if (openRow === 'chatBar') drawChatRow(cur);
  else if (openRow === 'moreBar') drawMoreRow(cur);
  checkSecondStreams();
}

// The audio segment of a two-stream tab: whose sound plays, or with both
// heard, each stream's own mute; then the toggle for hearing both.
function drawAudio(cur) {
  const order = videoOrder(cur);
  const both = !!cur.audio_both;
  const key = JSON.stringify([
    both,
    cur.audio_partner,
    order.map((x) => [x.id, nameOf(x), str(x.image), !!x.mute_self]),
    LANG,
  ]);
  setContent(B.audio, key, () => [
    ...order.map((slot) => {
      const isPartner = slot.id !== cur.id;
      if (both) {
        return h(
          'button',
          {
            type: 'button',
            class: 'aud' + (slot.mute_self ? '' : ' on'),
            title: t(slot.mute_self ? 'bar.unmuteOne' : 'bar.muteOne', { n: nameOf(slot) }),
            onclick: () => quiet('viewer_self_mute', { id: slot.id }),
          },
          avatar(slot.image, nameOf(slot), 'aud-av', true),
          slot.mute_self ? null : icon('volume-2', 'sm'),
        );
      }
      const playing = isPartner === !!cur.audio_partner;
      return h(
        'button',
        {
          type: 'button',
          class: 'aud' + (playing ? ' on' : ''),
          title: t(playing ? 'bar.audioOn' : 'bar.audioListen', { n: nameOf(slot) }),
          onclick: () => quiet('viewer_multi', { id: cur.id, audioPartner: isPartner }),
        },
        avatar(slot.image, nameOf(slot), 'aud-av', true),
      );
    }),
    h('span', { class: 'seg-sep' }),
    h(
      'button',
      {
        type: 'button',
        class: 'aud both' + (both ? ' on' : ''),
        title: t(both ? 'bar.audioOneT' : 'bar.audioBothT'),
        onclick: () => quiet('viewer_multi', { id: cur.id, audioBoth: !both }),
      },
      icon('audio-lines', 'sm'),
    ),
  ]);
}

// The chat tabs over the chat column of a two-stream tab.
function drawChatTabs(cur, partner) {
  const strip = $('chatTabs');
  const was = !strip.hidden;
  let show = false;
  if (partner) {
    const both = !!cur.chat_both;
    show = !both || $('chat').getBoundingClientRect().width >= CHATS_SIDE_MIN;
    const order = videoOrder(cur);
    const key = JSON.stringify([both, cur.chat_partner, order.map((x) => [x.id, nameOf(x), str(x.image)])]);
    setContent(strip, key, () =>
      order.map((slot) => {
        const isPartner = slot.id !== cur.id;
        const on = both || isPartner === !!cur.chat_partner;
        return h(
          'button',
          {
            type: 'button',
            class: 'ctab' + (on ? ' on' : '') + (both ? ' head' : ''),
            disabled: both,
            onclick: () => quiet('viewer_multi', { id: cur.id, chatPartner: isPartner }),
          },
          avatar(slot.image, nameOf(slot), 'aud-av', true),
          h('span', { class: 'ctab-name', dir: 'auto' }, nameOf(slot)),
        );
      }),
    );
  }
  strip.hidden = !show;
  if (was !== show) reportStage();
}

// --- over-bar rows ------------------------------------------------------------

// The id of the open row over the bar; at most one is open.
export let openRow = null;

export function closeRows() {
  for (const id of ROWS) $(id).hidden = true;
  openRow = null;
}

export function toggleRow(id) {
  if (openRow === id) {
    closeRows();
    return;
  }
  closeRows();
  const cur = currentTab();
  if (!cur) return;
  openRow = id;
  if (id === 'msBar') drawMsRow(cur);
  else if (id === 'chatBar') drawChatRow(cur);
  else if (id === 'moreBar') drawMoreRow(cur);
  else if (id === 'clipBar') openClipRow(cur);
  $(id).hidden = false;
}

function rowFrame(id, titleText, body, closeTip) {
  const row = $(id);
  row.replaceChildren(
    h('span', { class: 'row-title', dir: 'auto' }, titleText),
    ...body,
    h('span', { class: 'grow' }),
    h(
      'button',
      { class: 'icon-btn row-close', type: 'button', title: t(closeTip || 'ms.done'), onclick: closeRows },
      icon('x'),
    ),
  );
}

function seg(options, current, pick) {
  return h(
    'div',
    { class: 'seg' },
    options.map(([value, label, iconName]) =>
      h(
        'button',
        {
          type: 'button',
          class: value === current ? 'on' : '',
          dataset: { v: value },
          onclick: () => pick(value),
        },
        iconName ? icon(iconName, 'sm') : null,
        h('span', {}, label),
      ),
    ),
  );
}

function drawMsRow(cur) {
  const layout = str(cur.layout) || 'side';
  rowFrame('msBar', t('nav.multi'), [
    seg(
      [
        ['side', t('layout.side'), 'columns-2'],
        ['pip', t('layout.pip'), 'picture-in-picture-2'],
        ['stack', t('layout.stack'), 'rows-2'],
      ],
      layout,
      (v) => quiet('viewer_multi', { id: cur.id, layout: v }),
    ),
    h(
      'button',
      {
        class: 'btn sm',
        type: 'button',
        dataset: { act: 'swap' },
        onclick: () => loud('viewer_swap', { id: cur.id }),
      },
      icon('arrow-left-right', 'sm'),
      h('span', {}, t('ms.swap')),
    ),
    ...videoOrder(cur).map((slot) =>
      h(
        'button',
        {
          class: 'btn sm ghost',
          type: 'button',
          dataset: { act: 'close', id: String(slot.id) },
          onclick: () => {
            closeRows();
            quiet('viewer_close_slot', { id: slot.id });
          },
        },
        icon('x', 'sm'),
        h('span', { dir: 'auto' }, t('ms.close', { n: nameOf(slot) })),
      ),
    ),
  ]);
}

function drawChatRow(cur) {
  const partner = partnerOf(cur);
  const chatOn = !document.body.classList.contains('no-chat');
  const side = S && (S.chatSide === 'left' || S.chatSide === 'below') ? S.chatSide : 'right';
  rowFrame(
    'chatBar',
    t('nav.chat'),
    [
      h(
        'button',
        { class: 'btn sm', type: 'button', dataset: { act: 'chat' }, onclick: toggleChat },
        icon(chatOn ? 'x' : 'message-square', 'sm'),
        h('span', {}, t(chatOn ? 'cb.hide' : 'cb.show')),
      ),
      seg(
        [
          ['left', t('side.left'), 'panel-left'],
          ['below', t('side.below'), 'panel-bottom'],
          ['right', t('side.right'), 'panel-right'],
        ],
        side,
        (v) => setSetting('chatSide', v),
      ),
      partner
        ? seg(
            [
              ['tabs', t('ms.chatTabs')],
              ['both', t('ms.chatBoth')],
            ],
            cur.chat_both ? 'both' : 'tabs',
            (v) => quiet('viewer_multi', { id: cur.id, chatBoth: v === 'both' }),
          )
        : null,
      h(
        'div',
        { class: 'seg emotes' },
        h(
          'button',
          {
            type: 'button',
            class: S && S.emoteBttv ? 'on' : '',
            dataset: { v: 'bttv' },
            onclick: () => setSetting('emoteBttv', !(S && S.emoteBttv)),
          },
          'BTTV',
        ),
        h(
          'button',
          {
            type: 'button',
            class: S && S.emote7tv ? 'on' : '',
            dataset: { v: '7tv' },
            onclick: () => setSetting('emoteSeventv', !(S && S.emote7tv)),
          },
          '7TV',
        ),
      ),
      h(
        'button',
        {
          class: 'btn sm',
          type: 'button',
          title: t('cb.moreT'),
          dataset: { act: 'settings' },
          onclick: () => {
            closeRows();
            loud('open_chat_settings', {});
          },
        },
        icon('settings', 'sm'),
        h('span', {}, t('cb.more')),
      ),
    ].filter(Boolean),
  );
}

// Which of reload, pop-out and Mod View the More row offers.
function moreItems(cur, partner, off, clipOn, focus) {
  const out = [];
  if (!cur) return out;
  if (!off && !clipOn) out.push('reload');
  if (!partner) out.push('pop');
  if (S && S.modView && focus && mayModerate(str(focus.login))) out.push('mod');
  return out;
}

function drawMoreRow(cur) {
  const partner = partnerOf(cur);
  const focus = focusOf(cur);
  const items = moreItems(cur, partner, isOffline(cur), clipMode.has(cur.id), focus);
  const later = () => setTimeout(closeRows, 150);
  const body = [];
  if (items.includes('reload')) {
    body.push(
      h(
        'button',
        {
          class: 'btn sm',
          type: 'button',
          dataset: { act: 'reload' },
          title: t(partner ? 'bar.reloadBoth' : 'bar.reload'),
          onclick: (e) => {
            const ic0 = e.currentTarget.querySelector('svg');
            if (ic0 && ic0.animate)
              ic0.animate([{ transform: 'rotate(0)' }, { transform: 'rotate(360deg)' }], { duration: 700 });
            quiet('viewer_reload_tab', { id: cur.id });
            if (partner) quiet('viewer_reload_tab', { id: partner.id });
            later();
          },
        },
        icon('rotate-cw', 'sm'),
        h('span', {}, t(partner ? 'more.reloadBoth' : 'more.reload')),
      ),
    );
  }
  if (items.includes('pop')) {
    body.push(
      h(
        'button',
        {
          class: 'btn sm',
          type: 'button',
          dataset: { act: 'pop' },
          title: t(cur.popped ? 'bar.popIn' : 'bar.popOut'),
          onclick: () => {
            if (cur.popped) loud('viewer_popin', { id: cur.id });
            else loud('viewer_popout', { id: cur.id });
            later();
          },
        },
        icon('picture-in-picture-2', 'sm'),
        h('span', {}, t(cur.popped ? 'more.popIn' : 'more.popOut')),
      ),
    );
  }
  if (items.includes('mod')) {
    body.push(
      h(
        'button',
        {
          class: 'btn sm',
          type: 'button',
          dataset: { act: 'mod' },
          title: t('bar.modView'),
          onclick: () => {
            loud('open_mod_view', { login: str(focus.login) });
            later();
          },
        },
        icon('shield', 'sm'),
        h('span', {}, 'Mod View'),
      ),
    );
  }
  rowFrame('moreBar', t('bar.moreT'), body);
}

// --- clips --------------------------------------------------------------------

function openClipRow(cur) {
  const focus = focusOf(cur);
  clip.login = str(focus.login);
  clip.name = nameOf(focus);
  clip.opened = Date.now();
  const input = h('input', {
    id: 'clipTitle',
    type: 'text',
    maxlength: '140',
    placeholder: t('clip.ph'),
    autocomplete: 'off',
    spellcheck: 'false',
    onkeydown: (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        makeClip();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closeRows();
      }
    },
  });
  const hint = h('span', { class: 'clip-hint' });
  const lens = h('div', { class: 'seg' });
  const drawLens = () => {
    lens.replaceChildren(
      ...CLIP_LENGTHS.map((s) =>
        h(
          'button',
          {
            type: 'button',
            class: s === clip.len ? 'on' : '',
            dataset: { v: String(s) },
            onclick: () => {
              clip.len = s;
              drawLens();
            },
          },
          s + ' s',
        ),
      ),
    );
    hint.textContent = t('clip.last', { s: clip.len });
  };
  drawLens();
  rowFrame(
    'clipBar',
    t('clip.who', { n: clip.name }),
    [
      input,
      lens,
      hint,
      h(
        'button',
        { class: 'btn sm primary', type: 'button', dataset: { act: 'go' }, onclick: makeClip },
        icon('scissors', 'sm'),
        h('span', {}, t('clip.go')),
      ),
    ],
    'clip.cancel',
  );
  setTimeout(() => {
    if (openRow === 'clipBar') input.focus();
  }, 30);
}

function makeClip() {
  // The time spent typing a title is added, so the moment the user wanted
  // does not slip out of the clip.
  const waited = Math.round((Date.now() - clip.opened) / 1000);
  const duration = Math.min(CLIP_MAX, clip.len + Math.max(0, waited));
  const input = $('clipTitle');
  const title = input ? input.value.trim() : '';
  const login = clip.login;
  closeRows();
  toast(t('toast.clipping'), 'scissors');
  invoke('create_clip', { login, title: title || null, duration }).catch((e) => {
    const text = errText(e);
    if (text === 'NEED_SCOPE') {
      if (ask(t('confirm.clipScope'))) loud('start_login', {});
    } else {
      toast(text);
    }
  });
}

// --- ended second streams -----------------------------------------------------

function slotLive(slot) {
  const login = str(slot.login);
  const c = channelByLogin(login);
  if (c) return !!c.live;
  const ci = info[login];
  if (ci) return !!ci.live;
  return null;
}

// Closes at most one stream of a two-stream tab whose channel has been
// offline for the grace time; a raid moves the stream to a live channel, so
// a raided stream never ends here.
export function checkSecondStreams() {
  const now = Date.now();
  for (const tab of V.tabs) {
    const partner = tab.child ? null : partnerOf(tab);
    if (!partner) continue;
    for (const slot of [tab, partner]) {
      const key = slot.id + '|' + str(slot.login);
      if (slotLive(slot) !== false) {
        msEnd.delete(key);
        continue;
      }
      const since = msEnd.get(key);
      if (since === undefined) {
        msEnd.set(key, now);
        continue;
      }
      if (now - since >= MS_END_GRACE) {
        msEnd.delete(key);
        toast(t('ms.ended', { n: nameOf(slot) }), 'radio');
        quiet('viewer_close_slot', { id: slot.id });
        return;
      }
    }
  }
}

// The second streams are looked up on a clock only while a two-stream tab
// is open: an idle page keeps no clock shorter than its minute redraw.
let msTimer = 0;
export function watchSecondStreams() {
  const any = V.tabs.some((tab) => !tab.child && partnerOf(tab));
  if (any && !msTimer) msTimer = setInterval(refreshSecondStreams, MS_REFRESH_MS);
  else if (!any && msTimer) {
    clearInterval(msTimer);
    msTimer = 0;
  }
}

// Looks up, one after the other, the channels of two-stream slots that the
// channel list does not know, then checks for ended streams.
async function refreshSecondStreams() {
  const logins = [];
  for (const tab of V.tabs) {
    const partner = tab.child ? null : partnerOf(tab);
    if (!partner) continue;
    for (const slot of [tab, partner]) {
      const login = str(slot.login);
      if (login && !channelByLogin(login) && !logins.includes(login)) logins.push(login);
    }
  }
  for (const login of logins) {
    try {
      const ci = await invoke('channel_info', { login });
      if (ci && typeof ci === 'object') info[login] = ci;
    } catch {
      /* keep what was known */
    }
  }
  checkSecondStreams();
}
