/*
 * Checks that counters collected by a ProofStoreBuilder can be read back through the asynchronous
 * reader functions. PublishedStore adapts a builder to the reader concept, and run drives each
 * coroutine to its end on a private io_context, so the test itself stays synchronous. Counter
 * index 1 holds a goal and index 2 a list of next jobs.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "vyn_data/proof_store/builder.hpp"

using namespace vyn_core;
using vyn_data::proof_store::ProofStoreBuilder;

namespace {

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  // Returns once the coroutine has finished, so get does not wait; an exception thrown in the
  // coroutine comes out of get.
  io.run();
  return fut.get();
}

// A reader over what a builder collected, as the owner would publish it.
struct PublishedStore {
  // Not owned, so the builder must outlive this reader.
  const ProofStoreBuilder* builder;
  Task<int> get_proof_by_id(const VProvingJobDataID&) const { co_return 0; }
  Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const VProvingJobDataID&) const { co_return std::vector<field::GoldilocksField>{}; }
  Task<bool> contains_id(const VProvingJobDataID& id) const { co_return builder->latest(id) != nullptr; }
  Task<JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const {
    const auto* b = builder->latest(id);
    if (!b) co_return std::unexpected(CoreError{CoreErrorKind::Store, "nothing stored"});
    co_return *b;
  }
};
static_assert(VProofStoreReaderAsync<PublishedStore>);

VProvingJobDataID job(uint32_t task) {
  return {VJobTopic::GenerateStandardProof, 3, ProvingJobCircuitType::GUTATwoGUTA, 1, 2, task, ProvingJobDataType::InputWitness, 0};
}

TEST(ProofStoreBuilder, PublishedCountersReadBack) {
  ProofStoreBuilder b;
  const std::vector<uint8_t> goal{2, 0, 0, 0};
  ASSERT_TRUE(b.set_bytes_by_id(goal_counter_id(job(0), 1), goal));
  util::ByteWriter none;
  none.put_len(0);
  ASSERT_TRUE(b.set_bytes_by_id(goal_counter_id(job(0), 2), none.bytes()));
  PublishedStore s{&b};
  // Job 7 finds what was stored for job 0 because goal_counter_id resets the task index to 0.
  EXPECT_EQ(*run(get_goal_by_job_id(s, job(7))), 2u);
  EXPECT_TRUE(run(get_next_jobs_by_job_id(s, job(7)))->empty());

  // A count of a million over one id's bytes fails as an early end, reserving nothing.
  util::ByteWriter huge;
  huge.put_len(1'000'000);
  job(1).encode(huge);
  ASSERT_TRUE(b.set_bytes_by_id(goal_counter_id(job(0), 2), huge.bytes()));
  // The rewrite of counter 2 is appended as a third entry at position 2; the earlier empty list
  // stays at position 1.
  EXPECT_EQ(b.entries().size(), 3u);
  EXPECT_EQ(*b.position_of(goal_counter_id(job(0), 2)), 2u);
  auto r = run(get_next_jobs_by_job_id(s, job(7)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Decode);
}

}  // namespace
