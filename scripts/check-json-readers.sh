#!/usr/bin/env bash
# Fails when product code calls a JSON parser directly instead of the one reader of outside
# text (vyn_rollup_utils/rpc/reply.hpp: admitted under bounds, parsed once). Each place that
# may call one is named, with its reason, in scripts/json-readers.allow.
#
#   scripts/check-json-readers.sh [ROOT] [ALLOW_LIST]
#
# ROOT defaults to the checkout; ALLOW_LIST to ROOT/scripts/json-readers.allow. Product code
# is every C++ source under ROOT but tests/, bench/, fuzz/, test-tools/ and build folders.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
allow=${2:-"$root/scripts/json-readers.allow"}
[ -f "$allow" ] || { echo "check-json-readers: no allow-list at $allow" >&2; exit 2; }

# The parsers' entry points: the library's parse and SAX parse in every spelling, the
# project's own tree builders over them, a straight-from-the-text reader (`Cursor`) made
# over a text, and the wrappers that take a text to one of these (the proof and hash
# readers of the prover library).
pattern='(\bCursor[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*[({]|\bparse_proof_json[[:space:]]*\(|\bread_json_text(_fast)?[[:space:]]*[<(]|\bjson_value_of_text[[:space:]]*\(|\bhash_out_from_json_text[[:space:]]*\(|ProofWithPublicInputs::from_json_text[[:space:]]*\(|\b[A-Za-z_]*[Jj][Ss][Oo][Nn]::parse[[:space:]]*\(|::sax_parse[[:space:]]*\(|\bparse_json[[:space:]]*\(|\bparse_json_no_duplicate_keys[[:space:]]*\(|\bparse_json_text[[:space:]]*\(|\bparse_ordered_json[[:space:]]*\()'

# "path | line | reason" entries, blanks and comments left out; the line "*" names a file.
# The line may hold " | " itself: the path ends at the first, the reason (which holds none)
# starts after the last.
entries=""
while IFS= read -r e; do
  case "$e" in ''|'#'*) continue ;; esac
  path=${e%% | *}
  rest=${e#* | }
  entries+="${path}|${rest% | *}"$'\n'
done < "$allow"

found=0
while IFS= read -r hit; do
  path=${hit%%:*}
  rest=${hit#*:}
  line=${rest#*:}
  text=$(printf '%s' "$line" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
  # A comment that names a parser calls nothing.
  case "$text" in //*|\**) continue ;; esac
  # Not a pipe: grep -q leaves at its first match, and under pipefail the writer's SIGPIPE
  # would make a match look like none.
  if grep -qxF -e "$path|*" -e "$path|$text" <<< "$entries"; then continue; fi
  echo "direct JSON parse outside the reader: $path:${rest%%:*}: $text"
  found=$((found + 1))
done < <(cd "$root" && find . \( -name build -o -name 'build-*' -o -name tests -o -name test-tools -o -name node_modules \
           -o -path ./bench -o -path ./fuzz -o -name .git \) -prune -o \
           -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print |
         sed 's|^\./||' | sort | xargs -r grep -nE "$pattern" /dev/null || true)

if [ "$found" -gt 0 ]; then
  echo "check-json-readers: $found direct parse(s). Read outside text through vyn_rollup_utils/rpc/reply.hpp," \
       "or name the place and its reason in ${allow#"$root"/}." >&2
  exit 1
fi
echo "check-json-readers: every JSON parse in product code goes through the reader or its allow-list"
