#!/usr/bin/env bash
# Where a build folder's time went, from its .ninja_log (the last run of each step):
# the sum per kind of step (compiles of libraries, of tests, links, ...), per top-level
# folder, the slowest steps, and the size of the folder. Each step's time is its wall time
# under the load of that run; compiles served by ccache count as the time of the lookup.
#
#   bash scripts/build-cost.sh [build-dir] [slowest-steps-to-list (default 15)]
set -euo pipefail
BUILD_DIR=${1:-build}
TOP=${2:-15}
LOG="$BUILD_DIR/.ninja_log"
[ -f "$LOG" ] || { echo "no $LOG"; exit 1; }
echo "== build cost of $BUILD_DIR ($(du -sh "$BUILD_DIR" 2>/dev/null | cut -f1) on disk)"
# A step is a line "start end mtime output hash"; a restarted log keeps the newest entry.
awk -F'\t' '!/^#/ { last[$4] = $2 - $1 } END { for (o in last) print last[o] "\t" o }' "$LOG" > "$BUILD_DIR/.build-cost.tmp"
KINDS='
  function kind(o) {
    if (o ~ /\.o$/) return (o ~ /_test\.dir\/|\/tests\/|fuzz/) ? "compile: tests and fuzz" : "compile: libraries and programs"
    if (o ~ /\.a$/) return "archive"
    if (o ~ /_test$/) return "link: test programs"
    return "link: programs and other steps"
  }'
awk -F'\t' "$KINDS"'
  { k = kind($2); s[k] += $1 / 1000; n[k]++ }
  END { for (k in s) printf "  %-34s %5d steps %8.0f s\n", k, n[k], s[k] }' "$BUILD_DIR/.build-cost.tmp" | sort
awk -F'\t' '{ t += $1 / 1000 } END { printf "  %-34s %5d steps %8.0f s (the sum of the steps; the wall time is about this over the jobs)\n", "all", NR, t }' \
  "$BUILD_DIR/.build-cost.tmp"
echo "  by top-level folder:"
awk -F'\t' '{ split($2, p, "/"); f[p[1]] += $1 / 1000 } END { for (d in f) printf "    %-32s %8.0f s\n", d, f[d] }' \
  "$BUILD_DIR/.build-cost.tmp" | sort -k2 -rn | head -12
echo "  slowest steps:"
sort -rn "$BUILD_DIR/.build-cost.tmp" | head -n "$TOP" | awk -F'\t' '{ printf "    %7.1f s  %s\n", $1 / 1000, $2 }'
rm -f "$BUILD_DIR/.build-cost.tmp"
