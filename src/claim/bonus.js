// Presses the channel-points bonus chest in a pop-out chat, when the page
// shows one that can be pressed. Answers 'claimed' when it clicked (not
// whether the service took it) and 'none' otherwise. Runs in the claim
// world, so the page's own scripts cannot change what it finds or calls.
(() => {
  const icon = document.querySelector('.claimable-bonus__icon');
  const button = icon ? icon.closest('button') : null;
  if (!button || button.disabled) return 'none';
  button.click();
  return 'claimed';
})()
