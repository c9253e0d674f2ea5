'use strict';

// The host places its bridge object in the page before this script runs.
const bridge = window.__ORIEL__;
const invoke = bridge.core.invoke.bind(bridge.core);
const listen = bridge.event.listen.bind(bridge.event);

const MAX_TAS_ROWS = 200;
const NUM_PRICE_COLORS = 6;
const DEPTH_DEBOUNCE_MS = 300;
// More of a text than a cell can show at any window width: cells never wrap and their line is clipped
// within its panel, so past this the pixels are the same.
const SHOWN_TEXT_LIMIT = 2048;

let connected = false;
let lastTradePrice = null;
let lastBids = [];
let lastAsks = [];
let depthDebounceTimer = null;
let pendingDepth = 0;
let disconnectsAsked = 0;
let connectsAsked = 0;
// null: trades are drawn as they come. Otherwise the tape waits for the session of the last connect from the
// page: `answered` once that connect has failed, `held` the trades kept meanwhile (null: none are kept).
let tapeWait = null;

const symbolInput = document.getElementById('symbol-input');
const connectBtn = document.getElementById('connect-btn');
const statusDot = document.getElementById('status-dot');
const statusText = document.getElementById('status-text');
const depthSlider = document.getElementById('depth-slider');
const depthValue = document.getElementById('depth-value');
const statsCheckbox = document.getElementById('stats-checkbox');
const aotCheckbox = document.getElementById('aot-checkbox');
const companyInfo = document.getElementById('company-info');
const statsBar = document.getElementById('stats-bar');
const volumeBar = document.getElementById('volume-bar');
const statPressure = document.getElementById('stat-pressure');
const statZscore = document.getElementById('stat-zscore');
const statDelta = document.getElementById('stat-delta');
const statTicks = document.getElementById('stat-ticks');
const statVol = document.getElementById('stat-vol');
const statVwap = document.getElementById('stat-vwap');
const tobBid = document.getElementById('tob-bid');
const tobSpread = document.getElementById('tob-spread');
const tobAsk = document.getElementById('tob-ask');
const bookBody = document.getElementById('book-body');
const tasBody = document.getElementById('tas-body');
const spreadDisplay = document.getElementById('spread-display');
const updateCount = document.getElementById('update-count');

// Commands whose outcome the page does not look at; a rejection must not
// surface as an unhandled one.
function fire(cmd, args) {
  try {
    Promise.resolve(invoke(cmd, args)).catch(() => {});
  } catch (err) {
    // ignored like a rejection
  }
}

// The bridge rejects with the error text; tolerate an Error object as well.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function isNumber(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// A price that is not finite arrives as null; show a placeholder instead of failing the redraw.
function fmtPrice(p) {
  if (!isNumber(p)) return '--';
  return p >= 1 ? p.toFixed(2) : p.toFixed(4);
}

function fmtVolume(v) {
  if (!isNumber(v)) return '--';
  if (v >= 1000000) return (v / 1000000).toFixed(1) + 'M';
  if (v >= 1000) return (v / 1000).toFixed(0) + 'K';
  return v.toFixed(0);
}

function fmtFixed(v, decimals) {
  return isNumber(v) ? v.toFixed(decimals) : '--';
}

function td(row, text, cls) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (cls) cell.className = cls;
  row.appendChild(cell);
  return cell;
}

// Writes only a text that changed: an unchanged one costs the engine nothing, and a changed one
// edits the existing text node, so only that text is laid out and painted again. The element
// ends as textContent would leave it (no text node for an empty text).
function setText(el, text) {
  const node = el.firstChild;
  if (node === null) {
    if (text !== '') el.textContent = text;
  } else if (node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
    if (node.data === text) return;
    if (text === '') el.textContent = '';
    else node.data = text;
  } else {
    el.textContent = text;
  }
}

// The text that textContent shows for a value.
function textOf(v) {
  return v === null || v === undefined ? '' : String(v);
}

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

// A gateway text as a cell shows it. Each layout and paint of a table shapes all of its cells' texts, so
// a trade or market maker of megabytes made every update take seconds and the page fell ever further
// behind; cut at a whole character. WebKit: a slice would share, and so keep, the whole text, so the part is
// built anew; see src/common/workarounds.hpp.
function shownText(text) {
  if (typeof text !== 'string' || text.length <= SHOWN_TEXT_LIMIT) return text;
  const end = isHighSurrogate(text.charCodeAt(SHOWN_TEXT_LIMIT - 1)) ? SHOWN_TEXT_LIMIT - 1 : SHOWN_TEXT_LIMIT;
  const part = text.slice(0, end);
  return part.split('').join('');
}

