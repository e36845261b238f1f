/*
 * Sends state commands through compact JSON, pretty JSON, CBOR and the flat operand list, and
 * expects the same command back from each. A generator driven by the variant specifications
 * supplies one command per variant, so a new variant joins the round trip through the enum and its
 * specification. The other tests cover what round trips can't reach: alternative input shapes,
 * refusals with their messages, numeric CBOR tags, and which fields survive when the operands are
 * replaced.
 */
#include <gtest/gtest.h>

#include "vynlang_core/zvk/contract/state_cmd.hpp"

using namespace vynlang_core;

namespace {

// One command of every variant, operands numbered so that a misplaced field shows.
std::vector<ZVKStateCmdU64> all_variants() {
  std::vector<ZVKStateCmdU64> out;
  for (std::size_t i = 0; i < STATE_CMD_VARIANTS; ++i) {
    ZVKStateCmdU64 c;
    // The cast relies on the enum values running from 0 to STATE_CMD_VARIANTS - 1 without gaps.
    c.kind = static_cast<ZVKStateCmdKind>(i);
    const auto& spec = state_cmd_spec(c.kind);
    // Variant 9 gets 900, 901 and so on, so a value shows both its variant and its position. The
    // list elements must come after these scalars.
    for (std::size_t k = 0; k < spec.scalar_operands; ++k) c.operands.push_back(100 * i + k);
    if (spec.has_list) c.operands.insert(c.operands.end(), {7, 8, 9});
    // Variants outside these index sets keep 0. A non-zero value in a field that a variant does
    // not write out would be lost on reading, and the comparison would fail. Reordering the enum
    // means revising these indices.
    c.length = i == 8 || i == 11 || i == 14 ? 5 : 0;
    c.num_outputs = i == 4 ? 2 : 0;
    c.contract_state_tree_height = i >= 9 && i <= 14 ? 32 : 0;
    out.push_back(c);
  }
  return out;
}

}  // namespace

TEST(StateCmd, EveryVariantRoundTrips) {
  for (const auto& c : all_variants()) {
    const auto j = to_json(c);
    // The tag has to be the first key written; ordered_json keeps insertion order, so begin()
    // shows it.
    EXPECT_EQ(j.begin().key(), "type");
    EXPECT_EQ(read_state_cmd_json(to_json_compact(c)).value(), c) << to_json_compact(c);
    EXPECT_EQ(read_state_cmd_json(to_json_pretty(c)).value(), c);
    EXPECT_EQ(read_state_cmd_cbor(to_cbor(c)).value(), c);
    EXPECT_EQ(c.convert_to_u64(c.get_inputs()).value(), c);
  }
  ZVKStateCmdU64 h{ZVKStateCmdKind::SetContractStateSlotHash, {1, 2, 3, 4, 5, 6}};
  // The flat operands split into named members: 1 is the condition, 2 the slot index, and the
  // remaining four form the value array.
  EXPECT_EQ(to_json_compact(h), R"({"type":"SetContractStateSlotHash","condition":1,"slot_index":2,"value":[3,4,5,6]})");
}

