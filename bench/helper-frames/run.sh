#!/usr/bin/env bash
# Frame writer beside a plain write of the same bytes, in alternating pairs; prints the ratios.
set -euo pipefail
build=${1:-build}
"$build/bench/helper-frames/helper_frame_bench" "${@:2}"
