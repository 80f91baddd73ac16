// Loads Vimble's pages into Debian's Chromium with a scripted stand-in for
// the native bridge: command answers (values, rejections, answers held back
// until the test releases them), a record of every call, and events.
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const UI = join(ROOT, 'ui');
export const ORIGIN = 'http://app.vimble.test';
export const IMG = 'https://img.vimble.test';
export const CSP = `default-src 'self'; img-src 'self' ${IMG} data:; style-src 'self' 'unsafe-inline'`;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export async function launch() {
  // Playwright gives every launch a fresh, throw-away profile directory.
  const cacheDir = mkdtempSync(join(tmpdir(), 'vimble-pages-'));
  const browser = await chromium.launch({
    executablePath: process.env.VIMBLE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--disk-cache-dir=${cacheDir}`,
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(cacheDir, { recursive: true, force: true });
  };
  return browser;
}

// A square avatar picture with the channel's initial, for image addresses
// under the fake image server.
function avatarSvg(name) {
  const hue = [...name].reduce((a, c) => (a * 31 + c.codePointAt(0)) % 360, 7);
  const letter = ([...decodeURIComponent(name)][0] || '?').toUpperCase().replace(/[<&>"]/g, '?');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="hsl(${hue},65%,58%)"/><stop offset="1" stop-color="hsl(${(hue + 40) % 360},60%,38%)"/></linearGradient></defs>` +
    `<rect width="64" height="64" fill="url(#g)"/><text x="32" y="43" font-family="sans-serif" font-size="30" font-weight="700" ` +
    `text-anchor="middle" fill="#fff">${letter}</text></svg>`
  );
}

// Runs in the page before its scripts: the fake bridge.
function installFake(cfg) {
  const answers = cfg.answers || {};
  const calls = [];
  const listeners = {};
  const pending = [];
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  window.__fake = {
    calls,
    answers,
    pending,
    listeners,
    set(cmd, answer) {
      answers[cmd] = answer;
    },
    emit(event, payload) {
      for (const fn of (listeners[event] || []).slice()) fn({ event, payload: payload === undefined ? null : payload });
    },
    settle(index, how, value) {
      const p = pending[index];
      if (!p || p.done) throw new Error('no pending call ' + index);
      p.done = true;
      if (how === 'reject') p.reject(value);
      else p.resolve(clone(value));
    },
    count(cmd) {
      return calls.filter((c) => c.cmd === cmd).length;
    },
    of(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  window.vimble = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: clone(args) });
      let a = Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : undefined;
      if (a === undefined) a = { reject: 'Command ' + cmd + ' not found' };
      if (a.defer) {
        return new Promise((resolve, reject) => pending.push({ cmd, args: clone(args), resolve, reject, done: false }));
      }
      if (Object.prototype.hasOwnProperty.call(a, 'reject')) return Promise.reject(a.reject);
      return Promise.resolve(clone(a.value));
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        const l = listeners[event] || [];
        const i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
  };
}

// Opens one page of ui/ in a fresh context. `answers` maps command names to
// {value}, {reject} or {defer: true}; unknown commands reject the way the
// native side does for a name it lacks.
export async function openPage(browser, file, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1280, height: 800 },
    deviceScaleFactor: opts.scale || 1,
    reducedMotion: opts.reducedMotion || 'reduce',
    locale: opts.locale || 'fi-FI',
  });
  const errors = [];
  await context.route(ORIGIN + '/**', async (route) => {
    const url = new URL(route.request().url());
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '');
    if (rel.startsWith('..')) return route.fulfill({ status: 404, body: '' });
    let body;
    try {
      body = readFileSync(join(UI, rel));
    } catch {
      return route.fulfill({ status: 404, body: 'not found' });
    }
    return route.fulfill({
      status: 200,
      body,
      headers: { 'content-type': TYPES[extname(rel)] || 'application/octet-stream', 'content-security-policy': CSP },
    });
  });
  await context.route(IMG + '/**', (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop() || 'x';
    if (opts.brokenImages) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, body: avatarSvg(name), headers: { 'content-type': 'image/svg+xml' } });
  });
  // Anything else would be the network: refuse it.
  await context.route(/^(?!http:\/\/app\.vimble\.test|https:\/\/img\.vimble\.test)/, (route) => route.abort());
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push('console: ' + m.text());
  });
  if (opts.storage) {
    await page.addInitScript((items) => {
      for (const [k, v] of Object.entries(items)) window.localStorage.setItem(k, v);
    }, opts.storage);
  }
  if (opts.clock) {
    // Time stands still unless the test moves it.
    // The page's time stops at start + 1 s. The clock is installed well
    // before that moment because it runs in real time until paused, and a
    // busy machine may take a while between the two calls.
    const start = opts.clockTime || new Date('2026-03-02T12:00:00Z');
    const paused = new Date(start.getTime() + 1000);
    await page.clock.install({ time: new Date(paused.getTime() - 10 * 60 * 1000) });
    await page.clock.pauseAt(paused);
  }
  if (opts.init) await page.addInitScript(opts.init);
  await page.addInitScript(installFake, { answers: opts.answers || {} });
  // Confirm dialogs: recorded, and answered with result.confirm (yes by default).
  const result = {
    page,
    context,
    errors,
    dialogs: [],
    confirm: opts.confirm === undefined ? true : opts.confirm,
    close: () => context.close(),
  };
  page.on('dialog', (d) => {
    result.dialogs.push(d.message());
    return result.confirm ? d.accept() : d.dismiss();
  });
  await page.goto(`${ORIGIN}/${file}`);
  return result;
}

// Lets pending promise callbacks run.
export async function settle(page) {
  await page.evaluate(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

export const img = (name) => `${IMG}/${encodeURIComponent(name)}`;

// Opens a page, runs `fn` with it, and fails when the page logged an error
// (a script error, or a content-security-policy refusal).
export async function withPage(browser, file, opts, fn) {
  const p = await openPage(browser, file, opts);
  try {
    if (file === 'index.html') await p.page.evaluate(() => window.__boot);
    else await p.page.evaluate(() => window.__taken);
    await fn(p.page, p);
    await settle(p.page);
    const errors = p.errors.filter((e) => !(opts.allowErrors || []).some((re) => re.test(e)));
    if (errors.length) throw new Error('the page logged errors:\n' + errors.join('\n'));
  } finally {
    await p.close();
  }
}

// The calls the page made, by command: [{cmd, args}].
export function calls(page, cmd) {
  return page.evaluate((c) => (c ? window.__fake.of(c) : window.__fake.calls), cmd);
}

export function clearCalls(page) {
  return page.evaluate(() => {
    window.__fake.calls.length = 0;
  });
}

// Replaces the snapshot and sends "state", as the native side does after a change.
export async function pushState(page, state) {
  await page.evaluate((s) => {
    window.__fake.set('get_state', { value: s });
    window.__fake.emit('state');
  }, state);
  await settle(page);
}

export const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
