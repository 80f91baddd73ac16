// The fixture channel page's player, built as the service's is: a media
// source fed with fragmented MP4 segments fetched one by one, kept a few
// seconds ahead of playback and trimmed behind it. The fixture stream is
// eight seconds long; each pass is appended again after the last, shifted
// by its duration, so the video plays on like a live stream for as long as
// the page stays open.
//
// Also like the service's page: a watch-time beacon every 10 s while the
// video plays (POST /fixture/beacon?channel=...&n=..., recorded by the fake).
// What the page still does in the background is counted for tests and
// benchmarks in window.__fixtureActivity while the video plays: ticks of a
// 100 ms timer, animation frames and beacons sent.
(function () {
  var AHEAD_S = 6; // fetch the next segment when less than this is buffered ahead
  var BEHIND_S = 10; // keep this much behind the playhead, remove the rest...
  var TRIM_S = 4; // ...once that much more has gathered
  var LOOK_MS = 500; // looked at this often besides the media's own events
  var BEACON_MS = 10000; // the watch-time beacon
  var TICK_MS = 100; // the activity counter's timer

  var video = document.getElementById('video');
  var stream = { passes: 0, appended: 0, errors: [] };
  var activity = { ticks: 0, frames: 0, beacons: 0 };
  window.__fixtureStream = stream;
  window.__fixtureActivity = activity;

  // Counted only while the video plays, so a paused page stays idle.
  var ticker = 0,
    framer = 0;
  var frame = function () {
    activity.frames++;
    framer = requestAnimationFrame(frame);
  };
  video.addEventListener('playing', function () {
    if (!ticker)
      ticker = setInterval(function () {
        activity.ticks++;
      }, TICK_MS);
    if (!framer) framer = requestAnimationFrame(frame);
  });
  video.addEventListener('pause', function () {
    clearInterval(ticker);
    cancelAnimationFrame(framer);
    ticker = framer = 0;
  });

  var channel = function () {
    return location.pathname.split('/')[1] || '';
  };
  setInterval(function () {
    if (video.paused || !video.currentTime) return;
    activity.beacons++;
    var url = '/fixture/beacon?channel=' + encodeURIComponent(channel()) + '&n=' + activity.beacons;
    if (!(navigator.sendBeacon && navigator.sendBeacon(url, ''))) fetch(url, { method: 'POST', keepalive: true });
  }, BEACON_MS);

  var fail = function (what) {
    stream.errors.push(String(what));
  };
  if (!window.MediaSource) return fail('no MediaSource');

  var get = function (name, as) {
    return fetch('/fixture/stream/' + name).then(function (r) {
      if (!r.ok) throw new Error(name + ': ' + r.status);
      return as === 'json' ? r.json() : r.arrayBuffer();
    });
  };

  get('stream.json', 'json').then(function (info) {
    var source = new MediaSource();
    video.src = URL.createObjectURL(source);
    source.addEventListener('sourceopen', function () {
      var buffer;
      try {
        buffer = source.addSourceBuffer(info.mime);
      } catch (e) {
        return fail(e);
      }
      var next = -1; // the initialisation segment first
      var busy = false;

      var pump = function () {
        if (busy || buffer.updating || source.readyState !== 'open') return;
        var b = buffer.buffered,
          t = video.currentTime;
        if (b.length && t - b.start(0) > BEHIND_S + TRIM_S) {
          buffer.remove(b.start(0), t - BEHIND_S);
          return;
        }
        if (next >= 0 && b.length && b.end(b.length - 1) - t > AHEAD_S) return;
        if (next === info.segments) {
          next = 0;
          stream.passes++;
          buffer.timestampOffset = stream.passes * info.duration;
        }
        var name = next < 0 ? 'init.mp4' : next + '.m4s';
        busy = true;
        get(name).then(
          function (bytes) {
            busy = false;
            try {
              buffer.appendBuffer(bytes);
              next++;
              stream.appended++;
            } catch (e) {
              fail(e);
            }
          },
          function (e) {
            busy = false;
            fail(e);
          },
        );
      };
      buffer.addEventListener('updateend', pump);
      buffer.addEventListener('error', function () {
        fail('append error');
      });
      video.addEventListener('timeupdate', pump);
      setInterval(pump, LOOK_MS);
      pump();
    });
  }, fail);
})();
