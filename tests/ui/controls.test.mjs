// The user's actions: connect and disconnect, the depth slider and keys with
// their debounce, the Stats and AOT boxes, Ctrl+W.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PageHarness, DEFAULT_STATE, depthUpdate, fullBook, level } from './helpers.mjs';

const h = new PageHarness();
before(() => h.start());
after(() => h.stop());

const CONNECTED_STATE = { ...DEFAULT_STATE, symbol: 'ABAT', connected: true };

async function blur(v) {
  await v.page.evaluate(() => document.activeElement && document.activeElement.blur());
}

async function buttonState(v) {
  return v.page.$eval('#connect-btn', (b) => ({ text: b.textContent, cls: b.className, disabled: b.disabled }));
}

async function statTexts(v) {
  return v.page.$$eval('.stat-value', (els) => els.map((e) => [e.id, e.textContent, e.className]));
}

const NORMALISE_CASES = [
  { name: 'lower case with spaces around', typed: '  abat ', symbol: 'ABAT', how: 'click' },
  { name: 'tabs and mixed case, by Enter', typed: '\tmSfT\t', symbol: 'MSFT', how: 'enter' },
  { name: 'sharp s upper-cases to two letters', typed: 'stra\u00dfe', symbol: 'STRASSE', how: 'enter' },
  { name: 'inner blank kept', typed: ' brk b ', symbol: 'BRK B', how: 'click' },
];

test('handleConnect sends the trimmed, upper-cased symbol and the slider depth', async (t) => {
  for (const tc of NORMALISE_CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ answers: { connect: { pending: true } } });
      await v.page.fill('#symbol-input', tc.typed);
      if (tc.how === 'click') await v.page.click('#connect-btn');
      else await v.page.press('#symbol-input', 'Enter');
      assert.deepEqual(await v.invokes('connect'), [{ cmd: 'connect', args: { symbol: tc.symbol, depth: 15 } }]);
      assert.equal(await v.value('#symbol-input'), tc.symbol);
      assert.equal(await v.text('#status-text'), 'Connecting\u2026');
      assert.equal((await buttonState(v)).disabled, true);
      await v.close();
    });
  }
});

test('an empty or blank symbol starts nothing', async (t) => {
  for (const typed of ['', '   ', '\t \n']) {
    await t.test(JSON.stringify(typed), async () => {
      const v = await h.open();
      await v.page.fill('#symbol-input', typed);
      await v.page.press('#symbol-input', 'Enter');
      await v.page.click('#connect-btn');
      await v.flush();
      assert.deepEqual(await v.invokes('connect'), []);
      assert.equal(await v.text('#status-text'), 'Disconnected');
      assert.equal((await buttonState(v)).disabled, false);
      await v.close();
    });
  }
});

test('connect sends the depth the slider shows', async () => {
  const v = await h.open({ state: { ...DEFAULT_STATE, depth: 37 } });
  await v.page.fill('#symbol-input', 'abat');
  await v.page.press('#symbol-input', 'Enter');
  await v.flush();
  const [call] = await v.invokes('connect');
  assert.deepEqual(call.args, { symbol: 'ABAT', depth: 37 });
  assert.equal(typeof call.args.depth, 'number');
  await v.close();
});

test('handleConnect clears the tape and statistics but keeps ladder, top of book, footer and company', async () => {
  const v = await h.open();
  const book = fullBook(3, 1);
  await v.emit('company-info', { long_name: 'Abat Inc', industry: 'Tech', category: 'Chips' });
  await v.emit(
    'depth-update',
    depthUpdate({
      ...book,
      best_bid: 101.5,
      best_ask: 101.51,
      spread: 0.01,
      update_count: 42,
      pressure: 1.2,
      pressure_z: 1.5,
      cumulative_delta: 3,
      upticks: 6,
      downticks: 1,
      total_volume: 1500,
      vwap: 101.2,
    }),
  );
  await v.emit('trade-update', { time: '10:00:00', price: 101.5, size: 100, exchange: 'ARCA' });
  await v.emit('trade-update', { time: '10:00:01', price: 101.6, size: 100, exchange: 'ARCA' });
  assert.equal((await v.rows('#tas-body')).length, 2);

  await v.page.fill('#symbol-input', 'xyz');
  await v.page.press('#symbol-input', 'Enter');
  await v.flush();

  assert.deepEqual(await v.rows('#tas-body'), []);
  for (const [id, text, cls] of await statTexts(v)) {
    assert.equal(text, '--', id);
    assert.equal(cls, 'stat-value', id);
  }
  assert.equal((await v.rows('#book-body')).length, 3);
  assert.equal(await v.text('#tob-bid'), '101.50');
  assert.equal(await v.text('#spread-display'), 'Spread: $0.0100');
  assert.equal(await v.text('#update-count'), 'Updates: 42');
  assert.equal(await v.text('#company-info'), 'Abat Inc | Tech / Chips');

  // The first trade after a connect is flat even below the previous price.
  await v.emit('trade-update', { time: '10:00:02', price: 90, size: 5, exchange: '' });
  assert.equal((await v.rows('#tas-body'))[0].cls, 'tas-flat');
  await v.close();
});

