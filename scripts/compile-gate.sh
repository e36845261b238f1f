#!/usr/bin/env bash
# The compiler cache's prefix for a compile it could not answer: starts the compiler only
# while the machine has room for it, and does it again when the kernel killed it for
# memory. A unit of eight sources takes 1.1 to 2.1 GB at its peak, so a build of one job a
# core outgrows the machine when anything else (a test run, a second build) holds memory
# too. Every build that passes through here shares one count of the compiles it started,
# so two builds side by side hold each other back too.
#
# A compile is started when it is the only one, or when the memory available, less what
# the compiles already running may still take (VYN_COMPILE_GROWTH_MB each), leaves
# VYN_COMPILE_MEMORY_MB for it. A start waits at most VYN_COMPILE_WAIT_S, then goes ahead.
# What else runs can still grow after a compile started: the compilers are what the kernel
# kills first when memory runs out (a compile is repeated, a test that is killed fails),
# and a compile killed so is started again, up to VYN_COMPILE_RETRIES times.
set -u
need_mb=${VYN_COMPILE_MEMORY_MB:-2048}
growth_mb=${VYN_COMPILE_GROWTH_MB:-1024}
max_wait=${VYN_COMPILE_WAIT_S:-900}
retries=${VYN_COMPILE_RETRIES:-8}
dir=${TMPDIR:-/tmp}/vyn-compile-gate-$(id -u)
mkdir -p "$dir" 2>/dev/null || exec "$@"

running() {
  local f n=0
  for f in "$dir"/[0-9]*; do
    [ -e "$f" ] || continue
    # A file whose process is gone is a compile that ended.
    if [ -d "/proc/${f##*/}" ]; then n=$((n + 1)); else rm -f "$f"; fi
  done
  echo "$n"
}

admit() {
  local waited=0 n avail_mb
  exec 9> "$dir/lock"
  while :; do
    flock 9
    n=$(running)
    avail_mb=$(( $(awk '/^MemAvailable:/ {print $2}' /proc/meminfo) / 1024 ))
    if [ "$n" -eq 0 ] || [ "$waited" -ge "$max_wait" ] ||
       [ $(( avail_mb - n * growth_mb )) -ge "$need_mb" ]; then
      : > "$dir/$$"
      break
    fi
    exec 9>&-
    sleep 1
    waited=$((waited + 1))
    exec 9> "$dir/lock"
  done
  exec 9>&-
}

echo 500 > "/proc/$$/oom_score_adj" 2>/dev/null || true
err=$(mktemp "$dir/err.XXXXXX") || exec "$@"
trap 'rm -f "$err" "$dir/$$"' EXIT
attempt=0
while :; do
  admit
  "$@" 2> "$err"
  rc=$?
  rm -f "$dir/$$"
  # The compiler driver outlives the compiler proper and says how it ended.
  if [ "$rc" -ne 0 ] && [ "$attempt" -lt "$retries" ] &&
     grep -q "Killed signal terminated program" "$err"; then
    attempt=$((attempt + 1))
    echo "compile-gate: a compiler was killed (out of memory?); starting it again ($attempt of $retries)" >&2
    sleep 2
    continue
  fi
  cat "$err" >&2
  exit "$rc"
done
