// Loading the page: the bridge listeners, init from get_state and its failure.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PageHarness, DEFAULT_STATE } from './helpers.mjs';

const h = new PageHarness();
before(() => h.start());
after(() => h.stop());

// What the controls show after init.
async function controls(v) {
  return v.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      input: $('symbol-input').value,
      focus: document.activeElement ? document.activeElement.id : '',
      dot: $('status-dot').className,
      status: $('status-text').textContent,
      button: $('connect-btn').textContent,
      buttonCls: $('connect-btn').className,
      slider: $('depth-slider').value,
      depthValue: $('depth-value').textContent,
      company: $('company-info').textContent,
      stats: $('stats-checkbox').checked,
      statsBar: getComputedStyle($('stats-bar')).display,
      volumeBar: getComputedStyle($('volume-bar')).display,
      aot: $('aot-checkbox').checked,
      connected: connected,
    };
  });
}

const PAGE_DEFAULTS = {
  input: '',
  focus: 'symbol-input',
  dot: 'disconnected',
  status: 'Disconnected',
  button: 'Connect',
  buttonCls: '',
  slider: '15',
  depthValue: '15',
  company: '',
  stats: true,
  statsBar: 'flex',
  volumeBar: 'flex',
  aot: false,
  connected: false,
};

test('the script registers its four listeners in order and asks for the state once', async () => {
  const v = await h.open();
  const m = await v.mock();
  assert.deepEqual(m.listenOrder, ['depth-update', 'connection-status', 'company-info', 'trade-update']);
  assert.deepEqual(m.invokes.map((i) => i.cmd), ['get_state']);
  assert.deepEqual(await v.problems(), { errors: [], violations: [] });
  await v.close();
});

const INIT_CASES = [
  {
    name: 'fresh back end: page defaults, focus in the symbol input',
    state: DEFAULT_STATE,
    expect: {},
  },
  {
    name: 'connected with symbol, company, stats hidden, always on top, depth 5',
    state: {
      ...DEFAULT_STATE,
      symbol: 'ABAT',
      connected: true,
      depth: 5,
      company_info: { long_name: 'Abat Holdings Inc', industry: 'Industrial', category: 'Machinery' },
      stats_visible: false,
      always_on_top: true,
    },
    expect: {
      input: 'ABAT',
      focus: '',
      dot: 'connected',
      status: 'ABAT',
      button: 'Disconnect',
      buttonCls: 'connected',
      slider: '10',
      depthValue: '5',
      company: 'Abat Holdings Inc | Industrial / Machinery',
      stats: false,
      statsBar: 'none',
      volumeBar: 'none',
      aot: true,
      connected: true,
    },
  },
  {
    name: 'connected with an empty symbol and depth 80',
    state: { ...DEFAULT_STATE, symbol: '', connected: true, depth: 80 },
    expect: {
      focus: '',
      dot: 'connected',
      status: 'Connected',
      button: 'Disconnect',
      buttonCls: 'connected',
      slider: '50',
      depthValue: '80',
      connected: true,
    },
  },
  {
    name: 'connected with a null symbol',
    state: { ...DEFAULT_STATE, connected: true, depth: 30 },
    expect: {
      focus: '',
      dot: 'connected',
      status: 'Connected',
      button: 'Disconnect',
      buttonCls: 'connected',
      slider: '30',
      depthValue: '30',
      connected: true,
    },
  },
  {
    name: 'disconnected after a session: symbol and company kept, focus in the input',
    state: {
      ...DEFAULT_STATE,
      symbol: 'XYZ',
      depth: 22,
      company_info: { long_name: 'Xyz Corp', industry: '', category: '' },
    },
    expect: { input: 'XYZ', slider: '22', depthValue: '22', company: 'Xyz Corp' },
  },
  {
    name: 'get_state rejected: page defaults',
    answers: { get_state: { error: 'boom' } },
    expect: {},
    logged: 'init failed: boom',
  },
  {
    name: 'get_state answering null: page defaults',
    state: null,
    expect: {},
    logged: 'init failed:',
  },
];

test('init sets the controls from the StatePayload', async (t) => {
  for (const tc of INIT_CASES) {
    await t.test(tc.name, async () => {
      const v = await h.open({ state: tc.state, answers: tc.answers });
      assert.deepEqual(await controls(v), { ...PAGE_DEFAULTS, ...tc.expect });
      if (tc.logged) {
        assert.ok(
          v.consoleErrors.some((m) => m.startsWith(tc.logged)),
          'console errors: ' + JSON.stringify(v.consoleErrors),
        );
      } else {
        assert.deepEqual(v.consoleErrors, []);
      }
      assert.deepEqual(v.errors, []);
      await v.close();
    });
  }
});
