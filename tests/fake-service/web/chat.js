// The fixture chat's own script: the chat-settings address is the chat page
// with "ffz-settings" in its query.
(function () {
  window.__fixtureChat = true;

  // The channel-points bonus chest, shaped like the service's: a button
  // holding the chest icon, shown when a test calls __fixtureChest().
  // Unlike the service's it stays after a press, so a second press would
  // show: each press is counted on the button and recorded with the fake
  // service (POST /fixture/click?what=chest&login=...).
  window.__fixtureChest = function () {
    if (document.getElementById('chest')) return true;
    var login = location.pathname.split('/')[2] || '';
    var button = document.createElement('button');
    button.id = 'chest';
    button.setAttribute('aria-label', 'Claim Bonus');
    button.dataset.presses = '0';
    var icon = document.createElement('div');
    icon.className = 'claimable-bonus__icon';
    button.appendChild(icon);
    button.addEventListener('click', function () {
      button.dataset.presses = String(Number(button.dataset.presses) + 1);
      fetch('/fixture/click?what=chest&login=' + encodeURIComponent(login), { method: 'POST', keepalive: true });
    });
    var summary = document.createElement('div');
    summary.className = 'community-points-summary';
    summary.appendChild(button);
    (document.querySelector('.chat-wysiwyg-input__box') || document.body).appendChild(summary);
    return true;
  };
})();
