// The page always believes it is visible and focused: the player keeps
// playing in a view that is parked out of sight or covered by another.
// Sound is the view's mute, not the page's business.
(function () {
  if (window.top !== window || window.__vimbleVisibleOn) return;
  window.__vimbleVisibleOn = true;
  try {
    var answer = function (name, value) {
      Object.defineProperty(Document.prototype, name, { configurable: true, get: function () { return value; } });
    };
    answer("hidden", false);
    answer("webkitHidden", false);
    answer("visibilityState", "visible");
    answer("webkitVisibilityState", "visible");
    Document.prototype.hasFocus = function () { return true; };
    ["visibilitychange", "webkitvisibilitychange"].forEach(function (type) {
      var swallow = function (e) { e.stopImmediatePropagation(); };
      window.addEventListener(type, swallow, true);
      document.addEventListener(type, swallow, true);
    });
  } catch (e) {}
})();
