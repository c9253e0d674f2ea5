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

// The page as built, element by element: tag, id, classes, own text and the attributes that matter, in order.
// [tag, attributes (id, class and the rest), own text, children]; a string child is a whole text element.
const statGroup = (label, id) => ['span', { class: 'stat-group' }, '', [['span', { class: 'stat-label' }, label], ['span', { class: 'stat-value', id }, '--']]];
const sep = ['span', { class: 'stat-sep' }, '|'];
const cols = (classes) => ['colgroup', {}, '', classes.map((c) => ['col', { class: c }, ''])];
const BOOK_COLS = ['cg-size', 'cg-exch', 'cg-price', 'cg-sep', 'cg-price', 'cg-exch', 'cg-size'];
const STRUCTURE = [
  ['div', { id: 'toolbar' }, '', [
    ['input', { type: 'text', id: 'symbol-input', placeholder: 'ABAT', spellcheck: 'false', autocomplete: 'off' }, ''],
    ['button', { type: 'button', id: 'connect-btn' }, 'Connect'],
    ['span', { id: 'status-dot', class: 'disconnected' }, ''],
    ['span', { id: 'status-text' }, 'Disconnected'],
    ['div', { class: 'spacer' }, ''],
    ['label', { class: 'depth-label' }, 'Depth', [
      ['input', { type: 'range', id: 'depth-slider', min: '10', max: '50', value: '15' }, ''],
      ['span', { id: 'depth-value' }, '15'],
    ]],
    ['label', { class: 'aot-label' }, 'Stats', [['input', { type: 'checkbox', id: 'stats-checkbox', checked: '' }, '']]],
    ['label', { class: 'aot-label' }, 'AOT', [['input', { type: 'checkbox', id: 'aot-checkbox' }, '']]],
  ]],
  ['div', { id: 'company-info' }, ''],
  ['div', { id: 'main-content' }, '', [
    ['div', { id: 'book-side' }, '', [
      ['div', { id: 'stats-bar' }, '', [
        statGroup('Pressure', 'stat-pressure'), sep, statGroup('Z', 'stat-zscore'), sep,
        statGroup('Cum\u0394', 'stat-delta'), sep, statGroup('Ticks', 'stat-ticks'),
      ]],
      ['div', { id: 'volume-bar' }, '', [statGroup('Vol', 'stat-vol'), sep, statGroup('VWAP', 'stat-vwap')]],
      ['div', { id: 'book-fixed' }, '', [
        ['table', { id: 'book-fixed-table' }, '', [
          cols(BOOK_COLS),
          ['thead', {}, '', [['tr', {}, '', [
            ['th', { class: 'bid-side' }, 'Size'], ['th', { class: 'bid-side' }, 'Exch'], ['th', { class: 'bid-side' }, 'Bid'],
            ['th', { class: 'sep-col' }, ''],
            ['th', { class: 'ask-side' }, 'Ask'], ['th', { class: 'ask-side' }, 'Exch'], ['th', { class: 'ask-side' }, 'Size'],
          ]]]],
        ]],
        ['div', { id: 'tob-area' }, '', [
          ['span', { id: 'tob-bid', class: 'bid-price tob-price' }, '--'],
          ['span', { id: 'tob-spread', class: 'tob-spread' }, '--'],
          ['span', { id: 'tob-ask', class: 'ask-price tob-price' }, '--'],
        ]],
      ]],
      ['div', { id: 'book-container' }, '', [['table', { id: 'book-table' }, '', [cols(BOOK_COLS), ['tbody', { id: 'book-body' }, '']]]]],
    ]],
    ['div', { id: 'tas-panel' }, '', [
      ['div', { id: 'tas-header' }, 'Time & Sales'],
      ['div', { id: 'tas-scroll' }, '', [['table', { id: 'tas-table' }, '', [
        cols(['tas-time', 'tas-price', 'tas-size', 'tas-exch']),
        ['thead', {}, '', [['tr', {}, '', ['Time', 'Price', 'Size', 'Exch'].map((x) => ['th', {}, x])]]],
        ['tbody', { id: 'tas-body' }, ''],
      ]]]],
    ]],
  ]],
  ['div', { id: 'footer' }, '', [['span', { id: 'spread-display' }, 'Spread: --'], ['span', { id: 'update-count' }, 'Updates: 0']]],
  ['script', { src: 'main.js' }, ''],
];

