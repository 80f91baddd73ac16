// Presses the follow button, or the unfollow button and then the dialog's
// confirming one, as soon as the page shows them; stops at once when the
// page already shows the wanted state. Evaluated as "(" + this + ")(want)".
function (want) {
  if (window.__vimbleFollowTimer) clearInterval(window.__vimbleFollowTimer);
  var find = function (target) { return document.querySelector('[data-a-target="' + target + '"]'); };
  var confirmUnfollow = function () {
    var n = 0;
    var t = setInterval(function () {
      var b = find("modal-unfollow-button");
      if (b) { b.click(); clearInterval(t); } else if (++n >= 30) { clearInterval(t); }
    }, 150);
  };
  var tries = 0;
  window.__vimbleFollowTimer = setInterval(function () {
    var follow = find("follow-button"), unfollow = find("unfollow-button");
    var stop = function () { clearInterval(window.__vimbleFollowTimer); };
    if (want && unfollow && !follow) return stop();
    if (!want && follow && !unfollow) return stop();
    if (want && follow) { follow.click(); return stop(); }
    if (!want && unfollow) { unfollow.click(); stop(); return confirmUnfollow(); }
    if (++tries >= 40) stop();
  }, 250);
  return true;
}
