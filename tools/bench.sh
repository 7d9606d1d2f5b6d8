#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds and runs the benchmarks in BUILD_DIR and prints the figures: nanoseconds per
# boot sector scan beside a baseline that only looks for the 32 signatures with memmem,
# the median of five runs each.
#
#   tools/bench.sh BUILD_DIR
set -eu
build=${1:?usage: tools/bench.sh BUILD_DIR}
cmake --build "$build" --target scan_bench >/dev/null
raw="$build/scan_bench.txt"
"$build/bench/scan_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_color=false >"$raw" 2>&1
# Lines such as "scan/generic_median  584 ns  584 ns  5", one scan and one memmem per input.
awk '
  $1 ~ /_median$/ {
    split($1, part, "/"); input = part[2]; sub(/_median$/, "", input)
    if (!(input in seen)) { seen[input] = 1; order[++n] = input }
    ns[part[1], input] = $2
  }
  END {
    printf "%-18s %10s %12s %7s\n", "input", "scan ns", "memmem ns", "ratio"
    for (i = 1; i <= n; ++i) {
      in_ = order[i]
      printf "%-18s %10.0f %12.0f %7.2f\n", in_, ns["scan", in_], ns["memmem", in_], ns["scan", in_] / ns["memmem", in_]
    }
  }' "$raw"
