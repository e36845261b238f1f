# Sourced by the build and test scripts: `stage <name> <command...>` runs the command and,
# when VYN_STAGE_LOG names a file, appends the stage's name, seconds and status to it.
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
