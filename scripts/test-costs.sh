# Sourced by the test scripts: `seed_test_costs <build dir> <run>` gives a fresh build folder
# the test times of an earlier run (scripts/test-costs/<run>.txt), in the form ctest keeps them
# itself. ctest starts the costliest cases first, so on a fresh clone the long cases (the local
# network, the sanitized proof-determinism checks) no longer start last and end the run alone.
# A folder that already has ctest's own figures keeps them.
#
#   bash scripts/test-costs.sh update <ci log>   rewrites both files from a log of .ci/run
seed_test_costs() {
  local dir=$1 run=$2 src
  src="$(dirname "${BASH_SOURCE[0]}")/test-costs/$run.txt"
  [ -f "$src" ] || return 0
  mkdir -p "$dir/Testing/Temporary"
  [ -f "$dir/Testing/Temporary/CTestCostData.txt" ] || cp "$src" "$dir/Testing/Temporary/CTestCostData.txt"
}

# The local network's cases with users' sessions ask for the most memory, so no two run at
# once; started in cost order among the rest, the last of them waits for memory and runs
# alone at the end. Seeded above every other case, they start first and run one after the
# other while the others fill the pool beside them.
FIRST_CASES=(
  LocalNetwork.RealmProcessorDownAcrossCheckpointsCatchesUpAndKeepsItsBlock
  LocalNetwork.TokenSessionsAreProvenIntoCheckpointsAndReadBack
  LocalNetwork.CoordinatorProcessorKilledBetweenSessionsLosesNothing
)

# The cases over a second, costliest first: the rest start in their own order either way.
update_test_costs() {
  local log=$1 out
  out="$(dirname "${BASH_SOURCE[0]}")/test-costs"
  awk -v out="$out" '
    /^Test project / { run = ($3 ~ /asan|san/) ? "sanitizer" : "plain"; next }
    / Test +#[0-9]+: / && / sec$/ {
      name = $0; sub(/^.* Test +#[0-9]+: /, "", name); sub(/ .*$/, "", name)
      t = $(NF - 1)
      if (t + 0 > 1) print name, 1, t > (out "/" run ".unsorted")
    }' "$log"
  for run in plain sanitizer; do
    [ -f "$out/$run.unsorted" ] || continue
    sort -k3,3 -g -r "$out/$run.unsorted" > "$out/$run.txt"
    rm -f "$out/$run.unsorted"
    if [ "$run" = plain ]; then
      awk -v first="${FIRST_CASES[*]}" '
        BEGIN { n = split(first, f, " "); for (i = 1; i <= n; ++i) rank[f[i]] = i }
        NR == 1 { top = $3 }
        { line[NR] = $0; name[NR] = $1 }
        END {
          for (i = 1; i <= n; ++i) printf "%s 1 %.2f\n", f[i], top + n + 1 - i
          for (j = 1; j <= NR; ++j) if (!(name[j] in rank)) print line[j]
        }' "$out/$run.txt" > "$out/$run.first" && mv "$out/$run.first" "$out/$run.txt"
    fi
    echo "$out/$run.txt: $(wc -l < "$out/$run.txt") cases"
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ] && [ "${1:-}" = update ] && [ -n "${2:-}" ]; then
  update_test_costs "$2"
fi