test('a rejected connect shows the error and enables the button', async (t) => {
  await t.test('from disconnected', async () => {
    const v = await h.open({ answers: { connect: { error: 'IBKR connect failed: Connection refused' } } });
    await v.page.fill('#symbol-input', 'abat');
    await v.page.click('#connect-btn');
    await v.flush();
    assert.equal(await v.text('#status-text'), 'Error: IBKR connect failed: Connection refused');
    assert.deepEqual(await buttonState(v), { text: 'Connect', cls: '', disabled: false });
    assert.equal(await v.cls('#status-dot'), 'disconnected');
    await v.close();
  });

  await t.test('while a session is shown connected: still looks connected, next click disconnects', async () => {
    const v = await h.open({ state: CONNECTED_STATE, answers: { connect: { error: 'Symbol cannot be empty' } } });
    await v.page.fill('#symbol-input', 'other');
    await v.page.press('#symbol-input', 'Enter');
    await v.flush();
    assert.equal(await v.text('#status-text'), 'Error: Symbol cannot be empty');
    assert.deepEqual(await buttonState(v), { text: 'Disconnect', cls: 'connected', disabled: false });
    assert.equal(await v.cls('#status-dot'), 'connected');
    await v.page.click('#connect-btn');
    await v.flush();
    assert.deepEqual(
      (await v.invokes()).map((i) => i.cmd),
      ['get_state', 'connect', 'disconnect'],
    );
    await v.close();
  });
});

// Enter starts a connect while the page shows a running session; its Disconnect goes out while that
// connect is pending, and the back end ends the start for it.
test('a connect rejected after the page asked to disconnect shows no error', async (t) => {
  const CASES = [
    { name: 'the disconnect answered first', disconnectFirst: true },
    { name: 'the connect answered first', disconnectFirst: false },
  ];
  for (const tc of CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({
        state: CONNECTED_STATE,
        answers: { connect: { pending: true }, disconnect: { pending: true } },
      });
      await v.page.fill('#symbol-input', 'other');
      await v.page.press('#symbol-input', 'Enter');
      await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 15 });
      await blur(v);
      await v.page.click('#connect-btn');
      assert.deepEqual((await v.invokes()).map((i) => i.cmd), ['get_state', 'connect', 'disconnect']);
      const cancelled = { error: 'Session start cancelled by disconnect' };
      if (tc.disconnectFirst) {
        await v.settle('disconnect', { value: null });
        await v.emit('connection-status', { connected: false, symbol: 'OTHER', ibkr_rows: 15 });
        await v.settle('connect', cancelled);
      } else {
        await v.settle('connect', cancelled);
        await v.settle('disconnect', { value: null });
        await v.emit('connection-status', { connected: false, symbol: 'OTHER', ibkr_rows: 15 });
      }
      await v.flush();
      assert.equal(await v.text('#status-text'), 'Disconnected');
      assert.equal(await v.cls('#status-dot'), 'disconnected');
      assert.deepEqual(await buttonState(v), { text: 'Connect', cls: '', disabled: false });
      await v.close();
    });
  }
});

