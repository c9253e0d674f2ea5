// Shared fixture for the page tests: serves ui/src on 127.0.0.1 with the same
// content security policy the host sends, drives Debian's chromium headless and
// injects a mock bridge that records invokes and lets a test emit events.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
// ORIEL_UI_DIR serves another copy of the page, for side-by-side benchmarks.
export const UI_DIR = path.resolve(process.env.ORIEL_UI_DIR || path.join(here, '../../ui/src'));
export const ARTIFACTS = path.join(here, 'artifacts');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// The host hashes main.js with its CR LF pairs turned into LF.
export function scriptHash() {
  const text = fs.readFileSync(path.join(UI_DIR, 'main.js'), 'utf8').replace(/\r\n/g, '\n');
  return "'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'";
}

export function pagePolicy() {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " + scriptHash();
}

function startServer() {
  const policy = pagePolicy();
  const server = http.createServer((req, res) => {
    let name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '');
    if (name === '') name = 'index.html';
    if (name === 'favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const file = path.join(UI_DIR, path.basename(name));
    const type = TYPES[path.extname(file)];
    if (!type || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

const LAUNCH_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// Runs in the page before main.js. `config.answers` maps a command to
// { value } (resolve), { error } (reject with that text) or { pending: true }
// (the test settles it later); get_state answers `config.state` by default.
function installMockBridge() {
  const cfg = new URLSearchParams(location.search).get('cfg');
  if (cfg === null) return;
  const config = JSON.parse(cfg);
  const mock = {
    invokes: [],
    listenOrder: [],
    listeners: {},
    pending: [],
    keys: [],
    violations: [],
  };
  window.__mock = mock;
  window.__ORIEL__ = {
    core: {
      invoke(cmd, args) {
        mock.invokes.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        let answer = (config.answers || {})[cmd];
        if (!answer && cmd === 'get_state') answer = { value: config.state };
        if (!answer) answer = { value: null };
        if (answer.pending) {
          return new Promise((resolve, reject) => mock.pending.push({ cmd, resolve, reject }));
        }
        if ('error' in answer) return Promise.reject(answer.error);
        return Promise.resolve(JSON.parse(JSON.stringify(answer.value ?? null)));
      },
    },
    event: {
      listen(name, handler) {
        mock.listenOrder.push(name);
        (mock.listeners[name] ||= []).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
  window.__emit = (name, payload) => {
    for (const h of mock.listeners[name] || []) h({ event: name, payload: JSON.parse(JSON.stringify(payload)) });
  };
  window.__settle = (cmd, outcome) => {
    const i = mock.pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error('no pending ' + cmd);
    const [p] = mock.pending.splice(i, 1);
    if ('error' in outcome) p.reject(outcome.error);
    else p.resolve(outcome.value ?? null);
  };
  // Runs after the page's own keydown handler on the document.
  window.addEventListener('keydown', (e) => mock.keys.push({ key: e.key, prevented: e.defaultPrevented }));
  document.addEventListener('securitypolicyviolation', (e) => mock.violations.push(e.violatedDirective + ' ' + e.blockedURI));
}

export const DEFAULT_STATE = Object.freeze({
  symbol: null,
  connected: false,
  depth: 15,
  ibkr_rows: 10,
  company_info: null,
  stats_visible: true,
  always_on_top: false,
});

export class PageHarness {
  async start() {
    this.server = await startServer();
    this.origin = 'http://127.0.0.1:' + this.server.address().port;
    // Playwright gives the browser a fresh temporary user data dir and removes it on close.
    this.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: LAUNCH_ARGS });
    this.tabs = {};
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.server) await new Promise((resolve) => this.server.close(resolve));
  }

  // One tab per kind, reused: a fresh renderer per test is slow on a busy
  // machine. The fake clock belongs to its own context so it never leaks.
  async tab(fakeClock) {
    const kind = fakeClock ? 'clocked' : 'plain';
    if (this.tabs[kind]) return this.tabs[kind];
    const context = await this.browser.newContext();
    if (fakeClock) {
      // paused: the page's timers fire only when the test runs the clock
      await context.clock.install({ time: 0 });
      await context.clock.pauseAt(1000);
    }
    await context.addInitScript(installMockBridge);
    const page = await context.newPage();
    const tab = { page, errors: [], consoleErrors: [] };
    page.on('pageerror', (e) => tab.errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') tab.consoleErrors.push(m.text());
    });
    this.tabs[kind] = tab;
    return tab;
  }

  // Loads the page afresh with a mock bridge configured by the query string.
  async open({ state = DEFAULT_STATE, answers = {}, width = 760, height = 450, fakeClock = false } = {}) {
    const tab = await this.tab(fakeClock);
    tab.errors.length = 0;
    tab.consoleErrors.length = 0;
    await tab.page.setViewportSize({ width, height });
    const cfg = encodeURIComponent(JSON.stringify({ state, answers }));
    await tab.page.goto(this.origin + '/index.html?cfg=' + cfg);
    const view = new PageView(tab.page, tab.errors, tab.consoleErrors);
    await view.flush();
    return view;
  }
}

export class PageView {
  constructor(page, errors, consoleErrors) {
    this.page = page;
    this.errors = errors;
    this.consoleErrors = consoleErrors;
  }

  // The tab is reused by the next test, which loads the page anew.
  async close() {}

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]);
  }

  settle(cmd, outcome) {
    return this.page.evaluate(([c, o]) => window.__settle(c, o), [cmd, outcome]);
  }

  // Lets promise continuations and zero-delay work in the page run.
  // A message round trip, so it works with the page's clock paused too.
  flush() {
    return this.page.evaluate(
      () =>
        new Promise((resolve) => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve();
          ch.port2.postMessage(0);
        }),
    );
  }

  // Waits until the page has drawn two frames: work the engine runs before a frame paints has run.
  drawn() {
    return this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }

  invokes(cmd) {
    return this.page.evaluate((c) => window.__mock.invokes.filter((i) => !c || i.cmd === c), cmd);
  }

  mock() {
    return this.page.evaluate(() => window.__mock);
  }

  text(sel) {
    return this.page.$eval(sel, (el) => el.textContent);
  }

  cls(sel) {
    return this.page.$eval(sel, (el) => el.className);
  }

  value(sel) {
    return this.page.$eval(sel, (el) => el.value);
  }

  // Every row of a table body as { cls, cells: [text], cellCls: [class] }.
  rows(sel) {
    return this.page.$$eval(sel + ' > tr', (trs) =>
      trs.map((tr) => ({
        cls: tr.className,
        cells: [...tr.cells].map((c) => c.textContent),
        cellCls: [...tr.cells].map((c) => c.className),
      })),
    );
  }

  // The page must load and run without script errors or policy violations.
  async problems() {
    const m = await this.mock();
    return { errors: this.errors, violations: m.violations };
  }
}

export function level(price, exchanges, totalSize) {
  const total = totalSize ?? exchanges.reduce((sum, e) => sum + e[1], 0);
  return { price, total_size: total, exchanges };
}

export function depthUpdate(overrides = {}) {
  return {
    bids: [],
    asks: [],
    spread: null,
    best_bid: null,
    best_ask: null,
    update_count: 0,
    pressure: 1,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: 0,
    downticks: 0,
    total_volume: 0,
    vwap: 0,
    ...overrides,
  };
}

// A full book: `levels` levels per side, `perLevel` exchanges each, largest first.
export function fullBook(levels, perLevel, { bidStart = 101.5, step = 0.01 } = {}) {
  // one market-maker name with a blank, which must not wrap either
  const names = ['ARCA', 'NSDQ', 'EDGX', 'BATS', 'NITE MM', ''];
  const side = (sign, start) =>
    Array.from({ length: levels }, (_, i) =>
      level(
        Math.round((start + sign * i * step) * 100) / 100,
        Array.from({ length: perLevel }, (_, k) => [names[(i + k) % names.length], (perLevel - k) * 100 + i]),
      ),
    );
  const bids = side(-1, bidStart);
  const asks = side(1, bidStart + step);
  return { bids, asks };
}
