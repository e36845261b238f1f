// Builds every circuit of the built-in library and writes its compact JSON text, or with
// --check compares the text with a checked-in file and names the circuit types that
// differ. Likewise, given a second file, the node verifier's description of the four
// shape groups with their common-data digests.
//
//   build/vyn_rollup_circuit/vyn_gen_circuit_library vyn_crypto/data/circuit_library.json
//       vyn_node/verifier/data/common_data_library.json          (one line)
//   vyn_gen_circuit_library --check vyn_crypto/data/circuit_library.json vyn_node/verifier/data/common_data_library.json

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "kvv/traits.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_core/network.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"

namespace {

using namespace vyn_rollup_circuit::coordinator;

// Returns the exit code 2 so that main can return the call directly; 1 is left for failed builds,
// file errors and drift.
int usage(const char* argv0) {
  std::cerr << "usage: " << argv0 << " [--check] <circuit_library.json> [<common_data_library.json>]\n";
  return 2;
}

// The shape groups in their order, each with the digest of its look-alike's common data.
std::string common_data_description(const std::vector<vyn_core::Hash256>& digests) {
  // Two parallel lists: entry i of the hashes belongs to entry i of the circuit lists, so the
  // digests must come in the order of builtin_shape_groups().
  vyn_crypto::common::SerializedGenericCircuitCommonDataLibraryInfo info;
  for (size_t i = 0; i < digests.size(); ++i) {
    info.common_data_hashes.push_back(digests[i]);
    info.common_circuit_list.push_back(builtin_shape_groups()[i].circuit_types);
  }
  return vyn_core::to_json_string(info);
}

// Reads in binary mode because the checks compare whole texts byte for byte. Nothing is returned
// when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces what the file held. If the file cannot be opened, the stream is already in a failed
// state and the result is false.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// Exit codes: 0 when everything was written or matches, 1 on a build error, file error or drift, 2
// on wrong arguments. The circuits are built in both modes, since the check compares against
// freshly built ones.
int main(int argc, char** argv) {
  bool check = false;
  std::string path, description_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The flag may stand anywhere among the arguments. The first other argument is the library's
    // path, the second the description's, and a third ends in the usage text.
    if (a == "--check") check = true;
    else if (path.empty()) path = a;
    else if (description_path.empty()) description_path = a;
    else return usage(argv[0]);
  }
  if (path.empty()) return usage(argv[0]);

  // The time reported covers building the circuits, assembling the library and rendering its JSON.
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
  // Computed and printed even when no description path was given.
  const auto digests = builtin_common_data_digests();
  for (size_t i = 0; i < digests.size(); ++i)
    std::cout << "common data digest of shape group " << i << ": "
              << kvv::to_hex(std::span<const uint8_t>(digests[i].bytes)) << "\n";

  const std::string description = common_data_description(digests);
  // The description is handled before the library. A mismatch or failed write here returns at
  // once, so the library file is then neither compared nor written.
  if (!description_path.empty()) {
    if (check) {
      auto held = read_file(description_path);
      if (!held) {
        std::cerr << "error: cannot read " << description_path << "\n";
        return 1;
      }
      // An exact comparison of texts: a difference in spacing or a final newline counts as drift
      // too.
      if (*held != description) {
        std::cerr << "common data drift: " << description_path << " differs from the shape groups' digests:\n"
                  << description << "\nregenerate it with the command in docs/developing.md\n";
        return 1;
      }
      std::cout << "the checked-in shape groups match the circuits\n";
    } else {
      if (!write_file(description_path, description)) {
        std::cerr << "error: cannot write " << description_path << "\n";
        return 1;
      }
      std::cout << "wrote " << description_path << "\n";
    }
  }

  if (check) {
    auto held = read_file(path);
    if (!held) {
      std::cerr << "error: cannot read " << path << "\n";
      return 1;
    }
    // The text alone decides between match and drift. The parsing below serves to name the entries
    // that differ.
    if (*held == text) {
      std::cout << "the checked-in library matches the circuits\n";
      return 0;
    }
    auto old = vyn_crypto::common::SerializableSimpleCircuitLibrary::from_json_text(*held);
    std::cerr << "circuit library drift: " << path << " differs from the built circuits";
    // A file that is no valid library cannot be compared entry by entry, so the parser's error is
    // shown in place of the list.
    if (!old) {
      std::cerr << " (the file does not parse: " << old.error().message << ")\n";
      return 1;
    }
    std::cerr << "; differing entries:";
    for (const auto& d : library_differences(*old, *lib)) std::cerr << " [" << d << "]";
    std::cerr << "\nregenerate it with the command in docs/developing.md\n";
    return 1;
  }
  if (!write_file(path, text)) {
    std::cerr << "error: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "wrote " << path << "\n";
  return 0;
}
