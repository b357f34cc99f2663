#!/usr/bin/env bash
# The demo on a build that fails: a copy of the tree whose compiler rejects the project's first
# source file must make scripts/demo.sh fail and show the compiler's message, not fail
# silently. The copy lives in a temporary folder, removed at the end, also on failure.
# Usage: scripts/test_demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test_demo: FAILED: $*" >&2; exit 1; }

echo "=== demo: a build that fails shows why"
mkdir "$work/tree" "$work/bin"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - | tar -xf - -C "$work/tree"
# A g++ that compiles CMake's probes but rejects every source of the project's src/.
real_gxx=$(command -v g++)
cat >"$work/bin/g++" <<EOF
#!/bin/sh
for argument in "\$@"; do
  case \$argument in
    */src/*.cc) echo "\$argument:1:1: error: demo-test: this compiler refuses the file" >&2; exit 1 ;;
  esac
done
exec "$real_gxx" "\$@"
EOF
chmod 755 "$work/bin/g++"
set +e
PATH="$work/bin:$PATH" "$work/tree/scripts/demo.sh" >"$work/out" 2>"$work/err"
status=$?
set -e
[ "$status" -ne 0 ] || fail "the demo exited 0 on a failed build"
grep -q "error: demo-test: this compiler refuses the file" "$work/err" ||
  fail "the demo did not show the compiler's message: $(cat "$work/err")"
grep -q "^demo: the whole output is in build/demo.log$" "$work/err" ||
  fail "the demo did not name its log: $(cat "$work/err")"
if grep -q '^\[[0-9]*/[0-9]*\] ' "$work/err"; then fail "the demo showed progress lines"; fi
echo "=== demo test passed"
