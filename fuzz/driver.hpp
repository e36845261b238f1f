#pragma once
// A small mutation fuzzer for the readers of outside data. A target is a function over
// bytes that must neither crash, hang nor trip a sanitizer, and that calls `fault` when
// a property of the reader fails (for example: what was read writes back to the same
// bytes). The driver runs it over the seed corpus, then over a bounded number of
// mutations of it, each under a time limit, and saves the input of any fault.
//
//   vyn_fuzz_<name> [--runs N] [--corpus DIR]... [--seed S] [--time-limit SECONDS]
//                   [--max-len BYTES] [--artifacts DIR] [--write-seeds DIR] [FILE]...
//
// With FILEs it runs just those inputs (to reproduce a saved one).
//
// SECONDS is the limit of an uninstrumented build for a small input (processor time of the
// thread that runs it); the driver scales it for a sanitizer build and adds to it with the
// input's size. The summary names the slowest input against its own limit.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn_fuzz {

using Bytes = std::vector<uint8_t>;

struct Target {
  std::string name;
  std::function<void(std::span<const uint8_t>)> run;
  // Inputs made in code (an honest proof, say), run before the corpus files.
  std::function<std::vector<Bytes>()> seeds = nullptr;
  // Tokens the mutator splices into inputs (field names, boundary numbers, ...).
  std::vector<std::string> dictionary = {};
  // Large inputs made in code, run once and not mutated (they hold a reader to linear
  // time under the time limit).
  std::function<std::vector<Bytes>()> large = nullptr;
};

// Counts an input the reader accepted (reported at the end, to show how deep the
// mutations reach).
void note_accepted();

// A property of the reader failed on the current input: saves it and stops.
[[noreturn]] void fault(std::string_view what);

int run_main(const Target& target, int argc, char** argv);

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string_view text_of(std::span<const uint8_t> b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace vyn_fuzz
