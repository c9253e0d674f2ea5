// Drawing the events: the ladder, top of book and footer, the statistics,
// Time & Sales, the company line and the number formats.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PageHarness, depthUpdate, level } from './helpers.mjs';

const h = new PageHarness();
let v;
before(async () => {
  await h.start();
  v = await h.open();
});
after(() => h.stop());

const BID_CLS = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];
const SEP = '\u2502';

// One expected book row: the seven cell texts and the level colour.
function row(color, cells) {
  return { cls: 'price-color-' + color, cells, cellCls: BID_CLS };
}

const BOOK_CASES = [
  {
    name: 'empty book draws no rows',
    bids: [],
    asks: [],
    rows: [],
  },
  {
    name: 'one level a side, empty exchange text shows L1',
    bids: [level(10.5, [['', 300]])],
    asks: [level(10.51, [['NSDQ', 200]])],
    rows: [row(0, ['300', 'L1', '10.50', SEP, '10.51', 'NSDQ', '200'])],
  },
  {
    name: 'bid and ask of one index share rows; price only on row 0; entries in record order',
    bids: [level(10.5, [['ARCA', 500], ['NSDQ', 300], ['', 100]])],
    asks: [level(10.52, [['EDGX', 50]])],
    rows: [
      row(0, ['500', 'ARCA', '10.50', SEP, '10.52', 'EDGX', '50']),
      row(0, ['300', 'NSDQ', '', SEP, '', '', '']),
      row(0, ['100', 'L1', '', SEP, '', '', '']),
    ],
  },
  {
    name: 'the ask side may be the longer one',
    bids: [level(10.5, [['ARCA', 5]])],
    asks: [level(10.52, [['EDGX', 50], ['BATS', 40]])],
    rows: [
      row(0, ['5', 'ARCA', '10.50', SEP, '10.52', 'EDGX', '50']),
      row(0, ['', '', '', SEP, '', 'BATS', '40']),
    ],
  },
  {
    name: 'a level with no entries still takes one row',
    bids: [level(10.5, [], 0)],
    asks: [level(0.5, [['IEX', 7]])],
    rows: [row(0, ['', '', '10.50', SEP, '0.5000', 'IEX', '7'])],
  },
  {
    name: 'more bid levels than ask levels leave the ask cells empty',
    bids: [level(3, [['A', 1]]), level(2, [['B', 2]])],
    asks: [level(4, [['C', 3]])],
    rows: [row(0, ['1', 'A', '3.00', SEP, '4.00', 'C', '3']), row(1, ['2', 'B', '2.00', SEP, '', '', ''])],
  },
  {
    name: 'colours follow the level index, modulo 6, not the price',
    bids: Array.from({ length: 8 }, (_, i) => level(100 - i, [['X', i + 1]])),
    asks: [],
    rows: Array.from({ length: 8 }, (_, i) => row(i % 6, [String(i + 1), 'X', (100 - i).toFixed(2), SEP, '', '', ''])),
  },
  {
    name: 'total_size is not shown, sizes are plain integers',
    bids: [level(1, [['X', 1234567]], 987654)],
    asks: [level(2, [['Y', 0]], 555)],
    rows: [row(0, ['1234567', 'X', '1.00', SEP, '2.00', 'Y', '0'])],
  },
  {
    name: 'a level price that is not finite (null) shows a placeholder',
    bids: [level(null, [['X', 1]])],
    asks: [],
    rows: [row(0, ['1', 'X', '--', SEP, '', '', ''])],
  },
];

test('renderBook draws each level index as shared, coloured rows', async (t) => {
  for (const tc of BOOK_CASES) {
    await t.test(tc.name, async () => {
      await v.emit('depth-update', depthUpdate({ bids: tc.bids, asks: tc.asks }));
      assert.deepEqual(await v.rows('#book-body'), tc.rows);
    });
  }
  assert.deepEqual(v.errors, []);
});

test('renderBook replaces the rows and draws what it was sent, not cut to the slider', async () => {
  const bids = Array.from({ length: 30 }, (_, i) => level(50 - i, [['X', 1]]));
  await v.emit('depth-update', depthUpdate({ bids }));
  assert.equal((await v.rows('#book-body')).length, 30);
  await v.emit('depth-update', depthUpdate({ bids: bids.slice(0, 2) }));
  assert.equal((await v.rows('#book-body')).length, 2);
  assert.equal(await v.page.evaluate(() => lastBids.length), 2);
});

