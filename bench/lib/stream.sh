# shellcheck shell=bash
# Shared by the benchmarks over the recorded MarketDepthL2 stream (bench/decode_compare, bench/e2e). Source
# it: it sets frames (FRAMES, default 1000000) and reps (REPS, default 5) and a folder tmp removed at exit.
#
# Flow: stream_npm_ci (status of npm ci for the independent client), stream_record (the stream into $tmp).

STREAM_COMPARE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../decode_compare" && pwd)
frames=${FRAMES:-1000000}
reps=${REPS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

stream_npm_ci() {
  (cd "$STREAM_COMPARE" && npm ci --no-audit --no-fund --loglevel=error)
}

stream_record() {
  node "$STREAM_COMPARE/gen_stream.js" "$tmp" "$frames"
}
