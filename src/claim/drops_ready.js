// Whether the drops inventory has rendered its list: the document has
// loaded and its main part holds more than a line of text. Answers 'ready'
// or 'wait'.
(() => {
  if (document.readyState !== 'complete') return 'wait';
  const main = document.querySelector('main');
  const text = main ? (main.innerText || '').trim() : '';
  return text.length > 40 ? 'ready' : 'wait';
})()
