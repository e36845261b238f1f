// The circuit library text, as the tools load it from a file or a peer: one JSON
// document of circuits, inclusion proofs and their mapping. What is read writes back to
// the same value, and the library it makes answers every query with a value or an error.
#include "driver.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

using namespace vyn_fuzz;
using namespace vyn_crypto::common;

namespace {

std::vector<Bytes> seeds() {
  using vyn_core::ProvingJobCircuitType;
  using vyn_core::VHashOut;
  SerializableSimpleCircuitLibrary lib;
  for (auto t : {ProvingJobCircuitType::AppendUserRegistrationTree, ProvingJobCircuitType::AppendUserRegistrationTreeAggregate}) {
    vyn_core::AltVerifierOnlyCircuitData vd;
    // The circuit type is the last element of each hash, so the two circuits get different data
    // and hence different caps. For `i` = 3 the entry is (3, 4, 2, type).
    for (uint64_t i = 0; i < 16; ++i) vd.constants_sigmas_cap.push_back(VHashOut::from_elements(i, i + 1, 2, vyn_core::to_u8(t)));
    vd.circuit_digest = VHashOut::from_elements(9, 8, 7, vyn_core::to_u8(t));
    // The fingerprint is computed from the verifier data just built, so it belongs to this
    // circuit. The digest and the proof hashes below are plain made-up values.
    lib.circuits.push_back({t, VHashOut{get_circuit_fingerprint_generic(vd.to_verifier_data())}, vd});
  }
  // Reads `circuits[0]`, so it must come after the loop that fills the circuits.
  lib.inclusion_proofs.push_back({VHashOut::from_elements(1, 1, 1, 1), lib.circuits[0].fingerprint, 1,
                                  {VHashOut::from_elements(2, 2, 2, 2), VHashOut::from_elements(3, 3, 3, 3)}});
  lib.inclusion_proof_mapping.push_back({{ProvingJobCircuitType::AppendUserRegistrationTreeAggregate,
                                          ProvingJobCircuitType::AppendUserRegistrationTree}});
  // The last seed maps a parent and child while listing no circuits or proofs. If it is read, the
  // queries in `run` ask for a pair that nothing in the text backs.
  return {bytes_of(lib.to_json_string()), bytes_of(builtin_circuit_library_text()),
          bytes_of(R"({"circuits":[],"inclusion_proofs":[],"inclusion_proof_mapping":[]})"),
          bytes_of(R"({"circuits":[],"inclusion_proofs":[],"inclusion_proof_mapping":[[{"parent":1,"child":0}]]})")};
}

void run(std::span<const uint8_t> bytes) {
  auto ser = SerializableSimpleCircuitLibrary::from_json_text(text_of(bytes));
  if (!ser) return;
  note_accepted();
  // The first text may be laid out in any way the reader takes, so the second read is compared
  // with the first value and not with the input's bytes.
  auto again = SerializableSimpleCircuitLibrary::from_json_text(ser->to_json_string());
  if (!again || !(*again == *ser)) fault("a circuit library does not survive its text form");
  const auto lib = SimpleCircuitLibrary::from_serialized(*ser);
  // Walks every value of the enum, not just the types in the text, so lookups of absent circuits
  // are exercised as well. The answers are dropped: the queries only have to return.
  for (auto t : vyn_core::enum_values<vyn_core::ProvingJobCircuitType>()) {
    (void)lib.internal_get_basic_info(t);
    (void)lib.get_verifier_data(t);
    (void)lib.get_agg_whitelist(t);
  }
  // These keys come straight from the input and may name circuits that it does not hold, so the
  // lookup has to cope with a pair it cannot find.
  for (const auto& keys : ser->inclusion_proof_mapping)
    for (const auto& k : keys) (void)lib.get_group_inclusion_proof(k.parent, k.child);
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"circuit_library", run, seeds,
                         {"\"circuits\":", "\"inclusion_proofs\":", "\"inclusion_proof_mapping\":", "\"circuit_type\":",
                          "\"constants_sigmas_cap\":", "\"circuit_digest\":", "\"siblings\":", "\"parent\":",
                          "\"child\":", "[]", "{}"}},
                  argc, argv);
}
