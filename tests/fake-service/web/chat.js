// The fixture chat's own script: the chat-settings address is the chat page
// with "ffz-settings" in its query.
(function () {
  window.__fixtureChat = true;
})();
