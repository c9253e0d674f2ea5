#!/usr/bin/env node
// Writes a recorded MarketDepthL2 stream (message 13 at server version 187, 4-byte big-endian length + NUL-ended
// fields) plus the totals every decoder must reproduce from it.
// Usage: node gen_stream.js OUT_DIR [FRAMES]  ->  OUT_DIR/stream.bin, OUT_DIR/stream.totals ("name value" lines)
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const outDir = process.argv[2];
const frames = Number(process.argv[3] || 1000000);
if (!outDir || !Number.isInteger(frames) || frames <= 0) {
  console.error("usage: node gen_stream.js OUT_DIR [FRAMES]");
  process.exit(2);
}

const REQ_ID = 9001;
// Varied lengths on purpose, one with a blank and one empty (level-one style rows).
const MAKERS = ["NSDQ", "ARCA", "BATS", "EDGX", "IEX", "MEMX", "NYSE", "BYX", "EDGEA", "CHX", "LTSE", "DRCTEDGE", "MM 01", ""];

// Small deterministic generator so every run writes the same bytes.
let seed = 0x2545f491;
function rnd() {
  seed ^= seed << 13;
  seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed / 4294967296;
}

const totals = { frames, position: 0, size: 0, price_cents: 0, bids: 0, op0: 0, op1: 0, op2: 0, maker_chars: 0, smart: 0 };
const out = fs.openSync(path.join(outDir, "stream.bin"), "w");
const CHUNK = 4 << 20;
let buf = Buffer.allocUnsafe(CHUNK + 4096);
let used = 0;
let midCents = 18740;

for (let i = 0; i < frames; ++i) {
  if (rnd() < 0.05) midCents += rnd() < 0.5 ? -1 : 1;
  if (midCents < 100) midCents = 100;
  const side = rnd() < 0.5 ? 1 : 0;
  const position = Math.floor(rnd() * 50);
  const op = rnd() < 0.6 ? 1 : rnd() < 0.5 ? 0 : 2;
  const maker = MAKERS[Math.floor(rnd() * MAKERS.length)];
  const cents = side === 1 ? midCents - 1 - position : midCents + 1 + position;
  const size = 100 * (1 + Math.floor(rnd() * 40)) + (rnd() < 0.1 ? Math.floor(rnd() * 99) : 0);
  const smart = rnd() < 0.8 ? 1 : 0;
  // cents/100 prints the shortest round-trip text ("187.4", "187.41"), never an exponent at these magnitudes.
  const fields = ["13", "1", String(REQ_ID), String(position), maker, String(op), String(side), String(cents / 100), String(size), String(smart)];
  const body = fields.join("\0") + "\0";
  const len = Buffer.byteLength(body, "latin1");
  buf.writeUInt32BE(len, used);
  buf.write(body, used + 4, "latin1");
  used += 4 + len;
  if (used >= CHUNK) {
    fs.writeSync(out, buf, 0, used);
    used = 0;
  }
  totals.position += position;
  totals.size += size;
  totals.price_cents += cents;
  totals.bids += side;
  totals["op" + op] += 1;
  totals.maker_chars += maker.length;
  totals.smart += smart;
}
if (used) fs.writeSync(out, buf, 0, used);
fs.closeSync(out);
totals.bytes = fs.statSync(path.join(outDir, "stream.bin")).size;
fs.writeFileSync(path.join(outDir, "stream.totals"), Object.entries(totals).map(([k, v]) => `${k} ${v}\n`).join(""));
console.log(`wrote ${frames} frames, ${totals.bytes} bytes to ${outDir}`);
