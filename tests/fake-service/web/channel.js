// The fixture channel page's own scripts: a player object found through
// the component tree as the service's is, follow and unfollow buttons that
// show up late and a confirm dialog, the right column's collapse, and a raid
// to another channel without a new document. Presses are reported to the
// fake with POST /fixture/click?what=... so tests can read them back.
(function () {
  var click = function (what) {
    fetch('/fixture/click?what=' + encodeURIComponent(what), { method: 'POST' });
  };
  var video = document.getElementById('video');
  var el = document.querySelector('[data-a-target="video-player"]');

  // The media-player object: qualities, a current one, automatic mode and
  // a log of every change the page scripts make.
  var QUALITIES = [
    { group: 'chunked', name: '1080p60', height: 1080 },
    { group: '720p60', name: '720p60', height: 720 },
    { group: '160p30', name: '160p', height: 160 },
    { group: 'audio_only', name: 'Audio only', height: 0 },
  ];
  var player = {
    videoElement: video,
    current: QUALITIES[0],
    auto: true,
    changes: [],
    getQualities: function () {
      return QUALITIES.slice();
    },
    getQuality: function () {
      return this.current;
    },
    setQuality: function (q) {
      this.current = q;
      this.auto = false;
      this.changes.push({ at: Date.now(), group: q.group });
    },
    isAutoQualityMode: function () {
      return this.auto;
    },
    setAutoQualityMode: function (on) {
      this.auto = on;
      this.changes.push({ at: Date.now(), group: 'auto' });
    },
    getLiveLatency: function () {
      return 4.25;
    },
  };
  window.__fixturePlayer = player;
  el['__reactFiber$fixture'] = {
    memoizedProps: {},
    return: {
      memoizedProps: { other: 1 },
      return: {
        memoizedProps: { mediaPlayerInstance: player },
        return: null,
      },
    },
  };

  // Follow buttons appear a while after the page, as the service's do.
  var area = document.getElementById('follow-area');
  var followed = location.search.indexOf('followed=1') >= 0;
  var show = function () {
    area.textContent = '';
    var b = document.createElement('button');
    b.setAttribute('data-a-target', followed ? 'unfollow-button' : 'follow-button');
    b.textContent = followed ? 'Unfollow' : 'Follow';
    b.onclick = function () {
      if (!followed) {
        click('follow');
        followed = true;
        show();
        return;
      }
      click('unfollow');
      setTimeout(function () {
        var portal = document.createElement('div');
        portal.className = 'ReactModalPortal';
        var ok = document.createElement('button');
        ok.setAttribute('data-a-target', 'modal-unfollow-button');
        ok.textContent = 'Unfollow';
        ok.onclick = function () {
          click('confirm-unfollow');
          portal.remove();
          followed = false;
          show();
        };
        portal.appendChild(ok);
        document.body.appendChild(portal);
      }, 400);
    };
    area.appendChild(b);
  };
  setTimeout(show, 700);

  var column = document.querySelector('.channel-root__right-column');
  document.querySelector('[data-a-target="right-column__toggle-collapse-btn"]').onclick = function () {
    click('collapse');
    column.classList.toggle('channel-root__right-column--expanded');
  };

  // A raid: the page moves to another channel in place.
  window.__fixtureRaid = function (target) {
    history.pushState({}, '', '/' + target + '?referrer=raid');
    document.getElementById('name').textContent = target;
    column.classList.add('channel-root__right-column--expanded');
  };
  // The player's fullscreen button, as the service's: the player takes the
  // screen, and the same button gives it back. What the engine answered is
  // kept for tests, and reported to the fake ("fullscreen-entered",
  // "fullscreen-refused: " and the engine's reason) so a test can wait for
  // the answer without running a script in the page meanwhile.
  var fullscreen = { entered: 0, left: 0, refused: 0, why: '' };
  window.__fixtureFullscreen = fullscreen;
  document.addEventListener('fullscreenchange', function () {
    if (document.fullscreenElement) {
      fullscreen.entered++;
      click('fullscreen-entered');
    } else fullscreen.left++;
  });
  document.getElementById('fullscreen').onclick = function () {
    if (document.fullscreenElement) {
      document.exitFullscreen();
      return;
    }
    el.requestFullscreen().catch(function (e) {
      fullscreen.refused++;
      fullscreen.why = String(e && e.message);
      click('fullscreen-refused: ' + fullscreen.why);
    });
  };
  document.getElementById('raid').onclick = function (e) {
    e.preventDefault();
    window.__fixtureRaid('raidtarget');
  };
})();
