/*
 * Pins the texts and byte layouts that the task store's records use, without a server. Most tests
 * build a value with the helpers, encode it, check lengths or offsets worked out by hand, then
 * decode it and compare with the start value. The malformed cases damage a good encoding at one
 * such offset and expect a decode error. A change of field order or width therefore fails here,
 * and the offsets in the tests have to move with it.
 */
#include <gtest/gtest.h>

#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace vyn_store::queue::task_queue;
using vyn_core::VJobTopic;

namespace {

// The fields not set here keep their defaults, which the JSON texts below spell out as 0, as they
// do the topic.
VProvingJobDataID job(uint32_t index, uint64_t goal = 7) {
  VProvingJobDataID id;
  id.topic = VJobTopic::GenerateStandardProof;
  id.goal_id = goal;
  id.task_index = index;
  id.group_id = 3;
  return id;
}

// Sixteen equal bytes, so the place where the layer id starts in an encoding is easy to spot.
TaskId layer_of(uint8_t fill) {
  TaskId t;
  t.uuid.bytes.fill(fill);
  return t;
}

// Reads eight bytes, lowest first: 16 followed by seven zeros gives 16. The caller must make sure
// that at + 8 lies within b.
uint64_t le64(const kvv::Bytes& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

TEST(TaskStoreKeys, TextsCarryTheirDoubleColon) {
  const auto id = job(5);
  EXPECT_EQ(VProvingTaskStoreImpl::job_status_key(id), "job-status::" + id.to_hex_string());
  EXPECT_EQ(VProvingTaskStoreImpl::job_timeout_key(id), "job-timeout::" + id.to_hex_string());
  // Two hex digits for each of the id's 24 bytes.
  EXPECT_EQ(id.to_hex_string().size(), 48u);
  const TaskId l = *parse_task_id("0123abcd-0000-4000-8000-00000000beef");
  EXPECT_EQ(layer_queue_name(l), "tasks::0123abcd-0000-4000-8000-00000000beef:rsmq");
  EXPECT_EQ(layers_zset_key(), "tasks::layers_zset");
  EXPECT_EQ(job_graph_key(42), "tasks::42:graph");
  EXPECT_EQ(job_graph_history_key(), "tasks::job_graph_history");
  EXPECT_EQ(l.to_string(), "0123abcd-0000-4000-8000-00000000beef");
  // Three ways to be wrong: one digit short, a plus sign where a hyphen belongs, and a letter that
  // is not a hex digit.
  EXPECT_FALSE(parse_task_id("0123abcd-0000-4000-8000-00000000bee"));
  EXPECT_FALSE(parse_task_id("0123abcd+0000-4000-8000-00000000beef"));
  EXPECT_FALSE(parse_task_id("0123abcd-0000-4000-8000-00000000beeg"));
}

TEST(TaskStoreKeys, ClockIsMillisecondsSinceEpoch) {
  // Read before the system clock, so it can't be the later of the two; the second bound allows
  // less than a second between them.
  const uint64_t a = current_timestamp_millis();
  const uint64_t sys = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  EXPECT_LE(a, sys);
  EXPECT_GT(a + 1000, sys);
}

TEST(TaskStoreVJobCodec, PublishedMessageIs57BytesAndRoundTrips) {
  VJob j{job(1), layer_of(0xab), std::nullopt, ""};
  const auto b = j.to_bytes();
  // 24 bytes of job id, 8 of length, 16 of layer id, 1 parent tag and 8 of message id length make
  // 57. The layer id's length is thus at 24, its bytes at 32, the tag at 48 and the last length at
  // 49.
  ASSERT_EQ(b.size(), 57u);
  const auto fixed = j.job_id.to_fixed_bytes();
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), b.begin()));
  EXPECT_EQ(le64(b, 24), 16u);
  EXPECT_EQ(b[32], 0xab);
  EXPECT_EQ(b[48], 0);         // no parent
  EXPECT_EQ(le64(b, 49), 0u);  // empty message id
  EXPECT_EQ(*VJob::from_bytes(b), j);

  VJob full{job(2), layer_of(1), job(9), "msg-1"};
  const auto fb = full.to_bytes();
  // A parent adds its 24 bytes after the tag and the message id its 5 characters, 86 in all.
  EXPECT_EQ(fb.size(), 57u + 24 + 5);
  EXPECT_EQ(*VJob::from_bytes(fb), full);
}

