#pragma once
// The proving entry: completes a circuit's witness with its generators, commits to the
// wire, permutation, lookup and quotient polynomials between Fiat-Shamir draws, opens
// them at zeta and g·zeta and proves the openings with FRI and a proof of work.
//
// A witness that does not satisfy the circuit is an error value, never an abort: a
// worker proving a bad job must survive it. Broken invariants of the circuit data stay
// fatal.

#include <expected>
#include <string>

#include "varnak2/iop/random.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

enum class ProverErrorKind {
  // Witness completion failed: generators left unfinished, or a partition (from the
  // caller, a generator or the lookup wires) given two different values.
  Witness,
  // A public input or a looked-up input ended without a value.
  MissingValue,
  // A looked-up input of 2^16 or more, or one its table does not hold.
  LookupInputNotInTable,
  // The gate, copy or lookup constraints do not hold on the completed witness.
  QuotientNotDivisible,
  // zeta^n = 1: the openings would reveal nothing about the quotient.
  OpeningPointInSubgroup,
};

struct ProverError {
  ProverErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }

  static ProverError from_witness(WitnessError e) {
    return ProverError{ProverErrorKind::Witness, std::move(e.message)};
  }
};

using ProveResult = std::expected<ProofWithPublicInputs, ProverError>;

namespace prover {

// Completes `inputs` (scope "run {} generators") and runs the pipeline. Salt of blinded
// commitments comes from `rng`, the operating system's source when null.
ProveResult prove(const ProverOnlyCircuitData& prover_data, const CommonCircuitData& common_data, PartialWitness inputs,
                  TimingTree& timing, RandomSource* rng = nullptr);

// The pipeline over an already completed witness. It borrows the prover data's
// representatives, like the witness itself.
ProveResult prove_with_partition_witness(const ProverOnlyCircuitData& prover_data, const CommonCircuitData& common_data,
                                         PartitionWitness witness, TimingTree& timing, RandomSource* rng = nullptr);

}  // namespace prover

// Proves with a fresh default timing tree that is dropped unprinted.
ProveResult prove(const CircuitData& circuit, PartialWitness inputs, RandomSource* rng = nullptr);

}  // namespace varnak2
