/*
 * Pins down the byte, text and JSON forms of proving job ids and of the enums inside them, along
 * with the rules that pair a circuit type with its leaf, aggregate or tree parent. One example id
 * is taken through hex, display, fixed bytes and JSON, so a change to any of these forms shows up
 * against a literal. Bad bytes come back as error values, while bad JSON throws a nlohmann
 * exception, and the tests check the message wherever it must say which value or member was
 * refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vyn_core/job/id.hpp"

using namespace vyn_core;
using CT = ProvingJobCircuitType;

TEST(CircuitType, AcceptAndRejectLists) {
  EXPECT_EQ(enum_values<CT>().size(), 48u);
  // Apart from 0, each value here borders a refused one in the list below, so the pair of lists
  // marks the ends of the valid runs: 0-21, 32-36, 40-41, 48-56, 64-65, 192, 224-229 and 255,
  // which add up to the 48 above.
  for (int b : {0, 21, 32, 36, 40, 41, 48, 56, 64, 65, 192, 224, 229, 255}) {
    auto t = circuit_type_try_from(b);
    ASSERT_TRUE(t) << b;
    EXPECT_EQ(to_u8(*t), b);
  }
  for (int b : {22, 31, 37, 39, 42, 47, 57, 63, 66, 191, 193, 223, 230, 254})
    EXPECT_EQ(circuit_type_try_from(b).error().message, "Invalid ProvingJobCircuitType value: " + std::to_string(b));
  EXPECT_EQ(fmt::format("{}", CT::GenerateFinalSigHashProofGroth16), "GenerateFinalSigHashProofGroth16");
  EXPECT_EQ(fmt::format("{}", CT::GUTASingleEndCap), "GUTASingleEndCap");
  // Width and alignment apply to the name: five letters in a field of eight leave three spaces.
  EXPECT_EQ(fmt::format("[{:>8}]", CT::TypeA), "[   TypeA]");
}

TEST(CircuitType, Pairings) {
  EXPECT_EQ(*get_agg_leaf_circuit_type_or_err(CT(1)), CT(0));
  EXPECT_EQ(*get_agg_leaf_circuit_type_or_err(CT(19)), CT(18));
  EXPECT_EQ(*get_agg_leaf_circuit_type_or_err(CT(21)), CT(20));
  for (int b : {6, 48, 255}) EXPECT_FALSE(get_agg_leaf_circuit_type_or_err(CT(b)));
  EXPECT_EQ(get_agg_leaf_circuit_type_or_err(CT(6)).error().message, "circuit type UserEndCap does not have a leaf type");
  EXPECT_EQ(*get_agg_circuit_type_or_err(CT(0)), CT(1));
  EXPECT_EQ(*get_agg_circuit_type_or_err(CT(16)), CT(17));
  // Type 5 is its own aggregate, whereas type 7 has none and gives an error.
  EXPECT_EQ(*get_agg_circuit_type_or_err(CT(5)), CT(5));
  EXPECT_EQ(get_agg_circuit_type_or_err(CT(7)).error().message,
            "circuit type GUTATwoEndCap does not have a aggregated circuit type");
  // The tree parent has an answer even where the aggregate lookup fails: 7 maps to itself. Several
  // types can share a parent, as 0, 1 and 48 all lead to 1.
  const std::pair<int, int> parents[] = {{0, 1},   {1, 1},   {48, 1},  {2, 3},   {49, 3},  {4, 5},  {50, 5},
                                         {16, 17}, {52, 17}, {18, 19}, {19, 19}, {20, 21}, {53, 21}, {51, 51},
                                         {54, 54}, {7, 7},   {15, 15}, {6, 6},   {255, 255}};
  for (auto [from, to] : parents) EXPECT_EQ(tree_parent_circuit_type(CT(from)), CT(to)) << from;
}

TEST(JobEnums, SerialisedForms) {
  EXPECT_EQ(nlohmann::json(VJobTopic::AggregateJobs).dump(), "5");
  EXPECT_EQ(nlohmann::json(16).get<ProvingJobDataType>(), ProvingJobDataType::Counter);
  // The message matters here, so the exception is caught by hand; FAIL ends the test if nothing is
  // thrown.
  try {
    (void)nlohmann::json(2).get<ProvingJobDataType>();
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    EXPECT_NE(std::string(e.what()).find("invalid value: 2, expected one of: 0, 1, 8, 16"), std::string::npos) << e.what();
  }
  // Narrowed to a byte first, 256 would become 0, which is a valid topic, so the range has to be
  // checked on the full number.
  EXPECT_THROW((void)nlohmann::json(256).get<VJobTopic>(), nlohmann::json::exception);
  EXPECT_THROW((void)nlohmann::json("5").get<VJobTopic>(), nlohmann::json::exception);

  std::vector<uint8_t> six{6};
  util::ByteReader r(six);
  EXPECT_EQ(decode_enum<VJobTopic>(r).error().what(), "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5");
  std::string all = invalid_enum_value_text<CT>(22);
  // The first 46 characters and the tail show that the list runs from lowest to highest without
  // repeating all 48 values.
  EXPECT_EQ(all.substr(0, 46), "invalid value: 22, expected one of: 0, 1, 2, 3");
  EXPECT_TRUE(all.ends_with("228, 229, 255"));
  std::vector<uint8_t> none;
  util::ByteReader empty(none);
  // Running out of input has its own error kind, distinct from a byte that was read and refused.
  EXPECT_EQ(decode_enum<CT>(empty).error().kind, util::DecodeErrorKind::UnexpectedEnd);
}

namespace {
const VProvingJobDataID kExample{VJobTopic::AggregateJobs, 12, CT::GUTATwoGUTA, 2, 1, 3, ProvingJobDataType::OutputProof, 0};
// Topic 05, goal 12 in eight bytes, circuit 08, then group 2, subgroup 1 and task 3 in four bytes
// each, data type 08 and index 00: 1 + 8 + 1 + 12 + 1 + 1 = 24 bytes. Numbers are little-endian,
// so the low byte comes first.
const std::string kExampleHex = "050c00000000000000080200000001000000030000000800";
}  // namespace

TEST(JobDataId, FixedHexAndDisplayForms) {
  EXPECT_EQ(kExample.to_hex_string(), kExampleHex);
  EXPECT_EQ(fmt::format("{:#}", kExample), kExampleHex);
  EXPECT_EQ(fmt::format("{}", kExample),
            "VJob[topic=AggregateJobs(0x05), goal=12 (0x000000000000000C), circuit=GUTATwoGUTA(0x08, gid=0x0000CF08), "
            "group=0x00000002, subgroup=0x00000001, task=0x00000003, dtype=OutputProof(0x08), didx=0x00]");
  EXPECT_EQ(kExample.debug_string(),
            "VProvingJobDataID { topic: AggregateJobs, goal_id: 12, circuit_type: GUTATwoGUTA, group_id: 2, "
            "sub_group_id: 1, task_index: 3, data_type: OutputProof, data_index: 0 }");
  auto fixed = kExample.to_fixed_bytes();
  EXPECT_EQ(*VProvingJobDataID::try_from_byte_vec(fixed), kExample);

  // This type differs in name only by case and a prefix: it puts an 8-byte little-endian number
  // before the 24-byte id, 32 bytes in all, so the 31 below are one short.
  ProvingJobDataId item{7, kExample};
  auto stored = *item.to_bytes();
  EXPECT_EQ(kvv::to_hex(stored), "0700000000000000" + kExampleHex);
  EXPECT_EQ(*ProvingJobDataId::from_bytes(stored), item);
  EXPECT_EQ(ProvingJobDataId::from_bytes(kvv::Bytes(31)).error().message, "invalid byte length for proving job data id");
}

TEST(JobDataId, ParseErrorsInOrder) {
  auto fixed = kExample.to_fixed_bytes();
  std::vector<uint8_t> b(fixed.begin(), fixed.end());
  // Reads error() without a check, so it may only be given bytes that fail to parse.
  auto err = [](std::vector<uint8_t> v) { return VProvingJobDataID::try_from_byte_vec(v).error().message; };
  auto shorter = b;
  shorter.pop_back();
  auto longer = b;
  longer.push_back(0);
  EXPECT_EQ(err(shorter), "invalid byte length for proving job data id");
  EXPECT_EQ(err(longer), "invalid byte length for proving job data id");
  auto bad_topic = b;
  // Offsets follow the fixed layout: topic at 0, circuit type at 1 + 8 = 9, data type at 9 + 1 +
  // 12 = 22.
  bad_topic[0] = 6;
  bad_topic[9] = 22;  // also bad, but the topic is checked first
  EXPECT_EQ(err(bad_topic), "Invalid VJobTopic value: 6");
  auto bad_circuit = b;
  bad_circuit[9] = 22;
  EXPECT_EQ(err(bad_circuit), "Invalid ProvingJobCircuitType value: 22");
  auto bad_dtype = b;
  bad_dtype[22] = 2;
  EXPECT_EQ(err(bad_dtype), "Invalid ProvingJobDataType value: 2");
}

TEST(JobDataId, TreeParent) {
  VProvingJobDataID id{VJobTopic::GenerateStandardProof, 9, CT(0), 0, 0, 5, ProvingJobDataType::OutputProof, 3};
  // The parent sits one subgroup up at half the task index, so 5 gives 2 and its sibling 4 gives
  // the same id. Data type and index are reset to the parent's input witness, whatever the child
  // had.
  VProvingJobDataID parent{VJobTopic::GenerateStandardProof, 9, CT(1), 0, 1, 2, ProvingJobDataType::InputWitness, 0};
  EXPECT_EQ(id.get_tree_parent_proof_input_id(), parent);
  id.task_index = 4;
  EXPECT_EQ(id.get_tree_parent_proof_input_id(), parent);
  id.circuit_type = CT::GUTATwoEndCap;
  // The step up wraps from the largest 32-bit value to 0 and reports no error.
  id.sub_group_id = UINT32_MAX;
  auto p = id.get_tree_parent_proof_input_id();
  EXPECT_EQ(p.circuit_type, CT::GUTATwoEndCap);
  EXPECT_EQ(p.sub_group_id, 0u);
}

TEST(JobDataId, Json) {
  nlohmann::json j = kExample;
  EXPECT_EQ(j["goal_id"], 12);
  EXPECT_EQ(j["circuit_type"], 8);
  EXPECT_EQ(j.get<VProvingJobDataID>(), kExample);
  j["extra"] = true;
  EXPECT_EQ(j.get<VProvingJobDataID>(), kExample);
  // An array is read by position, in the order of the byte layout.
  nlohmann::json arr = {5, 12, 8, 2, 1, 3, 8, 0};
  EXPECT_EQ(arr.get<VProvingJobDataID>(), kExample);
  j.erase("data_index");
  try {
    (void)j.get<VProvingJobDataID>();
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    EXPECT_NE(std::string(e.what()).find("missing field `data_index`"), std::string::npos);
  }
  nlohmann::json bad = kExample;
  bad["topic"] = 9;
  EXPECT_THROW((void)bad.get<VProvingJobDataID>(), nlohmann::json::exception);
}

TEST(JobDataId, JsonMembersAreUnsignedIntegersOfTheirWidth) {
  // Read leniently, each of these would stand for another id's number.
  struct Case {
    const char* member;
    nlohmann::json value;
  };
  // Several values would turn into valid ones if narrowed: 256 to 0, 264 to 8, 8.5 to 8. 2.0 is
  // refused although it is whole, because it is stored as a float, as is 2^64, which is too large
  // for a 64-bit integer.
  const std::vector<Case> refused = {
      {"goal_id", -1},
      {"goal_id", 1.5},
      {"goal_id", 2.0},
      {"goal_id", nlohmann::json::parse("18446744073709551616")},
      {"goal_id", "12"},
      {"group_id", 4294967296ULL},
      {"sub_group_id", -1},
      {"task_index", 3.25},
      {"data_index", 256},
      {"data_index", true},
      {"topic", -1},
      {"circuit_type", 8.5},
      {"data_type", 264},
  };
  for (const auto& c : refused) {
    // Starts from a valid id each time, so the member under test is the only possible cause of the
    // error.
    nlohmann::json j = kExample;
    j[c.member] = c.value;
    try {
      (void)j.get<VProvingJobDataID>();
      ADD_FAILURE() << c.member << " = " << c.value.dump() << " was read";
    } catch (const nlohmann::json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(" at ") + c.member), std::string::npos) << e.what();
    }
  }
  // The array form names the member by its place.
  nlohmann::json arr = {5, -12, 8, 2, 1, 3, 8, 0};
  EXPECT_THROW((void)arr.get<VProvingJobDataID>(), nlohmann::json::exception);

  // The largest value of a width is still accepted, and the id writes back to the same JSON.
  nlohmann::json widest = kExample;
  widest["goal_id"] = UINT64_MAX;
  widest["group_id"] = UINT32_MAX;
  widest["task_index"] = UINT32_MAX;
  widest["data_index"] = 255;
  const auto id = widest.get<VProvingJobDataID>();
  EXPECT_EQ(id.goal_id, UINT64_MAX);
  EXPECT_EQ(id.group_id, UINT32_MAX);
  EXPECT_EQ(id.data_index, 255);
  EXPECT_EQ(nlohmann::json(id), widest);
}