// The ladder as built from scratch by the rules: every row apart, cell classes fixed by column.
function referenceBook(bids, asks) {
  const body = document.createElement('tbody');
  const cell = (tr, text, cls) => {
    const c = document.createElement('td');
    c.textContent = text;
    if (cls) c.className = cls;
    tr.appendChild(c);
  };
  const exch = (e) => (e ? (e[0] === '' ? 'L1' : String(e[0])) : '');
  const price = (p) => (typeof p === 'number' && Number.isFinite(p) ? (p >= 1 ? p.toFixed(2) : p.toFixed(4)) : '--');
  for (let i = 0; i < Math.max(bids.length, asks.length); i++) {
    const bid = bids[i] || null;
    const ask = asks[i] || null;
    const be = bid ? bid.exchanges : [];
    const ae = ask ? ask.exchanges : [];
    for (let s = 0; s < Math.max(be.length, ae.length, 1); s++) {
      const tr = document.createElement('tr');
      tr.className = 'price-color-' + (i % 6);
      cell(tr, be[s] ? String(be[s][1]) : '', 'bid-size');
      cell(tr, exch(be[s]), '');
      cell(tr, s === 0 && bid ? price(bid.price) : '', 'bid-price');
      cell(tr, '\u2502', '');
      cell(tr, s === 0 && ask ? price(ask.price) : '', 'ask-price');
      cell(tr, exch(ae[s]), '');
      cell(tr, ae[s] ? String(ae[s][1]) : '', 'ask-size');
      body.appendChild(tr);
    }
  }
  return body;
}

// Every node of a subtree: tag and class attribute (absent or not), text nodes with their data.
function domShape(node) {
  if (node.nodeType === Node.TEXT_NODE) return '#' + JSON.stringify(node.data);
  const cls = node.getAttribute('class');
  return node.tagName + (cls === null ? '' : '.' + JSON.stringify(cls)) + '[' + [...node.childNodes].map(domShape).join(',') + ']';
}

// A small deterministic generator, so a failure can be replayed.
function randomBooks(count, seed) {
  let x = seed;
  const rnd = (n) => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x % n;
  };
  const names = ['ARCA', 'NSDQ', '', 'EDGX', 'NITE MM'];
  const side = (start, sign) =>
    Array.from({ length: rnd(9) }, (_, i) => ({
      price: rnd(15) === 0 ? null : Math.round((start + sign * i * (rnd(3) + 1) * 0.01) * 100) / 100 + (rnd(4) === 0 ? -start + 0.5 : 0),
      total_size: 0,
      exchanges: Array.from({ length: rnd(4) }, () => [names[rnd(names.length)], rnd(3) === 0 ? rnd(10) * 100 : rnd(5000)]),
    }));
  return Array.from({ length: count }, () => ({ bids: side(10.5, -1), asks: side(10.51, 1) }));
}

test('the ladder after any run of updates is the one a fresh build of the last update gives', async (t) => {
  for (const seed of [1, 7, 42]) {
    await t.test('seed ' + seed, async () => {
      const page = await h.open();
      const books = randomBooks(60, seed);
      const mismatch = await page.page.evaluate(
        ({ books, reference, shape }) => {
          const build = new Function('return ' + reference)();
          const describe = new Function('return ' + shape)();
          for (let n = 0; n < books.length; n++) {
            window.__emit('depth-update', { ...books[n], spread: null, best_bid: null, best_ask: null, update_count: n,
              pressure: 1, pressure_z: null, cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0 });
            const got = describe(document.getElementById('book-body')).replace(/^TBODY/, '');
            const want = describe(build(books[n].bids, books[n].asks)).replace(/^TBODY/, '');
            if (got !== want) return { update: n, got, want };
          }
          return null;
        },
        { books, reference: referenceBook.toString(), shape: domShape.toString() },
      );
      assert.equal(mismatch, null);
      assert.deepEqual(page.errors, []);
    });
  }
});

