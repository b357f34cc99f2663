#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the g++ release build (with the format and
# static checks, a test of the installed tree, of a packager's configure and of the demo), the
# Windows cross build under Wine, the clang++ AddressSanitizer+UBSan build, the g++
# ThreadSanitizer build, and a bounded run of the fuzzers, side by side. Each compiler builds the whole tree at least once, so both stay
# warning-free without a tree of its own.
# Usage: scripts/test.sh [preset...]   (default: release mingw asan tsan fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then presets=(release mingw asan tsan fuzz); fi
jobs=$(nproc)
fuzz_seconds=${URLSKIP_FUZZ_SECONDS:-60}
started=$SECONDS

for preset in "${presets[@]}"; do
  stage_start=$SECONDS
  if [ "$preset" = mingw ]; then
    echo "=== mingw: cross build and the suite under Wine"
    scripts/test_windows.sh
    echo "=== mingw: done in $((SECONDS - stage_start)) s"
    continue
  fi
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  targets=()
  if [ "$preset" = fuzz ]; then targets=(--target urlskip_fuzzers); fi
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
  if [ "$preset" = fuzz ]; then
    # The fuzzers run side by side, each for the same time; each one's output goes to its own
    # log, printed when it ends, and any finding fails the run.
    pids=()
    names=()
    for fuzzer in build/fuzz/bin/fuzz_*; do
      [ -x "$fuzzer" ] || continue
      name=$(basename "$fuzzer")
      corpus="build/fuzz/corpus/$name"
      mkdir -p "$corpus"
      echo "=== fuzz: $name for ${fuzz_seconds}s"
      "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        "$corpus" "fuzz/corpus/${name#fuzz_}" > "build/fuzz/$name.log" 2>&1 &
      pids+=("$!")
      names+=("$name")
    done
    failed=0
    for i in "${!pids[@]}"; do
      if ! wait "${pids[$i]}"; then failed=1; echo "=== fuzz: ${names[$i]} FAILED"; fi
      tail -n 40 "build/fuzz/${names[$i]}.log"
    done
    [ "$failed" = 0 ] || exit 1
  else
    echo "=== $preset: test"
    ctest --preset "$preset" -j "$jobs"
    if [ "$preset" = release ]; then
      scripts/check_style.sh "build/$preset"
    fi
    if [ "$preset" = release ]; then
      scripts/test_install.sh "$preset"
      scripts/test_demo.sh
    fi
  fi
  echo "=== $preset: done in $((SECONDS - stage_start)) s"
done
echo "=== all tests passed: ${presets[*]} in $((SECONDS - started)) s"