TEST(StateCmd, ReaderForms) {
  const ZVKStateCmdU64 want{ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange, {9}, 3};
  struct Case { std::string text; bool ok; std::string fragment; };
  // An object may carry its tag in any position, while the sequence form starts with it. Element
  // counts leave the tag out: the form with 9 and 3 has the expected 2 elements. Numeric limits
  // are tested one past the end, 4294967296 for u32 and 256 for u8. The fragment need only occur
  // somewhere in the message.
  const Case cases[] = {
      {R"({"sub_slot_index":9,"extra":[1],"length":3,"type":"GetSelfUserCurrentContractStateSlotRange"})", true, ""},
      {R"(["GetSelfUserCurrentContractStateSlotRange",9,3])", true, ""},
      {R"(["GetSelfUserCurrentContractStateSlotRange",9])", false,
       "expected struct ZVKStateCmdGetSelfUserCurrentContractStateSlotRange with 2 elements"},
      {R"(["GetSelfUserCurrentContractStateSlotRange",9,3,4])", false, "expected 2 elements in sequence"},
      {R"(["ClearEntireTree"])", false, "with 1 element"},
      {R"({"type":"ClearEntireTree","type":"ClearEntireTree","condition":1})", false, "duplicate field `type`"},
      {R"({"condition":1})", false, "missing field `type`"},
      {R"({"type":"clearEntireTree","condition":1})", false, "unknown variant `clearEntireTree`, expected one of `SetContractStateSlotHash`"},
      {R"({"type":3,"condition":1})", false, "expected variant identifier"},
      {R"({"type":"GetSelfUserCurrentContractStateSlotRange","sub_slot_index":9,"length":4294967296})", false, "expected u32"},
      {R"({"type":"GetSelfUserCurrentContractStateSlotRange","sub_slot_index":9})", false, "missing field `length`"},
      {R"({"type":"GetSelfUserExternalContractStateSlotHash","contract_id":1,"slot_index":2,"contract_state_tree_height":256})", false, "expected u8"},
      {R"({"type":"SetContractStateSlotHash","condition":1,"slot_index":2,"value":[1,2,3]})", false, "invalid length 3"},
      {R"({"type":"SetContractStateSlotSingle","condition":-1,"sub_slot_index":2,"value":3})", false, "invalid type"},
      {R"(7)", false, "expected internally tagged enum ZVKStateCmd"},
  };
  for (const auto& c : cases) {
    auto r = read_state_cmd_json(c.text);
    if (c.ok) {
      EXPECT_EQ(r.value(), want) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_NE(r.error().message.find(c.fragment), std::string::npos) << c.text << " -> " << r.error().message;
    }
  }
}

TEST(StateCmd, CborTagsAndKeys) {
  // {"type": 3, 0: 1} reads as ClearEntireTree with condition 1; a tag of 16 is refused.
  const std::vector<std::uint8_t> numeric = {0xa2, 0x64, 't', 'y', 'p', 'e', 0x03, 0x00, 0x01};
  EXPECT_EQ(read_state_cmd_cbor(numeric).value(), (ZVKStateCmdU64{ZVKStateCmdKind::ClearEntireTree, {1}}));
  // Differs from the bytes above in the tag alone, which is now 16, one past the last variant
  // index.
  const std::vector<std::uint8_t> big = {0xa2, 0x64, 't', 'y', 'p', 'e', 0x10, 0x00, 0x01};
  EXPECT_NE(read_state_cmd_cbor(big).error().message.find("variant index 0 <= i < 16"), std::string::npos);
}

TEST(StateCmd, RebuildingTakesOperandsFromEntries) {
  const ZVKStateCmdU64 range{ZVKStateCmdKind::SetContractStateSlotRange, {1, 2}};
  EXPECT_EQ(range.get_inputs().size(), 2u);
  const std::vector<std::uint64_t> two{5, 6};
  EXPECT_EQ(range.convert_to_u64(two).value().operands, two);
  // The trailing initialisers are length, num_outputs and contract_state_tree_height in that
  // order, so 0 and 7 set a zero length and seven outputs.
  const ZVKStateCmdU64 sync{ZVKStateCmdKind::InvokeExternalContractFunctionSync, {1, 2, 3}, 0, 7};
  const std::vector<std::uint64_t> three{4, 5, 6};
  EXPECT_EQ(sync.convert_to_u64(three).value().num_outputs, 7u);
  const ZVKStateCmdU64 other{ZVKStateCmdKind::GetOtherUserContractStateSlotRange, {1, 2, 3}, 9, 0, 32};
  // Only the operands are replaced; length and tree height are not part of the entries and must be
  // carried over from the original command.
  auto o = other.convert_to_u64(three).value();
  EXPECT_EQ(o.operands, three);
  EXPECT_EQ(o.length, 9u);
  EXPECT_EQ(o.contract_state_tree_height, 32u);
  // One entry can't fill three operands, so the rebuild is refused.
  const std::vector<std::uint64_t> one{1};
  EXPECT_FALSE(other.convert_to_u64(one).has_value());
}
