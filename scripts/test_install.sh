#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it as a host developer and a user
# would: builds the example host with find_package(urlskip) and with pkg-config and runs both,
# and runs the installed tool (--version, --explain, a proxy log summary, lost output), its
# manual page and its bash completion. Everything happens under one temporary folder, which
# is removed at the end, also on failure.
# Usage: scripts/test_install.sh [preset]   (default: release; the preset must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
build=build/$preset
[ -x "$build/bin/urlskip" ] || { echo "test_install: build $preset first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "test_install: FAILED: $*" >&2; exit 1; }

echo "=== install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/urlskip lib/urlskip/liburlskip.so lib/urlskip/libvorn.so share/urlskip/prsm.db \
            include/vorn/urlskip_constants.h include/vorn/module_interface.h \
            lib/cmake/urlskip/urlskipConfig.cmake lib/pkgconfig/urlskip.pc \
            share/man/man1/urlskip.1 share/bash-completion/completions/urlskip \
            share/doc/urlskip/examples/check_urls.cc; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done

# The sanitizer builds' tool and module need their runtimes; the example is built plainly.
expect_example() {  # expect_example PROGRAM
  local out
  out=$("$1" https://www.example.com/ https://ads.tracker-metrics.com/pixel 2>&1) ||
    fail "$1 exited with $?: $out"
  grep -q "database .*/prsm.db: loaded" <<<"$out" || fail "$1 did not load the database: $out"
  grep -q "https://www.example.com/: true, kind 1, value 0x00000001, categories 13" <<<"$out" ||
    fail "$1 answered wrongly: $out"
  grep -q "https://ads.tracker-metrics.com/pixel: true, kind 4, value 0x00200013 (kind4), categories 30 31" <<<"$out" ||
    fail "$1 answered wrongly: $out"
}

if [ "$preset" = release ] || [ "$preset" = debug ] || [ "$preset" = clang ]; then
  echo "=== example host with find_package(urlskip)"
  cmake -S "$prefix/share/doc/urlskip/examples" -B "$work/example" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/example" >/dev/null
  expect_example "$work/example/check_urls"

  echo "=== example host with pkg-config"
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # shellcheck disable=SC2046
  c++ -std=c++20 -o "$work/check_urls_pc" "$prefix/share/doc/urlskip/examples/check_urls.cc" \
    $(pkg-config --cflags --libs urlskip) \
    -DURLSKIP_MODULE_PATH="\"$(pkg-config --variable=module urlskip)\"" \
    -DURLSKIP_DATA_DIR="\"$(pkg-config --variable=datadir urlskip)\""
  expect_example "$work/check_urls_pc"

  echo "=== the headers compile as C"
  printf '#include "vorn/urlskip_constants.h"\nint main(void) { return URLSKIP_MESSAGE_TYPE_URL_CHECK == 163u ? 0 : 1; }\n' \
    >"$work/constants.c"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -o "$work/constants" \
    "$work/constants.c"
  "$work/constants" || fail "the C constants are wrong"
fi

echo "=== the installed tool"
tool=$prefix/bin/urlskip
"$tool" --version | grep -q "^urlskip [0-9]" || fail "--version"
out=$("$tool" check --explain https://mail.google.com/) || fail "check --explain exited $?"
grep -q "why: look up mail.google.com (descent), key 0x[0-9A-F]\{16\}: listed" <<<"$out" ||
  fail "check --explain: $out"
printf '1700000000.100 5 10.0.0.1 TCP_MISS/200 10 GET http://www.example.com/ - HIER_DIRECT/1.2.3.4 text/html\n1700000000.200 5 10.0.0.1 TCP_TUNNEL/200 10 CONNECT mail.google.com:443 - HIER_DIRECT/1.2.3.4 -\n' \
  >"$work/access.log"
out=$("$tool" check --format squid --summary -q --input "$work/access.log" \
      --categories "$PWD/data/categories.txt") || fail "check --summary exited $?"
grep -q "^13 (business) *1$" <<<"$out" || fail "check --summary: $out"
set +e
"$tool" check https://www.example.com/ >/dev/full 2>"$work/err"; status=$?
set -e
[ "$status" -eq 4 ] && grep -q "No space left on device" "$work/err" || fail "check into /dev/full: $status"

echo "=== manual page and completion"
if command -v man >/dev/null; then
  man -l "$prefix/share/man/man1/urlskip.1" 2>/dev/null | grep -q "URLSKIP CHECK" || fail "man page"
fi
completions=$(bash -c "source '$prefix/share/bash-completion/completions/urlskip'
  COMP_WORDS=(urlskip check --ex); COMP_CWORD=2; _urlskip; echo \"\${COMPREPLY[*]}\"")
[ "$completions" = "--explain" ] || fail "completion gave '$completions'"
echo "=== install test passed ($preset)"
