// The JSON reader under every server and client: its fast path, where it answers, builds
// the value the general parser builds, number types included, and the reader as a whole
// answers what the general parser answers (the value, or its error).
#include "driver.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"

using namespace vyn_fuzz;
using namespace vyn_rollup_utils::rpc;

namespace {

// Recursive equality that is stricter than the library's ==, which takes numbers of different
// types as equal when their values match, so 1 and 1.0 would pass. Comparing the type first at
// each level makes a wrong number type count as a difference.
bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both iterators advance together and only i is checked against its end; the size check
      // before keeps j in range.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !same(i.value(), j.value())) return false;
      return true;
    }
    default: return a == b;
  }
}

std::vector<Bytes> seeds() {
  return {bytes_of(R"({"jsonrpc":"2.0","id":1,"method":"m","params":[[0,255,7],{"a":"x\ny"}]})"),
          bytes_of(R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,-0,0])"),
          bytes_of(R"({"s":"\u00e9\"\\\/\b\f\n\r\t","f":1.5e3,"t":true,"n":null,"e":[],"o":{}})"),
          bytes_of(" [ 1 , 2 ] "),
          bytes_of(R"({"a":1,"a":2})")};
}

void run(std::span<const uint8_t> bytes) {
  const std::string_view text = text_of(bytes);
  // Deeper texts are left out of the comparison, which also bounds the recursion in same().
  if (json_nesting_depth(text) > MAX_JSON_DEPTH) return;
  const auto general = detail::parse_json_general(text);
  // An empty result only means the fast path declined the text, so it is no fault; the checks on
  // the whole reader still run.
  if (const auto fast = detail::parse_json_fast(text)) {
    // The next line dereferences general, so fault must not return here.
    if (!general) fault("the fast path read a text the general parser refuses: " + general.error());
    if (!same(*fast, *general)) fault("the fast path read another value than the general parser");
    note_accepted();
  }
  const auto whole = parse_json(text);
  // Comes first: once both sides agree on acceptance, the two lines below may take the value or
  // the error from either one.
  if (whole.has_value() != general.has_value()) fault("the reader and the general parser disagree on acceptance");
  if (whole && !same(*whole, *general)) fault("the reader gives another value than the general parser");
  if (!whole && whole.error() != general.error()) fault("the reader gives another error than the general parser");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"json_text", run, seeds,
                         {"\"", "\\", "\\u", "{", "}", "[", "]", ",", ":", "-", "0", "1.", "e+", "true", "false", "null",
                          "18446744073709551615", "18446744073709551616", "9223372036854775808", "\xc3\xa9", " ", "\t"}},
                  argc, argv);
}
