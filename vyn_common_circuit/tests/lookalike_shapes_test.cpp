// Look-alikes stand in for real circuits wherever only common data is needed: the shape
// the node caches for state-transition aggregation must be that family's common data.

#include <gtest/gtest.h>

#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"

namespace {

using namespace vyn_common_circuit::treeprover::aggregation;
using vyn_common_circuit::circuits::get_lookalike_custom;

TEST(LookalikeShapes, Kind3Degree13With19InputsIsTheStateTransitionAggregationShape) {
  const AggStateTransitionDummyCircuit dummy = AggStateTransitionDummyCircuit::create();
  const AggStateTransitionCircuit agg = AggStateTransitionCircuit::new_base(dummy.circuit_data->common_data, 4);
  const auto lookalike = get_lookalike_custom(3, 13, AGG_STATE_TRANSITION_PUBLIC_INPUTS);
  EXPECT_EQ(lookalike.common_data.degree(), size_t{1} << 13);
  EXPECT_TRUE(lookalike.common_data == agg.circuit_data->common_data);
  EXPECT_TRUE(lookalike.common_data == dummy.circuit_data->common_data);
  // Another public-input count or gate set is another shape.
  EXPECT_FALSE(get_lookalike_custom(3, 13, 4).common_data == agg.circuit_data->common_data);
  EXPECT_FALSE(get_lookalike_custom(2, 13, 19).common_data == agg.circuit_data->common_data);
}

}  // namespace