function domTree(el) {
  const attrs = {};
  for (const a of el.attributes) attrs[a.name] = a.value;
  const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join('').trim();
  const kids = [...el.children].map(domTree);
  return kids.length ? [el.localName, attrs, own, kids] : [el.localName, attrs, own];
}

test('the page holds every element, id, class, text and attribute in order, and nothing else', async () => {
  const v = await h.open();
  // the file as served, before the script has touched it
  const parsed = `fetch('index.html').then((r) => r.text()).then((html) => new DOMParser().parseFromString(html, 'text/html'))`;
  assert.deepEqual(await v.page.evaluate(`${parsed}.then((doc) => [...doc.body.children].map(${domTree}))`), STRUCTURE);
  const head = await v.page.evaluate(`${parsed}.then((doc) => ({
    lang: doc.documentElement.lang,
    charset: document.characterSet,
    viewport: doc.querySelector('meta[name=viewport]').content,
    title: doc.title,
    sheets: [...doc.querySelectorAll('link')].map((l) => [l.rel, l.getAttribute('href')]),
    inline: doc.querySelectorAll('style, [style]').length,
    scripts: [...doc.scripts].map((x) => x.getAttribute('src')),
  }))`);
  assert.deepEqual(head, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1.0',
    title: 'Oriel',
    sheets: [['stylesheet', 'styles.css']],
    inline: 0,
    scripts: ['main.js'],
  });
});

