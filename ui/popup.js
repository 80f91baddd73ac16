// The notification window's page: a stack of up to four cards (a channel went
// live, a clip is ready, a drop was claimed, an update is available). The
// native side queues the cards and pokes the page; the page takes them,
// draws them and reports its height, by which the window is sized.

import { invoke, listen } from './bridge.js';
import { h, icon, initial, reasonText, str } from './dom.js';
import { fmtFull, LANG, pickNotes, setLang, t } from './i18n.js';

const MAX = 4;
const SLIDE_OUT_MS = 250;

const stack = document.getElementById('stack');

// The stack's height, rounded up, or 0 when it is empty; measured and sent
// at once (an empty transparent window may never get another frame).
function reportHeight() {
  const height = stack.children.length ? Math.ceil(stack.getBoundingClientRect().height) : 0;
  invoke('popup_layout', { height }).catch(() => {});
}

function closeCard(card) {
  if (!card || card.__closing || !card.isConnected) return;
  card.__closing = true;
  stopCountdown(card);
  card.classList.add('out');
  setTimeout(() => {
    card.remove();
    reportHeight();
  }, SLIDE_OUT_MS);
}

// --- countdown: paused while the pointer rests on the card --------------------

function startCountdown(card, secs) {
  const total = secs * 1000;
  const bar = h('div', { class: 'timebar' });
  card.append(bar);
  card.__left = total;
  card.__bar = bar.animate
    ? bar.animate([{ transform: 'scaleX(1)' }, { transform: 'scaleX(0)' }], {
        duration: total,
        easing: 'linear',
        fill: 'forwards',
      })
    : null;
  resumeCountdown(card);
  card.addEventListener('mouseenter', () => pauseCountdown(card));
  card.addEventListener('mouseleave', () => resumeCountdown(card));
}

function resumeCountdown(card) {
  if (card.__closing || card.__left === undefined || card.__timer) return;
  card.__since = Date.now();
  card.__timer = setTimeout(
    () => {
      card.__timer = 0;
      closeCard(card);
    },
    Math.max(0, card.__left),
  );
  if (card.__bar) card.__bar.play();
}

function pauseCountdown(card) {
  if (!card.__timer) return;
  clearTimeout(card.__timer);
  card.__timer = 0;
  card.__left -= Date.now() - card.__since;
  if (card.__bar) card.__bar.pause();
}

function stopCountdown(card) {
  if (card.__timer) clearTimeout(card.__timer);
  card.__timer = 0;
  if (card.__bar) card.__bar.pause();
}

// --- cards ------------------------------------------------------------------

function actionButton(cls, iconName, label, onclick) {
  return h(
    'button',
    {
      class: 'act ' + cls,
      type: 'button',
      onclick: (e) => {
        e.stopPropagation();
        onclick(e.currentTarget);
      },
    },
    icon(iconName, 'sm'),
    h('span', {}, label),
  );
}

function setButton(btn, iconName, label) {
  btn.replaceChildren(icon(iconName, 'sm'), h('span', {}, label));
}

function tile(cls, iconName) {
  return h('div', { class: 'tile ' + cls }, icon(iconName));
}

function liveCard(item, card) {
  const name = str(item.name);
  let left;
  if (str(item.image)) {
    const img = h('img', { alt: '', draggable: 'false' });
    img.addEventListener('load', reportHeight);
    img.addEventListener('error', () => {
      img.replaceWith(h('span', { class: 'initial' }, initial(name)));
    });
    img.src = str(item.image);
    left = h('div', { class: 'avatar ring' }, img);
  } else {
    left = h('div', { class: 'avatar' }, h('span', { class: 'initial' }, initial(name)));
  }
  const meta = [];
  if (str(item.game)) meta.push(str(item.game));
  if (typeof item.viewers === 'number' && Number.isFinite(item.viewers))
    meta.push(t('viewers', { n: fmtFull(item.viewers) }));
  const body = h(
    'div',
    { class: 'body' },
    h('div', { class: 'kicker' }, h('span', { class: 'dot' }), t('pop.live')),
    h('div', { class: 'name', dir: 'auto' }, name),
    str(item.title) ? h('div', { class: 'title', dir: 'auto' }, str(item.title)) : null,
    meta.length ? h('div', { class: 'meta', dir: 'auto' }, meta.join(' · ')) : null,
  );
  const login = str(item.login);
  card.classList.add('clickable');
  card.addEventListener('click', () => {
    if (login) invoke('open_channel', { login }).catch(() => {});
    closeCard(card);
  });
  return [left, body];
}

