// The look: the layout at the window's default and minimum widths, texts cut
// with an ellipsis, hidden bars, the sticky tape header, the colours where
// several rules meet, and a screenshot of a filled page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PageHarness, ARTIFACTS, depthUpdate, fullBook } from './helpers.mjs';

const h = new PageHarness();
before(() => h.start());
after(() => h.stop());

const LONG = 'Extraordinarily Long Company Name Holdings International Incorporated | Industrial Machinery / Heavy Equipment';

async function fill(v, { levels = 50, perLevel = 3, trades = 40 } = {}) {
  const book = fullBook(levels, perLevel);
  await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 50 });
  await v.emit('company-info', { long_name: 'Abat Holdings Inc', industry: 'Industrial', category: 'Machinery-Diversified' });
  await v.emit(
    'depth-update',
    depthUpdate({
      ...book,
      best_bid: book.bids[0].price,
      best_ask: book.asks[0].price,
      spread: book.asks[0].price - book.bids[0].price,
      update_count: 18342,
      pressure: 1.23,
      pressure_z: -1.87,
      cumulative_delta: 412.6,
      upticks: 12,
      downticks: 4,
      total_volume: 3456789,
      vwap: 101.4321,
    }),
  );
  await v.page.evaluate((n) => {
    let p = 101.5;
    for (let i = 0; i < n; i++) {
      p = Math.round((p + [0.01, 0, -0.02, 0.01][i % 4]) * 100) / 100;
      const s = String(i % 60).padStart(2, '0');
      window.__emit('trade-update', { time: '14:3' + Math.floor(i / 60) + ':' + s, price: p, size: 100 * ((i % 7) + 1), exchange: ['ARCA', 'NSDQ', 'EDGX', ''][i % 4] });
    }
  }, trades);
}

function boxes(v) {
  return v.page.evaluate(() => {
    const r = (id) => {
      const b = document.getElementById(id).getBoundingClientRect();
      return { x: b.x, y: b.y, w: b.width, h: b.height, bottom: b.bottom, right: b.right };
    };
    const ths = [...document.querySelectorAll('#book-fixed-table th')].map((th) => th.getBoundingClientRect().width);
    const tds = [...document.querySelectorAll('#book-body tr:first-child td')].map((td) => td.getBoundingClientRect().width);
    const rowHeights = [...document.querySelectorAll('#book-body tr')].map((tr) => tr.getBoundingClientRect().height);
    return {
      inner: { w: innerWidth, h: innerHeight },
      pageScroll: { w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight },
      toolbar: r('toolbar'),
      company: r('company-info'),
      main: r('main-content'),
      book: r('book-side'),
      container: r('book-container'),
      tas: r('tas-panel'),
      footer: r('footer'),
      ths,
      tds,
      rowHeights,
    };
  });
}

const SIZES = [
  { name: 'default window 760x450', width: 760, height: 450 },
  { name: 'minimum window 500x300', width: 500, height: 300 },
];

test('layout at the window sizes', async (t) => {
  for (const tc of SIZES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ width: tc.width, height: tc.height });
      await fill(v);
      const b = await boxes(v);

      // the page fills the window and never scrolls itself
      assert.deepEqual(b.pageScroll, { w: tc.width, h: tc.height });
      assert.equal(b.toolbar.y, 0);
      assert.equal(b.footer.bottom, tc.height);
      assert.equal(b.main.y, b.company.bottom);
      assert.equal(b.main.bottom, b.footer.y);

      // Time & Sales keeps 240 px on the right, the book side takes the rest
      assert.equal(b.tas.w, 240);
      assert.equal(b.tas.right, tc.width);
      assert.equal(b.book.w, tc.width - 240);
      assert.equal(b.container.bottom, b.main.bottom);

      // the header and body columns keep their shares (18/13/14/2 of 92)
      const shares = [18, 13, 14, 2, 14, 13, 18];
      const sum = b.ths.reduce((a, x) => a + x, 0);
      assert.ok(Math.abs(sum - b.book.w + 1) <= 1, `header width ${sum} of ${b.book.w}`);
      shares.forEach((s, i) => {
        assert.ok(Math.abs(b.ths[i] - (sum * s) / 92) <= 1.5, `column ${i}: ${b.ths[i]}`);
        assert.ok(Math.abs(b.tds[i] - b.ths[i]) <= 1, `body column ${i}: ${b.tds[i]} vs ${b.ths[i]}`);
      });

      // a bar too wide for the book side keeps its start visible
      const bars = await v.page.evaluate(() =>
        ['stats-bar', 'volume-bar'].map((id) => {
          const bar = document.getElementById(id);
          return bar.querySelector('.stat-label').getBoundingClientRect().x - bar.getBoundingClientRect().x;
        }),
      );
      for (const x of bars) assert.ok(x >= 10, `first label at ${x}`);

      // every book row is one line: 15 px line height and 1 px padding above and below
      assert.equal(b.rowHeights.length, 150);
      assert.deepEqual([...new Set(b.rowHeights)], [17]);
      assert.deepEqual(v.errors, []);
    });
  }
});

