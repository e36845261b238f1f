// Readers of outside records stay linear and never reserve more than the input can fill.
#include <gtest/gtest.h>

#include "vyn_core/data/genesis.hpp"
#include "vyn_core/data/record_codec.hpp"

using namespace vyn_core;

namespace {

GenesisUserContractState slots(size_t n) {
  GenesisUserContractState s;
  s.slots.entries.reserve(n);
  for (size_t i = 0; i < n; ++i) s.slots.entries.emplace_back(n - i, VHashOut::from_elements(i, 0, 0, 0));
  return s;
}

}  // namespace

TEST(RecordLimits, LargeMapsReadInBothFormsAndKeepOrder) {
  const auto state = slots(80000);
  auto bin = decode_record<GenesisUserContractState>(encode_record(state));
  ASSERT_TRUE(bin) << bin.error().what();
  EXPECT_EQ(*bin, state);
  auto json = from_json_value<GenesisUserContractState>(to_json_value(state));
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(*json, state);
}

TEST(RecordLimits, RepeatedMapKeyIsRefusedWherever) {
  auto state = slots(50000);
  state.slots.entries.back().first = 25000;  // the last key repeats one in the middle
  auto bin = decode_record<GenesisUserContractState>(encode_record(state));
  ASSERT_FALSE(bin);
  EXPECT_EQ(bin.error().what(), "invalid value: duplicate map key 25000");

  auto j = to_json_value(slots(3));
  j["slots"]["0002"] = j["slots"]["1"];  // "2" spelled again
  auto json = from_json_value<GenesisUserContractState>(j);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message, "duplicate key `0002` at slots");
}

// A count is checked against the smallest encoding of one item before anything is
// reserved: 1,000 bytes cannot hold 500 contract configurations of 40 bytes or more.
TEST(RecordLimits, CountsAreBoundedByTheSmallestItem) {
  EXPECT_EQ(record::min_encoded_size<ContractConfig>(), 40u);
  EXPECT_EQ(record::min_encoded_size<GenesisConfig>(), 24u);
  EXPECT_EQ(record::min_encoded_size<std::optional<ContractConfig>>(), 1u);
  struct Case {
    uint64_t count;
    bool fits;
  };
  for (const auto& c : {Case{500, false}, Case{25, false}, Case{24, true}}) {
    util::ByteWriter w;
    w.put_len(c.count);
    for (size_t i = 0; i < 1000 - 8 - 16; ++i) w.put_u8(0);
    w.put_len(0);  // contracts (if the precompiles left any bytes)
    w.put_len(0);  // users
    auto r = decode_record<GenesisConfig>(w.bytes());
    if (c.fits) {
      EXPECT_TRUE(r) << c.count << ": " << r.error().what();  // 24 empty configurations
    } else {
      ASSERT_FALSE(r) << c.count;
      EXPECT_EQ(r.error().kind, util::DecodeErrorKind::LengthTooLarge) << c.count << ": " << r.error().what();
    }
  }
  // Map entries count their key too.
  util::ByteWriter w;
  w.put_len(100);
  for (int i = 0; i < 100 * 15; ++i) w.put_u8(0);
  auto m = decode_record<GenesisUserContractState>(w.bytes());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, util::DecodeErrorKind::LengthTooLarge);
}
