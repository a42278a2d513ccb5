#!/usr/bin/env bash
# Frame writer beside a plain write of the same bytes; prints the throughput ratios.
set -euo pipefail
build=${1:-build}
"$build/bench/helper-frames/helper_frame_bench" --benchmark_min_time=0.5 --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
