/*
 * Runs a pool of threads on one io_context and offers blocking calls on top of an asynchronous
 * store. The bridge methods start the matching store operation, wait for it through the runtime
 * and hand back its result unchanged, errors included.
 */
#include "vyn_store/store/runtime.hpp"

namespace vyn_store::store {

IoRuntime::IoRuntime(unsigned threads) : io_(static_cast<int>(threads)), work_(io_.get_executor()) {
  // At least one thread is needed, since without one nothing posted to io_ would ever run.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  // run() returns when it is out of work, so the work guard set up in the initialiser list has to
  // exist before these threads start.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

IoRuntime::~IoRuntime() {
  work_.reset();
  // stop() makes run() return even with operations still pending, so the joins below do not wait
  // for those to complete.
  io_.stop();
  for (auto& t : threads_) {
    // A thread cannot join itself, a case that arises if the runtime is destroyed inside one of
    // its own handlers.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else if (t.joinable())
      t.join();
  }
}

bool IoRuntime::in_runtime_thread() const { return const_cast<boost::asio::io_context&>(io_).get_executor().running_in_this_thread(); }

}  // namespace vyn_store::store

namespace vyn_store::store {

using kvv::Bytes;
using kvv::BytesView;
using kvv::KVVPairBytes;
template <class T>
using R = kvv::KVVResult<T>;

R<std::optional<Bytes>> BlockingBridge::get_exact_if_exists(BytesView key) const {
  return runtime_->block_on(store_->get_exact_if_exists(key));
}
R<Bytes> BlockingBridge::get_exact(BytesView key) const { return runtime_->block_on(store_->get_exact(key)); }
R<std::optional<Bytes>> BlockingBridge::get_leq(BytesView key, size_t fuzzy_bytes) const {
  return runtime_->block_on(store_->get_leq(key, fuzzy_bytes));
}
R<std::optional<KVVPairBytes>> BlockingBridge::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  return runtime_->block_on(store_->get_leq_kv(key, fuzzy_bytes));
}
R<std::vector<std::optional<Bytes>>> BlockingBridge::get_many_leq(std::span<const Bytes> keys,
                                                                  size_t fuzzy_bytes) const {
  return runtime_->block_on(store_->get_many_leq(keys, fuzzy_bytes));
}
R<std::vector<std::optional<KVVPairBytes>>> BlockingBridge::get_many_leq_kv(std::span<const Bytes> keys,
                                                                            size_t fuzzy_bytes) const {
  return runtime_->block_on(store_->get_many_leq_kv(keys, fuzzy_bytes));
}
R<std::vector<KVVPairBytes>> BlockingBridge::get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  return runtime_->block_on(store_->get_fuzzy_range_leq_kv(key, fuzzy_bytes));
}
R<void> BlockingBridge::set(Bytes key, Bytes value) {
  return runtime_->block_on(store_->set(std::move(key), std::move(value)));
}
// Takes the pairs by value and moves them into the store call; the span variants below read the
// caller's memory instead, which must stay unchanged until the wait is over.
R<void> BlockingBridge::set_many_vec(std::vector<KVVPairBytes> pairs) {
  return runtime_->block_on(store_->set_many_vec(std::move(pairs)));
}
R<void> BlockingBridge::set_many_ref(std::span<const kvv::KVVPairRef> pairs) {
  return runtime_->block_on(store_->set_many_ref(pairs));
}
R<void> BlockingBridge::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  return runtime_->block_on(store_->set_many_split_ref(keys, values));
}
R<bool> BlockingBridge::delete_(BytesView key) { return runtime_->block_on(store_->delete_(key)); }
R<std::vector<bool>> BlockingBridge::delete_many(std::span<const Bytes> keys) {
  return runtime_->block_on(store_->delete_many(keys));
}
R<void> BlockingBridge::set_and_delete_many(std::span<const kvv::KVVPairRef> pairs, std::span<const Bytes> keys) {
  return runtime_->block_on(store_->set_and_delete_many(pairs, keys));
}

}  // namespace vyn_store::store
