#!/usr/bin/env bash
# The format check and the static checks: clang-format over every C++ file of the tree (the
# generated suffix table excepted) and clang-tidy, with the checks of .clang-tidy, over the
# sources of the core, the shell, the host stand-in and the tools.
# Usage: scripts/check_style.sh [BUILD_DIR]   (default build/release; needs its
# compile_commands.json, which every preset writes)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/release}

mapfile -t cxx_files < <(git ls-files '*.h' '*.cc' | grep -v '^src/url/suffix_table_data\.cc$')
echo "=== style: clang-format (${#cxx_files[@]} files)"
clang-format --dry-run -Werror "${cxx_files[@]}"

# Sources compiled for this platform only: the Windows variants are checked by the cross build.
mapfile -t tidy_files < <(git ls-files 'src/*.cc' 'shell/*.cc' 'host/*.cc' 'tools/*.cc' |
  grep -v '^src/url/suffix_table_data\.cc$' | grep -v '_windows\.cc$')
echo "=== style: clang-tidy (${#tidy_files[@]} files)"
printf '%s\n' "${tidy_files[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet 2>/dev/null
echo "=== style: clean"
