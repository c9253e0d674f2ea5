#!/usr/bin/env node
// The independent client's side of the decode comparison. The client has no public way to decode a byte
// buffer offline, so it connects to fake_gateway.js on 127.0.0.1, which streams the recorded frames to it; each
// repetition is timed from the request for the stream to the last updateMktDepthL2 event, and the events' totals
// must equal the recorded ones. A plain socket reading the same bytes gives the transport rate alone.
// Usage: node decode_theirs.js STREAM_DIR [REPETITIONS]
"use strict";
const net = require("node:net");
const path = require("node:path");
const { performance } = require("node:perf_hooks");
const { IBApi, EventName } = require("@stoqey/ib");
const { readTotals, startGateway, median } = require(path.join(__dirname, "..", "lib", "stream_gateway.js"));

const dir = process.argv[2];
const reps = Math.max(1, Number(process.argv[3] || 5));
if (!dir) {
  console.error("usage: node decode_theirs.js STREAM_DIR [REPETITIONS]");
  process.exit(2);
}
const STALL_MS = 30000; // a 30 s window without a new event ends the run: a stalled decoder must not hang it

const expected = readTotals(dir);
const FIELDS = ["frames", "position", "size", "price_cents", "bids", "op0", "op1", "op2", "maker_chars", "smart"];
const zero = () => Object.fromEntries(FIELDS.map((k) => [k, 0]));

const gateway = startGateway(dir, "decode_theirs", STALL_MS);
const { fromGateway, die } = gateway;

// Resolves when check() turns true; rejects when progress() has not moved for STALL_MS.
function until(check, progress, what) {
  return new Promise((resolve, reject) => {
    let last = progress();
    const poll = setInterval(() => {
      if (check()) return clearInterval(poll), clearInterval(watch), resolve();
    }, 1);
    const watch = setInterval(() => {
      const now = progress();
      if (now === last) clearInterval(poll), clearInterval(watch), reject(new Error(`${what} stalled at ${now}`));
      last = now;
    }, STALL_MS);
  });
}

async function runClient(port) {
  const ib = new IBApi({ host: "127.0.0.1", port });
  let t = zero();
  ib.on(EventName.updateMktDepthL2, (reqId, position, marketMaker, operation, side, price, size, isSmartDepth) => {
    t.frames += 1;
    t.position += position;
    t.size += size;
    t.price_cents += Math.round(price * 100);
    t.bids += side === 1 ? 1 : 0;
    t["op" + operation] += 1;
    t.maker_chars += (marketMaker || "").length;
    t.smart += isSmartDepth ? 1 : 0;
  });
  ib.on(EventName.error, (err, code, reqId) => console.error(`client error: ${err && err.message} code ${code} req ${reqId}`));
  const setup = fromGateway((m) => m.conn !== undefined, "the client's start-API message");
  const ready = new Promise((resolve) => ib.once(EventName.nextValidId, resolve));
  ib.connect(0);
  const { conn, version } = await setup;
  await ready;
  console.log(`theirs: connected at server version ${version}`);

  const rates = [];
  for (let r = 0; r < reps; ++r) {
    t = zero();
    const t0 = performance.now();
    gateway.send({ go: conn });
    await until(() => t.frames >= expected.frames, () => t.frames, "depth events");
    const s = (performance.now() - t0) / 1000;
    // Let any extra event land before comparing.
    await new Promise((res) => setTimeout(res, 20));
    const wrong = FIELDS.filter((k) => t[k] !== expected[k]);
    if (wrong.length) die(`decoded totals differ: ${wrong.map((k) => `${k} ${t[k]} != ${expected[k]}`).join(", ")}`);
    rates.push(t.frames / s);
    console.log(`theirs rep ${r + 1}: ${t.frames} messages in ${s.toFixed(3)} s = ${Math.round(rates.at(-1))} messages/s`);
  }
  ib.disconnect();
  return median(rates);
}

// The same bytes over the same path into a plain socket: the rate no decoder on this path can beat.
async function runTransport(port) {
  const frame = (text) => {
    const body = Buffer.from(text, "latin1");
    const head = Buffer.alloc(4);
    head.writeUInt32BE(body.length);
    return Buffer.concat([head, body]);
  };
  const sock = net.connect(port, "127.0.0.1");
  let received = 0;
  sock.on("data", (chunk) => (received += chunk.length));
  const setup = fromGateway((m) => m.conn !== undefined, "the raw socket's start-API message");
  sock.write(Buffer.concat([Buffer.from("API\0", "latin1"), frame("v100..187"), frame("71\0" + "2\0" + "1\0" + "\0")]));
  const { conn, setup: setupBytes } = await setup;
  await until(() => received >= setupBytes, () => received, "set-up bytes");
  const bytes = expected.bytes;
  const rates = [];
  for (let r = 0; r < reps; ++r) {
    const target = received + bytes;
    const t0 = performance.now();
    gateway.send({ go: conn });
    await until(() => received >= target, () => received, "raw bytes");
    rates.push(expected.frames / ((performance.now() - t0) / 1000));
  }
  sock.destroy();
  return median(rates);
}

(async () => {
  const { port } = await fromGateway((m) => m.port !== undefined, "the fake gateway to listen");
  const theirs = await runClient(port);
  console.log(`theirs median: ${Math.round(theirs)} messages/s`);
  const transport = await runTransport(port);
  console.log(`transport only (same bytes, plain socket) median: ${Math.round(transport)} messages/s`);
  gateway.finish();
})().catch((e) => die(e.message));
