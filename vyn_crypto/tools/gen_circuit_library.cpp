// Writes the circuit library of a recipe as the compact JSON text that the programs
// compile in. The circuits' own recipe lives with the circuits; this one is empty.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "vyn_crypto/common/simple_circuit_library.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output circuit_library.json>\n";
    return 2;
  }
  auto lib = vyn_crypto::common::build_circuit_library({});
  if (!lib) {
    std::cerr << "error: " << lib.error().message << "\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << lib->to_json_string();
  if (!out) {
    std::cerr << "error: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
