# Sourced by the test scripts: `write_test_resources <file>` writes ctest's resource file for
# this machine, one pool "mem_gb" (whole GiB) that the heavy test cases ask their memory
# from, so a parallel run never holds more of them than the machine can:
#   the memory available now, less a reserve for the cases that ask for none (2 GiB and
#   a quarter GiB per core, as ctest runs one such case per core),
#   never below the largest request (the local network's 12 GiB), or no case would ask for
#   more than there is and never run; at that floor a big case runs with no heavy one beside.
#   VYN_TEST_MEMORY_GB sets the pool's size instead.
write_test_resources() {
  local file=$1 gb floor=12 cores avail_kb
  cores=$(nproc)
  if [ -n "${VYN_TEST_MEMORY_GB:-}" ]; then
    gb=$VYN_TEST_MEMORY_GB
  else
    avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
    gb=$(( avail_kb / 1048576 - 2 - cores / 4 ))
  fi
  [ "$gb" -lt "$floor" ] && gb=$floor
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"mem_gb": [{"id": "0", "slots": %d}]}]}\n' "$gb" > "$file"
  echo "test resources: $cores cores, $gb GiB for the cases that declare their memory ($file)"
}
