#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it as a host developer and a user
# would: builds the example host with find_package(urlskip) and with pkg-config and runs both,
# and runs the installed tool (--version, --explain, a proxy log summary, lost output), its
# manual page and its bash completion. Then it configures the tree as a packager does (plain
# cmake, no build type, none of the test and benchmark packages), builds what the demo builds
# and installs that under umask 077. Everything happens under one temporary folder, which is
# removed at the end, also on failure.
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
            share/urlskip/categories.txt \
            include/vorn/urlskip_constants.h include/vorn/module_interface.h \
            lib/cmake/urlskip/urlskipConfig.cmake lib/pkgconfig/urlskip.pc \
            share/man/man1/urlskip.1 share/bash-completion/completions/urlskip \
            share/doc/urlskip/examples/check_urls.cc; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done

# The sanitizer builds' tool and module need their runtimes; the example is built plainly.
expect_example() {  # expect_example PROGRAM [OPTION...]
  local out
  out=$("$@" https://www.example.com/ https://ads.tracker-metrics.com/pixel 2>&1) ||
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
  # Both ways the documentation and the example's CMakeLists.txt write it: the package's paths
  # as macros on the command line, or at run time.
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # shellcheck disable=SC2046
  c++ -std=c++20 -o "$work/check_urls_pc" "$prefix/share/doc/urlskip/examples/check_urls.cc" \
    $(pkg-config --cflags --libs urlskip) \
    -DURLSKIP_MODULE_PATH="\"$(pkg-config --variable=module urlskip)\"" \
    -DURLSKIP_DATA_DIR="\"$(pkg-config --variable=datadir urlskip)\""
  expect_example "$work/check_urls_pc"
  # shellcheck disable=SC2046
  c++ -std=c++20 -o "$work/check_urls_pc" "$prefix/share/doc/urlskip/examples/check_urls.cc" \
    $(pkg-config --cflags --libs urlskip)
  expect_example "$work/check_urls_pc" --module "$(pkg-config --variable=module urlskip)" \
    --data "$(pkg-config --variable=datadir urlskip)"
  set +e
  out=$("$work/check_urls_pc" https://www.example.com/ 2>&1); status=$?
  set -e
  [ "$status" -eq 2 ] && grep -q "pkg-config --variable=module urlskip" <<<"$out" ||
    fail "the example without paths exited $status: $out"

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
  if "$tool" db fetch --help >/dev/null 2>&1; then  # the delivery commands are an optional part
    man -l "$prefix/share/man/man1/urlskip.1" 2>/dev/null | grep -q "urlskip db fetch" ||
      fail "the man page has no db fetch"
  fi
fi
completions=$(bash -c "source '$prefix/share/bash-completion/completions/urlskip'
  COMP_WORDS=(urlskip check --ex); COMP_CWORD=2; _urlskip; echo \"\${COMPREPLY[*]}\"")
[ "$completions" = "--explain" ] || fail "completion gave '$completions'"
completions=$(bash -c "source '$prefix/share/bash-completion/completions/urlskip'
  COMP_WORDS=(urlskip db fetch --pub); COMP_CWORD=3; _urlskip; echo \"\${COMPREPLY[*]}\"")
[ "$completions" = "--pubkey" ] || fail "completion of db fetch gave '$completions'"

if [ "$preset" = release ]; then
  echo "=== a packager's configure: no build type, no test, benchmark or delivery packages"
  plain=$work/plain
  # Ninja as in every preset; the point is what the configure needs and defaults to.
  out=$(cmake -S . -B "$plain" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
          -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
          -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON -DCMAKE_DISABLE_FIND_PACKAGE_LibArchive=ON 2>&1) ||
    fail "the library-only configure failed: $out"
  grep -q "^CMAKE_BUILD_TYPE:STRING=Release$" "$plain/CMakeCache.txt" || fail "no Release default"
  for part in "the tests are skipped, missing: GoogleTest" \
              "the benchmarks are skipped, missing: Google Benchmark (libbenchmark-dev), libpsl" \
              "the database delivery commands are skipped, missing: libcurl"; do
    grep -qF "urlskip: $part" <<<"$out" || fail "the configure did not say '$part': $out"
  done
  # A preset asks for the tests: then a missing package fails the configure.
  if out=$(cmake -S . -B "$work/required" -G Ninja -DURLSKIP_BUILD_TESTS=ON \
             -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1); then
    fail "URLSKIP_BUILD_TESTS=ON without GoogleTest configured"
  fi
  grep -q "URLSKIP_BUILD_TESTS is ON, but the tests need: GoogleTest" <<<"$out" ||
    fail "URLSKIP_BUILD_TESTS=ON without GoogleTest: $out"

  echo "=== install from the demo's build under umask 077"
  plain_prefix=$work/plain-prefix
  # Before the build: the install refuses and copies nothing.
  if out=$(cmake --install "$plain" --prefix "$plain_prefix" 2>&1); then
    fail "an install from an unbuilt tree succeeded"
  fi
  grep -q "nothing installed: the build lacks" <<<"$out" && [ ! -e "$plain_prefix" ] ||
    fail "an install from an unbuilt tree: $out"
  cmake --build "$plain" -j "$(nproc)" --target urlskip_installable >"$work/plain.log" 2>&1 ||
    { cat "$work/plain.log" >&2; fail "the demo's targets did not build"; }
  (umask 077 && cmake --install "$plain" --prefix "$plain_prefix" >/dev/null) ||
    fail "the install from the demo's build failed"
  bad=$(find "$plain_prefix" \( -type d ! -perm 0755 \) -o \( -type f ! -perm -0444 \))
  [ -z "$bad" ] || fail "not readable by everyone after an install under umask 077: $bad"
  [ -x "$plain_prefix/bin/urlskip" ] && [ "$(stat -c %a "$plain_prefix/bin/urlskip")" = 755 ] ||
    fail "the installed tool is not 0755"
  out=$("$plain_prefix/bin/urlskip" check --categories "$plain_prefix/share/urlskip/categories.txt" \
        --explain https://mail.google.com/) || fail "the demo-built tool: $out"
  grep -q "categories 6 (webmail)" <<<"$out" || fail "the demo-built tool answered: $out"
  [ -s "$plain_prefix/share/man/man1/urlskip.1" ] || fail "the demo's install has no manual page"
  # The rest of the default target builds without the optional packages too.
  cmake --build "$plain" -j "$(nproc)" >"$work/plain.log" 2>&1 ||
    { cat "$work/plain.log" >&2; fail "the library-only default build failed"; }
fi
echo "=== install test passed ($preset)"
