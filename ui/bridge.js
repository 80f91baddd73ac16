// The pages' one way to call the native side, shared by the main page and
// the notification page: a command through window.vimble.invoke, always as
// a promise, which rejects (rather than throws) when the bridge is missing
// or the call cannot be made; and listening to the native side's events.

export function invoke(cmd, args) {
  try {
    if (!window.vimble || typeof window.vimble.invoke !== 'function') return Promise.reject('no bridge');
    return Promise.resolve(window.vimble.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Calls `fn` with each event of that name; without a bridge, never.
export function listen(name, fn) {
  try {
    if (window.vimble && typeof window.vimble.listen === 'function') {
      Promise.resolve(window.vimble.listen(name, fn)).catch(() => {});
    }
  } catch {
    /* no bridge */
  }
}
