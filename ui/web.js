// The service's web session (the sign-in of the stream and chat views, apart
// from the program's own account): whether it is signed in, the prompt on
// the empty stage and the line in the account settings.

import { invoke } from './bridge.js';
import { $, store } from './dom.js';
import { t } from './i18n.js';
import { signedIn } from './state.js';

// Signed in to the service's web pages: true, false, or null when unknown.
export let webLogged = null;

export function checkWeb() {
  return invoke('twitch_web_status', {})
    .then(
      (v) => {
        webLogged = typeof v === 'boolean' ? v : null;
      },
      () => {
        webLogged = null;
      },
    )
    .then(drawWeb);
}

export function drawWeb() {
  const dismissed = store.get('webPromptDismissed') === '1';
  $('webPrompt').hidden = !(signedIn() && webLogged === false && !dismissed);
  const st = $('accWebStatus');
  st.textContent = webLogged === true ? t('acc.webOn') : webLogged === false ? t('acc.webOff') : '';
  st.classList.toggle('ok', webLogged === true);
  $('btnWebLogin').hidden = webLogged !== false;
}
