/*
 * Gives proof store tests a live Redis, so a test can write through the store and check the stored
 * layout with raw commands. SetUp empties the shared server, opens a pool on the runner and builds
 * the store over it; TearDown drops the store while the runner and the server are still up. The
 * free functions make inputs: byte strings, job ids and proofs of a chosen size.
 */
#pragma once
// One redis-server per suite, a pool and a proof store per test, and a raw client.

#include <gtest/gtest.h>

#include <memory>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_store/queue/redis_queue.hpp"

namespace vyn_test {

class ProofStoreTest : public ::testing::Test {
 protected:
  // The static pointer takes ownership here and TearDownTestSuite deletes it, which stops the
  // server.
  static void SetUpTestSuite() { server_ = RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 8));
    ASSERT_TRUE(pool) << pool.error().message;
    store_.emplace("abc", *pool);
    raw_ = std::make_unique<RawRedis>(server_->admin_port());
  }
  void TearDown() override { store_.reset(); }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return runner_.run(std::move(op));
  }
  const vyn_store::queue::ProofStoreRedisAsync& store() const { return *store_; }

  static inline RedisServer* server_ = nullptr;
  // Declared before the store, so it is destroyed after it.
  AsioRunner runner_{2};
  std::optional<vyn_store::queue::ProofStoreRedisAsync> store_;
  std::unique_ptr<RawRedis> raw_;
};

inline std::string text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
inline kvv::Bytes bytes_of(std::string_view s) { return kvv::Bytes(s.begin(), s.end()); }

inline vyn_core::VProvingJobDataID job_id(uint64_t goal, uint32_t task = 0,
                                          vyn_core::VJobTopic topic = vyn_core::VJobTopic::GenerateStandardProof,
                                          vyn_core::ProvingJobDataType type = vyn_core::ProvingJobDataType::InputWitness,
                                          uint8_t index = 0) {
  return {topic, goal, vyn_core::ProvingJobCircuitType::GUTATwoGUTA, 1, 2, task, type, index};
}

// A proof record of about `size` bytes (the wires openings carry the bulk).
inline varnak2::ProofWithPublicInputs sample_proof(size_t size, uint64_t seed = 1) {
  varnak2::ProofWithPublicInputs p;
  // Each opening is two 8-byte field elements, so 16 bytes: a size of 1000 gives 62 openings, or
  // 992 bytes. Below 16 there are none, and the six public inputs come on top.
  const size_t n = size / 16;
  p.proof.openings.wires.resize(n);
  for (size_t i = 0; i < n; ++i)
    p.proof.openings.wires[i] = field::QuadraticExtension{
        {field::GoldilocksField{seed * 1000003 + i}, field::GoldilocksField{i * 7 + seed}}};
  for (uint64_t i = 0; i < 6; ++i) p.public_inputs.push_back(field::GoldilocksField{seed * 100 + i});
  return p;
}

}  // namespace vyn_test
