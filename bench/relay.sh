#!/usr/bin/env bash
# `morvanta listen --plain` under load, against h2load and a raw client; see
# the top of bench/relay.cpp for what runs and what is measured.
#
#   bench/relay.sh [--bin PATH] [--runs 5] [--deliveries 10000] [--paced 1000] [--rate 100]
#
# Builds the benchmarks (scripts/build bench) and runs build/bench/bench_relay.
# --bin is the morvanta binary under test (default build/release/morvanta, or
# $MORVANTA_BIN); build it first, e.g. with scripts/build release.
# Needs h2load (nghttp2-client) and node, both installed by scripts/install-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in h2load node; do
  command -v "$tool" >/dev/null || { echo "bench/relay.sh: $tool is missing; run scripts/install-deps" >&2; exit 2; }
done
scripts/build bench "${BENCH_BUILD_ARGS:--j3}" bench_relay >/dev/null
exec build/bench/bench_relay "$@"
