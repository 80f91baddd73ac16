// The service's pop-out chat with the FrankerFaceZ extension: its emote
// add-ons as the user chose them, completion defaults applied once, links
// handed to the program instead of opening in the chat, its settings in the
// program's own window, and the program's colours. Runs in the page's own
// world (it replaces the page's window.open and reaches FrankerFaceZ); its
// messages go to the program through events on the top document.
(function () {
  // Once per document. The add-on re-apply runs this script again without
  // the second half of this line, which it finds by its exact text.
  if (window.top !== window || window.__vimbleChat) return; window.__vimbleChat = true;

  var WEB_DOMAIN = "__VIMBLE_WEB_DOMAIN__";
  var FFZ_SCRIPT = __VIMBLE_EMOTE_SCRIPT__;  // the configured loader's address, a string
  var ADDONS_KEY = "FFZ:setting:addons.enabled", DEFAULTS_KEY = "vimble:ffzDefaults";
  var DEFAULTS_FIRST_MS = 2000;  // FrankerFaceZ needs a moment to load...
  var DEFAULTS_RETRY_MS = 1000;  // ...and is looked for again this often
  var DEFAULTS_RETRIES = 60;     // for about a minute, then the next chat page tries
  var FFZ_DEFAULTS = {
    "chat.tab-complete.emotes-without-colon": true,
    "chat.tab-complete.prioritize-prefix-matches": true,
    "chat.tab-complete.prioritize-favorites": true,
    "chat.tab-complete.emoji": false,
    "chat.tab-complete.show-source": 1
  };
  var post = function (text) {
    try { document.dispatchEvent(new CustomEvent("__VIMBLE_EVENT__", { detail: String(text) })); } catch (e) {}
  };

  // The add-on list: the program's two add-ons as chosen, the user's own in
  // their order.
  try {
    var want = window.__vimbleAddons || { "ffzap-bttv": true, "7tv-emotes": true };
    var list = [];
    try { list = JSON.parse(localStorage.getItem(ADDONS_KEY) || "[]"); } catch (e) { list = []; }
    if (!Array.isArray(list)) list = [];
    Object.keys(want).forEach(function (id) {
      list = list.filter(function (x) { return x !== id; });
      if (want[id] === true) list.push(id);
    });
    localStorage.setItem(ADDONS_KEY, JSON.stringify(list));
  } catch (e) {}

  function applyDefaults(retries) {
    try {
      if (Number(localStorage.getItem(DEFAULTS_KEY)) >= 1) return;
      var ffz = window.FrankerFaceZ && window.FrankerFaceZ.get && window.FrankerFaceZ.get();
      var settings = ffz && ffz.resolve && ffz.resolve("settings");
      var profile = settings && settings.enabled !== false && settings.profile ? settings.profile(0) : null;
      if (!profile) {
        if (retries > 0) setTimeout(function () { applyDefaults(retries - 1); }, DEFAULTS_RETRY_MS);
        return;
      }
      Object.keys(FFZ_DEFAULTS).forEach(function (key) {
        if (!profile.has(key)) profile.set(key, FFZ_DEFAULTS[key]);
      });
      localStorage.setItem(DEFAULTS_KEY, "1");
    } catch (e) {}
  }
  setTimeout(function () { applyDefaults(DEFAULTS_RETRIES); }, DEFAULTS_FIRST_MS);

  var onService = function (host) {
    return host === WEB_DOMAIN || host.slice(-(WEB_DOMAIN.length + 1)) === "." + WEB_DOMAIN;
  };
  var web = function (u) { return u.protocol === "https:" || u.protocol === "http:"; };
  function onLink(e) {
    if (e.type === "auxclick" && e.button !== 1) return;
    var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    var u;
    try { u = new URL(a.getAttribute("href"), location.href); } catch (err) { return; }
    if (onService(u.hostname) && a.target !== "_blank" && e.type === "click") return;
    if (!web(u)) return;
    post("vimble:open:" + u.href);
    e.preventDefault();
    e.stopPropagation();
  }
  document.addEventListener("click", onLink, true);
  document.addEventListener("auxclick", onLink, true);

  var pageOpen = window.open;
  window.open = function (url) {
    var text = url === undefined || url === null ? "" : String(url);
    if (/[?&]ffz-settings/.test(text)) { post("vimble:ffzsettings"); return null; }
    try {
      var u = new URL(text, location.href);
      if (text && web(u)) { post("vimble:open:" + u.href); return null; }
    } catch (e) {}
    return pageOpen.apply(window, arguments);
  };

  function loadFfz() {
    if (document.getElementById("ffz-loader") || (document.body && document.body.dataset.ffzSource)) return;
    var s = document.createElement("script");
    s.id = "ffz-loader";
    s.crossOrigin = "anonymous";
    s.src = FFZ_SCRIPT + "?_=" + Date.now();
    (document.head || document.documentElement).appendChild(s);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", loadFfz); else loadFfz();

  try {
    var theme = new CSSStyleSheet();
    theme.replaceSync(
      'html, :root, .tw-root--theme-dark { --color-background-base: #101218 !important; ' +
      '--color-background-body: #101218 !important; --color-background-alt: #1a1e29 !important; ' +
      '--color-background-alt-2: #1f2431 !important; --color-background-float: #161a24 !important; ' +
      '--color-border-base: #2e3446 !important; --color-text-base: #eef1f7 !important; ' +
      '--color-text-alt-2: #a7afc2 !important; ' +
      '--font-base: "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif !important; }\n' +
      'body { background: #101218 !important; }\n' +
      '.stream-chat-header { background: #12151c !important; border-color: #232836 !important; }\n' +
      '.community-highlight { background: #161a24 !important; border-radius: 12px !important; ' +
      'box-shadow: inset 0 0 0 1px #2a3042, 0 8px 22px rgba(0,0,0,.35) !important; }\n' +
      '.chat-wysiwyg-input__box, .chat-input__textarea textarea { background: #0d0f14 !important; ' +
      'border-radius: 10px !important; }\n' +
      '.community-highlight-stack__card:has([class*="dropsHighlight"]), [class*="channel-leaderboard"] ' +
      '{ display: none !important; }');
    document.adoptedStyleSheets = document.adoptedStyleSheets.concat([theme]);
  } catch (e) {}
})();
