// Minimal gateway on 127.0.0.1 for the decode comparison, run as a child process so its writes do not share
// the measured client's event loop.
// Connect: reads "API\0" + version-range frame, replies with the server version and connection time, and after
// the client's start-API message (71) sends next-valid-id (9) and managed-accounts (15). On the parent's
// {go: conn} it writes the recorded stream once more to that connection.
// For a viewer (bench/e2e): contract details (9) get their end (52) at once; after a market-depth request
// (10), the parent's {stream: conn} writes the recorded stream under that request's id and closes the
// connection. Every other client message is ignored.
// Messages to the parent: {port}, {conn, setup: bytes, version}, {depthRequest: conn},
// {streamed: conn, t0: epoch ms when the write began}, {error}.
"use strict";
const fs = require("node:fs");
const net = require("node:net");
const { performance } = require("node:perf_hooks");

const SERVER_VERSION = 187;
const MIN_VERSION = 146; // the recorded depth rows carry the SMART-depth flag, sent from this version on
const CONNECTION_TIME = "20260302 14:05:09 UTC";

const stream = fs.readFileSync(process.argv[2]);
const sockets = new Map();
let nextConn = 1;

function frame(fields) {
  const body = Buffer.from(fields.map((f) => String(f) + "\0").join(""), "latin1");
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
}

// The recorded stream with every frame's request id (field 2, four digits as recorded) replaced.
function withRequestId(requestId) {
  if (requestId.length !== 4) throw new Error(`request id ${requestId} is not four digits`);
  const out = Buffer.from(stream);
  for (let off = 0; off + 4 <= out.length; off += 4 + out.readUInt32BE(off)) {
    const body = off + 4;
    const idAt = out.indexOf(0, body) + 1;
    const reqAt = out.indexOf(0, idAt) + 1;
    out.write(requestId, reqAt, "latin1");
  }
  return out;
}

function fail(text, socket) {
  process.send({ error: text });
  if (socket) socket.destroy();
}

const server = net.createServer((socket) => {
  socket.setNoDelay(true);
  let buf = Buffer.alloc(0);
  let greeted = false;
  let started = false;
  socket.on("data", (chunk) => {
    buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
    if (!greeted) {
      if (buf.length < 8) return;
      if (buf.toString("latin1", 0, 4) !== "API\0") return fail("client did not open with API\\0", socket);
      const len = buf.readUInt32BE(4);
      if (buf.length < 8 + len) return;
      const text = buf.toString("latin1", 8, 8 + len);
      const m = /^v(\d+)\.\.(\d+)/.exec(text);
      if (!m) return fail(`bad version range ${JSON.stringify(text)}`, socket);
      const version = Math.min(Number(m[2]), SERVER_VERSION);
      if (version < MIN_VERSION || version < Number(m[1]))
        return fail(`client range ${m[1]}..${m[2]} does not reach version ${MIN_VERSION}`, socket);
      socket.version = version;
      const hello = frame([version, CONNECTION_TIME]);
      socket.write(hello);
      socket.setupBytes = hello.length;
      buf = buf.subarray(8 + len);
      greeted = true;
    }
    while (buf.length >= 4) {
      const len = buf.readUInt32BE(0);
      if (buf.length < 4 + len) break;
      const fields = buf.toString("latin1", 4, 4 + len).split("\0");
      const id = fields[0];
      buf = buf.subarray(4 + len);
      if (id === "9") socket.write(frame([52, 1, fields[2]]));
      if (id === "10") {
        socket.depthRequest = fields[2];
        process.send({ depthRequest: socket.conn });
      }
      if (id === "71" && !started) {
        started = true;
        const setup = Buffer.concat([frame([9, 1, 1]), frame([15, 1, "DU1234567"])]);
        socket.write(setup);
        socket.conn = nextConn++;
        sockets.set(socket.conn, socket);
        process.send({ conn: socket.conn, setup: socket.setupBytes + setup.length, version: socket.version });
      }
    }
  });
  socket.on("error", () => {});
  socket.on("close", () => sockets.delete(socket.conn));
});

process.on("message", (msg) => {
  if (msg.go) {
    const s = sockets.get(msg.go);
    if (s) s.write(stream);
    else fail(`no connection ${msg.go}`);
  }
  if (msg.stream) {
    const s = sockets.get(msg.stream);
    if (!s || !s.depthRequest) return fail(`no depth request on connection ${msg.stream}`);
    const bytes = withRequestId(s.depthRequest);
    const t0 = performance.timeOrigin + performance.now();
    s.end(bytes);
    process.send({ streamed: msg.stream, t0 });
  }
  if (msg.quit) {
    for (const s of sockets.values()) s.destroy();
    server.close(() => process.exit(0));
  }
});
process.on("disconnect", () => process.exit(0));

server.listen(0, "127.0.0.1", () => process.send({ port: server.address().port }));