test('a successful connect waits for connection-status to update the status', async () => {
  const v = await h.open({ answers: { connect: { pending: true } } });
  await v.page.fill('#symbol-input', 'abat');
  await v.page.click('#connect-btn');
  await v.settle('connect', { value: null });
  await v.flush();
  assert.equal(await v.text('#status-text'), 'Connecting\u2026');
  assert.equal((await buttonState(v)).disabled, true);
  await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 15 });
  assert.equal(await v.text('#status-text'), 'ABAT');
  assert.deepEqual(await buttonState(v), { text: 'Disconnect', cls: 'connected', disabled: false });
  await v.close();
});

test('Enter while connected connects again, also for the same symbol', async () => {
  const v = await h.open({ state: CONNECTED_STATE });
  await v.page.focus('#symbol-input');
  await v.page.press('#symbol-input', 'Enter');
  await v.flush();
  assert.deepEqual(
    (await v.invokes()).map((i) => [i.cmd, i.args]),
    [
      ['get_state', {}],
      ['connect', { symbol: 'ABAT', depth: 15 }],
    ],
  );
  await v.close();
});

test('disconnect disables the button while pending and leaves the status to the event', async (t) => {
  await t.test('resolved', async () => {
    const v = await h.open({ state: CONNECTED_STATE, answers: { disconnect: { pending: true } } });
    await v.page.click('#connect-btn');
    assert.deepEqual(await v.invokes('disconnect'), [{ cmd: 'disconnect', args: {} }]);
    assert.equal((await buttonState(v)).disabled, true);
    await v.settle('disconnect', { value: null });
    await v.flush();
    assert.deepEqual(await buttonState(v), { text: 'Disconnect', cls: 'connected', disabled: false });
    assert.equal(await v.text('#status-text'), 'ABAT');
    await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 15 });
    assert.deepEqual(await buttonState(v), { text: 'Connect', cls: '', disabled: false });
    assert.equal(await v.text('#status-text'), 'Disconnected');
    assert.equal(await v.cls('#status-dot'), 'disconnected');
    assert.equal(await v.page.evaluate(() => connected), false);
    await v.close();
  });

  await t.test('rejected', async () => {
    const v = await h.open({ state: CONNECTED_STATE, answers: { disconnect: { error: 'gone' } } });
    await v.page.click('#connect-btn');
    await v.flush();
    assert.equal(await v.text('#status-text'), 'Error: gone');
    assert.equal((await buttonState(v)).disabled, false);
    await v.close();
  });
});

// A set_depth arriving after the disconnect would start the session again; sent before it, the back end
// stores the depth and the disconnect ends the restart.
test('Disconnect sends a depth change still waiting for its delay first, and only once', async (t) => {
  const CASES = [
    { name: 'six + just before', keys: ['+', '+', '+', '+', '+', '+'], wait: 0, sent: [['set_depth', { depth: 21 }], ['disconnect', {}]] },
    { name: 'a - 299 ms before', keys: ['-'], wait: 299, sent: [['set_depth', { depth: 14 }], ['disconnect', {}]] },
    { name: 'a change already sent is not sent again', keys: ['+'], wait: 300, sent: [['set_depth', { depth: 16 }], ['disconnect', {}]] },
    { name: 'no change', keys: [], wait: 0, sent: [['disconnect', {}]] },
  ];
  for (const tc of CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ state: CONNECTED_STATE, fakeClock: true });
      await blur(v);
      for (const k of tc.keys) await v.page.keyboard.press(k);
      await v.page.clock.runFor(tc.wait);
      await v.page.click('#connect-btn');
      await v.flush();
      await v.page.clock.runFor(2000);
      assert.deepEqual((await v.invokes()).slice(1).map((i) => [i.cmd, i.args]), tc.sent);
      await v.close();
    });
  }
});

test('a depth change after a Disconnect is sent after the usual delay', async () => {
  const v = await h.open({ state: CONNECTED_STATE, fakeClock: true });
  await blur(v);
  await v.page.keyboard.press('+');
  await v.page.click('#connect-btn');
  await v.flush();
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 15 });
  await v.page.keyboard.press('+');
  await v.page.keyboard.press('+');
  await v.page.clock.runFor(299);
  const cmds = async () => (await v.invokes()).slice(1).map((i) => [i.cmd, i.args]);
  assert.deepEqual(await cmds(), [['set_depth', { depth: 16 }], ['disconnect', {}]]);
  await v.page.clock.runFor(1);
  assert.deepEqual(await cmds(), [['set_depth', { depth: 16 }], ['disconnect', {}], ['set_depth', { depth: 18 }]]);
  await v.close();
});

