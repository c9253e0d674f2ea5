// Measures the page's drawing in headless Chromium. Run by hand: node bench_render.mjs [runs].
// - renderBook with 50 levels x 3 exchanges a side, two books in turn (every price changes).
//   Budget: median at most 3 ms for the call.
// - a burst of 50 trades into a full tape (200 rows): the listener calls one after the other.
// "+ style/layout" adds the engine's work for the result, forced here only to measure it.
// ORIEL_UI_DIR=<folder> measures another copy of the page (e.g. the previous version).
import { PageHarness, fullBook } from './helpers.mjs';

const RUNS = Number(process.argv[2] || 500);
const WARMUP = 50;
const BURST = 50;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function pct(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

const line = (name, xs) =>
  `${name.padEnd(22)} median ${median(xs).toFixed(3)} ms   p90 ${pct(xs, 90).toFixed(3)} ms   max ${Math.max(...xs).toFixed(3)} ms`;

const h = new PageHarness();
await h.start();
try {
  const v = await h.open();
  const books = [fullBook(50, 3), fullBook(50, 3, { bidStart: 99.5 })];
  const book = await v.page.evaluate(
    ({ books, runs, warmup }) => {
      const body = document.getElementById('book-body');
      const call = [];
      const withLayout = [];
      for (let i = 0; i < warmup + runs; i++) {
        const b = books[i % 2];
        const t0 = performance.now();
        renderBook(b.bids, b.asks);
        const t1 = performance.now();
        void body.offsetHeight; // style and layout of the new rows
        const t2 = performance.now();
        if (i >= warmup) {
          call.push(t1 - t0);
          withLayout.push(t2 - t0);
        }
      }
      return { call, withLayout, rows: body.rows.length };
    },
    { books, runs: RUNS, warmup: WARMUP },
  );
  console.log(`renderBook, 50 levels x 3 exchanges a side (${book.rows} rows), ${RUNS} runs after ${WARMUP} warm-up`);
  console.log(line('renderBook call', book.call));
  console.log(line('call + style/layout', book.withLayout));
  console.log(`budget 3 ms (renderBook call): ${median(book.call) <= 3 ? 'met' : 'MISSED'}`);

  const burstRuns = Math.max(20, Math.round(RUNS / 10));
  const tape = await v.page.evaluate(
    ({ runs, burst }) => {
      const body = document.getElementById('tas-body');
      const venues = ['NASDAQ', 'ARCA', 'BATS', 'EDGX', 'IEX', 'NYSE', 'DARK'];
      let n = 0;
      const trade = () => {
        n++;
        return { time: '14:30:' + String(n % 60).padStart(2, '0'), price: 101.5 + ((n * 7) % 5) / 100, size: 100 * (1 + (n % 20)), exchange: venues[n % 7] };
      };
      for (let i = 0; i < 200; i++) renderTrade(trade());
      void body.offsetHeight;
      const call = [];
      const withLayout = [];
      for (let r = 0; r < runs + 5; r++) {
        const batch = Array.from({ length: burst }, trade);
        const t0 = performance.now();
        for (const t of batch) renderTrade(t);
        const t1 = performance.now();
        void body.offsetHeight;
        const t2 = performance.now();
        if (r >= 5) {
          call.push(t1 - t0);
          withLayout.push(t2 - t0);
        }
      }
      return { call, withLayout, rows: body.rows.length };
    },
    { runs: burstRuns, burst: BURST },
  );
  console.log(`renderTrade, bursts of ${BURST} trades into a full tape (${tape.rows} rows), ${burstRuns} bursts`);
  console.log(line('burst calls', tape.call));
  console.log(line('calls + style/layout', tape.withLayout));
} finally {
  await h.stop();
}
