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
# -p: persistent; stays up until it is told to stop.
"$WINESERVER" -p

echo "=== mingw: configure and build"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"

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
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\s*\[/ {print $NF} on && /^$/ {on=0}' <<<"$tables" | tr '\n' ' ')
if [ "$exports" != "Init Uninit " ]; then
  echo "urlskip.dll exports: $exports (expected Init Uninit)" >&2
  exit 1
fi
echo "urlskip.dll imports from $imported_dlls; $(wc -l <<<"$vorn_imports") decorated vorn.dll names; exports $exports"

echo "=== mingw: test under Wine"
ctest --preset mingw -j "$jobs"

echo "=== mingw: urlskip check under Wine against the Linux build"
scripts/compare_windows_output.sh
echo "=== mingw: all passed"