test('connection-status sets dot, status, button and the connected flag', async (t) => {
  const CASES = [
    { name: 'connected with symbol', d: { connected: true, symbol: 'ABAT', ibkr_rows: 15 }, dot: 'connected', status: 'ABAT', button: 'Disconnect' },
    { name: 'connected, null symbol', d: { connected: true, symbol: null, ibkr_rows: 15 }, dot: 'connected', status: 'Connected', button: 'Disconnect' },
    { name: 'connected, empty symbol', d: { connected: true, symbol: '', ibkr_rows: 15 }, dot: 'connected', status: 'Connected', button: 'Disconnect' },
    { name: 'disconnected keeps no symbol text', d: { connected: false, symbol: 'ABAT', ibkr_rows: 15 }, dot: 'disconnected', status: 'Disconnected', button: 'Connect' },
  ];
  const v = await h.open({ answers: { connect: { pending: true } } });
  for (const tc of CASES) {
    await t.test(tc.name, async () => {
      // a pending connect leaves the button disabled; the event enables it
      await v.page.evaluate(() => (document.getElementById('connect-btn').disabled = true));
      await v.emit('connection-status', tc.d);
      assert.equal(await v.cls('#status-dot'), tc.dot);
      assert.equal(await v.text('#status-text'), tc.status);
      const b = await buttonState(v);
      assert.deepEqual(b, { text: tc.button, cls: tc.d.connected ? 'connected' : '', disabled: false });
      assert.equal(await v.page.evaluate(() => connected), tc.d.connected);
    });
  }
  await v.close();
});

// Depth: slider, keys and the 300 ms debounce (the page's timers run on a fake clock).

async function setSlider(v, value) {
  await v.page.$eval(
    '#depth-slider',
    (s, val) => {
      s.value = String(val);
      s.dispatchEvent(new Event('input', { bubbles: true }));
    },
    value,
  );
}

test('slider movements less than 300 ms apart send one set_depth with the last value', async () => {
  const v = await h.open({ fakeClock: true });
  await setSlider(v, 20);
  await v.page.clock.runFor(200);
  await setSlider(v, 33);
  await v.page.clock.runFor(200);
  await setSlider(v, 25);
  assert.equal(await v.text('#depth-value'), '25');
  await v.page.clock.runFor(299);
  assert.deepEqual(await v.invokes('set_depth'), []);
  await v.page.clock.runFor(1);
  assert.deepEqual(await v.invokes('set_depth'), [{ cmd: 'set_depth', args: { depth: 25 } }]);
  await v.page.clock.runFor(2000);
  assert.equal((await v.invokes('set_depth')).length, 1);
  await v.close();
});

test('moving the depth cuts the cached ladder at once and never grows it', async () => {
  const v = await h.open({ fakeClock: true });
  const book = fullBook(20, 1);
  book.asks = book.asks.slice(0, 14);
  await v.emit('depth-update', depthUpdate(book));
  assert.equal((await v.rows('#book-body')).length, 20);
  await setSlider(v, 12);
  assert.equal((await v.rows('#book-body')).length, 12);
  await setSlider(v, 40);
  // only the cached 20 levels exist; the back end sends more later
  assert.equal((await v.rows('#book-body')).length, 20);
  await v.close();
});

const KEY_CASES = [
  { name: '+ three times', start: 15, keys: ['+', '+', '+'], depth: 18 },
  { name: '= counts as +', start: 15, keys: ['='], depth: 16 },
  { name: '- twice', start: 15, keys: ['-', '-'], depth: 13 },
  { name: 'Ctrl with - too', start: 15, keys: ['Control+-'], depth: 14 },
  { name: 'up then down back to the start still sends it', start: 15, keys: ['+', '-'], depth: 15, display: '15', sent: 15 },
  { name: '+ at the top does nothing', start: 50, keys: ['+'], depth: 50, sent: null },
  { name: '- at the bottom does nothing', start: 10, keys: ['-', '-'], depth: 10, sent: null },
  { name: 'from a depth of 80 shown at the end, + does nothing', start: 80, keys: ['+'], depth: 50, display: '80', sent: null },
  { name: 'from a depth of 80 shown at the end, - steps from the slider', start: 80, keys: ['-'], depth: 49 },
  { name: 'other keys do nothing', start: 15, keys: ['a', 'ArrowUp', 'Shift+W', 'Enter'], depth: 15, sent: null },
];