TEST(TaskStoreVJobCodec, MalformedBodiesFail) {
  VJob j{job(1), layer_of(2), std::nullopt, "id"};
  auto b = j.to_bytes();
  struct Case {
    const char* what;
    kvv::Bytes bytes;
  };
  auto wrong_len = b;
  // Byte 24 is the low byte of the layer id's length, so this claims 15 bytes where a uuid has 16.
  wrong_len[24] = 15;
  auto bad_tag = b;
  bad_tag[48] = 2;
  auto trailing = b;
  // Every field still decodes here, so the failure has to come from checking that the whole input
  // was used.
  trailing.push_back(0);
  const Case cases[] = {{"empty", {}},
                        {"truncated", kvv::Bytes(b.begin(), b.end() - 1)},
                        {"layer id of 15 bytes", wrong_len},
                        {"option tag 2", bad_tag},
                        {"trailing byte", trailing}};
  for (const auto& c : cases) {
    auto r = VJob::from_bytes(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, TaskStoreErrorKind::Decode) << c.what;
    EXPECT_TRUE(r.error().message.starts_with("Failed to decode VJob")) << c.what;
  }
}

TEST(TaskStoreVJobJson, WritesKeysInDeclarationOrder) {
  VJob j{job(1), *parse_task_id("00000000-0000-4000-8000-000000000001"), std::nullopt, "m1"};
  EXPECT_EQ(j.to_json_text(),
            R"({"job_id":{"topic":0,"goal_id":7,"circuit_type":0,"group_id":3,"sub_group_id":0,"task_index":1,)"
            R"("data_type":0,"data_index":0},"layer_id":"00000000-0000-4000-8000-000000000001","parent":null,"msg_id":"m1"})");
  // A job with a parent and one whose parent is null must both survive the round trip.
  VJob p = j;
  p.parent = job(4);
  EXPECT_EQ(*VJob::from_json_text(p.to_json_text()), p);
  EXPECT_EQ(*VJob::from_json_text(j.to_json_text()), j);
}

TEST(TaskStoreVJobJson, ReadsObjectsAndArrays) {
  const std::string id = R"({"topic":0,"goal_id":7,"circuit_type":0,"group_id":3,"sub_group_id":0,"task_index":1,"data_type":0,"data_index":0})";
  const std::string layer = R"("00000000-0000-4000-8000-000000000001")";
  const VJob expect{job(1), *parse_task_id("00000000-0000-4000-8000-000000000001"), std::nullopt, ""};

  // Keys may come in another order, an unknown key is skipped, and parent and msg_id may be left
  // out.
  auto minimal = VJob::from_json_text(R"({"layer_id":)" + layer + R"(,"extra":[1,2],"job_id":)" + id + "}");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(*minimal, expect);

  // In the array form fields go by position. The last one, msg_id, may be left out, but parent
  // must be there even when null: the two-element array below is refused.
  auto arr3 = VJob::from_json_text("[" + id + "," + layer + ",null]");
  ASSERT_TRUE(arr3) << arr3.error().message;
  EXPECT_EQ(*arr3, expect);
  auto arr4 = VJob::from_json_text("[" + id + "," + layer + ",null,\"x\"]");
  ASSERT_TRUE(arr4);
  EXPECT_EQ(arr4->msg_id, "x");

  // error_part is searched for within the message, so the wording around it is free to change.
  struct Case {
    std::string text;
    std::string error_part;
  };
  const Case bad[] = {
      {R"({"job_id":)" + id + "}", "missing field `layer_id`"},
      {R"({"layer_id":)" + layer + "}", "missing field `job_id`"},
      {"[" + id + "," + layer + "]", "invalid length 2, expected struct VJob with 4 elements"},
      {R"({"job_id":)" + id + R"(,"layer_id":)" + layer + R"(,"msg_id":"a","msg_id":"b"})", "msg_id"},
      {R"({"job_id":)" + id + R"(,"layer_id":"not-a-uuid"})", "invalid layer id"},
      {R"({"job_id":)" + id + R"(,"layer_id":)" + layer + R"(,"msg_id":5})", "msg_id"},
      {"42", "expected struct VJob"},
      {"{", ""},
  };
  for (const auto& c : bad) {
    auto r = VJob::from_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, TaskStoreErrorKind::Decode);
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << " -> " << r.error().message;
  }
}