const BID = 'rgb(0, 200, 80)';
const ASK = 'rgb(220, 50, 50)';
const PRIMARY = 'rgb(236, 236, 236)';
const MUTED = 'rgb(136, 136, 136)';
const BG = 'rgb(14, 14, 14)';
const SECONDARY = 'rgb(20, 20, 20)';
const BORDER = 'rgb(42, 42, 42)';
const FONT = 'Consolas, "Courier New", monospace';
const line = (side, width = '1px', colour = BORDER) => ({ [`border-${side}-width`]: width, [`border-${side}-style`]: 'solid', [`border-${side}-color`]: colour });
const pad = (v, h) => ({ 'padding-top': v, 'padding-bottom': v, 'padding-left': h, 'padding-right': h });
const MUTED_HEAD = { ...pad('3px', '6px'), 'font-size': '11px', 'font-weight': '400', color: MUTED, ...line('bottom'), 'background-color': SECONDARY };
const CUT = { 'white-space': 'nowrap', 'overflow-x': 'hidden', 'text-overflow': 'ellipsis' };
// Each rule of the look as the engine computes it, on a filled page.
const LOOK = [
  ['body', { 'font-family': FONT, 'font-size': '13px', 'background-color': BG, color: PRIMARY, display: 'flex', 'flex-direction': 'column', 'overflow-x': 'hidden', 'overflow-y': 'hidden', 'user-select': 'none' }],
  ['#toolbar', { display: 'flex', 'align-items': 'center', 'column-gap': '8px', ...pad('6px', '10px'), 'background-color': 'rgb(28, 28, 28)', ...line('bottom'), 'flex-shrink': '0' }],
  ['#symbol-input', { width: '80px', ...pad('4px', '8px'), 'background-color': BG, ...line('top'), ...line('left'), color: PRIMARY, 'font-family': FONT, 'font-size': '18px', 'font-weight': '700', 'text-transform': 'uppercase', 'border-top-left-radius': '3px' }],
  ['#connect-btn', { ...pad('4px', '12px'), 'background-color': SECONDARY, ...line('bottom'), 'font-family': FONT, 'font-size': '12px', cursor: 'pointer', 'border-bottom-right-radius': '3px' }],
  // inline-block, as a flex item a block
  ['#status-dot', { width: '8px', height: '8px', 'border-top-left-radius': '50%', display: 'block', 'flex-shrink': '0', 'background-color': ASK }],
  ['#status-text', { 'font-size': '11px', color: MUTED, ...CUT }],
  ['.spacer', { 'flex-grow': '1', display: 'block' }],
  ['.depth-label', { display: 'flex', 'align-items': 'center', 'column-gap': '4px', 'font-size': '11px', color: MUTED, 'flex-shrink': '0' }],
  ['.aot-label', { display: 'flex', 'align-items': 'center', 'column-gap': '4px', 'font-size': '11px', color: MUTED, 'flex-shrink': '0' }],
  ['#depth-slider', { width: '80px', 'accent-color': BID }],
  ['#depth-value', { 'min-width': '18px', 'text-align': 'center', 'font-size': '12px', color: PRIMARY }],
  ['#aot-checkbox', { 'accent-color': BID }],
  ['#stats-checkbox', { 'accent-color': 'auto' }],
  ['#company-info', { ...pad('2px', '10px'), 'font-size': '12px', color: 'rgb(200, 144, 42)', 'background-color': SECONDARY, ...line('bottom'), 'flex-shrink': '0', ...CUT }],
  ['#stats-bar', { display: 'flex', 'justify-content': 'safe center', 'align-items': 'center', 'column-gap': '6px', ...pad('2px', '10px'), 'background-color': SECONDARY, ...line('bottom'), 'flex-shrink': '0', 'font-size': '12px' }],
  ['#volume-bar', { display: 'flex', 'justify-content': 'safe center', 'align-items': 'center', 'column-gap': '6px', ...pad('2px', '10px'), 'background-color': SECONDARY, ...line('bottom'), 'flex-shrink': '0', 'font-size': '12px' }],
  ['.stat-group', { display: 'flex', 'align-items': 'center', 'column-gap': '5px' }],
  ['.stat-label', { color: MUTED, 'font-size': '13px' }],
  ['#stat-vol', { color: PRIMARY, 'font-weight': '700', 'min-width': '36px', 'text-align': 'right', 'font-size': '12px' }],
  ['.stat-sep', { color: BORDER, ...pad('0px', '2px') }],
  ['#main-content', { 'flex-grow': '1', display: 'flex', 'overflow-x': 'hidden', 'overflow-y': 'hidden' }],
  ['#book-side', { 'flex-grow': '1', display: 'flex', 'flex-direction': 'column', 'overflow-x': 'hidden', ...line('right') }],
  ['#book-fixed', { 'flex-shrink': '0' }],
  ['#book-container', { 'flex-grow': '1', 'overflow-x': 'hidden', 'overflow-y': 'auto', 'background-color': 'rgb(170, 170, 170)' }],
  ['#book-fixed-table', { 'border-collapse': 'collapse', 'table-layout': 'fixed' }],
  ['#book-table', { 'border-collapse': 'collapse', 'table-layout': 'fixed' }],
  ['#book-fixed-table th:nth-child(1)', { ...MUTED_HEAD, 'text-align': 'right' }],
  ['#book-fixed-table th:nth-child(4)', { ...MUTED_HEAD, 'text-align': 'center' }],
  ['#book-fixed-table th:nth-child(6)', { ...MUTED_HEAD, 'text-align': 'left' }],
  ['#tob-area', { display: 'flex', 'justify-content': 'center', 'align-items': 'baseline', 'column-gap': '14px', ...pad('3px', '10px'), 'background-color': SECONDARY, ...line('bottom', '2px', 'rgb(58, 58, 58)') }],
  ['#tob-bid', { 'font-size': '15px', 'font-weight': '700', color: BID }],
  ['#tob-ask', { 'font-size': '15px', 'font-weight': '700', color: ASK }],
  ['#tob-spread', { 'font-size': '11px', color: MUTED }],
  ['#book-body tr:first-child td:nth-child(1)', { ...pad('1px', '6px'), 'white-space': 'nowrap', 'line-height': '15px', color: 'rgb(0, 0, 0)', 'text-align': 'right' }],
  ['#book-body tr:first-child td:nth-child(2)', { ...pad('1px', '6px'), 'white-space': 'nowrap', color: 'rgb(85, 85, 85)', 'font-size': '11px', 'text-align': 'right' }],
  ['#book-body tr:first-child td:nth-child(3)', { 'text-align': 'right', color: 'rgb(0, 0, 0)' }],
  ['#book-body tr:first-child td:nth-child(4)', { 'text-align': 'center', color: 'rgb(153, 153, 153)' }],
  ['#book-body tr:first-child td:nth-child(5)', { 'text-align': 'left', color: 'rgb(0, 0, 0)' }],
  ['#book-body tr:first-child td:nth-child(6)', { 'text-align': 'left', color: 'rgb(85, 85, 85)', 'font-size': '11px' }],
  ['#book-body tr:first-child td:nth-child(7)', { 'text-align': 'left', color: 'rgb(0, 0, 0)' }],
  ['#tas-panel', { width: '240px', 'flex-shrink': '0', display: 'flex', 'flex-direction': 'column', 'overflow-x': 'hidden', 'min-height': '0px' }],
  ['#tas-header', { ...pad('3px', '8px'), 'font-size': '11px', 'font-weight': '400', color: MUTED, 'background-color': SECONDARY, ...line('bottom'), 'flex-shrink': '0' }],
  ['#tas-scroll', { 'flex-grow': '1', 'overflow-x': 'hidden', 'overflow-y': 'auto', 'min-height': '0px' }],
  ['#tas-table', { 'border-collapse': 'collapse', 'table-layout': 'fixed' }],
  ['#tas-table th:first-child', { ...MUTED_HEAD, position: 'sticky', top: '0px', 'z-index': '2', 'text-align': 'right' }],
  ['#tas-table th:last-child', { ...MUTED_HEAD, position: 'sticky', 'text-align': 'left' }],
  ['#tas-body tr:first-child td:nth-child(1)', { ...pad('1px', '6px'), 'white-space': 'nowrap', 'line-height': '15px', 'font-size': '11px', color: MUTED, 'text-align': 'right' }],
  ['#tas-body tr:first-child td:nth-child(2)', { 'font-size': '12px', 'text-align': 'right' }],
  ['#tas-body tr:first-child td:nth-child(4)', { 'font-size': '11px', color: MUTED, 'text-align': 'left' }],
  ['#footer', { display: 'flex', 'justify-content': 'space-between', ...pad('2px', '10px'), 'font-size': '11px', color: MUTED, 'background-color': SECONDARY, ...line('top'), 'flex-shrink': '0' }],
];