test('depth keys outside the input step the slider and debounce set_depth', async (t) => {
  for (const tc of KEY_CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ state: { ...DEFAULT_STATE, depth: tc.start }, fakeClock: true });
      await blur(v);
      for (const k of tc.keys) await v.page.keyboard.press(k);
      assert.equal(await v.value('#depth-slider'), String(tc.depth));
      assert.equal(await v.text('#depth-value'), tc.display ?? String(tc.depth));
      await v.page.clock.runFor(300);
      const sent = tc.sent === undefined ? tc.depth : tc.sent;
      assert.deepEqual(
        (await v.invokes('set_depth')).map((i) => i.args),
        sent === null ? [] : [{ depth: sent }],
      );
      await v.close();
    });
  }
});

test('with the focus in the symbol input the keys are typed, not acted on', async () => {
  const v = await h.open({ fakeClock: true });
  assert.equal(await v.page.evaluate(() => document.activeElement.id), 'symbol-input');
  for (const k of ['+', '=', '-', 'Control+w']) await v.page.keyboard.press(k);
  assert.equal(await v.value('#symbol-input'), '+=-');
  assert.equal(await v.value('#depth-slider'), '15');
  await v.page.clock.runFor(1000);
  const cmds = (await v.invokes()).map((i) => i.cmd);
  assert.deepEqual(cmds, ['get_state']);
  const m = await v.mock();
  assert.equal(m.keys.find((k) => k.key === 'w').prevented, false);
  await v.close();
});

test('Ctrl+W closes the window; Ctrl+Shift+W does not', async () => {
  const v = await h.open();
  await blur(v);
  await v.page.keyboard.press('Control+Shift+W');
  await v.page.keyboard.press('Shift+W');
  await v.flush();
  assert.deepEqual(await v.invokes('close_window'), []);
  await v.page.keyboard.press('Control+w');
  await v.flush();
  assert.deepEqual(await v.invokes('close_window'), [{ cmd: 'close_window', args: {} }]);
  const keys = (await v.mock()).keys;
  assert.deepEqual(
    keys.map((k) => [k.key, k.prevented]).filter(([k]) => k === 'w' || k === 'W'),
    [
      ['W', false],
      ['W', false],
      ['w', true],
    ],
  );
  await v.close();
});

test('commands whose results are ignored leave no unhandled rejection', async () => {
  const answers = {
    set_stats_visible: { error: 'x' },
    set_always_on_top: { error: 'not supported' },
    close_window: { error: 'no window' },
  };
  const v = await h.open({ answers, state: { ...DEFAULT_STATE, symbol: 'ABAT' } });
  await blur(v);
  await v.page.keyboard.press('+');
  await v.page.click('#stats-checkbox');
  await v.page.click('#aot-checkbox');
  await v.page.keyboard.press('Control+w');
  await v.page.waitForTimeout(400);
  assert.deepEqual(
    (await v.invokes()).map((i) => i.cmd).sort(),
    ['close_window', 'get_state', 'set_always_on_top', 'set_depth', 'set_stats_visible'],
  );
  // the failed always-on-top is not turned back, the depth stays as the user set it
  assert.equal(await v.page.$eval('#aot-checkbox', (c) => c.checked), true);
  assert.equal(await v.text('#depth-value'), '16');
  assert.equal(await v.text('#status-text'), 'Disconnected');
  assert.deepEqual(v.errors, []);
  assert.deepEqual(v.consoleErrors, []);
  await v.close();
});