test('long texts are cut on one line, never wrapped', async (t) => {
  for (const tc of SIZES) {
    await t.test(tc.name, async () => {
      const v = await h.open({
        width: tc.width,
        height: tc.height,
        answers: { connect: { error: 'IBKR connect failed: connection refused by 127.0.0.1:30401 after ten attempts' } },
      });
      await v.emit('company-info', { long_name: 'Abat Inc', industry: '', category: '' });
      const before = await boxes(v);
      await v.emit('company-info', { long_name: LONG, industry: '', category: '' });
      await v.page.fill('#symbol-input', 'abat');
      await v.page.press('#symbol-input', 'Enter');
      await v.flush();
      const after = await boxes(v);
      assert.equal(after.toolbar.h, before.toolbar.h, 'toolbar height');
      assert.equal(after.company.h, before.company.h, 'company line height');
      for (const id of ['company-info', 'status-text']) {
        const m = await v.page.$eval('#' + id, (el) => {
          const cs = getComputedStyle(el);
          const lineHeight = parseFloat(cs.fontSize) * 1.5;
          return {
            cut: el.scrollWidth > el.clientWidth,
            oneLine: el.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom) < lineHeight,
            ellipsis: cs.textOverflow,
            inWindow: el.getBoundingClientRect().right <= innerWidth,
          };
        });
        assert.deepEqual(m, { cut: true, oneLine: true, ellipsis: 'ellipsis', inWindow: true }, id);
      }
      // the controls right of the status stay whole and inside the window
      const right = await v.page.$eval('.aot-label:last-of-type', (el) => el.getBoundingClientRect().right);
      assert.ok(right <= tc.width - 10, `AOT label ends at ${right}`);
    });
  }
});

// A gateway can answer the handshake with a server version of megabytes, and the connect's error carries it.
// Laid out whole, it took the web process tens of seconds and gigabytes, and its width pushed the controls
// off the toolbar.
const SHOWN = 2048;
// An error is [head, filler, count, tail], built where it is needed: a text of megabytes through the test's
// channel to the page would only slow the test.
const ERROR_CASES = [
  { name: 'a 15 MiB server version', error: ['IBKR connect failed: parse error: 1 - ', 'X', 15 << 20, ''] },
  // 'Error: ' and the text cut at 2,048 would split the pair
  { name: 'a pair at the cut', error: ['', 'W', SHOWN - 8, '\u{1F600}' + 'W'.repeat(100)], shown: SHOWN - 1 },
];
const errorOf = ([head, filler, count, tail]) => head + filler.repeat(count) + tail;
const CONTROLS = ['symbol-input', 'connect-btn', 'status-dot', 'depth-slider', 'depth-value', 'stats-checkbox', 'aot-checkbox'];

function toolbarBoxes(v) {
  return v.page.evaluate((ids) => {
    const box = (el) => {
      const b = el.getBoundingClientRect();
      return { x: b.x, y: b.y, w: b.width, h: b.height, right: b.right, bottom: b.bottom };
    };
    const status = document.getElementById('status-text');
    const start = document.createRange();
    start.setStart(status.firstChild, 0);
    start.setEnd(status.firstChild, 1);
    return {
      toolbar: box(document.getElementById('toolbar')),
      status: box(status),
      start: box(start),
      controls: Object.fromEntries(ids.map((id) => [id, box(document.getElementById(id))])),
      labels: [...document.querySelectorAll('#toolbar label')].map(box),
    };
  }, CONTROLS);
}