test('the look, rule by rule', async (t) => {
  const v = await h.open();
  await fill(v);
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 50 });
  await v.page.evaluate(() => document.activeElement.blur());
  await v.page.mouse.move(0, 440);
  const vars = await v.page.evaluate(() => {
    const cs = getComputedStyle(document.documentElement);
    return ['--bid-color', '--ask-color', '--bg-primary', '--bg-secondary', '--bg-toolbar', '--text-primary', '--text-muted', '--border-color'].map((n) => cs.getPropertyValue(n).trim());
  });
  assert.deepEqual(vars, ['#00c850', '#dc3232', '#0e0e0e', '#141414', '#1c1c1c', '#ececec', '#888', '#2a2a2a']);
  for (const [sel, want] of LOOK) {
    await t.test(sel, async () => {
      const got = await v.page.$eval(sel, (el, props) => Object.fromEntries(props.map((p) => [p, getComputedStyle(el).getPropertyValue(p)])), Object.keys(want));
      assert.deepEqual(got, want);
    });
  }
});

// The rules that hold in a state: the pointer over the button (also while it is disabled), a disabled button,
// the focused symbol box.
test('the look of the controls in their states', async (t) => {
  const STATES = [
    ['pointer over the button', async (v) => v.page.hover('#connect-btn'), '#connect-btn', { 'background-color': 'rgb(26, 58, 106)' }],
    [
      'pointer over the disabled button',
      async (v) => {
        await v.page.evaluate(() => (document.getElementById('connect-btn').disabled = true));
        await v.page.hover('#connect-btn', { force: true });
      },
      '#connect-btn',
      { 'background-color': 'rgb(26, 58, 106)', opacity: '0.5', cursor: 'default' },
    ],
    ['the focused symbol box', async (v) => v.page.focus('#symbol-input'), '#symbol-input', { 'outline-style': 'none', 'border-top-color': BID, 'border-left-color': BID }],
  ];
  for (const [name, enter, sel, want] of STATES) {
    await t.test(name, async () => {
      const v = await h.open();
      await v.page.evaluate(() => document.activeElement.blur());
      await enter(v);
      const got = await v.page.$eval(sel, (el, props) => Object.fromEntries(props.map((p) => [p, getComputedStyle(el).getPropertyValue(p)])), Object.keys(want));
      assert.deepEqual(got, want);
    });
  }
});

// Every element of the page, the rows the script adds with them: margin 0, and padding 0 where the look
// names none; sizes include padding and border.
test('every element has margin 0 and counts its padding and border in its size', async (t) => {
  for (const tc of SIZES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ width: tc.width, height: tc.height });
      await fill(v);
      const wrong = await v.page.evaluate(() =>
        [...document.querySelectorAll('*')].flatMap((el) => {
          const cs = getComputedStyle(el);
          const bad = ['margin-top', 'margin-right', 'margin-bottom', 'margin-left'].filter((p) => cs.getPropertyValue(p) !== '0px');
          if (cs.boxSizing !== 'border-box') bad.push('box-sizing ' + cs.boxSizing);
          return bad.length ? [(el.id || el.className || el.localName) + ': ' + bad.join(', ')] : [];
        }),
      );
      assert.deepEqual(wrong, []);
    });
  }
});