// The status line is one line cut within the toolbar, like a cell: an error can carry a gateway text whole.
function setStatus(text) {
  statusText.textContent = shownText(text);
}

// Exchange and market-maker names longer than their column are cut to what it shows and end in an ellipsis,
// so they never paint over a price. The page cuts the texts itself, to each column's width as measured when
// the column gets its first rows and when its scroll area changes size. Letting the engine cut them (a clipped
// overflow on every name cell, the tape's 200 included) made a busy book and tape cost the web process a few
// per cent more on every frame.
const ELLIPSIS = '\u2026';
// Each column keeps the cut of every text it showed at its width. The texts are at most SHOWN_TEXT_LIMIT long,
// so the kept ones are bounded in bytes as well.
const NAME_CUTS_LIMIT = 256;
const textMeasure = document.createElement('canvas').getContext('2d');
// The whole text of each name cell, for a new cut when its column's width changes.
const wholeNames = new WeakMap();

function nameColumn(body, index) {
  return { body: body, index: index, width: null, font: '', cuts: new Map() };
}

function cutName(column, text) {
  if (text === '' || column.width === null) return text;
  let cut = column.cuts.get(text);
  if (cut !== undefined) return cut;
  textMeasure.font = column.font;
  const fits = (t) => textMeasure.measureText(t).width <= column.width;
  // Widths grow with the length, so the search gallops up from the start: however long a text, only about
  // twice what its column shows is measured.
  let over = 1;
  while (over < text.length && fits(text.slice(0, over))) over = Math.min(over * 2, text.length);
  if (over === text.length && fits(text)) {
    cut = text;
  } else {
    // the longest start shorter than `over` that fits beside the ellipsis, at a whole character
    let lo = 0;
    let hi = over - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (fits(text.slice(0, mid) + ELLIPSIS)) lo = mid;
      else hi = mid - 1;
    }
    if (lo > 0 && isHighSurrogate(text.charCodeAt(lo - 1))) lo -= 1;
    cut = lo > 0 || fits(ELLIPSIS) ? text.slice(0, lo) + ELLIPSIS : '';
  }
  if (column.cuts.size >= NAME_CUTS_LIMIT) column.cuts.clear();
  column.cuts.set(text, cut);
  return cut;
}

function setName(column, cell, text) {
  wholeNames.set(cell, text);
  setText(cell, cutName(column, text));
}

// Reads the width and font a column's texts get from one of its cells; true when they changed.
function measureNameColumn(column, cell) {
  const cs = getComputedStyle(cell);
  const width = cell.getBoundingClientRect().width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const font = cs.fontStyle + ' ' + cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
  if (width === column.width && font === column.font) return false;
  column.width = width;
  column.font = font;
  column.cuts.clear();
  return true;
}

const bidNames = nameColumn(bookBody, 1);
const askNames = nameColumn(bookBody, 5);
const tapeNames = nameColumn(tasBody, 3);

// Measures a column from its first row, and cuts its names anew if it changed. A column without rows has no
// width until it gets some.
function fitNames(column) {
  const rows = column.body.rows;
  if (rows.length === 0) {
    column.width = null;
    return;
  }
  if (!measureNameColumn(column, rows[0].cells[column.index])) return;
  for (const row of rows) {
    const cell = row.cells[column.index];
    setText(cell, cutName(column, wholeNames.get(cell) || ''));
  }
}

// A column's width changes with the size of its scroll area: the window's size, or a scroll bar that comes or
// goes. The callback runs after layout and before paint, so the names are cut anew in the same frame. The
// tables themselves are not watched: their size changes with their rows, on most frames of a busy book.
const nameWidths = new ResizeObserver(() => {
  for (const column of [bidNames, askNames, tapeNames]) fitNames(column);
});
nameWidths.observe(document.getElementById('book-container'));
nameWidths.observe(document.getElementById('tas-scroll'));

function setClass(el, cls) {
  if (el.className !== cls) el.className = cls;
}

function companyText(c) {
  let text = c.long_name;
  if (c.industry || c.category) text += ' | ' + c.industry + ' / ' + c.category;
  return shownText(text);
}

function showStatsBars(visible) {
  const display = visible ? 'flex' : 'none';
  statsBar.style.display = display;
  volumeBar.style.display = display;
}

