// The page-side half of the bridge, installed at document start in the
// program's own pages only. It runs before any script of the page and keeps
// its own references to the message handler and to JSON, so later changes
// to those globals by the page cannot redirect calls or answers.
(() => {
  'use strict';
  if ('__vimbleDispatch' in window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vimble;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args = {}) {
    let text;
    try {
      text = stringify({ cmd: String(cmd), args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: the handler is not a function');
    const name = String(event);
    const id = nextId++;
    let forEvent = listeners.get(name);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(name, forEvent);
    }
    forEvent.set(id, handler);
    // The native side is told too; a refusal there does not stop the page
    // from hearing the event.
    try {
      await invoke('plugin:event|listen', { event: name });
    } catch (_) {}
    return () => {
      const current = listeners.get(name);
      if (!current || !current.delete(id)) return;
      if (current.size === 0) listeners.delete(name);
      invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
    };
  }

  function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of [...forEvent.values()]) {
      try {
        handler({ event, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  Object.defineProperty(window, '__vimbleDispatch', { value: dispatch });
  Object.defineProperty(window, 'vimble', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
