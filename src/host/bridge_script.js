(function () {
  'use strict';
  if (window.__ORIEL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.oriel;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var parse = JSON.parse, stringify = JSON.stringify;
  var listeners = new Map();
  var nextId = 1;

  function errorText(e) {
    if (e !== null && typeof e === 'object' && 'message' in e) return String(e.message);
    return String(e);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!post) { reject('the host bridge is not available'); return; }
      var json;
      try { json = stringify(args === undefined ? {} : args); } catch (e) { reject(errorText(e)); return; }
      if (json === undefined) json = '{}';
      // Results travel as JSON text: parsing here keeps the record's member order.
      post({ cmd: String(cmd), args: json }).then(function (text) {
        var value;
        try { value = parse(text); } catch (e) { reject('the result is not valid JSON'); return; }
        resolve(value);
      }, function (e) { reject(errorText(e)); });
    });
  }

  function listen(name, handler) {
    name = String(name);
    if (typeof handler !== 'function') return Promise.reject('the handler must be a function');
    var id = nextId++;
    return invoke('plugin:event|listen', { event: name, handler: id }).then(function () {
      var list = listeners.get(name);
      if (!list) { list = []; listeners.set(name, list); }
      list.push({ id: id, handler: handler });
      var done = false;
      return function unlisten() {
        if (done) return;
        done = true;
        var current = listeners.get(name) || [];
        listeners.set(name, current.filter(function (l) { return l.id !== id; }));
        invoke('plugin:event|unlisten', { event: name, id: id }).catch(function () {});
      };
    });
  }

  function deliver(name, payload) {
    var list = listeners.get(name);
    if (!list || list.length === 0) return;
    var value = parse(payload);
    list.slice().forEach(function (l) {
      try { l.handler({ event: name, payload: value }); } catch (e) { console.error(e); }
    });
  }

  // A batch from the host, [name, payload text, name, payload text, ...]: each event reaches its
  // listeners as its own event, in order; one that cannot be delivered (its payload does not parse)
  // does not hold back the rest.
  function deliverAll(events) {
    var list = parse(events);
    for (var i = 0; i + 1 < list.length; i += 2) {
      try { deliver(list[i], list[i + 1]); } catch (e) { console.error(e); }
    }
  }

  var bridge = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen })
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(bridge, '__deliver_all', { value: deliverAll });
  Object.defineProperty(window, '__ORIEL__', { value: Object.freeze(bridge), enumerable: false });
})();