function exchangeText(entry) {
  if (!entry) return '';
  return entry[0] === '' ? 'L1' : shownText(String(entry[0]));
}

const PRICE_COLOR_CLASSES = Array.from({ length: NUM_PRICE_COLORS }, (_, i) => 'price-color-' + i);

function newBookRow() {
  const tr = document.createElement('tr');
  td(tr, '', 'bid-size');
  td(tr, '', '');
  td(tr, '', 'bid-price');
  td(tr, '\u2502', '');
  td(tr, '', 'ask-price');
  td(tr, '', '');
  td(tr, '', 'ask-size');
  return tr;
}

// Rows the ladder no longer shows, kept for when it grows again: rows made and dropped with every
// change in the number of rows would be garbage that the engine's quick collections never reclaim.
const spareBookRows = [];

// The ladder keeps its rows from one update to the next and changes only the texts and colours
// that differ; rows are added or removed only when the number of rows changes.
function renderBook(bids, asks) {
  const rows = bookBody.rows;
  const existing = rows.length;
  let added = null;
  let k = 0;
  const levels = Math.max(bids.length, asks.length);
  for (let i = 0; i < levels; i++) {
    const bid = i < bids.length ? bids[i] : null;
    const ask = i < asks.length ? asks[i] : null;
    const bidEntries = bid && bid.exchanges ? bid.exchanges : [];
    const askEntries = ask && ask.exchanges ? ask.exchanges : [];
    const count = Math.max(bidEntries.length, askEntries.length, 1);
    const colorClass = PRICE_COLOR_CLASSES[i % NUM_PRICE_COLORS];
    for (let s = 0; s < count; s++, k++) {
      const b = s < bidEntries.length ? bidEntries[s] : null;
      const a = s < askEntries.length ? askEntries[s] : null;
      let tr;
      if (k < existing) {
        tr = rows[k];
      } else {
        tr = spareBookRows.length > 0 ? spareBookRows.pop() : newBookRow();
        if (added === null) added = document.createDocumentFragment();
        added.appendChild(tr);
      }
      setClass(tr, colorClass);
      const cells = tr.cells;
      setText(cells[0], b ? String(b[1]) : '');
      setName(bidNames, cells[1], exchangeText(b));
      setText(cells[2], s === 0 && bid ? fmtPrice(bid.price) : '');
      setText(cells[4], s === 0 && ask ? fmtPrice(ask.price) : '');
      setName(askNames, cells[5], exchangeText(a));
      setText(cells[6], a ? String(a[1]) : '');
    }
  }
  if (added !== null) bookBody.appendChild(added);
  for (let n = existing; n > k; n--) spareBookRows.push(bookBody.removeChild(bookBody.lastElementChild));
  // the first rows since the ladder was empty or resized give its name columns their widths
  if (bidNames.width === null) fitNames(bidNames);
  if (askNames.width === null) fitNames(askNames);
}

function setStat(el, text, addition) {
  setText(el, text);
  setClass(el, addition ? 'stat-value ' + addition : 'stat-value');
}

function signed(v, decimals) {
  if (!isNumber(v)) return '--';
  return (v >= 0 ? '+' : '') + v.toFixed(decimals);
}

function trend(v, bull, bear) {
  if (!isNumber(v)) return '';
  if (v > bull) return 'stat-bull';
  if (v < bear) return 'stat-bear';
  return '';
}

function updateStats(d) {
  setStat(statPressure, fmtFixed(d.pressure, 2), trend(d.pressure, 1.05, 0.95));

  if (d.pressure_z === null || d.pressure_z === undefined) {
    setStat(statZscore, '--', '');
  } else {
    setStat(statZscore, signed(d.pressure_z, 2), trend(d.pressure_z, 1, -1));
  }

  setStat(statDelta, signed(d.cumulative_delta, 1), trend(d.cumulative_delta, 0.5, -0.5));

  const up = d.upticks;
  const down = d.downticks;
  let ticksClass = '';
  if (up - down > 2) ticksClass = 'stat-bull';
  else if (down - up > 2) ticksClass = 'stat-bear';
  setStat(statTicks, '\u2191' + up + ' \u2193' + down, ticksClass);

  // A new session reports 0 until its first RT Volume tick: keep the last texts meanwhile.
  if (d.total_volume > 0) setText(statVol, fmtVolume(d.total_volume));
  if (d.vwap > 0) setText(statVwap, fmtPrice(d.vwap));
}

