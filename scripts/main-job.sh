#!/usr/bin/env bash
# The main job as a user runs it (`bash scripts/run.sh`), failed unless it runs to its end:
# a non-zero status, any benchmark's "ERROR OCCURRED", or a local network's flow that does
# not end in "checkpoint N committed and verified" fails it. CI runs it on the plain build
# that its tests used (the build step finds nothing to do). Arguments go to run.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash scripts/run.sh "$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
failed=0
if [ "$rc" -ne 0 ]; then
  echo "main job: exited with status $rc"
  failed=1
fi
if grep -q 'ERROR OCCURRED' "$out"; then
  echo "main job: benchmarks failed:"
  grep 'ERROR OCCURRED' "$out"
  failed=1
fi
# The flow prints the verified checkpoint as its last result, before the roles stop and
# the benchmarks begin.
if ! grep -Eq '^checkpoint [0-9]+ committed and verified$' "$out"; then
  echo "main job: the local network's flow did not end in a verified checkpoint"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "main job: ran to its end ($(grep -Ec '^BM_' "$out") benchmark lines)"
exit "$failed"
