// Proof bytes from a peer or a queue: read, written back, shape-checked and verified.
#include <algorithm>
#include <cstring>

#include "driver.hpp"
#include "proof_fixture.hpp"

using namespace vyn_fuzz;

namespace {

// The honest proof with one word replaced by a second form of its value: each must be
// refused by the reader.
std::vector<Bytes> seeds() {
  const Bytes& honest = proof_fixture().bytes;
  std::vector<Bytes> out{honest};
  auto with_word = [&](size_t at, uint64_t add) {
    Bytes b = honest;
    uint64_t w;
    std::memcpy(&w, b.data() + at, 8);
    w += add;
    std::memcpy(b.data() + at, &w, 8);
    return b;
  };
  const uint64_t p = field::GoldilocksField::ORDER;
  const size_t pis = proof_fixture().proof.public_inputs.size();
  out.push_back(with_word(honest.size() - 8 * pis, p));            // a public input + p
  out.push_back(with_word(honest.size() - 8 * pis - 8 - 8, p));    // the proof-of-work witness + p
  out.push_back(with_word(8, p));                                  // a cap word + p
  return out;
}

void run(std::span<const uint8_t> bytes) {
  auto p = varnak2::ProofWithPublicInputs::from_bytes(bytes);
  if (!p) return;
  // One proof, one byte form: what was read writes back to the bytes it was read from.
  const auto back = p->to_bytes();
  if (back.size() > bytes.size() || !std::equal(back.begin(), back.end(), bytes.begin()))
    fault("a read proof writes back to other bytes");
  check_read_proof(*p);
}

}  // namespace

int main(int argc, char** argv) { return run_main(Target{"proof_binary", run, seeds}, argc, argv); }
