// The main page's short notes at the foot of the side bar, the texts of
// failed commands as the user reads them, and the two ways to call a
// command whose failure nobody needs to see or the user must see.

import { invoke } from './bridge.js';
import { $, h, icon, str, reasonText } from './dom.js';
import { t } from './i18n.js';

// How long a note stays.
const TOAST_MS = 5000;

let toastTimer = 0;
export function toast(message, iconName) {
  const box = $('toast');
  box.replaceChildren(icon(iconName || 'info', 'sm'), h('span', { class: 'toast-text', dir: 'auto' }, str(message)));
  box.hidden = false;
  box.classList.remove('show');
  void box.offsetWidth;
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.classList.remove('show');
    box.hidden = true;
  }, TOAST_MS);
}

// A failed request as the user reads it. The native texts of a request that
// got no answer carry the network library's own words, and those of a
// refused one the service's whole answer (an HTML page, say); both are in
// the log already. The page shows a short text in its own language, with
// the status code when there is one.
const NET_FAILURE = /^(verkkovirhe|network error): /;
const HTTP_FAILURE = /^(?:Twitch \S*|token refresh): HTTP (\d{3})\b/;
export function userError(text) {
  const s = str(text);
  if (NET_FAILURE.test(s)) return t('err.network');
  const m = HTTP_FAILURE.exec(s);
  if (m) return t('err.http', { code: m[1] });
  return s;
}

// A rejection reason as the user reads it.
export function errText(e) {
  return userError(reasonText(e));
}

// Commands whose failure nobody needs to see.
export function quiet(cmd, args) {
  return invoke(cmd, args).catch(() => null);
}

// Commands whose failure text the user sees as a toast.
export function loud(cmd, args) {
  return invoke(cmd, args).then(
    () => true,
    (e) => {
      toast(errText(e));
      return false;
    },
  );
}
