/*
 * Tests the proof store helpers and the drain queue byte format without a real store. FakeStore
 * keeps values in maps keyed by the 24 bytes of a job id, and run drives each coroutine to its end
 * on the calling thread. Tests put bytes or public inputs under a derived id, then call a helper
 * with a related id to see that it finds and decodes them, or passes the failure on.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <map>

#include "vyn_core/job/drain_queue.hpp"
#include "vyn_core/job/proof_store.hpp"

using namespace vyn_core;

namespace {

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  // co_spawn only queues the work. io.run() must come before fut.get(), since this thread is the
  // one that executes the coroutine and would otherwise block for good. get() also rethrows
  // anything the coroutine threw.
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

struct FakeStore {
  // The methods are const, so the members they change have to be mutable.
  mutable std::map<std::array<uint8_t, 24>, JobBytes> bytes;
  mutable std::map<std::array<uint8_t, 24>, std::vector<field::GoldilocksField>> inputs;
  mutable std::vector<VProvingJobDataID> writes;
  // Compared with the number of earlier attempts, so 1 fails the second write and -1 fails none.
  mutable int fail_on_write = -1;

  Task<int> get_proof_by_id(const VProvingJobDataID&) const { co_return 0; }
  Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const VProvingJobDataID& id) const {
    auto it = inputs.find(id.to_fixed_bytes());
    if (it == inputs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "nothing stored"});
    co_return it->second;
  }
  Task<bool> contains_id(const VProvingJobDataID& id) const { co_return bytes.contains(id.to_fixed_bytes()); }
  Task<JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const {
    auto it = bytes.find(id.to_fixed_bytes());
    if (it == bytes.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "nothing stored"});
    co_return it->second;
  }
  Task<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> b) const {
    if (static_cast<int>(writes.size()) == fail_on_write) {
      // A failed attempt is logged as well: writes lists what was tried, bytes what was stored.
      writes.push_back(id);
      co_return std::unexpected(CoreError{CoreErrorKind::Store, "write failed"});
    }
    writes.push_back(id);
    bytes[id.to_fixed_bytes()] = JobBytes(b.begin(), b.end());
    co_return CoreResult<void>{};
  }
};
// Reports a mismatch with the concept here instead of deep inside a helper template.
static_assert(VProofStoreReaderAsync<FakeStore>);

VProvingJobDataID job(uint32_t task, ProvingJobDataType type = ProvingJobDataType::InputWitness, uint8_t index = 0) {
  return {VJobTopic::GenerateStandardProof, 3, ProvingJobCircuitType::GUTATwoGUTA, 1, 2, task, type, index};
}

struct Payload {
  uint64_t x = 0;
  std::string s;
  void encode(util::ByteWriter& w) const {
    w.put_u64(x);
    w.put_string(s);
  }
  static util::DecodeResult<Payload> decode(util::ByteReader& r) {
    auto x = r.get_u64();
    if (!x) return std::unexpected(x.error());
    auto s = r.get_string();
    if (!s) return std::unexpected(s.error());
    return Payload{*x, *s};
  }
  friend bool operator==(const Payload&, const Payload&) = default;
};

}  // namespace

TEST(ProofStore, BatchCoreStopsAtTheFirstFailure) {
  FakeStore store;
  std::vector<std::pair<VProvingJobDataID, JobBytes>> none;
  ASSERT_TRUE(run(set_bytes_by_id_batch_core(store, none)));
  EXPECT_TRUE(store.writes.empty());

  std::vector<std::pair<VProvingJobDataID, JobBytes>> three{{job(1), {1}}, {job(2), {2}}, {job(3), {3}}};
  store.fail_on_write = 1;
  auto r = run(set_bytes_by_id_batch_core(store, three));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "write failed");
  // The second write fails, so the third is never tried. The first stays stored: the batch is not
  // rolled back.
  EXPECT_EQ(store.writes, (std::vector{job(1), job(2)}));
  EXPECT_TRUE(*run(store.contains_id(job(1))));
  EXPECT_FALSE(*run(store.contains_id(job(3))));
}

TEST(ProofStore, GoalCountersIgnoreTaskAndData) {
  FakeStore store;
  // Read as a little-endian u32: 7 + 1 * 256 = 263. Slot 1 holds the goal and slot 2 the list of
  // next jobs.
  store.bytes[goal_counter_id(job(0), 1).to_fixed_bytes()] = {7, 1, 0, 0};
  util::ByteWriter w;
  w.put_len(2);
  job(5).encode(w);
  job(6).encode(w);
  store.bytes[goal_counter_id(job(0), 2).to_fixed_bytes()] = w.bytes();
  // These ids differ from job(0) in task, data type or index, and still lead to the same two
  // counters.
  for (const auto& id : {job(9), job(0, ProvingJobDataType::OutputProof), job(4, ProvingJobDataType::Counter, 9)}) {
    EXPECT_EQ(*run(get_goal_by_job_id(store, id)), 263u);
    EXPECT_EQ(*run(get_next_jobs_by_job_id(store, id)), (std::vector{job(5), job(6)}));
  }
  store.bytes[goal_counter_id(job(0), 1).to_fixed_bytes()] = {7, 1, 0};
  EXPECT_FALSE(run(get_goal_by_job_id(store, job(0))));  // not read as a u32
  // Three bytes are too few even for the length prefix of the list.
  store.bytes[goal_counter_id(job(0), 2).to_fixed_bytes()] = {1, 0, 0};
  EXPECT_EQ(run(get_next_jobs_by_job_id(store, job(0))).error().kind, CoreErrorKind::Decode);
}

TEST(ProofStore, RewardDataFromTheOutputProof) {
  FakeStore store;
  std::vector<field::GoldilocksField> inputs;
  // Each value gives away its position: the commitment is elements 0 to 3 and the worker key
  // elements 4 to 7.
  for (uint64_t i = 0; i < 15; ++i) inputs.push_back(field::GoldilocksField{100 + i});
  store.inputs[output_proof_id(job(4)).to_fixed_bytes()] = inputs;
  // An input witness id with index 3, while the data is stored under the output proof id of the
  // same task, so the helpers must convert the id first.
  auto input_id = job(4, ProvingJobDataType::InputWitness, 3);
  EXPECT_EQ(*run(get_job_commitment(store, input_id)), VHashOut::from_elements(100, 101, 102, 103));
  EXPECT_EQ(*run(get_job_worker_public_key(store, input_id)), VHashOut::from_elements(104, 105, 106, 107));
  // Six elements cover the commitment but not the key, which needs eight.
  store.inputs[output_proof_id(job(4)).to_fixed_bytes()].resize(6);
  EXPECT_TRUE(run(get_job_commitment(store, input_id)));
  EXPECT_EQ(run(get_job_worker_public_key(store, input_id)).error().kind, CoreErrorKind::InvalidLength);
  EXPECT_EQ(run(get_job_commitment(store, job(8))).error().message, "nothing stored");
}

TEST(DrainQueue, HeaderPayloadAndErrors) {
  WithDrainQueueMetadata<Payload> item{{42, "hi"}, {1, 2, 3}};
  auto bytes = *item.to_bytes();
  // The three header numbers are big-endian, unlike those in a job id.
  EXPECT_EQ(kvv::to_hex(std::span(bytes).first(24)), "000000000000000100000000000000020000000000000003");
  // Header, then x, the string's length and its two characters: 42 bytes.
  EXPECT_EQ(bytes.size(), 24u + 8 + 8 + 2);
  auto back = WithDrainQueueMetadata<Payload>::from_bytes(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, item.data);
  EXPECT_EQ(back->metadata, item.metadata);
  bytes.push_back(0);  // left over: not checked
  EXPECT_TRUE(WithDrainQueueMetadata<Payload>::from_bytes(bytes));

  EXPECT_EQ(WithDrainQueueMetadata<Payload>::from_bytes(kvv::Bytes(23)).error().message,
            "not enough bytes for deserializing WithDrainQueueMetadata<T>, need at least 24, got 23");
  // 24 bytes satisfy the header check, so the failure now comes from decoding the empty payload.
  EXPECT_EQ(WithDrainQueueMetadata<Payload>::from_bytes(kvv::Bytes(24)).error().kind, kvv::KVVErrorKind::Decode);
  EXPECT_EQ(item.metadata.debug_string(), "DrainQueueMetadata { channel_id: 1, checkpoint_id: 2, item_id: 3 }");
}