function clipCard(item, card) {
  const url = str(item.clip_url);
  const copy = actionButton('primary', 'copy', t('pop.copy'), (btn) => {
    invoke('copy_text', { text: url }).then(
      () => setButton(btn, 'check', t('pop.copied')),
      () => setButton(btn, 'x', t('pop.copyFail')),
    );
  });
  const open = actionButton('', 'external-link', t('pop.open'), () => {
    invoke('open_clip', { url }).catch(() => {});
    closeCard(card);
  });
  return [
    tile('ice', 'scissors'),
    h(
      'div',
      { class: 'body' },
      h('div', { class: 'kicker', dir: 'auto' }, str(item.name)),
      h('div', { class: 'name' }, t('pop.clip')),
      h('div', { class: 'actions' }, copy, open),
    ),
  ];
}

function dropCard(item) {
  return [
    tile('magenta', 'gift'),
    h(
      'div',
      { class: 'body' },
      h('div', { class: 'kicker' }, t('pop.auto')),
      h('div', { class: 'name' }, t('pop.drop')),
      str(item.name) ? h('div', { class: 'meta', dir: 'auto' }, str(item.name)) : null,
    ),
  ];
}

function updateCard(item, card) {
  const notes = pickNotes(str(item.title), LANG).split('\n')[0].trim();
  // Why an install failed, in plain words, on the card itself.
  const why = h('div', { class: 'meta why', dir: 'auto', hidden: '' });
  const now = actionButton('primary', 'download', t('pop.updateNow'), (btn) => {
    btn.disabled = true;
    btn.removeAttribute('title');
    why.hidden = true;
    setButton(btn, 'loader-circle', t('pop.updating'));
    invoke('install_update', {}).catch((e) => {
      btn.disabled = false;
      setButton(btn, 'download', t('pop.updateFail'));
      const text = reasonText(e);
      btn.title = text;
      why.textContent = text;
      why.hidden = !text;
      reportHeight();
    });
  });
  const later = actionButton('', 'clock', t('pop.later'), () => closeCard(card));
  // A copy that cannot install updates itself says how to update instead.
  const how = h('div', { class: 'meta how', hidden: '' }, t('pop.updateHow'));
  invoke('update_installable', {}).then(
    (can) => {
      if (can !== false) return;
      now.remove();
      how.hidden = false;
      reportHeight();
    },
    () => {},
  );
  return [
    tile('ice', 'download'),
    h(
      'div',
      { class: 'body' },
      h('div', { class: 'kicker' }, t('pop.update')),
      h('div', { class: 'name', dir: 'auto' }, 'Vimble ' + str(item.name)),
      notes ? h('div', { class: 'meta', dir: 'auto' }, notes) : null,
      how,
      why,
      h('div', { class: 'actions' }, now, later),
    ),
  ];
}

function addCard(raw) {
  const item = raw && typeof raw === 'object' ? raw : {};
  const kind = str(item.kind);
  const card = h('div', {
    class: 'card kind-' + (kind === 'update' || kind === 'clip' || kind === 'drop' ? kind : 'live'),
  });
  let parts;
  if (kind === 'clip') parts = clipCard(item, card);
  else if (kind === 'drop') parts = dropCard(item, card);
  else if (kind === 'update') parts = updateCard(item, card);
  else parts = liveCard(item, card);
  card.append(
    ...parts,
    h(
      'button',
      {
        class: 'x',
        type: 'button',
        title: t('close'),
        onclick: (e) => {
          e.stopPropagation();
          closeCard(card);
        },
      },
      icon('x', 'sm'),
    ),
  );

  const secs = typeof item.secs === 'number' && Number.isFinite(item.secs) ? item.secs : 0;
  stack.append(card);
  while (stack.children.length > MAX) {
    const oldest = stack.firstElementChild;
    stopCountdown(oldest);
    oldest.__closing = true;
    oldest.remove();
  }
  if (secs > 0) startCountdown(card, secs);
  reportHeight();
}

// Takes the whole native queue: the language first, then every card in
// queue order (the last one lowest).
function take() {
  return invoke('ui_lang', {})
    .then(
      (lang) => {
        setLang(lang);
      },
      () => {},
    )
    .then(() => invoke('popup_take', {}))
    .then(
      (items) => {
        if (Array.isArray(items)) for (const it of items) addCard(it);
      },
      () => {
        /* nothing taken: the next poke tries again */
      },
    );
}

listen('popup-poke', () => {
  take();
});
window.__taken = take();
