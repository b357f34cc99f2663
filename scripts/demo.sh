#!/usr/bin/env bash
# Sets up, builds and runs `urlskip check` on a few example URLs against the bundled sample
# database. Pass URLs (or check options) to check others.
#
# It installs only what the build needs (scripts/setup.sh demo) and builds only the tool, the
# module, the host library, the sample database and the manual page: everything
# `cmake --install build/release` copies. The configure and build output is kept in
# build/demo.log; when either fails, its messages (without the progress lines) are shown.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh demo
mkdir -p build
log=build/demo.log
quietly() {
  if ! "$@" >"$log" 2>&1; then
    echo "demo: '$*' failed:" >&2
    grep -v '^\[[0-9]*/[0-9]*\] ' "$log" >&2 || true
    echo "demo: the whole output is in $log" >&2
    exit 1
  fi
}
# The tests, benchmarks and delivery commands are built where their packages are installed,
# never required here: the test command's configure (scripts/test.sh) requires them again.
quietly cmake --preset release -DURLSKIP_BUILD_TESTS=AUTO -DURLSKIP_BUILD_BENCH=AUTO \
  -DURLSKIP_BUILD_DELIVERY=AUTO
quietly cmake --build --preset release -j "$(nproc)" --target urlskip_installable
if [ "$#" -eq 0 ]; then
  set -- --stats "https://www.example.com/index.html" "https://mail.google.com/inbox" \
         "http://news.bbc.co.uk/world" "https://ads.tracker-metrics.com/pixel" \
         "https://bad-downloads.net/setup.exe" "HTTP://User@Unknown-Site.COM:8080/" \
         "ftp://10.0.0.1/pub" "localhost"
fi
exec build/release/bin/urlskip check "$@"
