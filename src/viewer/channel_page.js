// The service's channel page as a bare player filling the view, with the
// program's own overlay: close and mute buttons, the stream's information
// on pointer moves, the lowest quality while the stream plays in the
// background, a volume boost, and reports of the page's channel. Runs in
// the page's own world (it must reach the page's player object); its
// messages go to the program through events on the top document.
(function () {
  if (window.top !== window || window.__vimble) return;
  window.__vimble = true;

  var WEB_HOST = "__VIMBLE_WEB_HOST__", WEB_DOMAIN = "__VIMBLE_WEB_DOMAIN__";
  var TICK_MS = 500;            // a change is looked at this long after it, at most this often
  var HOVER_MS = 2000;          // the buttons stay this long after the pointer stops
  var INFO_MS = 2500;           // the information overlay likewise
  var QUALITY_GAP_MS = 3000;    // at most one quality change this often
  var RESERVED = ["directory", "search", "settings", "subscriptions", "inventory", "drops", "wallet", "friends",
    "messages", "downloads", "turbo", "prime", "jobs", "p", "store", "videos", "popout", "moderator", "u"];
  var en = window.__vimbleLang === "en";
  var tr = function (fi, english) { return en ? english : fi; };
  var post = function (text) {
    try { document.dispatchEvent(new CustomEvent("__VIMBLE_EVENT__", { detail: String(text) })); } catch (e) {}
  };

  var set = function (el, props) {
    for (var k in props) {
      if (el.style.getPropertyValue(k) !== props[k] || el.style.getPropertyPriority(k) !== "important") {
        el.style.setProperty(k, props[k], "important");
      }
    }
  };

  try {
    var sheet = new CSSStyleSheet();
    sheet.replaceSync('[class*="community-highlight-stack"], [class*="dropsHighlight"], .community-highlight, ' +
      '[class*="pinned-chat__highlight-card"] { display: none !important; }\n' +
      '.ReactModalPortal, [class*="ScReactModalBase"], .ReactModal__Overlay, [class*="tw-dialog-layer"], ' +
      '[data-popper-placement] { z-index: 2147483647 !important; }');
    document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
  } catch (e) {}

  var PLAYER = { position: "fixed", top: "0", left: "0", right: "0", bottom: "0", width: "100vw", height: "100vh",
    "max-width": "none", "max-height": "none", margin: "0", "z-index": "2147483646", background: "#000" };
  var ANCESTOR = { transform: "none", contain: "none", filter: "none", "will-change": "auto", perspective: "none",
    "z-index": "2147483646", overflow: "visible" };
  var FILL = { width: "100%", height: "100%", "max-width": "none", "max-height": "none", "padding-bottom": "0" };
  var VIDEO = { position: "absolute", top: "0", left: "0", width: "100%", height: "100%", "object-fit": "contain" };
  var BTN = { position: "fixed", top: "10px", right: "10px", width: "38px", height: "38px", padding: "0",
    "border-radius": "10px", border: "1px solid rgba(255,255,255,.18)", background: "rgba(13,15,20,.72)",
    color: "#fff", cursor: "pointer", "z-index": "2147483647", display: "flex", "align-items": "center",
    "justify-content": "center", "backdrop-filter": "blur(6px)", transition: "opacity .25s ease" };
  var ICONS = {
    x: ["M18 6 6 18", "m6 6 12 12"],
    on: ["M11 4.702a.705.705 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.705.705 0 0 0 11 19.298z",
      "M16 9a5 5 0 0 1 0 6", "M19.364 18.364a9 9 0 0 0 0-12.728"],
    off: ["M11 4.702a.7.7 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.7.7 0 0 0 11 19.298z",
      "M22 9l-6 6", "M16 9l6 6"]
  };

  var last = null, chatCollapsed = false, hoverOn = false, hoverTimer = 0, muteBtn = null, closeBtn = null;
  var info = null, parts = null, infoOn = false, infoTimer = 0, mpi = null, bgSaved = null, bgCheck = 0;
  var ac = null, gainNode = null, boostVid = null, lastChannel = "", helloSent = false;

  var q = function (sel) { return document.querySelector(sel); };
  var video = function () { return q('[data-a-target="video-player"] video'); };

  function fix() {
    var el = q('[data-a-target="video-player"]');
    if (document.documentElement) set(document.documentElement, { overflow: "hidden", background: "#000" });
    // Once there is a player the body is one of its ancestors, whose overflow
    // stays visible: setting it hidden here as well would change it back and
    // forth on every look, and every change is a change to look at again.
    if (document.body) set(document.body, el ? { background: "#000" } : { overflow: "hidden", background: "#000" });
    if (!el) return;
    var p = el.closest(".video-player") || el;
    if (p !== last) {
      if (last) last.removeAttribute("style");
      last = p;
    }
    set(p, PLAYER);
    for (var a = p.parentElement; a && a !== document.documentElement; a = a.parentElement) set(a, ANCESTOR);
    var v = p.querySelector("video");
    if (!v) return;
    for (var f = v.parentElement; f && f !== p; f = f.parentElement) set(f, FILL);
    set(v, VIDEO);
  }

  function collapseChat() {
    if (chatCollapsed) return;
    var expanded = q(".channel-root__right-column--expanded");
    var toggle = q('[data-a-target="right-column__toggle-collapse-btn"]');
    if (expanded && toggle) { toggle.click(); chatCollapsed = true; }
    else if (q(".channel-root__right-column") && !expanded) chatCollapsed = true;
  }

  // The top-right corner of the picture, not of the letterboxed element.
  function picture() {
    var v = video();
    if (!v) return null;
    var r = v.getBoundingClientRect();
    if (!v.videoWidth || !v.videoHeight) return { r: r, w: 0, h: 0 };
    var s = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
    return { r: r, w: v.videoWidth * s, h: v.videoHeight * s };
  }
  function corner() {
    var p = picture();
    if (!p || !p.w) return { top: 10, right: 10 };
    return { top: Math.round(Math.max(0, p.r.top + (p.r.height - p.h) / 2) + 10),
      right: Math.round(Math.max(0, innerWidth - (p.r.left + (p.r.width + p.w) / 2)) + 10) };
  }

  function icon(paths, stroke) {
    var NS = "http://www.w3.org/2000/svg";
    var svg = document.createElementNS(NS, "svg");
    [["width", "20"], ["height", "20"], ["viewBox", "0 0 24 24"], ["fill", "none"], ["stroke", stroke],
      ["stroke-width", "2"], ["stroke-linecap", "round"], ["stroke-linejoin", "round"]].forEach(function (a) {
      svg.setAttribute(a[0], a[1]);
    });
    paths.forEach(function (d) {
      var path = document.createElementNS(NS, "path");
      path.setAttribute("d", d);
      svg.appendChild(path);
    });
    return svg;
  }
  function button(message) {
    var b = document.createElement("button");
    b.type = "button";
    set(b, BTN);
    b.addEventListener("click", function (e) { e.stopPropagation(); post(message); });
    b.addEventListener("mouseenter", function () { clearTimeout(hoverTimer); hoverOn = true; drawButtons(); });
    b.addEventListener("mouseleave", pokeHover);
    document.body.appendChild(b);
    return b;
  }
  function shown(b) {
    set(b, { display: "flex", opacity: hoverOn ? "1" : "0", "pointer-events": hoverOn ? "auto" : "none" });
  }
  function drawClose(wanted, c) {
    if (!wanted) { if (closeBtn) set(closeBtn, { display: "none" }); return; }
    if (!closeBtn || !closeBtn.isConnected) {
      closeBtn = button("vimble:close");
      closeBtn.title = tr("Sulje tämä striimi", "Close this stream");
      closeBtn.appendChild(icon(ICONS.x, "currentColor"));
    }
    set(closeBtn, { top: c.top + "px", right: c.right + "px" });
    shown(closeBtn);
  }
  function drawMute(state, closeWanted, c) {
    if (state === null || state === undefined) { if (muteBtn) set(muteBtn, { display: "none" }); return; }
    if (!muteBtn || !muteBtn.isConnected) muteBtn = button("vimble:mute");
    var k = state ? "off" : "on";
    if (muteBtn.dataset.k !== k) {
      muteBtn.dataset.k = k;
      muteBtn.textContent = "";
      muteBtn.appendChild(icon(ICONS[k], state ? "#ff4757" : "currentColor"));
      muteBtn.title = state ? tr("Poista mykistys", "Unmute") : tr("Mykistä", "Mute");
    }
    set(muteBtn, { top: c.top + "px", right: (c.right + (closeWanted ? 46 : 0)) + "px" });
    shown(muteBtn);
  }
  function drawButtons() {
    if (!document.body) return;
    var c = corner(), closeWanted = !!window.__vimbleCloseBtn;
    drawMute(window.__vimbleMuteState, closeWanted, c);
    drawClose(closeWanted, c);
  }
  function pokeHover() {
    hoverOn = true;
    drawButtons();
    clearTimeout(hoverTimer);
    hoverTimer = setTimeout(function () { hoverOn = false; drawButtons(); }, HOVER_MS);
  }

  // The service player's media-player object, through the page's component tree.
  function player() {
    if (mpi && mpi.videoElement && mpi.videoElement.isConnected) return mpi;
    mpi = null;
    var el = q('[data-a-target="video-player"]');
    if (!el) return null;
    var key = Object.keys(el).find(function (k) { return k.indexOf("__reactFiber$") === 0; });
    for (var node = key ? el[key] : null; node; node = node.return) {
      if (node.memoizedProps && node.memoizedProps.mediaPlayerInstance) {
        mpi = node.memoizedProps.mediaPlayerInstance;
        break;
      }
    }
    return mpi;
  }
  function liveLatency() {
    try {
      var p = player();
      var l = p && p.getLiveLatency ? p.getLiveLatency() : NaN;
      return isFinite(l) && l > 0 ? l : null;
    } catch (e) { return null; }
  }
  function text(sel) { var el = q(sel); return el ? el.textContent.trim() : ""; }
  function uptime() {
    var t = text('.live-time span[aria-hidden="true"]') || text(".live-time");
    var g = (t.match(/\d+/g) || []).map(Number);
    if (g.length < 2) return "";
    var h = g.length >= 3 ? g[0] : 0, m = g.length >= 3 ? g[1] : g[0];
    return tr("Livenä ", "Live ") + (h ? h + " h " + m + " min" : m + " min");
  }
  function span(css) { var s = document.createElement("span"); s.style.cssText = css; return s; }
  function buildInfo() {
    info = document.createElement("div");
    parts = {};  // not on the element: its own properties ("title") would shadow them
    set(info, { position: "fixed", "z-index": "2147483646", "pointer-events": "none", "box-sizing": "border-box",
      display: "flex", gap: "11px", "align-items": "flex-start", padding: "12px 64px 34px 14px",
      background: "linear-gradient(rgba(8,10,14,.86), rgba(8,10,14,.55) 60%, transparent)",
      "font-family": "'Segoe UI Variable Text','Segoe UI',system-ui,sans-serif", color: "#fff", opacity: "0",
      transition: "opacity .18s ease", "text-shadow": "0 1px 2px rgba(0,0,0,.6)" });
    parts.avatar = document.createElement("img");
    parts.avatar.style.cssText = "width:38px;height:38px;border-radius:50%;border:2px solid #ff4757;object-fit:cover";
    var col = document.createElement("div"), row = document.createElement("div");
    parts.name = span("font-size:15px;font-weight:700;margin-right:8px");
    parts.viewers = span("font-size:12.5px;font-weight:600;color:#ff8a95;margin-right:8px");
    parts.up = span("font-size:12.5px;color:rgba(255,255,255,.75);margin-right:8px");
    parts.lat = span("font-size:12.5px");
    parts.title = document.createElement("div");
    parts.title.style.cssText = "font-size:13.5px;line-height:1.35;display:-webkit-box;-webkit-line-clamp:2;" +
      "-webkit-box-orient:vertical;overflow:hidden";
    parts.game = document.createElement("div");
    parts.game.style.cssText = "font-size:12.5px;font-weight:600;color:#22d3ee;white-space:nowrap;overflow:hidden;" +
      "text-overflow:ellipsis";
    [parts.name, parts.viewers, parts.up, parts.lat].forEach(function (s) { row.appendChild(s); });
    [row, parts.title, parts.game].forEach(function (s) { col.appendChild(s); });
    info.appendChild(parts.avatar);
    info.appendChild(col);
    document.body.appendChild(info);
  }
  function updateInfo() {
    if (!document.body) return;
    if (!info || !info.isConnected) buildInfo();
    var p = picture();
    var box = p && p.w ? { left: p.r.left + (p.r.width - p.w) / 2, top: Math.max(0, p.r.top + (p.r.height - p.h) / 2),
      width: p.w } : { left: 0, top: 0, width: innerWidth };
    set(info, { left: Math.round(box.left) + "px", top: Math.round(box.top) + "px", width: Math.round(box.width) + "px" });
    var title = text('[data-a-target="stream-title"]');
    if (!infoOn || !title) { set(info, { opacity: "0" }); return; }
    parts.name.textContent = text(".channel-info-content h1") || text("h1.tw-title");
    parts.title.textContent = title;
    parts.game.textContent = text('[data-a-target="stream-game-link"]');
    var viewers = text('[data-a-target="animated-channel-viewers-count"]');
    parts.viewers.textContent = viewers ? "\u25CF " + viewers : "";
    parts.viewers.style.display = viewers ? "" : "none";
    var up = uptime();
    parts.up.textContent = up;
    parts.up.style.display = up ? "" : "none";
    var l = liveLatency();
    parts.lat.style.display = l === null ? "none" : "";
    if (l !== null) {
      parts.lat.textContent = tr("Viive ", "Delay ") + (en ? l.toFixed(1) : l.toFixed(1).replace(".", ",")) + " s";
      parts.lat.style.color = l > 30 ? "#ff4757" : l > 10 ? "#ffd166" : "rgba(255,255,255,.75)";
    }
    var img = q(".channel-info-content img.tw-image-avatar");
    parts.avatar.style.display = img ? "" : "none";
    if (img && parts.avatar.src !== img.src) parts.avatar.src = img.src;
    set(info, { opacity: "1" });
  }
  function pokeInfo() {
    infoOn = true;
    updateInfo();
    clearTimeout(infoTimer);
    infoTimer = setTimeout(function () { infoOn = false; updateInfo(); }, INFO_MS);
  }

  // The lowest quality while the stream plays in the background; the
  // earlier choice back afterwards.
  // Answers whether it must look again: the player and its qualities come
  // after the page, and a change waits for the gap.
  function bgQuality() {
    try {
      var p = player();
      if (!p || !p.getQualities) return !!window.__vimbleBg;
      if (window.__vimbleBg) {
        var qs = (p.getQualities() || []).filter(function (x) { return x && x.height > 0; });
        if (!qs.length) return true;
        var low = qs.reduce(function (a, b) { return b.height < a.height ? b : a; });
        var cur = p.getQuality ? p.getQuality() : null;
        if (!bgSaved || bgSaved.player !== p) {
          bgSaved = { player: p, auto: p.isAutoQualityMode ? !!p.isAutoQualityMode() : true, quality: cur };
        }
        if (!cur || cur.group !== low.group) {
          if (Date.now() - bgCheck > QUALITY_GAP_MS) {
            bgCheck = Date.now();
            p.setQuality(low);
          }
          return true;
        }
      } else if (bgSaved) {
        var saved = bgSaved;
        bgSaved = null;
        if (saved.player !== p) return;
        if (saved.auto || !saved.quality) { if (p.setAutoQualityMode) p.setAutoQualityMode(true); }
        else p.setQuality(saved.quality);
      }
    } catch (e) {}
    return false;
  }

  // Louder than the page allows: a gain and a limiter, built only when a
  // gain above 1 is first asked for. Answers whether it must look again (a
  // context the engine keeps suspended).
  function boost() {
    try {
      var g = Number(window.__vimbleGain);
      if (!g || isNaN(g)) g = 1;
      var v = video();
      if (!v) return;
      if (v !== boostVid) {
        if (g <= 1) return;
        if (v.__vimbleSrc) { boostVid = v; return; }
        if (!ac) ac = new AudioContext();
        v.__vimbleSrc = ac.createMediaElementSource(v);
        gainNode = ac.createGain();
        var limiter = ac.createDynamicsCompressor();
        limiter.threshold.value = -1;
        limiter.knee.value = 0;
        limiter.ratio.value = 20;
        limiter.attack.value = 0.003;
        limiter.release.value = 0.15;
        v.__vimbleSrc.connect(gainNode);
        gainNode.connect(limiter);
        limiter.connect(ac.destination);
        boostVid = v;
      }
      if (Math.abs(gainNode.gain.value - g) > 0.001) gainNode.gain.value = g;
      if (ac.state === "suspended") { ac.resume(); return true; }
    } catch (e) {}
    return false;
  }

  function channelOfPage() {
    if (location.hostname !== WEB_HOST && location.hostname !== WEB_DOMAIN) return "";
    var m = /^\/([A-Za-z0-9_]{2,25})\/?$/.exec(location.pathname);
    if (!m) return "";
    var name = m[1].toLowerCase();
    return RESERVED.indexOf(name) >= 0 ? "" : name;
  }
  function checkChannel() {
    var c = channelOfPage();
    if (!c || c === lastChannel) return;
    if (lastChannel) chatCollapsed = false;
    lastChannel = c;
    post("vimble:nav:" + c);
  }

  // The page is looked at again after a change, not on a clock, so a page
  // where nothing happens (a paused stream) costs nothing: a change of its
  // document or its address, of the view's size or the picture's, or of
  // what the program asks (its page state sets the globals below).
  var pending = 0;
  function later() { if (!pending) pending = setTimeout(look, TICK_MS); }
  function look() {
    pending = 0;
    checkChannel();
    fix();
    collapseChat();
    drawButtons();
    var again = infoOn;
    if (infoOn) updateInfo();
    if (bgQuality()) again = true;
    if (boost()) again = true;
    if (!helloSent && document.body) {
      helloSent = true;
      post("vimble:hello");
    }
    if (again) later();
  }
  ["__vimbleBg", "__vimbleGain", "__vimbleCloseBtn", "__vimbleMuteState"].forEach(function (name) {
    var value = window[name];
    try {
      Object.defineProperty(window, name, { configurable: true, enumerable: true,
        get: function () { return value; }, set: function (v) { value = v; later(); } });
    } catch (e) {}
  });
  try {
    new MutationObserver(later).observe(document, { childList: true, subtree: true, attributes: true,
      attributeFilter: ["style", "class"] });
  } catch (e) {}
  ["pushState", "replaceState"].forEach(function (name) {
    var real = history[name];
    if (typeof real !== "function") return;
    history[name] = function () {
      var r = real.apply(this, arguments);
      later();
      return r;
    };
  });
  window.addEventListener("popstate", later);
  window.addEventListener("resize", later);
  ["resize", "loadedmetadata"].forEach(function (type) { document.addEventListener(type, later, true); });


  // The program hands the page its state as data: a JSON text in the detail
  // of this event, which it dispatches from its own script world. Nothing
  // the program runs ever calls a function the page could have replaced.
  var parseJSON = JSON.parse;  // taken at document start, before the page's own scripts
  document.addEventListener("__VIMBLE_STATE_EVENT__", function (e) {
    var s;
    try { s = parseJSON(String(e.detail)); } catch (err) { return; }
    if (!s || typeof s !== "object") return;
    window.__vimbleBg = s.bg === true;
    window.__vimbleGain = Number(s.gain) || 1;
    window.__vimbleCloseBtn = s.closeBtn === true;
    window.__vimbleMuteState = typeof s.muteState === "boolean" ? s.muteState : null;
    drawButtons();
  }, true);
  document.addEventListener("mousemove", function () { pokeInfo(); pokeHover(); }, true);
  window.addEventListener("mouseout", function (e) {
    if (e.relatedTarget) return;
    clearTimeout(hoverTimer);
    clearTimeout(infoTimer);
    infoOn = false;
    hoverOn = false;
    updateInfo();
    drawButtons();
  });
  document.addEventListener("DOMContentLoaded", function () { fix(); later(); });
  later();
})();