function resetStats() {
  for (const el of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap]) {
    setStat(el, '--', '');
  }
}

function renderTrade(t) {
  let cls = 'tas-flat';
  if (lastTradePrice !== null && isNumber(t.price) && t.price !== lastTradePrice) {
    cls = t.price > lastTradePrice ? 'tas-up' : 'tas-down';
  }
  lastTradePrice = isNumber(t.price) ? t.price : null;

  const time = t.time;
  const price = fmtPrice(t.price);
  const size = String(t.size);
  const exchange = t.exchange ? textOf(shownText(t.exchange)) : '';
  const rows = tasBody.rows;
  if (rows.length < MAX_TAS_ROWS) {
    const tr = document.createElement('tr');
    tr.className = cls;
    td(tr, time, '');
    td(tr, price, cls);
    td(tr, size, cls);
    setName(tapeNames, td(tr, '', ''), exchange);
    tasBody.insertBefore(tr, tasBody.firstChild);
    if (tapeNames.width === null) fitNames(tapeNames);
    return;
  }
  // A full tape turns its oldest row into the newest: a new row per trade would leave the dropped
  // one as garbage that the engine's quick collections never reclaim, and its memory grows.
  const tr = rows[rows.length - 1];
  const cells = tr.cells;
  setClass(tr, cls);
  setText(cells[0], textOf(time));
  setText(cells[1], price);
  setClass(cells[1], cls);
  setText(cells[2], size);
  setClass(cells[2], cls);
  setName(tapeNames, cells[3], exchange);
  tasBody.insertBefore(tr, tasBody.firstChild);
}

// A start that failed shows its error, unless a Disconnect asked for since `asked` stands: its status is what
// the page shows. True when shown.
function showStartError(err, asked) {
  if (disconnectsAsked !== asked) return false;
  setStatus('Error: ' + errorText(err));
  return true;
}

// A depth change can restart the session, and a restart that fails leaves none running.
async function sendDepth(depth) {
  const asked = disconnectsAsked;
  try {
    await invoke('set_depth', { depth: depth });
  } catch (err) {
    showStartError(err, asked);
  }
}

// Sends the depth change that waits for its delay, if any, now.
function sendPendingDepth() {
  if (depthDebounceTimer === null) return;
  clearTimeout(depthDebounceTimer);
  depthDebounceTimer = null;
  sendDepth(pendingDepth);
}

function scheduleSetDepth(depth) {
  if (depthDebounceTimer !== null) clearTimeout(depthDebounceTimer);
  pendingDepth = depth;
  depthDebounceTimer = setTimeout(sendPendingDepth, DEPTH_DEBOUNCE_MS);
}

// The cached levels were cut to the old depth by the back end, so this can
// only shrink the ladder; the next depth-update grows it again.
function showDepth(depth) {
  depthValue.textContent = String(depth);
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
  scheduleSetDepth(depth);
}

function adjustDepth(step) {
  const current = parseInt(depthSlider.value, 10);
  const min = parseInt(depthSlider.min, 10);
  const max = parseInt(depthSlider.max, 10);
  const next = Math.min(max, Math.max(min, current + step));
  if (next === current) return;
  depthSlider.value = String(next);
  showDepth(next);
}

// After a connect from the page the tape shows the trades of the session that this connect starts, and no
// older one's. Starts run one after the other, and each reports its session running ("connection-status")
// after the last session's trades and before its own, so trades before that report are dropped. While the
// connect waits, the report may still be an earlier start's (a connect sent before it, or a depth change):
// the trades after the latest report are held, and the connect's answer, which the back end sends after the
// report of its own start, shows them. A connect that failed started nothing: the tape stays empty until a
// session is reported.
function holdTrade(t) {
  if (tapeWait.held === null) return;
  tapeWait.held.push(t);
  if (tapeWait.held.length > MAX_TAS_ROWS) tapeWait.held.shift();
}

function tapeOnSessionRunning() {
  if (tapeWait === null) return;
  if (tapeWait.answered) tapeWait = null;
  else tapeWait.held = [];
}

function tapeOnConnectAnswered(started) {
  const held = tapeWait.held;
  if (!started) {
    tapeWait = { answered: true, held: null };
    return;
  }
  tapeWait = null;
  if (held !== null) for (const t of held) renderTrade(t);
}

function onTrade(t) {
  if (tapeWait === null) renderTrade(t);
  else holdTrade(t);
}

