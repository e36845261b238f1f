# Sourced by the test scripts: `run_ctest <build dir> <ctest args...>` runs ctest over the
# folder after listing the cases of its test programs side by side. ctest lists a program's
# cases itself when its list is older than the program, one program after the other before
# any case starts: after a fresh build that took 57 s for the sanitized programs (each start
# relocates their shared libraries) and 10 s for the plain ones, on a machine otherwise idle.
# A program whose listing fails here is listed again by ctest, which reports the failure.
run_ctest() {
  local dir=$1
  shift
  find "$dir" -name '*]_include.cmake' -print0 |
    xargs -0 -r -P "$(nproc)" -I{} cmake -DINCLUDE_FILE={} -P "$(dirname "${BASH_SOURCE[0]}")/discover-tests.cmake" \
      >/dev/null 2>&1 || true
  ctest --test-dir "$dir" "$@"
}
