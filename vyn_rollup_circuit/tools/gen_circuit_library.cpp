// Builds every circuit of the built-in library and writes its compact JSON text, or with
// --check compares the text with a checked-in file and names the circuit types that
// differ. Prints the four common-data digests of the node's shape groups.
//
//   build/vyn_rollup_circuit/vyn_gen_circuit_library vyn_crypto/data/circuit_library.json
//   vyn_gen_circuit_library --check vyn_crypto/data/circuit_library.json

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kvv/traits.hpp"
#include "vyn_core/network.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"

namespace {

using namespace vyn_rollup_circuit::coordinator;

int usage(const char* argv0) {
  std::cerr << "usage: " << argv0 << " [--check] <circuit_library.json>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") check = true;
    else if (path.empty()) path = a;
    else return usage(argv[0]);
  }
  if (path.empty()) return usage(argv[0]);

  const auto t0 = std::chrono::steady_clock::now();
  // The worker key only enters the proofs, never the circuits.
  const BuiltinCircuits circuits = build_builtin_circuits(vyn_core::VYN_NETWORK_ID, VHashOut{});
  auto lib = build_builtin_circuit_library(circuits);
  if (!lib) {
    std::cerr << "error: " << lib.error().message << "\n";
    return 1;
  }
  const std::string text = lib->to_json_string();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "built " << lib->circuits.size() << " library entries in " << secs << " s (" << text.size()
            << " bytes)\n";
  const auto digests = builtin_common_data_digests();
  for (size_t i = 0; i < digests.size(); ++i)
    std::cout << "common data digest of shape group " << i << ": "
              << kvv::to_hex(std::span<const uint8_t>(digests[i].bytes)) << "\n";

  if (check) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "error: cannot read " << path << "\n";
      return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str() == text) {
      std::cout << "the checked-in library matches the circuits\n";
      return 0;
    }
    auto old = vyn_crypto::common::SerializableSimpleCircuitLibrary::from_json_text(ss.str());
    std::cerr << "circuit library drift: " << path << " differs from the built circuits";
    if (!old) {
      std::cerr << " (the file does not parse: " << old.error().message << ")\n";
      return 1;
    }
    std::cerr << "; differing entries:";
    for (const auto& d : library_differences(*old, *lib)) std::cerr << " [" << d << "]";
    std::cerr << "\nregenerate it with the command in README.md\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "error: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "wrote " << path << "\n";
  return 0;
}
