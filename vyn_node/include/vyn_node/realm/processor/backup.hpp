#pragma once
// The hand-over of committed change sets to the realm backup task: one request per
// change set as the processor makes it (a checkpoint's sync, then its confirmed block,
// under one checkpoint id). The task folds consecutive requests of one id; this side
// merges nothing. A request goes in once its bytes fit the room it shares with the task
// (the sender waits for room, never for storage).
//
// The processor also keeps every request in its state store (the backup outbox, written
// with the change set it holds) until the task reports a later checkpoint uploaded, and
// sends what is kept again on start: a stop or a kill before the upload loses nothing.
// The newest uploaded checkpoint's requests stay, so that a request of the same id sent
// after a restart goes up folded with them (each upload replaces the object).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kvv/traits.hpp"
#include "vyn_node/backup/room.hpp"

namespace vyn_node::realm::processor {

struct RealmBackupRequest {
  // The pairs written, in the order the journal returned them.
  std::vector<kvv::KVVPairBytes> pair_to_set;
  std::vector<kvv::Bytes> removed_keys;
  uint64_t checkpoint_id = 0;
  friend bool operator==(const RealmBackupRequest&, const RealmBackupRequest&) = default;
};

// A multi-producer channel bounded in bytes by a room: a send that does not fit is left
// with the sender (NoRoom); the room is given back by whoever consumes the items (the
// backup task, once uploaded). The receiver waits or polls. Closed once every sender is
// gone or on `close`.
template <class T>
class RoomChannel {
  struct State {
    explicit State(std::shared_ptr<vyn_node::backup::BackupRoom> r) : room(std::move(r)) {}
    std::shared_ptr<vyn_node::backup::BackupRoom> room;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> items;
    size_t senders = 0;
    bool closed = false;
    bool receiver_gone = false;
    // The newest id the receiving side reported done, plus one (0: none).
    std::atomic<uint64_t> done_through{0};
  };

 public:
  class Sender;
  class Receiver;
  static std::pair<Sender, Receiver> create(
      std::shared_ptr<vyn_node::backup::BackupRoom> room = std::make_shared<vyn_node::backup::BackupRoom>()) {
    auto s = std::make_shared<State>(std::move(room));
    return {Sender(s), Receiver(s)};
  }

  class Sender {
   public:
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) {
        s_->closed = true;
        s_->cv.notify_all();
      }
    }
    // The newest id the receiving side reported done (`Receiver::acknowledge`), if any.
    std::optional<uint64_t> acknowledged() const {
      const uint64_t n = s_->done_through.load();
      if (n == 0) return std::nullopt;
      return n - 1;
    }
    // Takes the item when its `bytes` fit the room (it is moved only then); Closed once the
    // receiver is gone.
    vyn_node::backup::HandOver try_send(T& item, size_t bytes) const {
      std::lock_guard lock(s_->mutex);
      if (s_->receiver_gone) return vyn_node::backup::HandOver::Closed;
      if (!s_->room->try_take(bytes)) return vyn_node::backup::HandOver::NoRoom;
      s_->items.push_back(std::move(item));
      s_->cv.notify_one();
      return vyn_node::backup::HandOver::Sent;
    }
    const vyn_node::backup::BackupRoom& room() const { return *s_->room; }

   private:
    friend class RoomChannel;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { add(); }
    void add() {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      s_->receiver_gone = true;
      s_->items.clear();
    }
    std::optional<T> try_receive() {
      std::lock_guard lock(s_->mutex);
      return pop();
    }
    // Waits up to `timeout`; empty on time-out or when closed and drained.
    std::optional<T> receive_for(std::chrono::milliseconds timeout) {
      std::unique_lock lock(s_->mutex);
      s_->cv.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->closed; });
      return pop();
    }
    const std::shared_ptr<vyn_node::backup::BackupRoom>& room() const { return s_->room; }
    bool closed_and_empty() const {
      std::lock_guard lock(s_->mutex);
      return s_->closed && s_->items.empty();
    }
    // Reports every item of ids up to `id` done (uploaded); never goes back.
    void acknowledge(uint64_t id) {
      uint64_t seen = s_->done_through.load();
      while (seen < id + 1 && !s_->done_through.compare_exchange_weak(seen, id + 1)) {
      }
    }

   private:
    friend class RoomChannel;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::optional<T> pop() {
      if (s_->items.empty()) return std::nullopt;
      T v = std::move(s_->items.front());
      s_->items.pop_front();
      return v;
    }
    std::shared_ptr<State> s_;
  };

};

using RealmBackupChannel = RoomChannel<RealmBackupRequest>;
using RealmBackupSender = RealmBackupChannel::Sender;
using RealmBackupReceiver = RealmBackupChannel::Receiver;

}  // namespace vyn_node::realm::processor
