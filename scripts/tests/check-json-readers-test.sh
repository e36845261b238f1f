#!/usr/bin/env bash
# The JSON-reader check: it passes on the tree, fails on a direct parse planted in product
# code, takes the same call in tests, benchmarks and fuzz targets, and takes a planted call
# once the allow-list names it.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
check="$here/scripts/check-json-readers.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$check" "$here" > "$tmp/tree.out" 2>&1 || { cat "$tmp/tree.out"; fail "the tree does not pass"; }

root="$tmp/root"
mkdir -p "$root/scripts" "$root/vyn_node/src" "$root/vyn_node/tests" "$root/bench" "$root/fuzz/targets"
cp "$here/scripts/json-readers.allow" "$root/scripts/"
planted='  auto j = nlohmann::json::parse(reply->body);'
for f in vyn_node/tests/planted_test.cpp bench/planted.cpp fuzz/targets/planted.cpp; do
  printf '#include <x>\n%s\n' "$planted" > "$root/$f"
done
printf '// nlohmann::json::parse(text) is what the reader replaces\n' > "$root/vyn_node/src/commented.cpp"
bash "$check" "$root" > "$tmp/clean.out" 2>&1 || { cat "$tmp/clean.out"; fail "tests, benchmarks, fuzz targets or a comment were counted"; }

# Each spelling of a direct parse, planted in product code, fails the check and is named.
while IFS= read -r call; do
  printf 'void f() {\n%s\n}\n' "$call" > "$root/vyn_node/src/planted.cpp"
  if bash "$check" "$root" > "$tmp/planted.out" 2>&1; then fail "a planted call passed: $call"; fi
  grep -q "vyn_node/src/planted.cpp:2:" "$tmp/planted.out" || { cat "$tmp/planted.out"; fail "the planted call is not named: $call"; }
done <<'CALLS'
  auto j = nlohmann::json::parse(reply->body);
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  auto j = Json::parse (text);
  auto j = vyn_rollup_utils::rpc::parse_json(text);
  auto j = vyn_core::parse_json_no_duplicate_keys(text);
  if (!Json::sax_parse(text, &reader)) return;
  auto j = models::parse_json_text(body);
  util::json::Cursor c(text, 64);
  json::Cursor reader{body, depth};
  auto j = parse_proof_json(text);
  auto p = varnak2::ProofWithPublicInputs::from_json_text(reply->body);
CALLS

# Named with its reason, the same call passes, a bar in the call's text and in the reason.
allowed='  auto j = nlohmann::json::parse(flags | more);'
printf 'void f() {\n%s\n}\n' "$allowed" > "$root/vyn_node/src/planted.cpp"
printf 'vyn_node/src/planted.cpp | %s | a reason, this || that\n' "$(echo "$allowed" | sed 's/^ *//')" >> "$root/scripts/json-readers.allow"
bash "$check" "$root" > "$tmp/allowed.out" 2>&1 || { cat "$tmp/allowed.out"; fail "an allowed call failed"; }
echo "check-json-readers-test: ok"
