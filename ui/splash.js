// The start animation: the logo and the name fly to their places in the
// side bar while the first state loads. It plays when the native side says
// to take it; with reduced motion the still logo shows for a moment only.

import { invoke } from './bridge.js';
import { $, h } from './dom.js';
import { setCovering } from './cover.js';
import { L } from './side.js';

export function runSplash() {
  let bootDone = null;
  const bootReady = new Promise((resolve) => {
    bootDone = resolve;
  });
  const api = {
    boot: (p) => {
      Promise.resolve(p).finally(() => bootDone());
    },
  };

  invoke('take_splash', {}).then(
    (take) => {
      if (take !== true) return;
      playSplash(bootReady);
    },
    () => {},
  );
  return api;
}

function playSplash(bootReady) {
  const layer = $('splash');
  const nameLine = $('spName');
  const started = performance.now();
  const word = 'Vimble';
  nameLine.replaceChildren(...Array.from(word).map((ch) => h('span', { class: 'sp-ch' }, ch)));
  layer.hidden = false;
  setCovering('splash', true);

  let ended = false;
  const anims = [];
  const anim = (el, frames, opts) => {
    if (!el.animate) return null;
    const a = el.animate(frames, Object.assign({ fill: 'both' }, opts));
    anims.push(a);
    return a;
  };
  const finish = () => {
    if (ended) return;
    ended = true;
    clearTimeout(hardStop);
    for (const a of anims) {
      try {
        a.cancel();
      } catch {
        /* gone */
      }
    }
    layer.hidden = true;
    layer.classList.remove('fading');
    for (const id of ['sideLogo', 'sideName']) $(id).style.visibility = '';
    $('app').style.cssText = '';
    $('app').classList.remove('sp-under');
    setCovering('splash', false);
  };
  const fadeOut = (ms) => {
    if (ended) return;
    const a = anim(layer, [{ opacity: 1 }, { opacity: 0 }], { duration: ms, easing: 'ease-out' });
    if (a) a.finished.then(finish, finish);
    else finish();
  };
  const hardStop = setTimeout(finish, 6000);
  layer.addEventListener('click', () => fadeOut(180), { once: true });

  const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (reduced) {
    setTimeout(finish, 600);
    return;
  }

  const fontsReady = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
  fontsReady.then(() => {
    if (ended) return;
    const logo = $('spLogo');
    anim(
      logo,
      [
        { transform: 'scale(0.55) rotate(-8deg)', opacity: 0 },
        { transform: 'scale(1.06) rotate(2deg)', opacity: 1, offset: 0.7 },
        { transform: 'scale(1) rotate(0deg)', opacity: 1 },
      ],
      { duration: 700, delay: 150, easing: 'cubic-bezier(.2,.9,.3,1.2)' },
    );
    anim(
      logo,
      [
        { filter: 'drop-shadow(0 0 0 rgba(34,211,238,0))' },
        { filter: 'drop-shadow(0 0 28px rgba(34,211,238,.75))', offset: 0.45 },
        { filter: 'drop-shadow(0 0 10px rgba(34,211,238,.25))' },
      ],
      { duration: 1000, delay: 550, easing: 'ease-out', composite: 'add' },
    );
    anim($('spShine'), [{ backgroundPosition: '150% 0' }, { backgroundPosition: '-50% 0' }], {
      duration: 650,
      delay: 800,
      easing: 'ease-in-out',
    });
    nameLine.querySelectorAll('.sp-ch').forEach((ch, i) => {
      anim(
        ch,
        [
          { transform: 'translateY(0.6em)', opacity: 0 },
          { transform: 'translateY(0)', opacity: 1 },
        ],
        { duration: 420, delay: 750 + i * 60, easing: 'cubic-bezier(.2,.8,.2,1)' },
      );
    });
    for (let i = 0; i < 22; i++) {
      const size = 3 + Math.random() * 5;
      const angle = Math.random() * Math.PI * 2;
      const dist = 120 + Math.random() * 170;
      const flake = h('span', { class: 'sp-flake', style: `width:${size}px;height:${size}px` });
      $('spLogo').append(flake);
      anim(
        flake,
        [
          { transform: 'translate(-50%,-50%) scale(0.4)', opacity: 0 },
          { opacity: 1, offset: 0.2 },
          {
            transform: `translate(calc(-50% + ${Math.cos(angle) * dist}px), calc(-50% + ${Math.sin(angle) * dist}px)) scale(1)`,
            opacity: 0,
          },
        ],
        { duration: 1500, delay: 250 + Math.random() * 250, easing: 'cubic-bezier(.1,.7,.3,1)' },
      );
    }
  });

  const waitBoot = Promise.race([bootReady, new Promise((r) => setTimeout(r, 1200))]).then(
    () => new Promise((r) => setTimeout(r, 30)),
  );
  waitBoot.then(() => {
    if (ended) return;
    const sideLogo = $('sideLogo');
    const sideName = $('sideName');
    const visible = !$('app').hidden && !L.collapsed && sideLogo.getBoundingClientRect().width > 0;
    const elapsed = performance.now() - started;
    if (!visible) {
      setTimeout(() => fadeOut(500), Math.max(0, 1900 - elapsed));
      return;
    }
    sideLogo.style.visibility = 'hidden';
    sideName.style.visibility = 'hidden';
    setTimeout(() => land(sideLogo, sideName), Math.max(0, 1350 - elapsed));
  });

  function land(sideLogo, sideName) {
    if (ended) return;
    const logo = $('spLogo');
    const from = logo.getBoundingClientRect();
    const to = sideLogo.getBoundingClientRect();
    const dx = to.left + to.width / 2 - (from.left + from.width / 2);
    const dy = to.top + to.height / 2 - (from.top + from.height / 2);
    const scale = to.width / from.width;
    // The arc: sideways motion eases out early, vertical motion late.
    const wrapX = $('spMark');
    anim(wrapX, [{ transform: 'translateX(0)' }, { transform: `translateX(${dx}px)` }], {
      duration: 850,
      easing: 'cubic-bezier(.3,0,.2,1)',
    });
    anim(logo, [{ transform: 'translateY(0) scale(1)' }, { transform: `translateY(${dy}px) scale(${scale})` }], {
      duration: 850,
      easing: 'cubic-bezier(.6,0,.4,1)',
    });
    const nFrom = nameLine.getBoundingClientRect();
    const nTo = sideName.getBoundingClientRect();
    const nScale = nTo.width / Math.max(1, nFrom.width);
    anim(
      nameLine,
      [
        { transform: 'translate(0,0) scale(1)' },
        {
          transform: `translate(${nTo.left - nFrom.left - dx}px, ${nTo.top - nFrom.top}px) scale(${nScale})`,
        },
      ],
      { duration: 850, easing: 'cubic-bezier(.6,0,.4,1)' },
    );
    const cx = to.left + to.width / 2;
    const cy = to.top + to.height / 2;
    const far = Math.hypot(window.innerWidth, window.innerHeight) + 200;
    const bg = $('spBg');
    bg.style.setProperty('--cx', cx + 'px');
    bg.style.setProperty('--cy', cy + 'px');
    bg.classList.add('holed');
    anim(bg, [{ '--hole': '0px' }, { '--hole': '120px', offset: 0.3 }, { '--hole': far + 'px' }], {
      duration: 1000,
      easing: 'ease-in',
    });
    const app = $('app');
    anim(
      app,
      [
        { transform: 'scale(1.035)', filter: 'blur(6px) brightness(0.55)' },
        { transform: 'scale(1)', filter: 'blur(0) brightness(1)' },
      ],
      { duration: 1100, easing: 'cubic-bezier(.2,.7,.2,1)' },
    );
    setTimeout(() => {
      if (ended) return;
      sideLogo.style.visibility = '';
      sideName.style.visibility = '';
      anim($('spMark'), [{ opacity: 1 }, { opacity: 0 }], { duration: 160, easing: 'linear' });
      const ring = h('span', { class: 'sp-ring', style: `left:${cx}px;top:${cy}px` });
      layer.append(ring);
      anim(
        ring,
        [
          { transform: 'translate(-50%,-50%) scale(0.3)', opacity: 0.9 },
          { transform: 'translate(-50%,-50%) scale(2.4)', opacity: 0 },
        ],
        { duration: 600, easing: 'ease-out' },
      );
      for (let i = 0; i < 7; i++) {
        const sp = h('span', { class: 'sp-spark', style: `left:${cx}px;top:${cy}px` });
        layer.append(sp);
        const a = -Math.PI / 2 + (i - 3) * 0.32;
        anim(
          sp,
          [
            { transform: 'translate(-50%,-50%)', opacity: 1 },
            {
              transform: `translate(calc(-50% + ${Math.cos(a) * 46}px), calc(-50% + ${Math.sin(a) * 46}px))`,
              opacity: 0,
            },
          ],
          { duration: 520, delay: i * 15, easing: 'ease-out' },
        );
      }
      setTimeout(finish, 700);
    }, 850);
  }
}
