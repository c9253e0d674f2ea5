// Shared by the benchmarks that feed a client the recorded MarketDepthL2 stream through
// bench/decode_compare/fake_gateway.js, run as a child process so its writes do not share the measured
// client's event loop: the stream's totals, the child, waiting for its messages, and the median.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { fork } = require("node:child_process");

// STREAM_DIR/stream.totals ("name value" lines) as numbers by name.
function readTotals(dir) {
  const totals = {};
  for (const line of fs.readFileSync(path.join(dir, "stream.totals"), "latin1").split("\n")) {
    const [k, v] = line.split(" ");
    if (k) totals[k] = Number(v);
  }
  return totals;
}

// Starts the fake gateway over STREAM_DIR/stream.bin. A fatal error prints "<name>: <text>", stops the
// child and exits 1; a wait that sees no matching message within its time (stallMs unless given) fails.
function startGateway(dir, name, stallMs) {
  const gateway = fork(path.join(__dirname, "..", "decode_compare", "fake_gateway.js"), [path.join(dir, "stream.bin")]);
  const waiters = [];
  let finished = false;
  function die(text) {
    console.error(`${name}: ${text}`);
    finished = true;
    gateway.kill();
    process.exit(1);
  }
  gateway.on("message", (msg) => {
    if (msg.error) die(`fake gateway: ${msg.error}`);
    const i = waiters.findIndex((w) => w.pred(msg));
    if (i >= 0) waiters.splice(i, 1)[0].resolve(msg);
  });
  gateway.on("exit", (code) => {
    if (!finished) die(`fake gateway exited (${code})`);
  });
  function fromGateway(pred, what, ms = stallMs) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
      waiters.push({ pred, resolve: (m) => (clearTimeout(timer), resolve(m)) });
    });
  }
  // The run is over: the child may go.
  function finish() {
    finished = true;
    gateway.send({ quit: true });
  }
  return { send: (msg) => gateway.send(msg), fromGateway, die, finish };
}

// The upper median.
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

module.exports = { readTotals, startGateway, median };
