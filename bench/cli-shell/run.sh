#!/usr/bin/env bash
# Keystroke round trip and output throughput of ravlo-cli shell beside a direct WebSocket client.
# $1: the build directory.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
cmake --build "$build" --target cli_shell_bench ravlo-cli >/dev/null
"$build/bench/cli-shell/cli_shell_bench"