test('slider cuts of the cached levels redraw from the same rows', async () => {
  const page = await h.open();
  const bids = Array.from({ length: 20 }, (_, i) => level(50 - i, i % 3 ? [['X', i + 1]] : [['X', i + 1], ['Y', 2]]));
  await page.emit('depth-update', depthUpdate({ bids, asks: bids.slice(0, 12) }));
  await page.page.fill('#depth-slider', '12');
  const cut = (await page.rows('#book-body')).map((r) => r.cells[2]).filter((c) => c !== '');
  assert.deepEqual(cut, bids.slice(0, 12).map((b) => b.price.toFixed(2)));
  await page.emit('depth-update', depthUpdate({ bids: bids.slice(0, 3), asks: [] }));
  assert.deepEqual(
    (await page.rows('#book-body')).map((r) => r.cells),
    [
      ['1', 'X', '50.00', SEP, '', '', ''],
      ['2', 'Y', '', SEP, '', '', ''],
      ['2', 'X', '49.00', SEP, '', '', ''],
      ['3', 'X', '48.00', SEP, '', '', ''],
    ],
  );
});

const TOB_CASES = [
  {
    name: 'all present',
    d: { best_bid: 10.5, best_ask: 10.52, spread: 0.02, update_count: 1234 },
    expect: ['10.50', '0.0200', '10.52', 'Spread: $0.0200', 'Updates: 1234'],
  },
  {
    name: 'null best prices and spread',
    d: { best_bid: null, best_ask: null, spread: null, update_count: 0 },
    expect: ['--', '--', '--', 'Spread: --', 'Updates: 0'],
  },
  {
    name: 'one side only, prices below 1 get four decimals',
    d: { best_bid: 0.1234, best_ask: null, spread: null, update_count: 7 },
    expect: ['0.1234', '--', '--', 'Spread: --', 'Updates: 7'],
  },
  {
    name: 'spread of 1 or more shows two decimals in the footer and four at the top',
    d: { best_bid: 10, best_ask: 11.25, spread: 1.25, update_count: 9 },
    expect: ['10.00', '1.2500', '11.25', 'Spread: $1.25', 'Updates: 9'],
  },
];

test('depth-update fills the top of book and the footer', async (t) => {
  for (const tc of TOB_CASES) {
    await t.test(tc.name, async () => {
      await v.emit('depth-update', depthUpdate(tc.d));
      const got = [];
      for (const sel of ['#tob-bid', '#tob-spread', '#tob-ask', '#spread-display', '#update-count']) got.push(await v.text(sel));
      assert.deepEqual(got, tc.expect);
    });
  }
});

// Each case sets the fields it names on top of a neutral record and checks one value.
const STATS_CASES = [
  { name: 'pressure above 1.05 is bull', d: { pressure: 1.051 }, id: 'stat-pressure', text: '1.05', add: 'stat-bull' },
  { name: 'pressure 1.05 is neutral', d: { pressure: 1.05 }, id: 'stat-pressure', text: '1.05', add: '' },
  { name: 'pressure 0.95 is neutral', d: { pressure: 0.95 }, id: 'stat-pressure', text: '0.95', add: '' },
  { name: 'pressure below 0.95 is bear', d: { pressure: 0.949 }, id: 'stat-pressure', text: '0.95', add: 'stat-bear' },
  { name: 'pressure 0', d: { pressure: 0 }, id: 'stat-pressure', text: '0.00', add: 'stat-bear' },
  { name: 'z null', d: { pressure_z: null }, id: 'stat-zscore', text: '--', add: '' },
  { name: 'z 0 gets a plus', d: { pressure_z: 0 }, id: 'stat-zscore', text: '+0.00', add: '' },
  { name: 'z 1 is neutral', d: { pressure_z: 1 }, id: 'stat-zscore', text: '+1.00', add: '' },
  { name: 'z above 1 is bull', d: { pressure_z: 1.004 }, id: 'stat-zscore', text: '+1.00', add: 'stat-bull' },
  { name: 'z -1 is neutral', d: { pressure_z: -1 }, id: 'stat-zscore', text: '-1.00', add: '' },
  { name: 'z below -1 is bear', d: { pressure_z: -2.345 }, id: 'stat-zscore', text: '-2.35', add: 'stat-bear' },
  { name: 'z just below 0 keeps its minus', d: { pressure_z: -0.004 }, id: 'stat-zscore', text: '-0.00', add: '' },
  { name: 'delta 0 gets a plus', d: { cumulative_delta: 0 }, id: 'stat-delta', text: '+0.0', add: '' },
  { name: 'delta 0.5 is neutral', d: { cumulative_delta: 0.5 }, id: 'stat-delta', text: '+0.5', add: '' },
  { name: 'delta above 0.5 is bull', d: { cumulative_delta: 0.51 }, id: 'stat-delta', text: '+0.5', add: 'stat-bull' },
  { name: 'delta just below 0 keeps its minus', d: { cumulative_delta: -0.04 }, id: 'stat-delta', text: '-0.0', add: '' },
  { name: 'delta -0.5 is neutral', d: { cumulative_delta: -0.5 }, id: 'stat-delta', text: '-0.5', add: '' },
  { name: 'delta below -0.5 is bear', d: { cumulative_delta: -12.34 }, id: 'stat-delta', text: '-12.3', add: 'stat-bear' },
  { name: 'ticks up by 3 is bull', d: { upticks: 5, downticks: 2 }, id: 'stat-ticks', text: '\u21915 \u21932', add: 'stat-bull' },
  { name: 'ticks up by 2 is neutral', d: { upticks: 4, downticks: 2 }, id: 'stat-ticks', text: '\u21914 \u21932', add: '' },
  { name: 'ticks down by 2 is neutral', d: { upticks: 0, downticks: 2 }, id: 'stat-ticks', text: '\u21910 \u21932', add: '' },
  { name: 'ticks down by 3 is bear', d: { upticks: 1, downticks: 4 }, id: 'stat-ticks', text: '\u21911 \u21934', add: 'stat-bear' },
  { name: 'volume formatted', d: { total_volume: 1234567 }, id: 'stat-vol', text: '1.2M', add: '' },
  { name: 'vwap formatted', d: { vwap: 0.5 }, id: 'stat-vwap', text: '0.5000', add: '' },
];

