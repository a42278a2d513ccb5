#!/usr/bin/env bash
# The helper beside xfreerdp3 on the same shadow server, alternately, pinned to fixed cores;
# prints CPU ratios per desktop size and the colour-change latency of both.
# $1: the build directory; further arguments go to the benchmark (see its usage line).
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [bench options]}
shift
cmake --build "$build" --target helper_e2e_bench ravlo-freerdp-helper >/dev/null
"$build/bench/helper-e2e/helper_e2e_bench" --helper="$build/freerdp-helper/ravlo-freerdp-helper" "$@"
