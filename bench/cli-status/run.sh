#!/usr/bin/env bash
# One `ravlo-cli status` against the fake application, side by side with the same request made by
# curl, many times each in the same run. Target: ravlo-cli takes at most 1.5 times curl's time.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
cli="$build/cmd/ravlo/ravlo-cli"
server="$build/bench/cli-status/ravlo_bench_fakeapp"
rounds=${ROUNDS:-10}
per_round=${PER_ROUND:-30}
for f in "$cli" "$server"; do
    [ -x "$f" ] || { echo "cli-status: $f is not built" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "cli-status: curl is missing" >&2; exit 1; }

work=$(mktemp -d)
exec 3> >(exec "$server" >"$work/server.out")
trap 'exec 3>&-; wait; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
read -r handshake port token <"$work/server.out"
url="http://127.0.0.1:$port/v1/status"

now() { date +%s%N; }
run_cli() { for _ in $(seq "$per_round"); do "$cli" --handshake "$handshake" status >/dev/null; done; }
run_curl() {
    for _ in $(seq "$per_round"); do
        curl -sS --fail -H "Authorization: Bearer $token" -H "Accept: application/json" "$url" >/dev/null
    done
}

# Both answers must be right before anything is timed.
"$cli" --handshake "$handshake" status >/dev/null
run_curl >/dev/null

cli_ns=0
curl_ns=0
for _ in $(seq "$rounds"); do
    t0=$(now); run_cli; t1=$(now); run_curl; t2=$(now)
    cli_ns=$((cli_ns + t1 - t0))
    curl_ns=$((curl_ns + t2 - t1))
done
runs=$((rounds * per_round))
awk -v a="$cli_ns" -v b="$curl_ns" -v n="$runs" 'BEGIN {
    ratio = a / b
    printf "ravlo-cli status: %.2f ms per run; curl: %.2f ms per run (%d runs each)\n", a / n / 1e6, b / n / 1e6, n
    printf "ratio ravlo-cli/curl: %.2f (target <= 1.50) %s\n", ratio, (ratio <= 1.5 ? "ok" : "OVER TARGET")
    exit (ratio <= 1.5 ? 0 : 1)
}'
