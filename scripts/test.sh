#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the g++ release build, the clang build, the
# AddressSanitizer+UBSan and ThreadSanitizer builds, and a bounded run of each fuzzer.
# Usage: scripts/test.sh [preset...]   (default: release clang asan tsan fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then presets=(release clang asan tsan fuzz); fi
jobs=$(nproc)
fuzz_seconds=${URLSKIP_FUZZ_SECONDS:-60}

for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = fuzz ]; then
    for fuzzer in build/fuzz/bin/fuzz_*; do
      [ -x "$fuzzer" ] || continue
      name=$(basename "$fuzzer")
      corpus="build/fuzz/corpus/$name"
      mkdir -p "$corpus"
      echo "=== fuzz: $name for ${fuzz_seconds}s"
      "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        "$corpus" "fuzz/corpus/${name#fuzz_}"
    done
  else
    echo "=== $preset: test"
    ctest --preset "$preset" -j "$jobs"
  fi
done
echo "=== all tests passed: ${presets[*]}"
