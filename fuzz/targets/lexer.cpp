// vynlang source text through the lexer and its generic-bracket filter.
#include "driver.hpp"
#include "vyn_lexer/lexer.hpp"
#include "vyn_lexer/transformer.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  // The seeds hold >> both as two closing brackets and as a shift, a comment that never closes,
  // and bytes that are not valid UTF-8.
  return {bytes_of("fn main(a: Felt, b: u32) -> Felt {\n  let x: Array<Array<Felt, 2>, 3> = [[1, 2], [3, 4]];\n"
                   "  // a comment\n  if a >> 2 <= b { return a * 0x10; }\n  \"text\\n\"\n}\n"),
          bytes_of("struct S<T> { v: Vec<Vec<T>> }\nlet y = a < b >> c;\n/* open comment"),
          bytes_of("\xff\xfe \xc3\x28 \xe2\x82 ident_\xce\xbb 1_000u64 'c'")};
}

// Spans are ordered and inside the text; lexing always ends.
template <class Source>
void drain(Source source, size_t size, bool spans_ordered) {
  size_t last_end = 0;
  for (size_t n = 0;; ++n) {
    auto item = source.next();
    if (!item) return;
    // The bound on items, errors included, turns an endless lexer into a fault. For an empty text
    // n may reach 2, so a fourth item is the first to fail.
    if (n > 2 * size + 2) fault("more items than the text has bytes");
    if (*item) {
      // An item that holds an error has no span to check and leaves last_end as it was.
      const auto& s = **item;
      if (s.start > s.end || s.end > size) fault("a token span outside the text");
      if (spans_ordered && s.start < last_end) fault("token spans out of order");
      last_end = s.end;
    }
  }
}

void run(std::span<const uint8_t> bytes) {
  const std::string_view text = text_of(bytes);
  // Each drain uses up its source, so the filter below gets a lexer of its own, started again from
  // the beginning of the text.
  drain(vyn_lexer::Lexer(text), text.size(), true);
  drain(vyn_lexer::GenericTokenTransformer{vyn_lexer::Lexer(text)}, text.size(), true);
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"lexer", run, seeds,
                         {"<", ">", ">>", "<<", "fn", "let", "struct", "\"", "/*", "*/", "//", "0x", "u32", "\n"}},
                  argc, argv);
}