test('updateStats sets each value text and its whole class', async (t) => {
  for (const tc of STATS_CASES) {
    await t.test(tc.name, async () => {
      // start from the opposite colour so a stale addition would show
      await v.emit('depth-update', depthUpdate({ pressure: 5, pressure_z: 5, cumulative_delta: 5, upticks: 9, downticks: 0 }));
      await v.emit('depth-update', depthUpdate(tc.d));
      assert.equal(await v.text('#' + tc.id), tc.text);
      assert.equal(await v.cls('#' + tc.id), tc.add ? 'stat-value ' + tc.add : 'stat-value');
    });
  }
});

test('Vol and VWAP keep their last texts while the record carries 0 or less', async (t) => {
  const CASES = [
    { name: 'zero', total_volume: 0, vwap: 0 },
    { name: 'negative', total_volume: -5, vwap: -1 },
    { name: 'null (not finite)', total_volume: null, vwap: null },
  ];
  for (const tc of CASES) {
    await t.test(tc.name, async () => {
      await v.emit('depth-update', depthUpdate({ total_volume: 2500, vwap: 101.237 }));
      assert.deepEqual([await v.text('#stat-vol'), await v.text('#stat-vwap')], ['3K', '101.24']);
      await v.emit('depth-update', depthUpdate({ total_volume: tc.total_volume, vwap: tc.vwap }));
      assert.deepEqual([await v.text('#stat-vol'), await v.text('#stat-vwap')], ['3K', '101.24']);
    });
  }
});

test('resetStats shows -- with the plain class everywhere', async () => {
  await v.emit('depth-update', depthUpdate({ pressure: 2, pressure_z: 3, cumulative_delta: 4, upticks: 9, total_volume: 10, vwap: 2 }));
  const got = await v.page.evaluate(() => {
    resetStats();
    return [...document.querySelectorAll('.stat-value')].map((e) => [e.id, e.textContent, e.className]);
  });
  assert.deepEqual(
    got,
    ['stat-pressure', 'stat-zscore', 'stat-delta', 'stat-ticks', 'stat-vol', 'stat-vwap'].map((id) => [id, '--', 'stat-value']),
  );
});

const FMT_PRICE = [
  [1, '1.00'],
  [123.456, '123.46'],
  [0.99999, '1.0000'],
  [0.123456, '0.1235'],
  [0, '0.0000'],
  [-2.5, '-2.5000'],
  [1e6, '1000000.00'],
];

const FMT_VOLUME = [
  [0, '0'],
  [999, '999'],
  [999.4, '999'],
  [1000, '1K'],
  [1499, '1K'],
  [1500, '2K'],
  [999500, '1000K'],
  [999999, '1000K'],
  [1000000, '1.0M'],
  [1250000, '1.3M'],
  [987654321, '987.7M'],
];

