// The channels the user moderates, for the Mod View button, and their row in
// the settings.

import { invoke } from './bridge.js';
import { $ } from './dom.js';
import { t } from './i18n.js';
import { renderTabs } from './stage.js';
import { S, signedIn } from './state.js';

export const MOD = { needScope: false, logins: null };

export function loadMod(force) {
  if (!signedIn() || (!force && !(S && S.modView))) return Promise.resolve();
  return invoke('mod_channels', {})
    .then(
      (m) => {
        if (m && typeof m === 'object') {
          MOD.needScope = m.needScope === true;
          MOD.logins = Array.isArray(m.logins) ? m.logins.filter((x) => typeof x === 'string') : [];
        }
      },
      () => {
        /* keep the previous list */
      },
    )
    .then(() => {
      drawMod();
      renderTabs();
    });
}

export function drawMod() {
  const on = !!(S && S.modView);
  $('modScopeRow').hidden = !(on && MOD.needScope);
  const listRow = $('modListRow');
  listRow.hidden = !(on && !MOD.needScope && MOD.logins !== null);
  if (MOD.logins !== null) $('modList').textContent = MOD.logins.length ? MOD.logins.join(', ') : t('mod.none');
}
