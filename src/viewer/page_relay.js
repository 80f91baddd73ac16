// The only way a service page's messages reach the program. It runs in a
// script world of its own in the top frame, where the message handler
// lives: the page and its frames never see the handler. The program's
// scripts in the page's own world (they must reach the page's player) hand
// their messages over as events on the top document, and only short
// "vimble:" texts at a bounded rate go on.
(function () {
  if (window.top !== window || window.__vimbleRelay) return;
  window.__vimbleRelay = true;
  var MAX_LENGTH = 4096;  // the longest chat link worth opening
  var BURST = 50;         // messages a page may send at once...
  var REFILL_MS = 100;    // ...and one more per this many milliseconds
  var tokens = BURST, last = Date.now();
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["__VIMBLE_HANDLER__"];
  document.addEventListener("__VIMBLE_EVENT__", function (e) {
    var text = e.detail;
    if (typeof text !== "string" || text.length > MAX_LENGTH || text.lastIndexOf("vimble:", 0) !== 0) return;
    var now = Date.now();
    var earned = Math.floor((now - last) / REFILL_MS);
    if (earned > 0) { tokens = Math.min(BURST, tokens + earned); last += earned * REFILL_MS; }
    if (tokens <= 0) return;
    tokens--;
    try { handler.postMessage(text); } catch (err) {}
  }, true);
})();
