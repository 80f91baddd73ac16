// The sign-in view, shown while no account is signed in: the button that
// starts the device-code sign-in, then the code to enter and the wait.

import { invoke } from './bridge.js';
import { $ } from './dom.js';
import { render } from './app.js';
import { S } from './state.js';
import { errText, userError } from './toast.js';

export function renderLogin() {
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

export function startLogin() {
  const btn = $('btnLogin');
  btn.disabled = true;
  invoke('start_login', {})
    .catch((e) => {
      if (S) {
        S.status = errText(e);
        render();
      }
    })
    .finally(() => {
      if (S) btn.disabled = !S.clientIdSet;
    });
}
