// Records every button pressed in a claim fixture page: in the page (the
// ids in #clicks, in order) and with the fake service (a POST it records).
document.addEventListener(
  'click',
  function (event) {
    var button = event.target.closest ? event.target.closest('button') : null;
    if (!button) return;
    var log = document.getElementById('clicks');
    log.dataset.clicks = (log.dataset.clicks ? log.dataset.clicks + ' ' : '') + button.id;
    fetch('/claim-fixture/click?what=' + encodeURIComponent(button.id), { method: 'POST', keepalive: true });
  },
  true,
);