// Every control keeps the box it had with a short status, inside the toolbar, and the status's first letter
// shows at its left edge (at the minimum width the status has room for a few letters only).
function assertToolbarWhole(b, before, width) {
  assert.deepEqual(b.toolbar, before.toolbar, 'toolbar');
  assert.equal(b.toolbar.w, width, 'toolbar width');
  for (const [id, c] of Object.entries(b.controls)) {
    assert.deepEqual(c, before.controls[id], id);
    assert.ok(c.w > 0 && c.h > 0, `${id} has no size`);
    assert.ok(c.x >= b.toolbar.x && c.right <= b.toolbar.right, `${id} from ${c.x} to ${c.right}`);
    assert.ok(c.y >= b.toolbar.y && c.bottom <= b.toolbar.bottom, `${id} from ${c.y} to ${c.bottom}`);
  }
  assert.deepEqual(b.labels, before.labels, 'labels');
  assert.ok(b.status.x >= b.controls['status-dot'].right, 'status starts after the dot');
  assert.ok(b.status.right <= b.labels[0].x, `status ends at ${b.status.right}, depth starts at ${b.labels[0].x}`);
  assert.ok(Math.abs(b.start.x - b.status.x) < 1, `start at ${b.start.x}, status at ${b.status.x}`);
  assert.ok(b.start.w > 0 && b.start.right <= b.status.right, `start from ${b.start.x} to ${b.start.right}`);
}

test('a long error shows its bounded start in the status and leaves the toolbar whole', async (t) => {
  for (const size of SIZES) {
    for (const tc of ERROR_CASES) {
      await t.test(`${size.name}, ${tc.name}`, async () => {
        const v = await h.open({ width: size.width, height: size.height, answers: { connect: { pending: true } } });
        await v.page.fill('#symbol-input', 'abat');
        await v.page.press('#symbol-input', 'Enter');
        await v.page.evaluate(() => document.activeElement.blur());
        const before = await toolbarBoxes(v);
        await v.page.evaluate(
          ([head, filler, count, tail]) => window.__settle('connect', { error: head + filler.repeat(count) + tail }),
          tc.error,
        );
        await v.flush();

        const whole = 'Error: ' + errorOf(tc.error);
        const shown = await v.text('#status-text');
        const want = whole.slice(0, tc.shown ?? SHOWN);
        assert.equal(shown.length, want.length, 'status length');
        assert.ok(shown === want, 'the status is not the start of the error');
        assertToolbarWhole(await toolbarBoxes(v), before, size.width);
        assert.deepEqual(v.errors, []);
      });
    }
  }
});

// The bound keeps the status's text short; the layout must not rely on it. 6 Mi letters are wider than the
// engine's largest layout length, where the toolbar's sums saturate.
test('the status gives way to the controls whatever the length of its text', async () => {
  const v = await h.open({ width: 500, height: 300 });
  await v.page.evaluate(() => document.activeElement.blur());
  const before = await toolbarBoxes(v);
  await v.page.evaluate(() => (document.getElementById('status-text').textContent = 'Error: ' + 'X'.repeat(6 << 20)));
  assertToolbarWhole(await toolbarBoxes(v), before, 500);
});

test('hiding the statistics gives their height to the book', async (t) => {
  for (const tc of SIZES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ width: tc.width, height: tc.height });
      await fill(v, { trades: 0 });
      const bars = await v.page.evaluate(
        () => document.getElementById('stats-bar').offsetHeight + document.getElementById('volume-bar').offsetHeight,
      );
      assert.ok(bars > 20, `bars ${bars}`);
      const shown = await boxes(v);
      await v.page.click('#stats-checkbox');
      const hidden = await boxes(v);
      assert.equal(hidden.container.h, shown.container.h + bars);
      assert.equal(hidden.footer.y, shown.footer.y);
    });
  }
});

test('the Time & Sales header stays visible while the rows scroll', async () => {
  const v = await h.open();
  await fill(v, { levels: 1, perLevel: 1, trades: 200 });
  const m = await v.page.evaluate(() => {
    const sc = document.getElementById('tas-scroll');
    sc.scrollTop = sc.scrollHeight;
    const th = document.querySelector('#tas-table th').getBoundingClientRect();
    return { scrolled: sc.scrollTop > 0, thTop: th.top, scTop: sc.getBoundingClientRect().top, overflowX: sc.scrollWidth > sc.clientWidth };
  });
  assert.equal(m.scrolled, true);
  assert.equal(m.thTop, m.scTop);
  assert.equal(m.overflowX, false);
});

