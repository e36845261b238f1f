// The hash calculator: conversions between hash texts and elements, and the native
// Poseidon hashes of the state trees. Every text is read before anything is printed.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "subcommand/bodies.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_dev_cli::subcommand::vhash {

namespace {

using field::GoldilocksField;
using vyn_core::VHashOut;
using vyn_crypto::hash::PoseidonHash;

// A text that does not parse becomes a report with the parser's message and no causes, which the
// commands below return unchanged.
std::expected<VHashOut, ErrorReport> read(const std::string& text) {
  auto h = VHashOut::parse(text);
  if (!h) return std::unexpected(ErrorReport{h.error().message, {}});
  return *h;
}

// The stored words, unreduced.
std::string element_line(const VHashOut& h) {
  std::string s = "Elements: [";
  for (size_t i = 0; i < 4; ++i) {
    if (i != 0) s += ", ";
    // A stored word equal to the field's modulus, 18446744069414584321, would show as that number
    // and not as 0.
    s += std::to_string(h.elements()[i].to_noncanonical_u64());
  }
  return s + "]\n";
}

// Lays the hashes end to end and hashes the flat sequence once: three hashes give 12 elements. The
// order of the hashes therefore changes the result.
VHashOut hash_many(const std::vector<VHashOut>& hashes) {
  std::vector<GoldilocksField> inputs;
  inputs.reserve(hashes.size() * 4);
  for (const auto& h : hashes) inputs.insert(inputs.end(), h.elements().begin(), h.elements().end());
  return PoseidonHash::v_hash_many(inputs);
}

// Builds the whole answer as text and leaves the printing to run. The visitor needs an overload
// for every command in the variant, or std::visit does not compile.
std::expected<std::string, ErrorReport> output(const VHashCommands& command) {
  struct Visitor {
    std::expected<std::string, ErrorReport> operator()(const VHashFromString& c) const {
      auto h = read(c.value);
      if (!h) return std::unexpected(h.error());
      return "Hash: " + h->to_string() + "\n" + element_line(*h);
    }
    std::expected<std::string, ErrorReport> operator()(const VHashFromValues& c) const {
      const VHashOut h = VHashOut::from_elements(c.a, c.b, c.c, c.d);
      return "Hash: " + h.to_string() + "\n" + element_line(h);
    }
    std::expected<std::string, ErrorReport> operator()(const VHashHash& c) const {
      auto h = read(c.value);
      if (!h) return std::unexpected(h.error());
      // Goes through the sequence hash with four elements, so the result equals that of the
      // many-values command given this one value.
      return hash_many({*h}).to_string() + "\n";
    }
    std::expected<std::string, ErrorReport> operator()(const VHashTwoToOne& c) const {
      // The left text is read first, so its error is the one reported when both are bad. The sides
      // are not interchangeable in the hash.
      auto l = read(c.left);
      if (!l) return std::unexpected(l.error());
      auto r = read(c.right);
      if (!r) return std::unexpected(r.error());
      return PoseidonHash::two_to_one(*l, *r).to_string() + "\n";
    }
    std::expected<std::string, ErrorReport> operator()(const VHashHashMany& c) const {
      // Refused here, since hash_many would otherwise hash a sequence of no elements and return a
      // plausible-looking result.
      if (c.values.empty()) return std::unexpected(ErrorReport{"No values provided to hash", {}});
      std::vector<VHashOut> hashes;
      for (const auto& v : c.values) {
        auto h = read(v);
        if (!h) return std::unexpected(h.error());
        hashes.push_back(*h);
      }
      return hash_many(hashes).to_string() + "\n";
    }
    std::expected<std::string, ErrorReport> operator()(const VHashZeroHash& c) const {
      // The root of an empty tree of that height; a whole empty tree would prepare every
      // level's zero hash first.
      const VHashOut root = PoseidonHash::get_zero_hash<VHashOut>(c.height);
      return "Zero hash for height " + std::to_string(c.height) + ": " + root.to_string() + "\n" + element_line(root);
    }
    std::expected<std::string, ErrorReport> operator()(const VHashManyToOne& c) const {
      std::vector<std::string> pieces;
      std::istringstream in(c.hashes);
      // Splits at whitespace, so repeated blanks or line breaks yield no empty pieces, and a text
      // of blanks alone ends in the error below.
      for (std::string p; in >> p;) pieces.push_back(p);
      if (pieces.empty()) return std::unexpected(ErrorReport{"No hashes provided", {}});
      // A single piece is echoed as given, without reading it.
      if (pieces.size() == 1) return pieces.front() + "\n";
      auto running = read(pieces.front());
      if (!running) return std::unexpected(running.error());
      // Folds from the left rather than as a balanced tree: a, b, c give H(H(a, b), c). A bad
      // piece at any position discards the running hash and returns its error.
      for (size_t i = 1; i < pieces.size(); ++i) {
        auto next = read(pieces[i]);
        if (!next) return std::unexpected(next.error());
        *running = PoseidonHash::two_to_one(*running, *next);
      }
      return running->to_string() + "\n";
    }
  };
  return std::visit(Visitor{}, command);
}

}  // namespace

Outcome run(VHashArgs args) {
  auto text = output(args.command);
  if (!text) return text.error();
  // Written by length in one go; on an error nothing reaches standard output.
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::vhash
