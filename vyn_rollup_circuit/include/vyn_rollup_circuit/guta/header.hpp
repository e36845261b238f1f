#pragma once
// The header every aggregation proof of the global user tree publishes the hash of:
// the circuit whitelist it was made under, the checkpoint tree root it was proven
// against, one node's transition and four running statistics.

#include <array>
#include <span>
#include <string>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_tree_top_line.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_rollup_circuit/common/error.hpp"

namespace vyn_rollup_circuit::guta {

using common::CircuitError;
using common::CircuitResult;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;
using varnak2::WitnessWrite;
using vyn_common_circuit::hash::merkle::gadgets::SubTreeNodeStateTransitionGadget;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::GUTAStats;
using vyn_core::VHashOut;

using WitnessResult = CircuitResult<void>;

// Four plain field elements, unbounded; sums wrap modulo p.
struct GUTAStatsGadget {
  Target fees_collected;
  Target user_ops_processed;
  Target total_transactions;
  Target slots_modified;

  static GUTAStatsGadget add_virtual_to(CircuitBuilder& builder);
  static GUTAStatsGadget zeros(CircuitBuilder& builder);
  std::array<Target, 4> to_targets() const { return {fees_collected, user_ops_processed, total_transactions, slots_modified}; }
  GUTAStatsGadget combine_with(CircuitBuilder& builder, const GUTAStatsGadget& other) const;
  WitnessResult set_witness(WitnessWrite& witness, const GUTAStats& stats) const;
  std::string debug_string() const;
};

struct GlobalUserTreeAggregatorHeaderGadget {
  HashOutTarget guta_circuit_whitelist;
  HashOutTarget checkpoint_tree_root;
  SubTreeNodeStateTransitionGadget state_transition;
  GUTAStatsGadget stats;

  // 22 fresh targets in field order.
  static GlobalUserTreeAggregatorHeaderGadget add_virtual_to(CircuitBuilder& builder);
  // Equal to GlobalUserTreeAggregatorHeader::vfhash for the same values.
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  WitnessResult set_witness(WitnessWrite& witness, const GlobalUserTreeAggregatorHeader& header) const;
  std::string debug_string() const;
};

// ---- small builder helpers shared by the aggregation circuits ----------------------

HashOutTarget hash_targets(CircuitBuilder& builder, std::span<const Target> inputs);
HashOutTarget hash_two(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right);
void connect_hash(CircuitBuilder& builder, const HashOutTarget& a, const HashOutTarget& b);
HashOutTarget zero_hash_target(CircuitBuilder& builder);
// Public inputs first .. first + 3 as one hash.
HashOutTarget hash_at(std::span<const Target> targets, size_t first);
// x + y with the builder's arithmetic operation (1 * x * one + 1 * y).
Target add(CircuitBuilder& builder, Target x, Target y);
void register_hash(CircuitBuilder& builder, const HashOutTarget& h);
WitnessResult set_hash(WitnessWrite& witness, const HashOutTarget& t, const VHashOut& v);
WitnessResult set_value(WitnessWrite& witness, Target t, field::GoldilocksField v);

}  // namespace vyn_rollup_circuit::guta
