// The small helpers both pages build with: elements, icons, avatars, values
// read in their expected type, rejection texts, local storage and confirm.

import { ic } from './icons.js';

export const $ = (id) => document.getElementById(id);

// Builds an element. Strings among the children become text nodes, so texts
// from the network or the user never turn into markup.
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k === 'title') el.title = v;
      else if (k === 'dataset') Object.assign(el.dataset, v);
      else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
      else if (k === 'style') el.style.cssText = v;
      else el.setAttribute(k, v === true ? '' : v);
    }
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    el.append(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
  }
  return el;
}

// One icon as an element (our own icon table, never outside markup). Each
// icon is parsed once and cloned afterwards: long lists draw many of them.
const iconCache = new Map();
export function icon(name, cls) {
  const key = name + '|' + (cls || '');
  let proto = iconCache.get(key);
  if (!proto) {
    const tpl = document.createElement('template');
    tpl.innerHTML = ic(name, cls);
    proto = tpl.content.firstElementChild;
    iconCache.set(key, proto);
  }
  return proto.cloneNode(true);
}

export function setIcon(el, name, cls) {
  el.replaceChildren(icon(name, cls));
}

export const str = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
export const bool = (v, d) => (typeof v === 'boolean' ? v : d);
export const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// A rejection reason as text: the native side rejects with a ready text.
export function reasonText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

// The first character of a name, in capitals, for a picture that is missing.
export function initial(name) {
  const s = str(name).trim();
  if (!s) return '?';
  return Array.from(s)[0].toUpperCase();
}

// Avatars far down a long list load only when scrolled near; an address seen
// once loads at once afterwards (from the cache, so a redraw never flickers).
const seenImages = new Set();
let lazyImages;
function lazyLoader() {
  if (lazyImages === undefined) {
    lazyImages =
      typeof IntersectionObserver === 'function'
        ? new IntersectionObserver(
            (entries) => {
              for (const e of entries) {
                if (!e.isIntersecting) continue;
                lazyImages.unobserve(e.target);
                seenImages.add(e.target.dataset.src);
                e.target.src = e.target.dataset.src;
              }
            },
            { rootMargin: '300px 0px' },
          )
        : null;
  }
  return lazyImages;
}

// Shows an avatar: the image when there is an address, else the initial.
export function avatar(url, name, cls, withInitial, lazy) {
  const box = h('span', { class: 'av' + (cls ? ' ' + cls : '') });
  const u = str(url);
  if (u) {
    const img = h('img', { alt: '', decoding: 'async', draggable: 'false' });
    img.addEventListener('error', () => {
      img.remove();
      if (withInitial) box.textContent = initial(name);
    });
    if (lazy && lazyLoader() && !seenImages.has(u)) {
      img.dataset.src = u;
      lazyImages.observe(img);
    } else {
      seenImages.add(u);
      img.src = u;
    }
    box.append(img);
  } else if (withInitial) {
    box.textContent = initial(name);
  }
  return box;
}

// Stops waiting for the avatars under `root` that have not loaded yet (the
// rows that hold them are about to be replaced).
export function forgetLazyAvatars(root) {
  if (!lazyImages) return;
  for (const im of root.querySelectorAll('img[data-src]:not([src])')) lazyImages.unobserve(im);
}

// A choice among buttons: the chosen one is marked for the eye and for
// screen readers alike.
export function markOn(button, on) {
  button.classList.toggle('on', on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// Enter or Space on a focused row or tab opens it, as a click does; keys
// meant for a control inside it (an action button, the sound choice) stay
// with that control.
export function openOnKey(e, open) {
  if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
  e.preventDefault();
  open();
}

export const store = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      /* storage off: keep defaults */
    }
  },
  json(key) {
    try {
      return JSON.parse(this.get(key));
    } catch {
      return null;
    }
  },
};

export function ask(text) {
  try {
    return window.confirm(text);
  } catch {
    return false;
  }
}

// Follows a press on `el` to its end: `move(e)` for every pointer move, then
// `end()` once, when the pointer is let go, the press is cancelled or `el`
// loses the pointer's capture (a drag must never outlive its press). The
// listeners go with the end.
const PRESS_ENDS = ['pointerup', 'pointercancel', 'lostpointercapture'];
export function followPress(el, move, end) {
  const done = () => {
    el.removeEventListener('pointermove', move);
    for (const type of PRESS_ENDS) el.removeEventListener(type, done);
    end();
  };
  el.addEventListener('pointermove', move);
  for (const type of PRESS_ENDS) el.addEventListener(type, done);
}

// Drags `item` one place along its list once the pointer at `pos` (a client
// x for 'x', y for 'y') has passed the middle of a neighbour. The neighbour
// moves, not the dragged item: taking that out of the document, even for a
// moment, would end its pointer capture. True when anything moved.
export function passNeighbours(item, pos, axis) {
  const [start, size] = axis === 'x' ? ['left', 'width'] : ['top', 'height'];
  const next = item.nextElementSibling;
  const prev = item.previousElementSibling;
  let moved = false;
  if (next) {
    const r = next.getBoundingClientRect();
    if (pos > r[start] + r[size] / 2) {
      item.before(next);
      moved = true;
    }
  }
  if (prev) {
    const r = prev.getBoundingClientRect();
    if (pos < r[start] + r[size] / 2) {
      item.after(prev);
      moved = true;
    }
  }
  return moved;
}