// A depth change can restart the session; a restart that fails has stopped the one that ran, and the back end
// says so ("connection-status", not connected) before the rejection.
test('a rejected depth change shows its error as a rejected connect does, unless a Disconnect was asked since', async (t) => {
  const refused = 'IBKR connect failed: Connection refused (os error 111)';
  const NOT_CONNECTED = { dot: 'disconnected', button: { text: 'Connect', cls: '', disabled: false } };
  const CASES = [
    {
      name: 'a restart that stopped the running session',
      state: CONNECTED_STATE,
      run: async (v) => {
        await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 15 });
        await v.settle('set_depth', { error: refused });
      },
      status: 'Error: ' + refused,
      ...NOT_CONNECTED,
    },
    {
      name: 'a start with no session before it',
      state: { ...DEFAULT_STATE, symbol: 'ABAT' },
      run: (v) => v.settle('set_depth', { error: 'IBKR connect failed: timed out' }),
      status: 'Error: IBKR connect failed: timed out',
      ...NOT_CONNECTED,
    },
    {
      name: 'a Disconnect asked while the restart ran',
      state: CONNECTED_STATE,
      run: async (v) => {
        await v.page.click('#connect-btn');
        await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 15 });
        await v.settle('set_depth', { error: 'Session start cancelled by disconnect' });
      },
      status: 'Disconnected',
      ...NOT_CONNECTED,
    },
    {
      name: 'a restart that succeeded',
      state: CONNECTED_STATE,
      run: async (v) => {
        await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 21 });
        await v.settle('set_depth', { value: null });
      },
      status: 'ABAT',
      dot: 'connected',
      button: { text: 'Disconnect', cls: 'connected', disabled: false },
    },
  ];
  for (const tc of CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ state: tc.state, fakeClock: true, answers: { set_depth: { pending: true } } });
      await blur(v);
      for (let i = 0; i < 6; i++) await v.page.keyboard.press('+');
      await v.page.clock.runFor(300);
      assert.deepEqual(await v.invokes('set_depth'), [{ cmd: 'set_depth', args: { depth: 21 } }]);
      await tc.run(v);
      await v.flush();
      assert.equal(await v.text('#status-text'), tc.status);
      assert.equal(await v.cls('#status-dot'), tc.dot);
      assert.deepEqual(await buttonState(v), tc.button);
      assert.equal(await v.text('#depth-value'), '21');
      assert.deepEqual(v.errors, []);
      await v.close();
    });
  }
});

// After a connect from the page the tape holds only the trades of the session that connect starts. The back
// end's order: the old session's trades, then the new start's "connection-status" (connected), then its
// trades; the connect's answer comes after its own start's status. Steps: a connect typed and sent (pending),
// a trade at a price, a status, the answer of the oldest pending connect.
const connectTo = (symbol) => ({ connect: symbol });
const trade = (price) => ({ trade: price });
const running = (symbol) => ({ status: { connected: true, symbol, ibkr_rows: 15 } });
const stopped = (symbol) => ({ status: { connected: false, symbol, ibkr_rows: 15 } });
const answered = { answer: { value: null } };
const refusedAnswer = { answer: { error: 'IBKR connect failed: Connection refused' } };

async function runTapeSteps(v, steps) {
  for (const step of steps) {
    if (step.connect) {
      await v.page.fill('#symbol-input', step.connect);
      await v.page.press('#symbol-input', 'Enter');
    } else if (step.trade !== undefined) {
      await v.emit('trade-update', { time: '10:00:00', price: step.trade, size: 100, exchange: 'ARCA' });
    } else if (step.status) {
      await v.emit('connection-status', step.status);
    } else if (step.answer) {
      await v.settle('connect', step.answer);
    }
  }
  await v.flush();
}

