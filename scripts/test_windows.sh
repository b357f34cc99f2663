#!/usr/bin/env bash
# Cross-builds the 64-bit Windows DLL, the stand-in vorn.dll and urlskip.exe with MinGW-w64
# (preset mingw), runs the whole test suite under Wine, checks the DLL's import and export
# tables, and compares the tool's output under Wine with the Linux build's.
#
# Wine runs in a prefix of the build tree's own (build/mingw/wine-prefix) with its debug
# channels off, and one persistent wineserver serves every test for the whole run: without it
# each test program pays for a wineserver start. The server is stopped at the end, also when a
# step fails.
# Usage: scripts/test_windows.sh            (needs the release build for the output comparison;
#                                              it is built here when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${URLSKIP_JOBS:-$(nproc)}
build=build/mingw
wine_dir=/usr/lib/wine
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all
export WINESERVER="$wine_dir/wineserver"
mkdir -p "$WINEPREFIX"

stop_wineserver() { "$WINESERVER" -k 2>/dev/null || true; }
trap stop_wineserver EXIT
trap 'exit 130' INT TERM  # runs the EXIT trap too
# A server left running for this prefix (an earlier run that was killed) is stopped first.
"$WINESERVER" -k 2>/dev/null && "$WINESERVER" -w || true
# -p: persistent; stays up until it is told to stop.
"$WINESERVER" -p
# Start the prefix's services once, detached from this script's output: a service started by
# the first test program would inherit that test's output pipe and keep it open, and ctest
# would wait for it to close.
"$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1

echo "=== mingw: configure and build"
started=$SECONDS
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
echo "cross build: $((SECONDS - started)) s"

echo "=== mingw: the DLL's tables"
objdump=x86_64-w64-mingw32-objdump
tables=$("$objdump" -p "$build/bin/urlskip.dll")
imported_dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$tables" | sort | tr '\n' ' ')
if [ "$imported_dlls" != "KERNEL32.dll msvcrt.dll vorn.dll " ]; then
  echo "urlskip.dll imports from: $imported_dlls (expected KERNEL32.dll msvcrt.dll vorn.dll)" >&2
  exit 1
fi
vorn_imports=$(awk '/DLL Name: vorn.dll/{on=1; next} /DLL Name:/{on=0} on && NF==3 && $1 ~ /^[0-9a-f]+$/ {print $3}' <<<"$tables")
if grep -qv '^?' <<<"$vorn_imports"; then
  echo "urlskip.dll imports undecorated names from vorn.dll:" >&2
  grep -v '^?' <<<"$vorn_imports" >&2
  exit 1
fi
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/ {print $NF} on && /^$/ {on=0}' <<<"$tables" | tr '\n' ' ')
if [ "$exports" != "Init Uninit " ]; then
  echo "urlskip.dll exports: $exports (expected Init Uninit)" >&2
  exit 1
fi
echo "urlskip.dll imports from $imported_dlls; $(wc -l <<<"$vorn_imports") decorated vorn.dll names; exports $exports"

echo "=== mingw: test under Wine"
started=$SECONDS
# Under load Wine now and then fails to start a test program at all (no output, a status in
# 10 ms); such a test gets one more run. A test that fails twice fails the suite.
ctest --preset mingw -j "$jobs" --repeat until-pass:2
echo "suite under Wine: $((SECONDS - started)) s"

echo "=== mingw: urlskip under Wine against the Linux build"
# The same tool on the same input must give the same output apart from line ends and the
# folder each load names: the sample database built by each, then a few thousand URLs
# derived from its names (and some malformed ones) in table and JSON form.
if [ ! -x build/release/bin/urlskip ] || [ ! -f build/release/data/prsm.db ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target urlskip urlskip_module sample_database
fi
compare=$build/compare
rm -rf "$compare" && mkdir -p "$compare"
if ! cmp -s build/release/data/prsm.db "$build/data/prsm.db"; then
  echo "the sample database built under Wine differs from the Linux one" >&2
  exit 1
fi
awk '!/^#/ && NF { n = $1
  print "https://www." n "/index.html"; print "http://" n; print "HTTP://User@Sub." toupper(n) ":8080/a?b=c"
  print "ftp://" n "./x"; print n; print "https://a.b.c." n "/"; print "//" n "/path"
  print "https://" n ".unknown-suffix-zz/"; print "https://x-" n "#frag"; print "http://[" n "]/" }' \
  data/sample_domains.txt >"$compare/urls.txt"
printf '%s\n' "" "localhost" "10.0.0.1" "https://" "http://user:pw@" ".." "a..b" \
  "https://xn--bcher-kva.example/" "$(printf 'bad\xc3(')" "$(printf 'caf\xc3\xa9.fr')" \
  "$(head -c 3000 /dev/zero | tr '\0' 'a').com" >>"$compare/urls.txt"
normalise() {
  sed -e 's/\r$//' -e 's/^load \(AttachHost\|ReloadDatabase\) .*: \(ok\|failed\)$/load \1 FOLDER: \2/' \
      -e 's/"folder":"[^"]*"/"folder":"FOLDER"/'
}
for form in table json; do
  options=(--stats)
  [ "$form" = json ] && options+=(--json)
  build/release/bin/urlskip check "${options[@]}" <"$compare/urls.txt" \
    2>"$compare/linux.$form.err" | normalise >"$compare/linux.$form"
  (cd "$build/bin" && "$wine_dir/wine64" ./urlskip.exe check "${options[@]}") \
    <"$compare/urls.txt" 2>"$compare/wine.$form.err" | normalise >"$compare/wine.$form"
  for stream in "" .err; do
    if ! cmp -s "$compare/linux.$form$stream" <(normalise <"$compare/wine.$form$stream"); then
      echo "urlskip check ($form${stream:+, standard error}) differs under Wine:" >&2
      diff "$compare/linux.$form$stream" <(normalise <"$compare/wine.$form$stream") | head -20 >&2
      exit 1
    fi
  done
  echo "$form: $(wc -l <"$compare/linux.$form") lines identical for $(wc -l <"$compare/urls.txt") URLs"
done
# File names and arguments are UTF-8 whatever the ANSI code page: a data folder named so.
utf8_folder="$PWD/$compare/donn$(printf '\xc3\xa9')es-$(printf '\xe6\x95\xb0\xe6\x8d\xae')"
mkdir -p "$utf8_folder" && cp "$build/data/prsm.db" "$utf8_folder/"
loaded=$(cd "$build/bin" && "$wine_dir/wine64" ./urlskip.exe check --data "$utf8_folder" \
           https://www.example.com/ | head -1 | tr -d '\r')
if [ "$loaded" != "load AttachHost $utf8_folder: ok" ]; then
  echo "a data folder with a UTF-8 name did not load under Wine: $loaded" >&2
  exit 1
fi
if ! (cd "$build/bin" && "$wine_dir/wine64" ./urlskip.exe db info "$utf8_folder/prsm.db") |
     grep -q 'verdict: accepted'; then
  echo "db info of a file in a folder with a UTF-8 name failed under Wine" >&2
  exit 1
fi
echo "UTF-8 folder name: loaded and inspected"
echo "=== mingw: all passed"
