// Placeholder page for the host's own tests: drives the bridge and reports what it saw through
// the "report" command, one step at a time.
'use strict';
(function () {
  var bridge = window.__ORIEL__;
  var invoke = bridge.core.invoke;
  var listen = bridge.event.listen;

  function report(step, value) {
    return invoke('report', { step: step, value: value });
  }

  function settle(promise) {
    return promise.then(
      function (v) { return { ok: true, value: v }; },
      function (e) { return { ok: false, error: e, type: typeof e }; });
  }

  async function run() {
    var calls = {};
    calls.state = await settle(invoke('get_state'));
    calls.echo = await settle(invoke('echo', { list: [1, 'two', null], nested: { yes: true } }));
    calls.unknown = await settle(invoke('nope', {}));
    calls.fail = await settle(invoke('fail'));
    calls.resize = await settle(invoke('plugin:window|set_size', { width: 100, height: 100 }));
    // A lone surrogate survives JSON; the host must refuse it rather than hand GLib broken UTF-8.
    calls.loneSurrogateEmit = await settle(invoke('plugin:event|emit', { event: 'ping', payload: 'a\udc00' }));
    calls.loneSurrogateTitle = await settle(invoke('plugin:window|set_title', { value: 'T\udc00' }));
    calls.title = await settle(invoke('plugin:window|set_title', { value: 'Bridge title' }));

    var dynamic = document.createElement('script');
    dynamic.textContent = 'window.unhashedInlineRan = true;';
    document.head.appendChild(dynamic);
    var evalRan = false;
    try { evalRan = (0, eval)('true'); } catch (e) { evalRan = false; }
    calls.policy = {
      hashedInline: window.hashedInlineRan === true,
      unhashedInline: window.unhashedInlineRan === true,
      eval: evalRan,
      inlineStyle: getComputedStyle(document.getElementById('heading')).color
    };
    await report('calls', calls);

    var got = [];
    function record(who) {
      return function (e) {
        got.push({ who: who, event: e.event, payload: e.payload });
        if (got.length === 6) report('events', got);
      };
    }
    await listen('ping', record('first'));
    var unlisten = await listen('ping', record('removed'));
    await listen('ping', record('second'));
    unlisten();
    document.getElementById('status').textContent = 'listening';
    await report('listening', null);
  }

  window.addEventListener('load', function () {
    run().catch(function (e) { report('error', String(e)); });
  });

  // The host asks for this after the events: leaving the app's origin must be refused.
  listen('navigate', function (e) {
    var opened = window.open(e.payload.url + '/popup') === null;
    location.href = e.payload.url + '/elsewhere';
    setTimeout(function () { report('after-navigation', { href: location.href, openRefused: opened }); }, 800);
  });
  // A burst from the host: every event, in order, though the listener before this one always throws.
  listen('burst', function () { throw new Error('a listener that fails'); });
  var burst = { count: 0, inOrder: true };
  listen('burst', function (e) {
    burst.count++;
    if (e.payload.n !== burst.count) burst.inOrder = false;
    if (e.payload.n === e.payload.last) report('burst', burst);
  });
  // The program's close_window command: its answer must reach the page before the window closes.
  listen('close-by-command', function () {
    invoke('close_window').then(function (v) { report('closed-by-command', v); });
  });
  // A call the host holds while it ends this page's web process.
  listen('hold-a-call', function () {
    invoke('hold').then(function (v) { report('held-call-answered', v); });
  });
  // Calls posted straight to the native handler, past the bridge's own checks, and titles of every
  // size: the host must refuse what is not valid rather than act on part of it.
  listen('refusals', async function () {
    var channel = window.webkit.messageHandlers.oriel;
    async function raw(cmd, args) {
      try {
        return { ok: true, value: await channel.postMessage({ cmd: cmd, args: args }) };
      } catch (e) {
        return { ok: false, error: String(e && e.message) };
      }
    }
    var out = { raw: [], titles: [] };
    out.raw.push(await raw('get_state\u0000x', '{}'));
    out.raw.push(await raw('echo', '{"a":1}\u0000'));
    out.raw.push(await raw('get_state\udc00', '{}'));
    out.raw.push(await raw('echo', '{"s":"\ud800"}'));
    out.raw.push(await raw('echo', '{"s":"\ud83d\ude00"}'));
    for (var n of [65537, 16 * 1024 * 1024, 65536]) {
      out.titles.push(await settle(invoke('plugin:window|set_title', { value: 'x'.repeat(n) })));
    }
    report('refusals', out);
  });
  // The host's own close operation, called directly.
  listen('close-yourself', function () {
    invoke('plugin:window|close').then(function (v) { report('closing', v); });
  });
})();
