#!/usr/bin/env bash
# Configures a second build tree without tests, builds and installs it into a temporary prefix,
# and checks that exactly the two programs land where they belong and that ravlo-cli runs there.
set -uo pipefail
source_dir=$1
cmake=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" -S "$source_dir" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
# Without tests the configure step must not even look for GoogleTest.
if grep -q '^GTest_DIR' "$work/build/CMakeCache.txt"; then fail "BUILD_TESTING=OFF still looks for GoogleTest"; fi

"$cmake" --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "build failed"; }
# No test, test server or benchmark is built.
built=$(find "$work/build" -type f -perm -u+x ! -name '*.so*' ! -path '*/CMakeFiles/*' -printf '%f\n' | sort | tr '\n' ' ')
[ "$built" = "ravlo-cli ravlo-freerdp-helper " ] || fail "built programs: $built"

"$cmake" --install "$work/build" --prefix "$work/root" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install failed"; }
installed=$(cd "$work/root" && find . ! -type d | sort | tr '\n' ' ')
expected="./bin/ravlo-cli ./libexec/ravlo/ravlo-freerdp-helper "
[ "$installed" = "$expected" ] || fail "installed: '$installed', expected: '$expected'"
[ -x "$work/root/libexec/ravlo/ravlo-freerdp-helper" ] || fail "the helper is not executable"

# --help needs no running application and no handshake file.
out=$(env -i HOME="$work" PATH=/usr/bin:/bin "$work/root/bin/ravlo-cli" --help 2>&1) || fail "ravlo-cli --help failed: $out"
grep -q 'ravlo-cli' <<<"$out" || fail "ravlo-cli --help printed no usage: $out"
echo "install test: passed"