const TAPE_CASES = [
  {
    name: "the old session's trades after the click are not drawn, the new one's first is flat",
    steps: [connectTo('MSFT'), trade(10.5), trade(10.6), running('MSFT'), trade(20), trade(20.5), answered, trade(20.25)],
    tape: [
      [20.25, 'tas-down'],
      [20.5, 'tas-up'],
      [20, 'tas-flat'],
    ],
  },
  {
    name: 'the new session is shown before its first trade',
    steps: [connectTo('MSFT'), trade(10.5), running('MSFT'), answered, trade(9), trade(9)],
    tape: [
      [9, 'tas-flat'],
      [9, 'tas-flat'],
    ],
  },
  {
    name: 'a connect that fails shows no trades, not even of a session still running',
    steps: [connectTo('MSFT'), trade(10.5), stopped('MSFT'), refusedAnswer, trade(10.6)],
    tape: [],
  },
  {
    name: 'after a failed connect, a session that a depth change starts shows from its start',
    steps: [connectTo('MSFT'), trade(10.5), refusedAnswer, trade(10.6), running('MSFT'), trade(30), trade(31)],
    tape: [
      [31, 'tas-up'],
      [30, 'tas-flat'],
    ],
  },
  {
    name: "two connects back to back: the first one's session never reaches the tape",
    steps: [
      connectTo('ABAT'),
      connectTo('MSFT'),
      trade(10.5),
      running('ABAT'),
      trade(11),
      trade(11.5),
      answered,
      trade(12),
      running('MSFT'),
      trade(20),
      answered,
      trade(20.5),
    ],
    tape: [
      [20.5, 'tas-up'],
      [20, 'tas-flat'],
    ],
  },
  {
    name: 'two connects back to back to the same symbol: only the second session',
    steps: [connectTo('ABAT'), connectTo('ABAT'), running('ABAT'), trade(11), answered, running('ABAT'), trade(9), answered],
    tape: [[9, 'tas-flat']],
  },
  {
    name: 'the first connect failed, the second started',
    steps: [connectTo('ABAT'), connectTo('MSFT'), trade(10.5), refusedAnswer, running('MSFT'), trade(20), answered],
    tape: [[20, 'tas-flat']],
  },
  {
    name: 'a depth-change restart of the same symbol keeps the tape as it is',
    steps: [connectTo('MSFT'), running('MSFT'), trade(20), answered, trade(20.5), running('MSFT'), trade(20.25)],
    tape: [
      [20.25, 'tas-down'],
      [20.5, 'tas-up'],
      [20, 'tas-flat'],
    ],
  },
  {
    name: 'the trades held for a pending connect are as many as the tape keeps, the newest',
    steps: [connectTo('MSFT'), running('MSFT'), ...Array.from({ length: 250 }, (_, i) => trade(100 + i)), answered],
    tape: Array.from({ length: 200 }, (_, i) => [349 - i, i === 199 ? 'tas-flat' : 'tas-up']),
  },
];

test('after a connect the tape shows only the trades of the session it starts', async (t) => {
  for (const tc of TAPE_CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ state: CONNECTED_STATE, answers: { connect: { pending: true } } });
      // the running session's tape
      await runTapeSteps(v, [trade(10), trade(10.25)]);
      assert.equal((await v.rows('#tas-body')).length, 2);
      await runTapeSteps(v, tc.steps);
      const rows = await v.rows('#tas-body');
      assert.deepEqual(
        rows.map((r) => [Number(r.cells[1]), r.cls]),
        tc.tape,
      );
      assert.deepEqual(v.errors, []);
      await v.close();
    });
  }
});

test('Stats and AOT boxes', async (t) => {
  await t.test('Stats off hides both bars and tells the back end, on shows them again', async () => {
    const v = await h.open();
    await v.page.click('text=Stats');
    const shown = () =>
      v.page.evaluate(() => ['stats-bar', 'volume-bar'].map((id) => getComputedStyle(document.getElementById(id)).display));
    assert.deepEqual(await shown(), ['none', 'none']);
    await v.page.click('#stats-checkbox');
    assert.deepEqual(await shown(), ['flex', 'flex']);
    assert.deepEqual(
      (await v.invokes('set_stats_visible')).map((i) => i.args),
      [{ visible: false }, { visible: true }],
    );
    await v.close();
  });

  await t.test('AOT label click sets always on top, again clears it', async () => {
    const v = await h.open();
    await v.page.click('text=AOT');
    await v.page.click('text=AOT');
    assert.deepEqual(
      (await v.invokes('set_always_on_top')).map((i) => i.args),
      [{ enabled: true }, { enabled: false }],
    );
    await v.close();
  });
});

test('a depth-update after a slider move redraws at the back end depth', async () => {
  const v = await h.open({ fakeClock: true });
  await setSlider(v, 10);
  await v.emit('depth-update', depthUpdate({ bids: fullBook(15, 1).bids, asks: [level(2, [['X', 1]])] }));
  assert.equal((await v.rows('#book-body')).length, 15);
  await v.close();
});
