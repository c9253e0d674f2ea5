#!/usr/bin/env node
// End to end over loopback: the real viewer binary (auto-connected, under the caller's X display) and the
// independent npm client, each fed the same recorded MarketDepthL2 stream by ../decode_compare/fake_gateway.js
// as fast as it reads it, side by side in one run.
//
// Viewer: a fresh process per repetition. Once its depth request has arrived and its window has settled, the
// gateway writes the stream under that request's id and closes the connection. The viewer has applied every
// row when its depth feed logs "IBKR depth stream ended" (the closed channel is reported only after everything
// buffered was applied), so a repetition lasts from the gateway's first write to that line's time stamp. CPU
// is the viewer process's own (/proc/PID/stat, every thread) over the same span; peak RSS is its VmHWM.
// npm client: timed from the request for the stream to its last updateMktDepthL2 event, totals checked.
// Usage: node e2e.js VIEWER STREAM_DIR [REPETITIONS]
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { spawn } = require("node:child_process");
const { performance } = require("node:perf_hooks");

const compare = path.join(__dirname, "..", "decode_compare");
const { IBApi, EventName } = require(path.join(compare, "node_modules", "@stoqey/ib"));
const { readTotals, startGateway, median } = require(path.join(__dirname, "..", "lib", "stream_gateway.js"));

const [viewer, dir] = process.argv.slice(2, 4);
const reps = Math.max(1, Number(process.argv[4] || 5));
if (!viewer || !dir) {
  console.error("usage: node e2e.js VIEWER STREAM_DIR [REPETITIONS]");
  process.exit(2);
}
const SETTLE_MS = 1500; // between the viewer's depth request and the stream: start-up work is not counted
const STALL_MS = 60000;
const TICK = 100; // USER_HZ of /proc/PID/stat

const expected = readTotals(dir);
const gateway = startGateway(dir, "e2e", STALL_MS);
const { fromGateway, die } = gateway;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(f[11]) + Number(f[12])) / TICK; // utime, stime
}
function peakRssMb(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "latin1"));
  return m ? Number(m[1]) / 1024 : NaN;
}
// "2026-12-15T21:30:00.123456Z ..." -> epoch milliseconds with the microseconds kept.
function stampMs(line) {
  const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{6})Z/.exec(line);
  return m ? Date.parse(m[1] + "Z") + Number(m[2]) / 1000 : NaN;
}

async function runViewer(port, rep) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), "e2e-viewer-"));
  const child = spawn(viewer, ["E2E", "--host", "127.0.0.1", "--port", String(port), "--depth", "50"], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, XDG_DATA_HOME: data, XDG_CACHE_HOME: data },
  });
  let ended = null;
  const lines = [];
  readline.createInterface({ input: child.stdout }).on("line", (l) => {
    lines.push(l);
    if (/ vantrel_gui: IBKR depth stream ended$/.test(l)) ended = stampMs(l);
  });
  child.stderr.resume();
  const exited = new Promise((r) => child.on("exit", r));
  try {
    const { depthRequest: conn } = await fromGateway((m) => m.depthRequest !== undefined, "the viewer's depth request");
    await sleep(SETTLE_MS);
    const cpu0 = cpuSeconds(child.pid);
    gateway.send({ stream: conn });
    const { t0 } = await fromGateway((m) => m.streamed === conn, "the stream to start");
    const start = performance.now();
    while (ended === null) {
      if (performance.now() - start > STALL_MS) throw new Error("the viewer never reported the end of the depth stream");
      await sleep(2);
    }
    const cpu = cpuSeconds(child.pid) - cpu0;
    const rss = peakRssMb(child.pid);
    const s = (ended - t0) / 1000;
    const r = { rate: expected.frames / s, s, cpuUsPerRow: (cpu / expected.frames) * 1e6, cpu, rss };
    console.log(
      `viewer rep ${rep}: ${expected.frames} rows in ${s.toFixed(3)} s = ${Math.round(r.rate)} rows/s, ` +
        `cpu ${cpu.toFixed(2)} s (${r.cpuUsPerRow.toFixed(3)} us/row), peak rss ${rss.toFixed(1)} MB`,
    );
    return r;
  } catch (e) {
    console.error(lines.slice(-20).join("\n"));
    throw e;
  } finally {
    child.kill("SIGTERM");
    await exited;
    // The viewer's web and network processes may still write there for a moment after it exits; a folder
    // left behind must not end the run.
    try {
      fs.rmSync(data, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
    } catch (e) {
      console.error(`e2e: could not remove ${data}: ${e.message}`);
    }
  }
}

// As in ../decode_compare/decode_theirs.js: rows counted and their totals checked.
async function runClient(port) {
  const ib = new IBApi({ host: "127.0.0.1", port });
  let frames = 0;
  let size = 0;
  ib.on(EventName.updateMktDepthL2, (reqId, position, marketMaker, operation, side, price, sz) => {
    frames += 1;
    size += sz;
  });
  const setup = fromGateway((m) => m.conn !== undefined, "the client's start-API message");
  const ready = new Promise((resolve) => ib.once(EventName.nextValidId, resolve));
  ib.connect(0);
  const { conn } = await setup;
  await ready;
  const rates = [];
  for (let r = 1; r <= reps; ++r) {
    frames = 0;
    size = 0;
    const t0 = performance.now();
    gateway.send({ go: conn });
    let last = -1;
    let lastChange = performance.now();
    while (frames < expected.frames) {
      await sleep(1);
      if (frames !== last) (last = frames), (lastChange = performance.now());
      if (performance.now() - lastChange > STALL_MS) throw new Error(`npm client stalled at ${frames}`);
    }
    const s = (performance.now() - t0) / 1000;
    await sleep(20);
    if (frames !== expected.frames || size !== expected.size) throw new Error(`npm client totals differ: ${frames} rows, size ${size}`);
    rates.push(expected.frames / s);
    console.log(`npm client rep ${r}: ${frames} rows in ${s.toFixed(3)} s = ${Math.round(rates.at(-1))} rows/s`);
  }
  ib.disconnect();
  return median(rates);
}

(async () => {
  const { port } = await fromGateway((m) => m.port !== undefined, "the fake gateway to listen");
  const runs = [];
  for (let r = 1; r <= reps; ++r) runs.push(await runViewer(port, r));
  const theirs = await runClient(port);
  const ours = median(runs.map((x) => x.rate));
  console.log(`viewer median: ${Math.round(ours)} rows/s`);
  console.log(`npm client median: ${Math.round(theirs)} rows/s`);
  console.log(`ratio viewer/npm: ${(ours / theirs).toFixed(2)}`);
  console.log(`viewer cpu per row median: ${median(runs.map((x) => x.cpuUsPerRow)).toFixed(3)} us`);
  console.log(`viewer peak rss median: ${median(runs.map((x) => x.rss)).toFixed(1)} MB`);
  gateway.finish();
})().catch((e) => die(e.message));
