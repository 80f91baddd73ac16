// The settings panel over the stage: its sections, every control bound to a
// setting, the sound choices (also used by the channel rows' menus) and the
// update check.

import { invoke } from './bridge.js';
import { $, ask, h, markOn, str } from './dom.js';
import { LANG, pickNotes, t } from './i18n.js';
import { render } from './app.js';
import { setCovering } from './cover.js';
import { closeDiscover } from './discover.js';
import { drawMod, loadMod } from './mod.js';
import { closePicker } from './picker.js';
import { BOOSTS, S, V } from './state.js';
import { errText, loud, quiet, toast } from './toast.js';

export let settingsOpen = false;

const SOUNDS = [
  'win:Default',
  'win:Messaging',
  'win:Email',
  'win:Calendar',
  'win:Nudge',
  'win:Proximity',
  'win:Chimes',
  'win:Tada',
  'none',
];

// Fills a <select> with the sound options; `withDefault` adds the "default
// sound" entry used by per-channel choices.
export function fillSoundSelect(sel, current, withDefault) {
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
export function chooseSound(value, apply) {
  if (value !== '__pick') {
    apply(value);
    return;
  }
  invoke('pick_sound_file', {}).then(
    (picked) => {
      if (typeof picked === 'string' && picked) apply(picked);
      else render();
    },
    (e) => {
      toast(errText(e));
      render();
    },
  );
}

export function openSettings() {
  closeDiscover();
  closePicker();
  settingsOpen = true;
  $('settings').hidden = false;
  setCovering('settings', true);
}

export function closeSettings() {
  if (!settingsOpen) return;
  settingsOpen = false;
  $('settings').hidden = true;
  setCovering('settings', false);
}

export function showSection(name) {
  for (const b of $('setNav').querySelectorAll('[data-sec]')) {
    b.classList.toggle('on', b.dataset.sec === name);
    if (b.dataset.sec === name) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  for (const s of $('setBody').querySelectorAll('[data-section]')) s.hidden = s.dataset.section !== name;
  $('setBody').scrollTop = 0;
}

function markSeg(id, value) {
  for (const b of $(id).querySelectorAll('[data-v]')) markOn(b, b.dataset.v === String(value));
}

function fillSelect(sel, values, keyPrefix, current) {
  if (!sel.options.length)
    sel.replaceChildren(...values.map((v) => h('option', { value: String(v) }, t(keyPrefix + v))));
  else
    values.forEach((v, i) => {
      sel.options[i].textContent = t(keyPrefix + v);
    });
  const cur = String(current);
  if (!values.map(String).includes(cur)) {
    // A value set outside the panel: show it as its own entry.
    let extra = sel.querySelector('option[data-extra]');
    if (!extra) {
      extra = h('option', { 'data-extra': '1' });
      sel.append(extra);
    }
    extra.value = cur;
    extra.textContent = keyPrefix === 'dur.' ? cur + ' s' : cur + ' s';
  } else {
    const extra = sel.querySelector('option[data-extra]');
    if (extra) extra.remove();
  }
  sel.value = cur;
}

export function fillSettings() {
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
  acc.replaceChildren(
    h('span', { dir: 'auto' }, S.user.name),
    ' ',
    h('span', { class: 'dim' }, '(@' + S.user.login + ')'),
  );
  $('aboutVersion').textContent = 'Vimble ' + S.version;
}

// Every control of a settings row is named by the row's label and described
// by the line under it; the switches say they are switches.
export function nameSettingControls() {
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

export function setSetting(key, value) {
  return quiet('set_settings', { [key]: value });
}

export function bindSettings() {
  for (const b of $('setNav').querySelectorAll('[data-sec]'))
    b.addEventListener('click', () => showSection(b.dataset.sec));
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
    if (on && !ask(t('confirm.unlimited'))) {
      box.checked = false;
      return;
    }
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
  sw('swModView', (on) => {
    setSetting('modView', on).then(() => {
      if (on) loadMod(true);
    });
  });

  $('selSound').addEventListener('change', (e) => chooseSound(e.target.value, (v) => setSetting('sound', v)));
  $('btnSoundTest').addEventListener('click', () => quiet('test_notification', {}));
  $('selDur').addEventListener('change', (e) => setSetting('popupSecs', Number(e.target.value)));
  $('selInterval').addEventListener('change', (e) => setSetting('interval', Number(e.target.value)));

  $('btnChatAdv').addEventListener('click', () => loud('open_chat_settings', {}));
  $('btnModScope').addEventListener('click', () => loud('start_login', {}));
  $('btnModRefresh').addEventListener('click', () => loadMod(true));
  $('btnLogout').addEventListener('click', () => {
    if (ask(t('confirm.logout'))) quiet('logout', {});
  });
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
  invoke('check_update', {})
    .then(
      (u) => {
        const r = u && typeof u === 'object' ? u : {};
        const avail = r.available === true;
        status.textContent = avail ? t('upd.available', { v: str(r.version) }) : t('upd.latest', { v: str(r.current) });
        $('btnUpdInstall').hidden = !avail;
        const notes = avail ? pickNotes(str(r.notes), LANG) : '';
        $('updNotesRow').hidden = !(avail && notes.trim());
        $('updNotes').textContent = notes;
        // A copy that cannot install updates itself says how to update instead.
        if (avail) {
          invoke('update_installable', {}).then(
            (can) => {
              if (can !== false) return;
              $('btnUpdInstall').hidden = true;
              status.textContent = t('upd.available', { v: str(r.version) }) + ' ' + t('upd.how');
            },
            () => {},
          );
        }
      },
      (e) => {
        // The reason stays in sight, not only the advice to try again.
        const text = errText(e);
        status.textContent = t('upd.error') + (text ? ' (' + text.slice(0, 240) + ')' : '');
      },
    )
    .finally(() => {
      btn.disabled = false;
    });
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
