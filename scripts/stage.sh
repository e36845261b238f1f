# Sourced by the build and test scripts: `stage <name> <command...>` runs the command and,
# when VYN_STAGE_LOG names a file, appends the stage's name, seconds and status to it.
# `build_stage <name> <build-dir> <command...>` does the same for a build and adds the
# compile steps it ran and how many of them the compiler cache answered.
stage() {
  local name=$1 start rc=0
  shift
  start=$(date +%s)
  "$@" || rc=$?
  if [ -n "${VYN_STAGE_LOG:-}" ]; then
    printf '%-28s %6d s  %s\n' "$name" "$(( $(date +%s) - start ))" \
      "$([ "$rc" -eq 0 ] && echo ok || echo "failed ($rc)")" >> "$VYN_STAGE_LOG"
  fi
  return "$rc"
}

# The cache's hit and miss counters (0 0 without ccache).
ccache_counts() {
  if command -v ccache >/dev/null 2>&1; then
    ccache --print-stats 2>/dev/null | awk -F'\t' '
      $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
      $1 == "cache_miss" { m += $2 }
      END { print h + 0, m + 0 }'
  else
    echo 0 0
  fi
}

build_stage() {
  local name=$1 dir=$2 lines=0 h0 m0 h1 m1 units rc=0
  shift 2
  [ -f "$dir/.ninja_log" ] && lines=$(wc -l < "$dir/.ninja_log")
  read -r h0 m0 < <(ccache_counts)
  stage "$name" "$@" || rc=$?
  read -r h1 m1 < <(ccache_counts)
  units=0
  [ -f "$dir/.ninja_log" ] && units=$(tail -n +"$(( lines + 1 ))" "$dir/.ninja_log" | awk -F'\t' '$4 ~ /\.o$/' | wc -l)
  if [ -n "${VYN_STAGE_LOG:-}" ]; then
    # Rewrite the line just written with the counts appended.
    local last
    last=$(tail -n 1 "$VYN_STAGE_LOG")
    sed -i '$d' "$VYN_STAGE_LOG"
    printf '%s  %d units compiled (cache: %d hits, %d misses)\n' "$last" "$units" \
      "$(( h1 - h0 ))" "$(( m1 - m0 ))" >> "$VYN_STAGE_LOG"
  fi
  return "$rc"
}