// The spacer takes the toolbar's free width; the status text keeps its own width while it fits, and is cut
// while the spacer has none.
test('the spacer takes the free width beside the status text', async (t) => {
  const STATUS_CASES = [
    { name: 'a short status, default window', width: 760, status: 'ABAT', cut: false },
    { name: 'a long status, default window', width: 760, status: 'Error: ' + 'IBKR connect failed: '.repeat(8), cut: true },
    { name: 'the page default, minimum window', width: 500, status: 'Disconnected', cut: true },
    { name: 'a short status, minimum window', width: 500, status: 'ABAT', cut: false },
  ];
  for (const tc of STATUS_CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ width: tc.width, height: 300 });
      await v.page.evaluate(() => document.activeElement.blur());
      const m = await v.page.evaluate((text) => {
        const status = document.getElementById('status-text');
        status.textContent = text;
        const r = (el) => el.getBoundingClientRect();
        const toolbar = document.getElementById('toolbar');
        const spacer = toolbar.querySelector('.spacer');
        const items = [...toolbar.children];
        const gap = parseFloat(getComputedStyle(toolbar).columnGap);
        const inner = toolbar.clientWidth - 20;
        const others = items.filter((el) => el !== spacer).reduce((sum, el) => sum + r(el).width, 0);
        return {
          spacer: r(spacer).width,
          free: inner - others - gap * (items.length - 1),
          cut: status.scrollWidth > status.clientWidth,
          afterStatus: Math.round(r(spacer).x - r(status).right),
          beforeDepth: Math.round(r(toolbar.querySelector('.depth-label')).x - r(spacer).right),
        };
      }, tc.status);
      assert.equal(m.cut, tc.cut, 'status cut');
      assert.ok(Math.abs(m.spacer - Math.max(0, m.free)) < 0.5, `spacer ${m.spacer}, free ${m.free}`);
      if (tc.cut) assert.ok(m.spacer < 0.5, `spacer ${m.spacer} beside a cut status`);
      else assert.ok(m.spacer > 0, `spacer ${m.spacer}`);
      // the toolbar's gap on both sides of the spacer, no margin
      assert.deepEqual([m.afterStatus, m.beforeDepth], [8, 8]);
    });
  }
});

// Market makers and exchanges of a real book and tape: some longer than their columns at either window size.
const MAKERS = ['DRCTEDGE', 'MEMX', 'BATS', 'NITE MM', 'CITADEL SECURITIES LLC', ''];
const VENUES = ['DRCTEDGE', 'NASDAQ', 'ARCA', 'A MARKET CENTER OF SOME LENGTH'];

// What a cell's text paints, by the engine's layout of it: the text's box, cut to the cell when the cell cuts
// its overflow.
function cellPaint(selector) {
  return [...document.querySelectorAll(selector)]
    .filter((cell) => cell.firstChild)
    .map((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      const text = range.getBoundingClientRect();
      const box = cell.getBoundingClientRect();
      const cs = getComputedStyle(cell);
      const clips = cs.overflowX !== 'visible';
      return {
        text: cell.textContent,
        left: clips ? Math.max(text.left, box.left) : text.left,
        right: clips ? Math.min(text.right, box.right) : text.right,
        box: { left: box.left, right: box.right },
        cut: clips && cell.scrollWidth > cell.clientWidth,
        whole: text.width,
      };
    });
}

// Each name cell as the engine lays it out: where its text paints, the width its text may take, and for a cut
// text the widths the engine gives the whole name and the cut one character longer. No two names of `names`
// share the start that a cut keeps, so a cut names its whole.
function namePaint(selector, names) {
  return [...document.querySelectorAll(selector)]
    .filter((cell) => cell.firstChild)
    .map((cell) => {
      const shown = cell.textContent;
      const width = (t) => {
        cell.firstChild.data = t;
        const range = document.createRange();
        range.selectNodeContents(cell);
        return range.getBoundingClientRect();
      };
      const text = width(shown);
      const box = cell.getBoundingClientRect();
      const cs = getComputedStyle(cell);
      const room = box.width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      const start = shown.endsWith('\u2026') ? shown.slice(0, -1) : null;
      const whole = start === null ? shown : names.find((n) => n.startsWith(start) && n.length > start.length);
      const m = { shown, whole, left: text.left, right: text.right, box: { left: box.left, right: box.right }, room };
      if (start !== null && whole !== undefined) {
        m.wholeWidth = width(whole).width;
        m.longerWidth = width(whole.slice(0, start.length + 1) + '\u2026').width;
      }
      cell.firstChild.data = shown;
      return m;
    });
}