// Places where rules of different weight meet; a wrong selector shows here.
const COLOUR_CASES = [
  ['ladder bid price is black', '#book-body tr:nth-child(1) td:nth-child(3)', 'color', 'rgb(0, 0, 0)'],
  ['ladder ask size is black', '#book-body tr:nth-child(1) td:nth-child(7)', 'color', 'rgb(0, 0, 0)'],
  ['ladder exchange is grey and small', '#book-body tr:nth-child(1) td:nth-child(6)', 'color', 'rgb(85, 85, 85)'],
  ['ladder exchange font', '#book-body tr:nth-child(1) td:nth-child(2)', 'font-size', '11px'],
  ['ladder separator', '#book-body tr:nth-child(1) td:nth-child(4)', 'color', 'rgb(153, 153, 153)'],
  ['level 0 colour on every cell', '#book-body tr:nth-child(3) td:nth-child(4)', 'background-color', 'rgb(47, 151, 85)'],
  ['level 1 colour', '#book-body tr:nth-child(4) td:nth-child(1)', 'background-color', 'rgb(56, 94, 199)'],
  ['level 5 colour', '#book-body tr:nth-child(16) td:nth-child(5)', 'background-color', 'rgb(199, 94, 47)'],
  ['level 6 wraps to the first colour', '#book-body tr:nth-child(19) td:nth-child(5)', 'background-color', 'rgb(47, 151, 85)'],
  ['best bid in bid colour', '#tob-bid', 'color', 'rgb(0, 200, 80)'],
  ['best ask in ask colour', '#tob-ask', 'color', 'rgb(220, 50, 50)'],
  ['bull statistic wins over the value colour', '#stat-pressure', 'color', 'rgb(0, 200, 80)'],
  ['bear statistic', '#stat-zscore', 'color', 'rgb(220, 50, 50)'],
  ['neutral statistic', '#stat-vol', 'color', 'rgb(236, 236, 236)'],
  ['up trade price', '#tas-body tr.tas-up td:nth-child(2)', 'color', 'rgb(0, 200, 80)'],
  ['up trade background', '#tas-body tr.tas-up td:nth-child(1)', 'background-color', 'rgba(0, 200, 80, 0.4)'],
  ['up trade time stays muted', '#tas-body tr.tas-up td:nth-child(1)', 'color', 'rgb(136, 136, 136)'],
  ['down trade exchange stays muted', '#tas-body tr.tas-down td:nth-child(4)', 'color', 'rgb(136, 136, 136)'],
  ['down trade background', '#tas-body tr.tas-down td:nth-child(3)', 'background-color', 'rgba(220, 50, 50, 0.4)'],
  ['flat trade price', '#tas-body tr.tas-flat td:nth-child(2)', 'color', 'rgb(236, 236, 236)'],
  ['flat trade has no background', '#tas-body tr.tas-flat td:nth-child(2)', 'background-color', 'rgba(0, 0, 0, 0)'],
  ['connected button in ask colour', '#connect-btn', 'color', 'rgb(220, 50, 50)'],
  ['connected dot', '#status-dot', 'background-color', 'rgb(0, 200, 80)'],
];

test('colours where several rules meet', async (t) => {
  const v = await h.open();
  await fill(v);
  await v.page.mouse.move(0, 440);
  for (const [name, sel, prop, expected] of COLOUR_CASES) {
    await t.test(name, async () => {
      const got = await v.page.$eval(sel, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);
      assert.equal(got, expected);
    });
  }
});

test('the symbol input shows upper case while its value is still lower case', async () => {
  const v = await h.open();
  await v.page.fill('#symbol-input', 'abat');
  const m = await v.page.$eval('#symbol-input', (el) => ({ value: el.value, transform: getComputedStyle(el).textTransform }));
  assert.deepEqual(m, { value: 'abat', transform: 'uppercase' });
});

test('screenshots of a filled page', async (t) => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const tc of SIZES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ width: tc.width, height: tc.height });
      await fill(v);
      await v.page.mouse.move(tc.width / 2, tc.height - 5);
      const file = path.join(ARTIFACTS, `filled-${tc.width}x${tc.height}.png`);
      await v.page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 10000);
    });
  }
});