TEST(TaskStoreVJobText, DisplayAndDebugForms) {
  VJob j{job(1), *parse_task_id("00000000-0000-4000-8000-000000000001"), std::nullopt, "m"};
  // The display form leaves out the parent and message id, while the debug form below carries all
  // four fields.
  EXPECT_EQ(j.display(), "Job(" + j.job_id.debug_string() + " layer:00000000-0000-4000-8000-000000000001)");
  EXPECT_EQ(j.debug_string(), "VJob { job_id: " + j.job_id.debug_string() +
                                  ", layer_id: TaskId(00000000-0000-4000-8000-000000000001), parent: None, msg_id: \"m\" }");
}

TEST(TaskStoreVJobStatusRecord, ByteLengthsAndTransitions) {
  auto s = VJobStatus::new_processing(job(3), "w1");
  EXPECT_EQ(s.status, Status::Processing);
  EXPECT_EQ(s.worker_id, "w1");
  EXPECT_FALSE(s.end_time);
  auto b = *s.to_bytes();
  // 24 bytes of id, 4 of status, 1 worker flag, 8 of length, 2 for "w1", 8 of start time and 1 end
  // time flag make 48.
  ASSERT_EQ(b.size(), 48u);
  // The status is a four-byte number at offset 24, lowest byte first: 0 while processing, 1 once
  // completed.
  EXPECT_EQ(b[24] | b[25] << 8 | b[26] << 16 | b[27] << 24, 0);
  EXPECT_EQ(*VJobStatus::from_bytes(b), s);

  s.mark_completed();
  b = *s.to_bytes();
  // The end time adds its 8 bytes to the 48.
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(b[24] | b[25] << 8 | b[26] << 16 | b[27] << 24, 1);
  ASSERT_TRUE(s.end_time);
  // Both times can fall in the same millisecond, so equal values are allowed.
  EXPECT_GE(*s.end_time, s.start_time);
  EXPECT_EQ(*VJobStatus::from_bytes(b), s);

  const auto before = s;
  // Hands the record to a new worker: the id stays, the status goes back to Processing, and the
  // end time of the finished run is cleared.
  s.reset_for_reclaim("worker-2");
  EXPECT_EQ(s.id, before.id);
  EXPECT_EQ(s.status, Status::Processing);
  EXPECT_EQ(s.worker_id, "worker-2");
  EXPECT_FALSE(s.end_time);
  EXPECT_GE(s.start_time, before.start_time);

  VJobStatus none{job(1), Status::Processing, std::nullopt, 5, std::nullopt};
  // Without a worker the length and text drop out, leaving 24 + 4 + 1 + 8 + 1 = 38.
  EXPECT_EQ(none.to_bytes()->size(), 38u);
  EXPECT_EQ(*VJobStatus::from_bytes(*none.to_bytes()), none);
  EXPECT_EQ(none.debug_string(), "VJobStatus { id: " + job(1).debug_string() +
                                     ", status: Processing, worker_id: None, start_time: 5, end_time: None }");
}

TEST(TaskStoreVJobStatusRecord, MalformedBytesFail) {
  auto b = *VJobStatus::new_processing(job(3), "ab").to_bytes();
  auto bad_status = b;
  // A status number beyond the two in use, 0 and 1.
  bad_status[24] = 2;
  auto bad_flag = b;
  // Byte 28 is the flag that says whether a worker id follows, so 7 is neither yes nor no.
  bad_flag[28] = 7;
  const kvv::Bytes cases[] = {{}, kvv::Bytes(b.begin(), b.end() - 1), bad_status, bad_flag};
  for (const auto& c : cases) {
    auto r = VJobStatus::from_bytes(c);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Failed to deserialize VJobStatus")) << r.error().message;
  }
}
