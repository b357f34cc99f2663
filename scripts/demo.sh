#!/usr/bin/env bash
# Sets up, builds and runs urlskip on a few example URLs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target urlskip >/dev/null
if [ "$#" -eq 0 ]; then
  set -- "https://www.example.com/index.html" "HTTP://user@Mail.Example.CO.UK:8080/inbox" \
         "ftp://10.0.0.1/pub" "https://a.b.example.ck/" "localhost"
fi
exec build/release/bin/urlskip domain "$@"
