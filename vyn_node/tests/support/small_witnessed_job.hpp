#pragma once
// A job whose proof an edge checks in full, witness and all, with a small circuit in the
// place of the dummy registration aggregate: its stored input is a state transition and an
// allowed-circuits root, which the proof's public inputs 11..18 commit to.

#include "support/small_end_cap_verifier.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_edge_test {

struct SmallWitnessedJob : SmallCircuit<19, vyn_core::ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate> {
  static constexpr auto TYPE = vyn_core::ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate;

  // The stored input of a job and the proof of it.
  static kvv::Bytes witness(const vyn_core::VHashOut& transition, const vyn_core::VHashOut& allowed) {
    vyn_crypto::hash::DummyAggStateTransition in;
    in.state_transition_hash = transition;
    in.allowed_circuit_hashes_root = allowed;
    in.is_register_users = true;
    return vyn_core::encode_record(in);
  }
  // `reward_leaf` is the proof's public inputs 4 to 7, whom it pays.
  varnak2::ProofWithPublicInputs prove(const vyn_core::VHashOut& transition, const vyn_core::VHashOut& allowed,
                                       const vyn_core::VHashOut& reward_leaf = {}) const {
    std::array<field::GoldilocksField, 19> values{};
    for (size_t i = 0; i < 4; ++i) values[4 + i] = reward_leaf.hash.elements[i];
    const auto committed = vyn_crypto::hash::v_two_to_one(transition, transition);
    for (size_t i = 0; i < 4; ++i) {
      values[11 + i] = allowed.hash.elements[i];
      values[15 + i] = committed.hash.elements[i];
    }
    return prove_inputs(values);
  }
  // One circuit per test program: building it takes a moment.
  static const SmallWitnessedJob& shared() {
    static const SmallWitnessedJob c;
    return c;
  }
};

}  // namespace vyn_edge_test
