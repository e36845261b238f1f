// Proof JSON text: read, written back and read again, shape-checked and verified.
#include "driver.hpp"
#include "proof_fixture.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  const std::string honest = proof_fixture().proof.to_json_text();
  std::vector<Bytes> out{bytes_of(honest)};
  // Swaps the last occurrence of a piece of the honest text, since the public input to change
  // stands at the very end. If the piece is not found, the honest text comes back unchanged.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = honest;
    if (auto at = t.rfind(from); at != std::string::npos) t.replace(at, from.size(), to);
    return bytes_of(t);
  };
  // A public input 13 written as 13 + p, the proof-of-work witness given twice.
  out.push_back(replaced(",13]}", ",18446744069414584334]}"));
  const auto& pow = proof_fixture().proof.proof.opening_proof.pow_witness;
  // Has to match the written form of the field exactly, or the two seeds built from it fall back
  // to the honest proof.
  const std::string pow_text = "\"pow_witness\":" + std::to_string(pow.to_canonical_u64());
  out.push_back(replaced(pow_text, pow_text + "," + pow_text));
  out.push_back(replaced(pow_text, "\"pow_witness\":" + std::to_string(pow.to_canonical_u64() + field::GoldilocksField::ORDER)));
  return out;
}

void run(std::span<const uint8_t> bytes) {
  auto p = varnak2::ProofWithPublicInputs::from_json_text(text_of(bytes));
  if (!p) return;
  // Compares values and not texts, because the input may use other spacing than the writer.
  auto again = varnak2::ProofWithPublicInputs::from_json_text(p->to_json_text());
  if (!again || !(*again == *p)) fault("a read proof's written text reads back to another proof");
  // A second check that does not lean on the proof's own ==: two proofs it calls equal must also
  // give the same bytes.
  if (again->to_bytes() != p->to_bytes()) fault("one proof has two byte forms");
  // Acceptance is noted in there, once the shape check passes, so a proof that merely parses is
  // not counted.
  check_read_proof(*p);
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"proof_json", run, seeds,
                         {"\"proof\":", "\"public_inputs\":", "\"pow_witness\":", "\"coeffs\":", "\"elements\":",
                          "\"siblings\":", "\"evals\":", "[", "]", "{", "}", ","}},
                  argc, argv);
}