async function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (symbol === '') return;
  symbolInput.value = symbol;
  setStatus('Connecting\u2026');
  connectBtn.disabled = true;

  lastTradePrice = null;
  tasBody.replaceChildren();
  tapeWait = { answered: false, held: null };
  resetStats();

  const asked = disconnectsAsked;
  const ask = ++connectsAsked;
  try {
    await invoke('connect', { symbol: symbol, depth: parseInt(depthSlider.value, 10) });
  } catch (err) {
    if (ask === connectsAsked) tapeOnConnectAnswered(false);
    if (showStartError(err, asked)) connectBtn.disabled = false;
    return;
  }
  if (ask === connectsAsked) tapeOnConnectAnswered(true);
}

async function handleDisconnect() {
  disconnectsAsked += 1;
  connectBtn.disabled = true;
  // A depth change sent after the disconnect would start the session again; sent before it, the back end
  // keeps the depth and the disconnect ends the restart it begins.
  sendPendingDepth();
  try {
    await invoke('disconnect', {});
  } catch (err) {
    setStatus('Error: ' + errorText(err));
  }
  connectBtn.disabled = false;
}

function showConnected(symbol) {
  statusDot.className = 'connected';
  setStatus(symbol ? symbol : 'Connected');
  connectBtn.textContent = 'Disconnect';
  connectBtn.className = 'connected';
}

function onDepthUpdate(d) {
  lastBids = d.bids;
  lastAsks = d.asks;
  renderBook(d.bids, d.asks);
  setText(tobBid, d.best_bid === null ? '--' : fmtPrice(d.best_bid));
  setText(tobAsk, d.best_ask === null ? '--' : fmtPrice(d.best_ask));
  setText(tobSpread, fmtFixed(d.spread, 4));
  setText(updateCount, 'Updates: ' + d.update_count);
  setText(spreadDisplay, d.spread === null ? 'Spread: --' : 'Spread: $' + fmtPrice(d.spread));
  updateStats(d);
}

function onConnectionStatus(d) {
  connected = d.connected === true;
  if (connected) {
    tapeOnSessionRunning();
    showConnected(d.symbol);
  } else {
    statusDot.className = 'disconnected';
    setStatus('Disconnected');
    connectBtn.textContent = 'Connect';
    connectBtn.removeAttribute('class');
  }
  connectBtn.disabled = false;
}

async function init() {
  try {
    const s = await invoke('get_state', {});
    if (typeof s.symbol === 'string' && s.symbol !== '') symbolInput.value = s.symbol;
    depthSlider.value = String(s.depth);
    depthValue.textContent = String(s.depth);
    if (s.connected === true) {
      connected = true;
      showConnected(s.symbol);
    }
    if (s.company_info) companyInfo.textContent = companyText(s.company_info);
    statsCheckbox.checked = s.stats_visible === true;
    showStatsBars(statsCheckbox.checked);
    aotCheckbox.checked = s.always_on_top === true;
  } catch (err) {
    console.error('init failed:', err);
  }
  if (!connected) symbolInput.focus();
}

connectBtn.addEventListener('click', () => {
  if (connected) handleDisconnect();
  else handleConnect();
});

symbolInput.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') handleConnect();
});

depthSlider.addEventListener('input', () => {
  showDepth(parseInt(depthSlider.value, 10));
});

statsCheckbox.addEventListener('change', () => {
  const visible = statsCheckbox.checked;
  showStatsBars(visible);
  fire('set_stats_visible', { visible: visible });
});

aotCheckbox.addEventListener('change', () => {
  fire('set_always_on_top', { enabled: aotCheckbox.checked });
});

document.addEventListener('keydown', (e) => {
  if (document.activeElement === symbolInput) return;
  if (e.key === '+' || e.key === '=') {
    adjustDepth(1);
  } else if (e.key === '-') {
    adjustDepth(-1);
  } else if (e.ctrlKey && e.key === 'w') {
    e.preventDefault();
    fire('close_window', {});
  }
});

function logListenFailure(name) {
  return (err) => console.error('listen ' + name + ' failed:', err);
}

listen('depth-update', (e) => onDepthUpdate(e.payload)).catch(logListenFailure('depth-update'));
listen('connection-status', (e) => onConnectionStatus(e.payload)).catch(logListenFailure('connection-status'));
listen('company-info', (e) => { companyInfo.textContent = companyText(e.payload); }).catch(logListenFailure('company-info'));
listen('trade-update', (e) => onTrade(e.payload)).catch(logListenFailure('trade-update'));

init();