test('fmtPrice and fmtVolume', async (t) => {
  await t.test('fmtPrice', async () => {
    const got = await v.page.evaluate((cases) => cases.map(([p]) => fmtPrice(p)), FMT_PRICE);
    assert.deepEqual(got, FMT_PRICE.map(([, s]) => s));
  });
  await t.test('fmtVolume', async () => {
    const got = await v.page.evaluate((cases) => cases.map(([x]) => fmtVolume(x)), FMT_VOLUME);
    assert.deepEqual(got, FMT_VOLUME.map(([, s]) => s));
  });
});

test('renderTrade colours by the previous trade and puts the newest first', async (t) => {
  await t.test('sequence', async () => {
    const page = await h.open();
    const trades = [
      { time: '14:30:00', price: 10.5, size: 100, exchange: 'ARCA', cls: 'tas-flat' },
      { time: '14:30:01', price: 10.51, size: 200, exchange: 'NSDQ', cls: 'tas-up' },
      { time: '14:30:02', price: 10.51, size: 5, exchange: '', cls: 'tas-flat' },
      { time: '14:30:03', price: 0.5, size: 1, exchange: 'IEX', cls: 'tas-down' },
    ];
    for (const tr of trades) await page.emit('trade-update', { time: tr.time, price: tr.price, size: tr.size, exchange: tr.exchange });
    const rows = await page.rows('#tas-body');
    assert.deepEqual(
      rows,
      [
        { cls: 'tas-down', cells: ['14:30:03', '0.5000', '1', 'IEX'], cellCls: ['', 'tas-down', 'tas-down', ''] },
        { cls: 'tas-flat', cells: ['14:30:02', '10.51', '5', ''], cellCls: ['', 'tas-flat', 'tas-flat', ''] },
        { cls: 'tas-up', cells: ['14:30:01', '10.51', '200', 'NSDQ'], cellCls: ['', 'tas-up', 'tas-up', ''] },
        { cls: 'tas-flat', cells: ['14:30:00', '10.50', '100', 'ARCA'], cellCls: ['', 'tas-flat', 'tas-flat', ''] },
      ],
    );
  });

  await t.test('no more than 200 rows, the oldest dropped', async () => {
    const page = await h.open();
    await page.page.evaluate(() => {
      for (let i = 0; i < 205; i++) window.__emit('trade-update', { time: 't' + i, price: 10 + (i % 3), size: i, exchange: 'X' });
    });
    const rows = await page.rows('#tas-body');
    assert.equal(rows.length, 200);
    assert.equal(rows[0].cells[0], 't204');
    assert.equal(rows[199].cells[0], 't5');
  });
});

// The tape as built from scratch by the rules from the trades it keeps, newest first.
function referenceTape(trades) {
  const body = document.createElement('tbody');
  const price = (p) => (typeof p === 'number' && Number.isFinite(p) ? (p >= 1 ? p.toFixed(2) : p.toFixed(4)) : '--');
  let last = null;
  const rows = trades.map((t) => {
    const num = typeof t.price === 'number' && Number.isFinite(t.price);
    const cls = last !== null && num && t.price !== last ? (t.price > last ? 'tas-up' : 'tas-down') : 'tas-flat';
    last = num ? t.price : null;
    const tr = document.createElement('tr');
    tr.className = cls;
    // the exchange cut to its column as the page cuts every name
    const exchange = cutName(tapeNames, t.exchange ? String(t.exchange) : '');
    for (const [text, c] of [[t.time, ''], [price(t.price), cls], [String(t.size), cls], [exchange, '']]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      if (c) cell.className = c;
      tr.appendChild(cell);
    }
    return tr;
  });
  for (const tr of rows.slice(-200).reverse()) body.appendChild(tr);
  return body;
}

test('the tape after any run of trades is the one a fresh build of its last 200 gives', async (t) => {
  for (const seed of [3, 11]) {
    await t.test('seed ' + seed, async () => {
      const page = await h.open();
      const mismatch = await page.page.evaluate(
        ({ seed, reference, shape }) => {
          const build = new Function('return ' + reference)();
          const describe = new Function('return ' + shape)();
          let x = seed;
          const rnd = (n) => {
            x = (x * 1103515245 + 12345) % 2147483648;
            return x % n;
          };
          const times = ['14:30:00', '', null, '09:30:01.250'];
          const exchanges = ['ARCA', '', null, 'NITE MM', 7];
          const prices = [10.5, 10.51, 0.5, null, 10.5];
          const trades = [];
          for (let n = 0; n < 460; n++) {
            const tr = { time: times[rnd(times.length)], price: prices[rnd(prices.length)], size: rnd(3) ? rnd(900) : 0, exchange: exchanges[rnd(exchanges.length)] };
            trades.push(tr);
            window.__emit('trade-update', tr);
            if (n % 23 !== 0 && n < 440) continue;
            const got = describe(document.getElementById('tas-body')).replace(/^TBODY/, '');
            const want = describe(build(trades)).replace(/^TBODY/, '');
            if (got !== want) return { trade: n, got, want };
          }
          return null;
        },
        { seed, reference: referenceTape.toString(), shape: domShape.toString() },
      );
      assert.equal(mismatch, null);
      assert.deepEqual(page.errors, []);
    });
  }
});