// An empty market maker shows as L1.
const SHOWN_NAMES = [...MAKERS.filter((m) => m !== ''), 'L1', ...VENUES];

async function checkNames(v, size) {
  const [cells] = await v.page.evaluate(
    `[${namePaint}('#book-body td:nth-child(2), #book-body td:nth-child(6), #tas-body td:last-child', ${JSON.stringify(SHOWN_NAMES)})]`,
  );
  assert.ok(cells.length > 50, `${cells.length} cells`);
  const cut = cells.filter((c) => c.shown !== c.whole);
  assert.ok(cut.length > 0, `${size}: no text was too long for its cell`);
  assert.ok(cut.length < cells.length, `${size}: every text was cut`);
  for (const c of cells) {
    assert.ok(SHOWN_NAMES.includes(c.whole), `${size}: "${c.shown}" is no name's start`);
    assert.ok(c.left >= c.box.left - 0.01 && c.right <= c.box.right + 0.01, `${size}: "${c.shown}" paints from ${c.left} to ${c.right}, its cell from ${c.box.left} to ${c.box.right}`);
    assert.ok(c.right - c.left <= c.room + 0.01, `${size}: "${c.shown}" is ${c.right - c.left} wide in ${c.room}`);
  }
  for (const c of cut) {
    assert.ok(c.wholeWidth > c.room, `${size}: "${c.whole}" fits its ${c.room} but shows as "${c.shown}"`);
    assert.ok(c.longerWidth > c.room, `${size}: "${c.whole}" is cut shorter than its ${c.room} needs: "${c.shown}"`);
  }
}

test('exchange and market-maker texts are cut to their cells; prices and sizes stay whole', async (t) => {
  for (const [i, size] of SIZES.entries()) {
    await t.test(size.name, async () => {
      const v = await h.open({ width: size.width, height: size.height });
      const side = (start, sign) =>
        Array.from({ length: 12 }, (_, i) => ({
          price: Math.round((start + sign * i * 0.01) * 100) / 100,
          total_size: 0,
          exchanges: MAKERS.slice(0, 1 + (i % 3)).map((m, k) => [MAKERS[(i + k) % MAKERS.length], 100 * (k + 1) + i]),
        }));
      await v.emit('depth-update', depthUpdate({ bids: side(10.54, -1), asks: side(10.55, 1), best_bid: 10.54, best_ask: 10.55, spread: 0.01 }));
      await v.page.evaluate((venues) => {
        for (let i = 0; i < 30; i++) window.__emit('trade-update', { time: '14:30:0' + (i % 10), price: 10.5 + (i % 3) / 100, size: 100 + i, exchange: venues[i % venues.length] });
      }, VENUES);
      await v.drawn();
      await checkNames(v, size.name);
      // prices and sizes are never cut: they show whole, as wide as their text
      const [numbers] = await v.page.evaluate(
        `[${cellPaint}('#book-body td:nth-child(1), #book-body td:nth-child(3), #book-body td:nth-child(5), #book-body td:nth-child(7), #tas-body td:nth-child(2), #tas-body td:nth-child(3)')]`,
      );
      for (const c of numbers) assert.ok(!c.cut && Math.abs(c.right - c.left - c.whole) < 0.01, `${c.text} is cut`);

      // the window made smaller or larger cuts the names it shows anew, and the ones that come after
      const other = SIZES[1 - i];
      await v.page.setViewportSize({ width: other.width, height: other.height });
      await v.drawn();
      await checkNames(v, `${size.name} then ${other.name}`);
      await v.emit('depth-update', depthUpdate({ bids: side(10.53, -1), asks: side(10.56, 1), best_bid: 10.53, best_ask: 10.56, spread: 0.03 }));
      await v.page.evaluate((venues) => {
        for (let i = 0; i < 5; i++) window.__emit('trade-update', { time: '14:31:0' + i, price: 10.5, size: 100, exchange: venues[i % venues.length] });
      }, VENUES);
      await checkNames(v, `${size.name} then ${other.name}, new rows`);
      assert.deepEqual(v.errors, []);
    });
  }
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
