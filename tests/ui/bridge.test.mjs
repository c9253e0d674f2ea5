// The bridge's page half as the window injects it (src/host/bridge_script.js), over a fake native
// message handler in place of WebKit's: calls travel as JSON text, results come back as JSON text,
// events reach their listeners, and the page cannot replace the object.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const BRIDGE = fs.readFileSync(path.resolve(here, '../../src/host/bridge_script.js'), 'utf8');

// Stands in for window.webkit.messageHandlers.oriel: records each posted call and answers by the
// command's name, as the host would (a JSON text, or a rejection with the host's error).
function installFakeHandler() {
  const posted = [];
  window.__posted = posted;
  const answers = {
    get_state: '{"symbol":"ABC","connected":true,"depth":15}',
    'plugin:event|listen': '7',
    'plugin:event|unlisten': 'null',
    broken: 'not json',
  };
  window.webkit = {
    messageHandlers: {
      oriel: {
        postMessage(message) {
          posted.push(message);
          if (message.cmd === 'fail') return Promise.reject(new Error('command fail not found'));
          return Promise.resolve(answers[message.cmd] ?? 'null');
        },
      },
    },
  };
}

let browser;
let page;
before(async () => {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  page = await browser.newPage();
  await page.addInitScript(installFakeHandler);
  await page.addInitScript({ content: BRIDGE });
  await page.goto('data:text/html,<p>bridge</p>');
});
after(() => browser && browser.close());

test('invoke posts the command with its arguments as JSON text and resolves the parsed answer', async () => {
  const got = await page.evaluate(async () => {
    window.__posted.length = 0;
    const state = await window.__ORIEL__.core.invoke('get_state');
    await window.__ORIEL__.core.invoke('connect', { symbol: 'abc', depth: 20 });
    return { state: JSON.stringify(state), posted: window.__posted };
  });
  // Member order as the host wrote it; no arguments travel as {}.
  assert.equal(got.state, '{"symbol":"ABC","connected":true,"depth":15}');
  assert.deepEqual(got.posted, [
    { cmd: 'get_state', args: '{}' },
    { cmd: 'connect', args: '{"symbol":"abc","depth":20}' },
  ]);
});

test('failures reject with the host text', async () => {
  const got = await page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e, type: typeof e }));
    return {
      fail: await settle(window.__ORIEL__.core.invoke('fail')),
      broken: await settle(window.__ORIEL__.core.invoke('broken')),
      cyclic: await settle(window.__ORIEL__.core.invoke('x', (() => { const o = {}; o.o = o; return o; })())),
    };
  });
  assert.deepEqual(got.fail, { error: 'command fail not found', type: 'string' });
  assert.deepEqual(got.broken, { error: 'the result is not valid JSON', type: 'string' });
  assert.equal(got.cyclic.type, 'string');
});

test('delivered events reach every listener of the name in order, and not after unlisten', async () => {
  const got = await page.evaluate(async () => {
    const bridge = window.__ORIEL__;
    const seen = [];
    window.__posted.length = 0;
    await bridge.event.listen('ping', (e) => seen.push('first ' + e.event + ' ' + JSON.stringify(e.payload)));
    const unlisten = await bridge.event.listen('ping', (e) => seen.push('second ' + e.payload.n));
    bridge.__deliver('ping', '{"n":1}');
    bridge.__deliver('other', '{"n":2}');
    unlisten();
    bridge.__deliver('ping', '{"n":3}');
    await new Promise((r) => setTimeout(r, 0));
    return { seen, posted: window.__posted };
  });
  assert.deepEqual(got.seen, ['first ping {"n":1}', 'second 1', 'first ping {"n":3}']);
  assert.deepEqual(got.posted.map((m) => [m.cmd, JSON.parse(m.args)]), [
    ['plugin:event|listen', { event: 'ping', handler: 1 }],
    ['plugin:event|listen', { event: 'ping', handler: 2 }],
    ['plugin:event|unlisten', { event: 'ping', id: 2 }],
  ]);
});

test('a batch reaches the listeners event by event, in order, past a failing listener and a bad payload', async () => {
  const got = await page.evaluate(async () => {
    const bridge = window.__ORIEL__;
    const seen = [];
    await bridge.event.listen('tick', () => { throw new Error('a listener that fails'); });
    await bridge.event.listen('tick', (e) => seen.push('tick ' + e.payload.n));
    await bridge.event.listen('note', (e) => seen.push('note ' + e.payload));
    bridge.__deliver_all(JSON.stringify(['tick', '{"n":1}', 'note', '"a"', 'tick', '{"n":', 'quiet', '{}', 'tick', '{"n":2}']));
    bridge.__deliver_all('[]');
    return seen;
  });
  assert.deepEqual(got, ['tick 1', 'note a', 'tick 2']);
});

test('the page cannot replace or change the bridge', async () => {
  const got = await page.evaluate(() => {
    const before = window.__ORIEL__;
    try { window.__ORIEL__ = {}; } catch (e) { /* strict pages throw */ }
    try { before.core.invoke = () => 'forged'; } catch (e) { /* frozen */ }
    return { same: window.__ORIEL__ === before, frozen: Object.isFrozen(before) && Object.isFrozen(before.core) };
  });
  assert.deepEqual(got, { same: true, frozen: true });
});

test('without the native handler every call is refused', async () => {
  const other = await browser.newPage();
  try {
    await other.addInitScript({ content: BRIDGE });
    await other.goto('data:text/html,<p>no host</p>');
    const got = await other.evaluate(() => window.__ORIEL__.core.invoke('get_state').then(() => 'resolved', (e) => e));
    assert.equal(got, 'the host bridge is not available');
  } finally {
    await other.close();
  }
});