// Elements made and dropped per event are garbage the engine's quick collections do not reclaim,
// and the web process grows over a session: once the tape is full and the ladder has had its
// largest size, events reuse the rows they have.
test('a full tape and a ladder that shrinks and grows again make no new elements', async () => {
  const page = await h.open();
  const made = await page.page.evaluate(() => {
    const book = (levels, perLevel) => {
      const side = Array.from({ length: levels }, (_, i) => ({
        price: 10 + i / 100,
        total_size: 0,
        exchanges: Array.from({ length: perLevel }, (_, k) => ['X' + k, 100 + i + k]),
      }));
      return { bids: side, asks: side, spread: null, best_bid: null, best_ask: null, update_count: 0,
        pressure: 1, pressure_z: null, cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0 };
    };
    const trade = (i) => ({ time: 't' + i, price: 10 + (i % 3), size: i, exchange: 'X' });
    for (let i = 0; i < 200; i++) window.__emit('trade-update', trade(i));
    window.__emit('depth-update', book(15, 3));
    const seen = new Set(document.querySelectorAll('#tas-body *, #book-body *'));
    for (let i = 0; i < 300; i++) {
      window.__emit('trade-update', trade(200 + i));
      if (i % 10 === 0) window.__emit('depth-update', book(1 + (i % 15), 1 + (i % 3)));
    }
    window.__emit('depth-update', book(15, 3));
    const now = [...document.querySelectorAll('#tas-body *, #book-body *')];
    return { fresh: now.filter((el) => !seen.has(el)).length, total: now.length };
  });
  assert.deepEqual(made, { fresh: 0, total: 200 * 5 + 45 * 8 });
});

const COMPANY_CASES = [
  { name: 'all three', d: { long_name: 'Abat Inc', industry: 'Tech', category: 'Chips' }, text: 'Abat Inc | Tech / Chips' },
  { name: 'industry empty', d: { long_name: 'Abat Inc', industry: '', category: 'Chips' }, text: 'Abat Inc |  / Chips' },
  { name: 'category empty', d: { long_name: 'Abat Inc', industry: 'Tech', category: '' }, text: 'Abat Inc | Tech / ' },
  { name: 'both empty', d: { long_name: 'Abat Inc', industry: '', category: '' }, text: 'Abat Inc' },
  { name: 'all empty', d: { long_name: '', industry: '', category: '' }, text: '' },
];

test('company-info shows the company text', async (t) => {
  for (const tc of COMPANY_CASES) {
    await t.test(tc.name, async () => {
      await v.emit('company-info', tc.d);
      assert.equal(await v.text('#company-info'), tc.text);
    });
  }
});

test('no event clears the ladder, top of book, footer or statistics when the session ends', async () => {
  const page = await h.open();
  await page.emit('depth-update', depthUpdate({ bids: [level(5, [['X', 1]])], best_bid: 5, spread: null, update_count: 3, pressure: 2 }));
  await page.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 15 });
  assert.equal((await page.rows('#book-body')).length, 1);
  assert.equal(await page.text('#tob-bid'), '5.00');
  assert.equal(await page.text('#update-count'), 'Updates: 3');
  assert.equal(await page.text('#stat-pressure'), '2.00');
  assert.deepEqual(page.errors, []);
});

// A gateway text of megabytes in a cell made every layout and paint of its table take seconds. The page
// shows a bounded part of it; cells never wrap and are clipped within their panel, so the part is all
// that shows at any width. A name cell shows what of that part fits its column.
const SHOWN = 2048;
const LONG = 'W'.repeat(100000);
const AT_PAIR = 'W'.repeat(SHOWN - 1) + '\u{1F600}' + 'W'.repeat(10); // the cut would split the pair
const PAIRS = '\u{1F600}'.repeat(100); // a name cut among pairs

