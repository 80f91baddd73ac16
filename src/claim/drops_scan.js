// Presses every claim button of the drops inventory and names what each one
// claimed. Buttons are found by the service's test selector and by their
// whole text ("Claim now", "Lunasta nyt", any capitals); a button is pressed
// once however it was found, never when disabled, never inside a dialog.
// A drop's name is the first paragraph near the button that is not itself a
// claim text, else "Drop". Answers the JSON text of the list of names.
(() => {
  const textOf = (el) => (el.innerText || '').trim();
  const isClaimText = (text) => /^(claim now|lunasta nyt)$/i.test(text);
  const candidates = [];
  const add = (el) => {
    if (!candidates.includes(el)) candidates.push(el);
  };
  document.querySelectorAll('[data-test-selector$="claim-button"]').forEach(add);
  document.querySelectorAll('button').forEach((b) => {
    if (isClaimText(textOf(b))) add(b);
  });
  const names = [];
  for (const el of candidates) {
    if (el.disabled === true || el.closest('[role="dialog"]')) continue;
    let name = '';
    let node = el.parentElement;
    for (let level = 0; level < 6 && node && !name; level++, node = node.parentElement) {
      const p = node.querySelector('p');
      const text = p ? textOf(p) : '';
      if (text && !isClaimText(text)) name = text;
    }
    el.click();
    names.push(name || 'Drop');
  }
  return JSON.stringify(names);
})()
