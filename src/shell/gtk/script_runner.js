// Runs the program's scripts in a page that is not the program's own. It
// lives in a private script world of the top frame, where the page's code
// cannot reach it, and it asks the program for work over a message channel
// of that world. The engine's own way to run a script acts as if the user
// had just clicked, and a page could use that click to write the clipboard,
// go fullscreen or open the system browser; a script taken from this
// channel runs as the page's timers do, with no user gesture at all.
//
// Each job is {id, script, answer}: the script runs by indirect eval in this
// world, and only when `answer` is set does its value (a promise is
// awaited) go back, as JSON text of at most __VIMBLE_MAX_ANSWER__
// characters.
//
// Every message names this document by a random token: the frame outlives
// its documents, and the code of a document that was reloaded or left can
// still run and post through the same frame for a while. The program hands
// work only to the newest document of the view and answers any other
// request with {stop: true}; the loop asks again only after a job, so a
// request that was answered otherwise (stopped, dropped) ends it for good.
(function () {
  if (window.top !== window || window.__vimbleRunner) return;
  window.__vimbleRunner = true;
  var channel = window.webkit.messageHandlers["__VIMBLE_RUNNER__"];
  var run = eval;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var MAX_ANSWER = __VIMBLE_MAX_ANSWER__;
  var words = new Uint32Array(4);
  window.crypto.getRandomValues(words);
  var doc = Array.prototype.join.call(words, "-");
  function report(id, value, error) {
    var text = null;
    if (error === undefined) {
      try {
        text = value === undefined ? "null" : stringify(value);
        if (text === undefined) text = "null";
      } catch (e) {
        error = "the script's value is not JSON";
      }
      if (text !== null && text.length > MAX_ANSWER) { text = null; error = "the script's value is too large"; }
    }
    channel.postMessage(stringify({ doc: doc, done: id, value: text, error: error === undefined ? null : String(error) }));
  }
  function start(job) {
    var value;
    try {
      value = (0, run)(job.script);
    } catch (e) {
      if (job.answer) report(job.id, undefined, e && e.message ? e.message : e);
      return;
    }
    if (!job.answer) return;
    Promise.resolve(value).then(function (v) { report(job.id, v); },
                                function (e) { report(job.id, undefined, e && e.message ? e.message : e); });
  }
  function wait() {
    channel.postMessage(stringify({ doc: doc, wait: true })).then(function (text) {
      var job = null;
      try { job = parse(text); } catch (e) {}
      if (!job || typeof job.script !== "string") return;  // stopped: this loop ends
      start(job);
      wait();
    }, function () {});
  }
  wait();
})();
void 0;