// A name as its column shows it: the start of `whole` that fits, with the ellipsis, and no half of a pair.
function assertCutFrom(shown, whole) {
  assert.ok(shown.endsWith('\u2026'), `"${shown.slice(0, 40)}" has no ellipsis`);
  assert.ok(shown.length > 1 && whole.startsWith(shown.slice(0, -1)), `"${shown.slice(0, 40)}" is no start of its text`);
  assert.ok(shown.isWellFormed(), 'a pair is split');
}

test('long gateway texts go into their cells bounded, cut at a whole character', async (t) => {
  const CASES = [
    ['a ladder exchange on the bid', (x) => ({ bid: x }), (rows) => rows[0].cells[1]],
    ['a ladder exchange on the ask', (x) => ({ ask: x }), (rows) => rows[0].cells[5]],
  ];
  for (const [name, sides, cellOf] of CASES) {
    await t.test(name, async () => {
      const page = await h.open();
      for (const text of [LONG, AT_PAIR, PAIRS, 'W'.repeat(SHOWN)]) {
        const s = sides(text);
        await page.emit('depth-update', depthUpdate({ bids: [level(10.5, [[s.bid ?? 'ARCA', 100]])], asks: [level(10.51, [[s.ask ?? 'NSDQ', 100]])] }));
        await page.drawn();
        assertCutFrom(cellOf(await page.rows('#book-body')), text);
      }
    });
  }

  await t.test('a trade exchange, on a new row and on a reused one', async () => {
    const page = await h.open();
    await page.page.evaluate(([long, pair]) => {
      window.__emit('trade-update', { time: 'a', price: 10, size: 1, exchange: long });
      for (let i = 0; i < 200; i++) window.__emit('trade-update', { time: 't' + i, price: 10, size: 1, exchange: 'X' });
      window.__emit('trade-update', { time: 'b', price: 10, size: 1, exchange: long });
      window.__emit('trade-update', { time: 'c', price: 10, size: 1, exchange: pair });
    }, [LONG, PAIRS]);
    await page.drawn();
    const rows = await page.rows('#tas-body');
    assert.equal(rows.length, 200);
    assert.deepEqual(rows[0].cells.slice(0, 3), ['c', '10.00', '1']);
    assertCutFrom(rows[0].cells[3], PAIRS);
    assert.deepEqual(rows[1].cells.slice(0, 3), ['b', '10.00', '1']);
    assertCutFrom(rows[1].cells[3], LONG);
    await page.emit('trade-update', { time: 'd', price: 10, size: 1, exchange: 'ARCA' });
    assert.deepEqual((await page.rows('#tas-body'))[0].cells, ['d', '10.00', '1', 'ARCA']);
  });

  await t.test('the company line', async () => {
    const page = await h.open();
    for (const [text, want] of [[LONG, LONG.slice(0, SHOWN)], [AT_PAIR, AT_PAIR.slice(0, SHOWN - 1)], ['W'.repeat(SHOWN), 'W'.repeat(SHOWN)]]) {
      await page.emit('company-info', { long_name: text, industry: 'Tech', category: 'Chips' });
      assert.equal(await page.text('#company-info'), want);
    }
  });
});

test('the bounded part of a long text shows as the whole text would, on a wide window', async () => {
  const page = await h.open({ width: 3840, height: 400 });
  await page.emit('depth-update', depthUpdate({ bids: [level(10.5, [[LONG, 100]])], asks: [level(10.51, [[LONG, 100]])] }));
  await page.emit('trade-update', { time: '14:30:00', price: 10.5, size: 100, exchange: LONG });
  await page.emit('company-info', { long_name: LONG, industry: 'Tech', category: 'Chips' });
  await page.drawn();
  const shown = await page.page.screenshot();
  // The same cells holding the whole texts, the names cut to their columns as the page cuts them.
  await page.page.evaluate((long) => {
    for (const [sel, column] of [['#book-body tr td:nth-child(2)', bidNames], ['#book-body tr td:nth-child(6)', askNames], ['#tas-body tr td:nth-child(4)', tapeNames]])
      document.querySelector(sel).textContent = cutName(column, long);
    document.getElementById('company-info').textContent = long + ' | Tech / Chips';
  }, LONG);
  assert.ok(shown.equals(await page.page.screenshot()), 'the pixels differ');
});
