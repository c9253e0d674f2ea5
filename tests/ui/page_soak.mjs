// The page alone under the soak's event stream, in headless Chromium, through the real bridge script.
// Run by hand: node page_soak.mjs [minutes] [speed]. speed 1 replays 10 depth-updates/s and 50 trades/s
// as the viewer gets them at 5,000 rows/s; speed N delivers N times as many per second (same events).
// Every 30 s (wall time): a full garbage collection, then the engine's counters. Flat counters mean that
// the page and the bridge keep nothing per event.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PageHarness, DEFAULT_STATE } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MINUTES = Number(process.argv[2] || 10);
const SPEED = Number(process.argv[3] || 1);
const SAMPLE_MS = 30000;
const BRIDGE = fs.readFileSync(path.join(here, '../../src/host/bridge_script.js'), 'utf8');

// Stands in for WebKit's script message handler: every command succeeds, get_state answers the defaults.
function installHostChannel(state) {
  window.webkit = {
    messageHandlers: {
      oriel: {
        postMessage(msg) {
          return Promise.resolve(msg.cmd === 'get_state' ? JSON.stringify(state) : 'null');
        },
      },
    },
  };
}

// Runs in the page: the host's deliveries, as JSON text, at `perSecond` depth-updates and 5x as many trades.
function startStream(speed) {
  const names = ['ARCA', 'NSDQ', 'EDGX', 'BATS', 'NITE', 'IEX'];
  let n = 0;
  let price = 100;
  const deliver = window.__ORIEL__.__deliver;
  const side = (sign, best) =>
    Array.from({ length: 15 }, (_, i) => {
      const count = 1 + ((n + i) % 3);
      const exchanges = Array.from({ length: count }, (_, k) => [names[(n + i + k) % names.length], 100 + ((n * 7 + i * 13 + k) % 900)]);
      return { price: Math.round((best + sign * i * 0.01) * 100) / 100, total_size: exchanges.reduce((s, e) => s + e[1], 0), exchanges };
    });
  function depth() {
    n++;
    price = Math.max(50, price + (((n * 2654435761) >>> 0) % 3) * 0.01 - 0.01);
    const bid = Math.round(price * 100) / 100;
    const ask = Math.round((price + 0.01) * 100) / 100;
    deliver('depth-update', JSON.stringify({
      bids: side(-1, bid), asks: side(1, ask), spread: 0.01, best_bid: bid, best_ask: ask, update_count: n * 500,
      pressure: 1 + (n % 10) / 100, pressure_z: (n % 20) / 10 - 1, cumulative_delta: (n % 50) - 25,
      upticks: n % 7, downticks: n % 5, total_volume: n * 1000, vwap: price,
    }));
  }
  let t = 0;
  function trade() {
    t++;
    const s = String(t % 60).padStart(2, '0');
    deliver('trade-update', JSON.stringify({ time: '12:34:' + s, price: Math.round((price + (t % 3) * 0.01) * 100) / 100, size: 100 * (1 + (t % 9)), exchange: names[t % names.length] }));
  }
  // A 100 ms grid: one depth-update and five trades per tick, `speed` ticks per grid step.
  window.__stream = setInterval(() => {
    for (let i = 0; i < speed; i++) {
      depth();
      for (let k = 0; k < 5; k++) trade();
    }
  }, 100);
  window.__events = () => n + t;
}

const h = new PageHarness();
await h.start();
try {
  const context = await h.browser.newContext();
  await context.addInitScript(installHostChannel, { ...DEFAULT_STATE, connected: true, symbol: 'SOAK' });
  await context.addInitScript({ content: BRIDGE });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewportSize({ width: 760, height: 450 });
  await page.goto(h.origin + '/index.html');
  await page.waitForFunction(() => document.getElementById('status-text').textContent === 'SOAK');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.evaluate(startStream, SPEED);

  const keys = ['JSHeapUsedSize', 'Nodes', 'JSEventListeners', 'Documents', 'LayoutObjects'];
  console.log(`page soak: ${MINUTES} min at ${SPEED}x (${60 * SPEED} events/s), load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(['t_s', 'events', 'tas_rows', ...keys].join(' '));
  const start = Date.now();
  for (;;) {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    const events = await page.evaluate(() => window.__events());
    const tas = await page.evaluate(() => document.getElementById('tas-body').rows.length);
    console.log([Math.round((Date.now() - start) / 1000), events, tas, ...keys.map((k) => m[k])].join(' '));
    if (Date.now() - start >= MINUTES * 60000) break;
    await new Promise((r) => setTimeout(r, SAMPLE_MS));
  }
  if (errors.length) console.log('page errors:', errors.slice(0, 5));
} finally {
  await h.stop();
}
