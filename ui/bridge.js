// The pages' one way to call the native side, shared by the main page and
// the notification page: a command through window.vimble.invoke, always as
// a promise, which rejects (rather than throws) when the bridge is missing
// or the call cannot be made.
'use strict';

function invoke(cmd, args) {
  try {
    if (!window.vimble || typeof window.vimble.invoke !== 'function') return Promise.reject('no bridge');
    return Promise.resolve(window.vimble.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}
