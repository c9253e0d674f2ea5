// Measures the page's renderBook with 50 levels x 3 exchanges a side in headless
// Chromium. Run by hand: node bench_render.mjs [runs]. Budget: median at most 3 ms.
import { PageHarness, fullBook } from './helpers.mjs';

const RUNS = Number(process.argv[2] || 500);
const WARMUP = 50;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function pct(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

const h = new PageHarness();
await h.start();
try {
  const v = await h.open();
  const books = [fullBook(50, 3), fullBook(50, 3, { bidStart: 99.5 })];
  const result = await v.page.evaluate(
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
  const line = (name, xs) =>
    `${name.padEnd(22)} median ${median(xs).toFixed(3)} ms   p90 ${pct(xs, 90).toFixed(3)} ms   max ${Math.max(...xs).toFixed(3)} ms`;
  console.log(`renderBook, 50 levels x 3 exchanges a side (${result.rows} rows), ${RUNS} runs after ${WARMUP} warm-up`);
  console.log(line('renderBook call', result.call));
  console.log(line('call + style/layout', result.withLayout));
  console.log(`budget 3 ms (renderBook call): ${median(result.call) <= 3 ? 'met' : 'MISSED'}`);
} finally {
  await h.stop();
}
