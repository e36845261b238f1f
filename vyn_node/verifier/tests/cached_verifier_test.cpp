// Builds the look-alike circuits: a heavy test.
#include <gtest/gtest.h>

#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"

using namespace vyn_crypto::common;
using T = vyn_core::ProvingJobCircuitType;

TEST(CachedVerifier, DescriptionMatchesTheCircuitsAndGroups) {
  namespace co = vyn_rollup_circuit::coordinator;
  SerializedGenericCircuitCommonDataLibraryInfo info;
  // The groups come from the coordinator library and not from the verifier's own table, so the
  // comparison shows when the two have drifted apart.
  for (const auto& g : co::builtin_shape_groups()) {
    info.common_data_hashes.push_back(
        common_data_hash(vyn_common_circuit::circuits::get_lookalike_custom(g.kind, g.degree_bits, g.public_inputs).common_data));
    info.common_circuit_list.push_back(g.circuit_types);
  }
  const std::string text = vyn_core::to_json_string(info);
  EXPECT_EQ(text.size(), 394u);
  EXPECT_EQ(text, vyn_node::verifier::builtin_common_data_description());
  EXPECT_EQ(info.common_data_hashes, co::builtin_common_data_digests());

  const auto v = vyn_node::verifier::get_cached_generic_verifier();
  // An empty proof will do, because a type outside the shape groups is refused for want of common
  // data.
  varnak2::ProofWithPublicInputs none;
  auto unknown = v.verify_proof_of_type(T::AddL1Deposit, none);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "no common data found for circuit type AddL1Deposit");
  EXPECT_TRUE(v.library().internal_get_basic_info(T::GUTATwoGUTA));
}

TEST(CachedVerifierDeathTest, AChangedDigestIsFatal) {
  std::string text(vyn_node::verifier::builtin_common_data_description());
  const size_t at = text.find("6daedb18");
  ASSERT_NE(at, std::string::npos);
  // 7 is still a hex digit, so the text parses and has the same length; the digest comparison is
  // what fails.
  text[at] = '7';
  // fatal() aborts, so the call runs in a child process, whose error output is matched against
  // this text.
  EXPECT_DEATH(vyn_node::verifier::build_common_data_library(text), "invalid common data hash in serialized data");
}
