#!/usr/bin/env bash
# Sets up, builds and runs `urlskip check` on a few example URLs against the bundled sample
# database. Pass URLs (or check options) to check others.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target urlskip urlskip_module sample_database >/dev/null
if [ "$#" -eq 0 ]; then
  set -- --stats "https://www.example.com/index.html" "https://mail.google.com/inbox" \
         "http://news.bbc.co.uk/world" "https://ads.tracker-metrics.com/pixel" \
         "https://bad-downloads.net/setup.exe" "HTTP://User@Unknown-Site.COM:8080/" \
         "ftp://10.0.0.1/pub" "localhost"
fi
exec build/release/bin/urlskip check "$@"
