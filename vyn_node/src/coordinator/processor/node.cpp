#include "vyn_node/coordinator/processor/node.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include "common/clock.hpp"
#include "common/default_sinks_logger.hpp"
#include "common/freed_memory.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/common/outage.hpp"
#include "vyn_node/watcher/kept_events.hpp"
#include "watcher/commit_report.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_rollup_circuit/coordinator/manager.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/vyn_store.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_crypto/common/user_id.hpp"

#include <set>

namespace vyn_node::coordinator::processor {

namespace {

using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_store::queue::CEQueueNotification;
using vyn_store::queue::ProofStoreRedisAsync;
namespace ws = vyn_node::watcher_service;

// Odd slots never act: the loop waits for the next even tick. A request poll that
// overruns a tick (a Redis check-out waiting out its time-out) must not make the loop
// see only odd slots from then on, which a wait for "the next slot" could do for ever.
uint64_t next_even_slot_start(uint64_t now_ms) {
  uint64_t start = next_slot_start(now_ms);
  if (slot_of(start) % 2 == 1) start += slot_ms();
  return start;
}

spdlog::logger& log() {
  static const auto l = vyn_node::detail::logger_on_default_sinks("vyn_node::coordinator::processor");
  return *l;
}

CoreError error(std::string m) { return CoreError{CoreErrorKind::Store, std::move(m)}; }
// The user tree's height: a realm is the sub-tree under one node of its top tree.
constexpr unsigned USER_TREE_LEVELS = 24;

using vyn_node::detail::system_now_ms;

std::array<uint64_t, 3> work_channels(const CoordinatorConfig& c) {
  return {c.deploy_contract_channel_id, c.register_user_channel_id, c.guta_channel_id};
}

using vyn_node::detail::release_freed_memory;
using vyn_node::detail::sleep_for;

// The change that makes a checkpoint the latest: its block-state record, which every
// "latest" read takes. A commit writes it last.
kvv::Bytes block_state_marker(uint64_t checkpoint_id) { return vyn_data::vdata::l2_block_state_key(checkpoint_id).to_bytes(); }

kvv::Bytes stored_event_key(uint64_t checkpoint_id) {
  const std::string k = fmt::format("{}{:020}", COMMIT_EVENT_PREFIX, checkpoint_id);
  return kvv::Bytes(k.begin(), k.end());
}

std::optional<uint64_t> stored_event_checkpoint(kvv::BytesView key) {
  const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
  if (text.size() != COMMIT_EVENT_PREFIX.size() + 20 || !text.starts_with(COMMIT_EVENT_PREFIX)) return std::nullopt;
  uint64_t c = 0;
  const auto digits = text.substr(COMMIT_EVENT_PREFIX.size());
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), c);
  if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return c;
}

}  // namespace

// ---- backup hand-off ----------------------------------------------------------------------

backup::HandOver CoordinatorBackupChannel::try_send(CoordinatorBackupRequest& request) {
  std::lock_guard l(mutex_);
  if (closed_) return backup::HandOver::Closed;
  if (!room_->try_take(backup::change_set_bytes(request.pair_to_set, request.removed_keys))) return backup::HandOver::NoRoom;
  items_.push_back(std::move(request));
  return backup::HandOver::Sent;
}
std::optional<CoordinatorBackupRequest> CoordinatorBackupChannel::try_receive() {
  std::lock_guard l(mutex_);
  if (items_.empty()) return std::nullopt;
  auto r = std::move(items_.front());
  items_.pop_front();
  return r;
}
void CoordinatorBackupChannel::close() {
  std::lock_guard l(mutex_);
  closed_ = true;
  items_.clear();
}
size_t CoordinatorBackupChannel::size() const {
  std::lock_guard l(mutex_);
  return items_.size();
}
void CoordinatorBackupChannel::acknowledge(uint64_t checkpoint_id) {
  std::lock_guard l(mutex_);
  if (!acknowledged_ || *acknowledged_ < checkpoint_id) acknowledged_ = checkpoint_id;
}
std::optional<uint64_t> CoordinatorBackupChannel::acknowledged() const {
  std::lock_guard l(mutex_);
  return acknowledged_;
}

// ---- kept change sets -----------------------------------------------------------------------

Task<void> CoordinatorProcessNode::resend_kept_backups() {
  if (!backup_sender) co_return CoreResult<void>{};
  backlog_ = backup::kept_set_key(BACKUP_OUTBOX_PREFIX, 0, 0);
  co_return co_await send_backlog();
}

Task<void> CoordinatorProcessNode::send_backlog() {
  if (!backup_sender || !backlog_) co_return CoreResult<void>{};
  auto& channel = **backup_sender;
  // A page at a time: a long outage's backlog never sits in memory whole.
  auto left = backup::hand_over_kept_from(*journal->store(), BACKUP_OUTBOX_PREFIX, *backlog_,
                                          [&](uint64_t checkpoint_id, kvv::FlushResult& changes) {
                                            CoordinatorBackupRequest request{checkpoint_id, std::move(changes.first),
                                                                             std::move(changes.second)};
                                            const auto out = channel.try_send(request);
                                            if (out == backup::HandOver::Sent)
                                              SPDLOG_LOGGER_INFO(&log(), "Kept backup change set of checkpoint {} handed over",
                                                                 checkpoint_id);
                                            return out;
                                          });
  if (!left) co_return std::unexpected(CoreError::from(left.error()));
  backlog_ = std::move(*left);
  co_return CoreResult<void>{};
}

boost::asio::awaitable<backup::HandOver> CoordinatorProcessNode::hand_over_backup(CoordinatorBackupRequest& request) {
  if (!backup_sender) co_return backup::HandOver::Closed;
  const uint64_t checkpoint_id = request.checkpoint_id;
  // Behind sets that wait, the set goes in its turn from its kept copy.
  if (backlog_) {
    if (auto r = co_await send_backlog(); !r)
      SPDLOG_LOGGER_WARN(&log(), "⚠️ Kept backup change sets not read: {}; tried again on the next pass", r.error().message);
    co_return backlog_ ? backup::HandOver::NoRoom : backup::HandOver::Sent;
  }
  const auto out = (**backup_sender).try_send(request);
  if (out == backup::HandOver::Closed)
    SPDLOG_LOGGER_ERROR(&log(), "❌ Failed to send backup request for checkpoint {}: {}", checkpoint_id,
                        "the backup task has stopped");
  else if (out == backup::HandOver::NoRoom) {
    const auto& room = *(**backup_sender).room();
    SPDLOG_LOGGER_WARN(&log(), "⏳ Backups not yet uploaded hold {} of their {} bytes: the change set of checkpoint {} "
                       "waits, kept in the store", room.held(), room.bound(), checkpoint_id);
    backlog_ = backup::kept_set_key(BACKUP_OUTBOX_PREFIX, checkpoint_id, 0);
  }
  co_return out;
}

void CoordinatorProcessNode::prune_kept_backups(std::optional<uint64_t> through) {
  const auto uploaded = through ? through : backup_sender ? (*backup_sender)->acknowledged() : std::nullopt;
  if (!uploaded || *uploaded < kept_pruned_below_) return;
  // Straight on the base store: the journal would hand the deletions to the next backup.
  auto& base = *journal->store();
  bool deleted = true;
  auto walked = backup::for_each_kept_page(base, BACKUP_OUTBOX_PREFIX, *uploaded, [&](std::vector<kvv::KVVPairBytes> page) {
    if (!deleted) return;
    std::vector<kvv::Bytes> keys;
    keys.reserve(page.size());
    for (auto& e : page) keys.push_back(std::move(e.key));
    deleted = base.delete_many(keys).has_value();
  });
  if (walked && deleted) {
    kept_pruned_below_ = *uploaded + 1;
    return;
  }
  // Tried again after the next block; a restart sends what is left once more.
  SPDLOG_LOGGER_WARN(&log(), "⚠️ Uploaded change sets through checkpoint {} are still kept for backup", *uploaded);
}

// ---- the node ------------------------------------------------------------------------------

CoordinatorProcessNode::CoordinatorProcessNode(std::shared_ptr<vyn_store::store::JournalStore> j,
                                               state::CoordinatorProcessorContext c, ProofStoreRedisAsync events)
    : journal(std::move(j)), context(std::move(c)), event_receiver(std::move(events)), now_ms(system_now_ms) {}

Task<std::shared_ptr<CoordinatorProcessNode>> CoordinatorProcessNode::new_with_config(
    const config::CoordinatorProcessorArgs& args, const ProcessorSettings& settings) {
  // A block that may take nothing would start and never drain its queue.
  for (const auto& [name, value] : {std::pair{"--max-registrations-per-block", args.max_registrations_per_block},
                                    std::pair{"--max-deployments-per-block", args.max_deployments_per_block}})
    if (value < 1)
      co_return std::unexpected(CoreError{CoreErrorKind::InvalidValue,
                                          fmt::format("{} must be at least 1, got {}", name, value)});
  const size_t pool_size = std::max<size_t>(args.redis_pool_size, vyn_store::queue::task_queue::MIN_POOL_SIZE);
  auto pool_settings = vyn_store::queue::RedisPoolSettings::with_max_size(static_cast<uint32_t>(pool_size));
  if (settings.redis_connection_timeout) pool_settings.connection_timeout = *settings.redis_connection_timeout;
  auto pool = co_await vyn_store::queue::new_redis_async_pool(args.redis_uri, pool_size, pool_settings);
  if (!pool) co_return std::unexpected(error(pool.error().message));
  SPDLOG_LOGGER_INFO(&log(), "🐶 redis pool initialized");
  auto task_store =
      co_await vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(args.redis_uri, pool_size, pool_settings);
  if (!task_store) co_return std::unexpected(error(task_store.error().message));
  const ProofStoreRedisAsync queue(args.queue_args.queue_biz_key, *pool);
  auto opened = co_await vyn_store::store::VYNStore::create(args.backend.to_backend());
  if (!opened) co_return std::unexpected(CoreError::from(opened.error()));
  // Taken once the store's folder exists.
  auto writer_lock = backup::StoreWriterLock::take(args.backend.to_backend());
  if (!writer_lock) co_return std::unexpected(CoreError::from(writer_lock.error()));
  auto journal = vyn_store::store::JournalStore::create(std::move(*opened));

  auto genesis = vyn_core::GenesisConfig::from_path(args.config_path);
  if (!genesis) co_return std::unexpected(std::move(genesis.error()));

  std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier;
  if (settings.build_circuit_manager)
    verifier = std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(verifier::get_cached_generic_verifier());
  CoordinatorConfig config = CoordinatorConfig::get_standard();
  config.max_registrations_per_block = static_cast<uint64_t>(args.max_registrations_per_block);
  config.max_deployments_per_block = static_cast<uint64_t>(args.max_deployments_per_block);
  state::CoordinatorProcessorContext context(journal, queue, *task_store, verifier, std::move(config));
  if (settings.now_ms) context.now_ms = settings.now_ms;
  context.job_wait = settings.job_wait;
  context.stop = settings.stop;
  auto node = std::make_shared<CoordinatorProcessNode>(journal, std::move(context), queue);
  node->writer_lock = std::move(*writer_lock);
  if (settings.now_ms) node->now_ms = settings.now_ms;
  node->declined_request_pause = settings.declined_request_pause;
  node->watcher = settings.watcher;

  // Cut mid-checkpoint, a restore leaves later values under an earlier latest.
  auto restore_cut = backup::cut_restore_in(*journal->store());
  if (!restore_cut) co_return std::unexpected(CoreError::from(restore_cut.error()));
  if (*restore_cut)
    co_return std::unexpected(error(fmt::format(
        "a restore of this store was cut while writing checkpoint {}; run the restore again before starting the processor",
        **restore_cut)));
  // Before anything else: a commit cut by a kill is finished from its kept change set.
  auto finished = co_await node->finish_cut_commit();
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  // A store that cannot be initialised ends the start-up: running on would build blocks
  // on an unknown state.
  auto initialized = co_await initialize_and_flush(*journal, std::move(*genesis));
  if (!initialized) co_return std::unexpected(std::move(initialized.error()));
  if (settings.build_circuit_manager) {
    // Every coordinator circuit, once; the loop itself proves nothing.
    static const auto manager = vyn_rollup_circuit::coordinator::VYNCoordinatorCircuitManager::new_with_library(
        vyn_crypto::common::get_cached_circuit_library(), vyn_core::VHashOut{});
    (void)manager;
  }
  if (settings.backup_sender) {
    node->backup_sender = settings.backup_sender;
    SPDLOG_LOGGER_INFO(&log(), "Started coordinator backup task");
  } else {
    // The backup client comes with the backup task; until a sender is handed in the
    // processor runs without backups, as with the bucket unset.
    const char* bucket = std::getenv("VYN_BACKUP_BUCKET");
    SPDLOG_LOGGER_WARN(&log(), "⚠️ S3 backup client initialization failed: {}",
                       bucket ? "no backup client in this build" : "VYN_BACKUP_BUCKET environment variable not set");
  }
  if (auto r = co_await node->resume(); !r) co_return std::unexpected(std::move(r.error()));
  co_return node;
}

Task<uint64_t> initialize_and_flush(vyn_store::store::JournalStore& journal, std::optional<vyn_core::GenesisConfig> genesis) {
  // A genesis is computed over what the store holds: one cut half way is finished from its
  // kept set, never computed again over its own part.
  const kvv::Bytes kept = backup::kept_set_key(GENESIS_KEPT_PREFIX, 0, 0);
  const auto marker_of = [](uint64_t checkpoint_id, int part) -> std::optional<kvv::Bytes> {
    if (checkpoint_id != 0 || part != 0) return std::nullopt;
    return block_state_marker(0);
  };
  auto finished = backup::finish_cut_flush(*journal.store(), GENESIS_KEPT_PREFIX, marker_of);
  if (!finished) co_return std::unexpected(CoreError::from(finished.error()));
  if (*finished) SPDLOG_LOGGER_WARN(&log(), "⚠️ The genesis flush was cut; written again from its kept change set");
  auto initialized = co_await initialize_store(journal, std::move(genesis));
  if (!initialized) {
    journal.rollback();
    co_return std::unexpected(std::move(initialized.error()));
  }
  if (*initialized != 0) {
    SPDLOG_LOGGER_INFO(&log(), "Store already initialized, current checkpoint {}", *initialized);
    co_return *initialized;
  }
  // A store already at genesis has nothing of it to write; a kept set its flush left
  // behind the marker has nothing more to tell.
  if (journal.is_committed()) {
    if (auto d = journal.store()->delete_(kept); !d)
      SPDLOG_LOGGER_WARN(&log(), "⚠️ The genesis's kept change set is left: {}", d.error().what());
    SPDLOG_LOGGER_INFO(&log(), "Store already initialized, current checkpoint 0");
    co_return uint64_t{0};
  }
  // Readers of the store start on the genesis block state, written last: cut before it, the
  // next start writes the genesis again.
  auto flushed = backup::flush_marked(journal, {block_state_marker(0), kept, {}, {}});
  if (!flushed) {
    journal.rollback();
    co_return std::unexpected(CoreError::from(flushed.error()));
  }
  // Whole: the kept set has nothing more to tell (one left behind is found whole).
  if (auto d = journal.store()->delete_(kept); !d)
    SPDLOG_LOGGER_WARN(&log(), "⚠️ The genesis's kept change set is left: {}", d.error().what());
  SPDLOG_LOGGER_INFO(&log(), "Initialized store to genesis state");
  co_return uint64_t{0};
}

Task<void> CoordinatorProcessNode::resume() {
  auto swept = co_await commit_saved_reads();
  if (!swept) co_return std::unexpected(std::move(swept.error()));
  co_await report_kept_event();
  if (backup_sender) co_return co_await resend_kept_backups();
  auto latest = co_await R::get_latest_l2_block_state(*journal->store());
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  prune_kept_backups(latest->checkpoint_id);
  co_return CoreResult<void>{};
}

Task<uint64_t> CoordinatorProcessNode::initialize_store(std::optional<vyn_core::GenesisConfig> genesis) {
  co_return co_await processor::initialize_store(*journal, std::move(genesis));
}

Task<std::optional<CEQueueNotification>> CoordinatorProcessNode::try_take_block_request() {
  using vyn_store::queue::RedisCommand;
  auto conn = co_await event_receiver.pool().get();
  if (!conn) co_return std::unexpected(error(conn.error().message));
  RedisCommand pop("LPOP");
  pop.arg(event_receiver.notification_key(MAKE_BLOCK_NOTIFICATION_CHANNEL));
  auto r = co_await (*conn)->command(pop);
  if (!r) co_return std::unexpected(error(r.error().message));
  if (r->is_nil()) co_return std::optional<CEQueueNotification>();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r->str.data()), r->str.size());
  auto item = CEQueueNotification::from_bytes(bytes);
  if (!item)
    co_return std::unexpected(CoreError{CoreErrorKind::Decode, "Failed to parse item: " + item.error().message});
  co_return std::optional<CEQueueNotification>(*item);
}

Task<bool> CoordinatorProcessNode::judge_block_request(const CEQueueNotification& request) {
  auto latest = co_await R::get_latest_l2_block_state(*journal);
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  const uint64_t requested = request.checkpoint_id, current = latest->checkpoint_id;
  SPDLOG_LOGGER_DEBUG(&log(), "coordinator: wait_for_produce_block: next_checkpoint: {}, latest_l2_block_state.checkpoint_id: {}",
                      requested, current);
  if (requested == current) {
    SPDLOG_LOGGER_INFO(&log(), "✅ Building new block for checkpoint {}", requested);
    co_return false;
  }
  if (requested < current) {
    SPDLOG_LOGGER_WARN(&log(), "⚠️ Outdated checkpoint {}, current {}", requested, current);
    co_return false;
  }
  if (requested == current + 1) co_return true;
  SPDLOG_LOGGER_WARN(&log(), "🚧 Future checkpoint {} too far ahead of {}", requested, current);
  co_return false;
}

Task<bool> CoordinatorProcessNode::wait_for_produce_block() {
  auto latest = co_await R::get_latest_l2_block_state(*journal);
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  auto item = co_await event_receiver.consume_item<CEQueueNotification>();
  if (!item) co_return std::unexpected(std::move(item.error()));
  co_return co_await judge_block_request(*item);
}

Task<bool> CoordinatorProcessNode::realms_still_building(uint64_t checkpoint_id) {
  if (checkpoint_id == 0) co_return false;
  auto sync = co_await R::get_checkpoint_sync_info_compact(*journal, checkpoint_id - 1);
  if (!sync) co_return std::unexpected(std::move(sync.error()));
  // The commit is after the block's slot: a restart knows no more of it than that.
  const uint64_t committed = std::max(committed_at_ms, SLOT_EPOCH_MS + sync->slot * slot_ms());
  const uint64_t now = now_ms();
  // The realms' own slot is the first odd one after the commit.
  uint64_t odd = next_slot_start(committed);
  if (slot_of(odd) % 2 == 0) odd += slot_ms();
  if (now < odd + slot_ms()) co_return true;
  const auto quiet = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(context.job_wait).count());
  if (sync->registered_users.empty() || now >= committed + quiet) co_return false;
  // Each user registered by the previous checkpoint is a pending user of its realm, which
  // builds a block for this one to take it in.
  const uint64_t end = sync->l2_block_state.next_user_id;
  const uint64_t count = std::min<uint64_t>(sync->registered_users.size(), end);
  const unsigned shift = USER_TREE_LEVELS - context.config.user_top_tree_height;
  std::set<uint64_t> realms;
  for (uint64_t r = end - count; r < end; ++r) realms.insert(vyn_crypto::common::get_user_id_from_registration_id(r) >> shift);
  using vyn_store::queue::RedisCommand;
  auto conn = co_await context.drain_queue.pool().get();
  if (!conn) co_return std::unexpected(error(conn.error().message));
  RedisCommand members("SMEMBERS");
  members.arg(edge::realm_aggregates_key(context.drain_queue.biz_key(), checkpoint_id));
  auto queued = co_await (*conn)->command(members);
  if (!queued) co_return std::unexpected(error(queued.error().message));
  std::set<std::string> in;
  for (const auto& e : queued->elements) in.insert(e.str);
  for (uint64_t realm : realms)
    if (!in.contains(std::to_string(realm))) co_return true;
  co_return false;
}

Task<bool> CoordinatorProcessNode::realms_announced_building(uint64_t checkpoint_id) {
  if (checkpoint_id == 0) co_return false;
  using vyn_store::queue::RedisCommand;
  const auto& biz = context.drain_queue.biz_key();
  auto conn = co_await context.drain_queue.pool().get();
  if (!conn) co_return std::unexpected(error(conn.error().message));
  const auto read = [&](const char* verb, std::string key) -> Task<std::vector<std::string>> {
    RedisCommand c(verb);
    c.arg(std::move(key));
    auto r = co_await (*conn)->command(c);
    if (!r) co_return std::unexpected(error(r.error().message));
    std::vector<std::string> out;
    for (const auto& e : r->elements) out.push_back(e.str);
    co_return out;
  };
  auto notices = co_await read("HGETALL", edge::realm_notices_key(biz, checkpoint_id));
  if (!notices) co_return std::unexpected(std::move(notices.error()));
  auto queued = co_await read("SMEMBERS", edge::realm_aggregates_key(biz, checkpoint_id));
  if (!queued) co_return std::unexpected(std::move(queued.error()));
  const std::set<std::string> in(queued->begin(), queued->end());
  if (notice_progress_checkpoint_ != checkpoint_id) {
    notice_progress_.clear();
    notice_progress_checkpoint_ = checkpoint_id;
  }
  const uint64_t now = now_ms();
  const auto quiet = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(context.job_wait).count());
  std::set<std::string> noticed;
  for (size_t i = 0; i + 1 < notices->size(); i += 2) {
    const std::string& realm = (*notices)[i];
    noticed.insert(realm);
    if (in.contains(realm)) continue;
    uint64_t at = 0, progress = 0;
    const std::string& v = (*notices)[i + 1];
    const auto space = v.find(' ');
    if (space == std::string::npos) continue;
    if (std::from_chars(v.data(), v.data() + space, at).ec != std::errc{} ||
        std::from_chars(v.data() + space + 1, v.data() + v.size(), progress).ec != std::errc{})
      continue;
    // A realm that stopped sending is down: it holds nothing any more.
    if (now >= at + edge::REALM_NOTICE_HOLD_MS) continue;
    auto [seen, first] = notice_progress_.try_emplace(realm, progress, now);
    if (!first && seen->second.first != progress) seen->second = {progress, now};
    // The wait rule: a realm whose jobs complete none for the quiet time holds no longer.
    if (now < seen->second.second + quiet) co_return true;
  }
  if (committed_at_ms == 0 || now >= committed_at_ms + REALM_NOTICE_GRACE_MS) co_return false;
  // The realms that took part in the previous checkpoint have not had the time to say
  // whether they build this one.
  auto before = co_await read("HKEYS", edge::realm_notices_key(biz, checkpoint_id - 1));
  if (!before) co_return std::unexpected(std::move(before.error()));
  auto took = co_await read("SMEMBERS", edge::realm_aggregates_key(biz, checkpoint_id - 1));
  if (!took) co_return std::unexpected(std::move(took.error()));
  before->insert(before->end(), took->begin(), took->end());
  for (const auto& realm : *before)
    if (!noticed.contains(realm) && !in.contains(realm)) co_return true;
  co_return false;
}

Task<void> CoordinatorProcessNode::publish_committed(uint64_t latest) const {
  const auto& q = context.drain_queue;
  co_return co_await q.publish_committed(edge::aggregate_base(q.biz_key(), latest), latest,
                                         edge::realm_aggregates_key(q.biz_key(), latest));
}

Task<void> CoordinatorProcessNode::commit_saved_reads() {
  auto latest = co_await R::get_latest_l2_block_state(*journal);
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  // The edges queue realm aggregates only on the checkpoint published here.
  auto published = co_await publish_committed(latest->checkpoint_id);
  if (!published) co_return std::unexpected(std::move(published.error()));
  const auto channels = work_channels(context.config);
  for (uint64_t channel : channels) {
    auto saved = co_await context.drain_queue.get_last_peek_offset(channel);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    // A read recorded for a checkpoint that is stored belongs to a committed block.
    if (!*saved || (*saved)->checkpoint_id > latest->checkpoint_id) continue;
    co_await forget_marks(**saved);
    auto committed = co_await context.drain_queue.commit_offset(**saved);
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    SPDLOG_LOGGER_INFO(&log(), "Consumed {} queue items of committed checkpoint {} on channel {}", (*saved)->consumed_count,
                       (*saved)->checkpoint_id, channel);
  }
  co_return CoreResult<void>{};
}

boost::asio::awaitable<void> CoordinatorProcessNode::forget_marks(const vyn_store::queue::QueueOffsetState& read) {
  if (read.channel_id != context.config.register_user_channel_id) co_return;
  // A mark left behind names no queued item and is overwritten by the key's next push.
  auto forgotten = co_await state::forget_registration_marks(context.drain_queue, read);
  if (!forgotten)
    SPDLOG_LOGGER_WARN(&log(), "⚠️ Registration marks of checkpoint {} left in Redis: {}", read.checkpoint_id,
                       forgotten.error().message);
}

Task<kvv::FlushResult> CoordinatorProcessNode::commit(uint64_t checkpoint_id) {
  // The graph first: once the flush has begun the block is committed and nothing may fail
  // it any more.
  auto saved = co_await context.task_store->save_job_dependency_graph(checkpoint_id);
  if (!saved)
    co_return std::unexpected(
        error(fmt::format("Failed to save job dependency graph for checkpoint {}: {}", checkpoint_id, saved.error().message)));
  // From here until the block is published, realm aggregates checked against the
  // checkpoint before it are refused: they could be queued after it is committed.
  const auto& q = context.drain_queue;
  auto committing = co_await q.mark_committing(edge::aggregate_base(q.biz_key(), checkpoint_id), checkpoint_id);
  if (!committing) co_return std::unexpected(std::move(committing.error()));
  auto changes = kvv::decode_cache_map(journal->snapshot());
  if (!changes) co_return std::unexpected(error("the journal's change set cannot be read back: " + changes.error().what()));
  // The change set is kept first, its commit event beside it, until the backup task reports
  // it uploaded: a kill anywhere in the flush leaves what the next start finishes it from.
  const auto event = commit_event(checkpoint_id);
  backup::MarkedFlush flush{block_state_marker(checkpoint_id), backup::kept_set_key(BACKUP_OUTBOX_PREFIX, checkpoint_id, 0),
                            {}, {}};
  if (event) flush.kept_beside.push_back({stored_event_key(checkpoint_id), ws::encode_watcher_message(*event)});
  auto& base = *journal->store();
  auto written = backup::write_marked(base, *changes, flush);
  if (!written) {
    // The same writes again make the store whole, whatever part of them landed.
    SPDLOG_LOGGER_WARN(&log(), "⚠️ The flush of checkpoint {} failed ({}); written again", checkpoint_id,
                       written.error().what());
    written = backup::write_marked(base, *changes, flush);
  }
  journal->rollback();
  if (!written) {
    // What landed is judged from the store before anything else: the kept set finishes the
    // flush, or, absent, nothing of it landed and the checkpoint is built again.
    cut_commit_ = checkpoint_id;
    co_return std::unexpected(error(fmt::format("The flush of checkpoint {} failed twice, finished from the store next: {}",
                                                checkpoint_id, written.error().what())));
  }
  if (event) {
    event_left_ = !co_await keep_event_beside_queues(checkpoint_id, *event);
    event_to_report_.emplace(checkpoint_id, *event);
  }
  co_await commit_published(checkpoint_id);
  co_return backup::changes_of(std::move(*changes));
}

boost::asio::awaitable<void> CoordinatorProcessNode::commit_published(uint64_t checkpoint_id) {
  // Left unpublished, the commit still holds: the checkpoint being committed is taken as the
  // base, and the next block publishes it.
  if (auto published = co_await publish_committed(checkpoint_id); !published)
    SPDLOG_LOGGER_ERROR(&log(), "❌ Checkpoint {} committed but not published to the edges: {}", checkpoint_id,
                        published.error().message);
  const auto channels = work_channels(context.config);
  for (uint64_t channel : channels) {
    auto offset = co_await context.drain_queue.get_last_peek_offset(channel);
    if (!offset) {
      SPDLOG_LOGGER_ERROR(&log(), "❌ Queue position of checkpoint {} left for the next block: {}", checkpoint_id,
                          offset.error().message);
      continue;
    }
    if (!*offset) continue;
    co_await forget_marks(**offset);
    auto committed = co_await context.drain_queue.commit_offset(**offset);
    if (!committed)
      SPDLOG_LOGGER_ERROR(&log(), "❌ Queue position of checkpoint {} left for the next block: {}", checkpoint_id,
                          committed.error().message);
  }
}

std::optional<ws::WatcherMessage> CoordinatorProcessNode::commit_event(uint64_t checkpoint_id) const {
  const auto& note = *context.rewards_note;
  if (!watcher || note.checkpoint_id != checkpoint_id) return std::nullopt;
  return ws::CheckpointCommittedEvent{
      checkpoint_id, note.guta_jobs, note.aggregates,
      std::chrono::time_point_cast<ws::UtcTime::duration>(std::chrono::system_clock::now()), note.realms, std::nullopt};
}

boost::asio::awaitable<bool> CoordinatorProcessNode::keep_event_beside_queues(uint64_t checkpoint_id,
                                                                             const ws::WatcherMessage& event) {
  const std::string kept = vyn_node::watcher::kept_commit_event_key(context.drain_queue.biz_key(), checkpoint_id);
  auto keep = co_await vyn_node::watcher::keep_commit_event(context.drain_queue.pool(), kept, event);
  if (!keep) {
    // Still kept in the state store: the next start keeps it beside the queues.
    SPDLOG_LOGGER_ERROR(&log(), "❌ The commit of checkpoint {} could not be kept for the watcher: {}", checkpoint_id,
                        keep.error().message);
    co_return false;
  }
  // Once kept there, the edge's kept-event sender has it: the state store's copy goes.
  if (auto d = journal->store()->delete_(stored_event_key(checkpoint_id)); !d) {
    SPDLOG_LOGGER_WARN(&log(), "⚠️ The stored commit event of checkpoint {} is left: {}", checkpoint_id, d.error().what());
    stored_copy_left_ = checkpoint_id;
  }
  co_return true;
}

Task<std::optional<backup::FinishedFlush>> CoordinatorProcessNode::finish_cut_commit() {
  auto& base = *journal->store();
  const auto marker_of = [](uint64_t checkpoint_id, int part) -> std::optional<kvv::Bytes> {
    if (part != 0) return std::nullopt;
    return block_state_marker(checkpoint_id);
  };
  auto finished = backup::finish_cut_flush(base, BACKUP_OUTBOX_PREFIX, marker_of);
  if (!finished) co_return std::unexpected(CoreError::from(finished.error()));
  if (*finished)
    SPDLOG_LOGGER_WARN(&log(), "⚠️ The flush of checkpoint {} was cut; written again from its kept change set",
                       (*finished)->checkpoint_id);
  if (auto kept = co_await keep_stored_event(); !kept) co_return std::unexpected(std::move(kept.error()));
  co_return std::move(*finished);
}

Task<void> CoordinatorProcessNode::rollback(uint64_t checkpoint_id) {
  // The overlay goes first, whatever else fails: the next block must never build on
  // this one's writes.
  journal->rollback();
  auto cleared = co_await context.task_store->clear_job_dependency_graph(checkpoint_id);
  if (!cleared) co_return std::unexpected(error(cleared.error().message));
  co_return CoreResult<void>{};
}

Task<uint64_t> CoordinatorProcessNode::build_block(uint64_t checkpoint_id) {
  current_slot = slot_of(now_ms());
  const uint64_t slot = current_slot;
  const auto started = std::chrono::steady_clock::now();
  auto swept = co_await commit_saved_reads();
  if (!swept) co_return std::unexpected(std::move(swept.error()));
  const state::CoordinatorProcessorContext ctx = context;
  auto built = co_await ctx.build_block(slot);
  if (!built) {
    auto rolled = co_await rollback(checkpoint_id);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    co_return std::unexpected(error("Rollback: Failed to build and prove block: " + built.error().message));
  }
  auto committed = co_await commit(checkpoint_id);
  if (!committed) {
    // A cut flush may have committed the block: its graph stays until the store tells.
    if (cut_commit_) co_return std::unexpected(error("Failed to commit block: " + committed.error().message));
    auto rolled = co_await rollback(checkpoint_id);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    co_return std::unexpected(error("Rollback: Failed to commit block: " + committed.error().message));
  }
  SPDLOG_LOGGER_INFO(&log(), "✅ Successfully built and committed block {}, slot {}, cost time: {}ms", checkpoint_id, slot,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (event_to_report_ && event_to_report_->first == checkpoint_id &&
      co_await report_commit(checkpoint_id, event_to_report_->second) && event_left_) {
    // Pushed, its copy in the state store goes (kept there, it would be sent again).
    if (journal->store()->delete_(stored_event_key(checkpoint_id))) event_left_ = false;
  }
  event_to_report_.reset();
  co_await after_commit(checkpoint_id, std::move(*committed));
  co_return checkpoint_id;
}

boost::asio::awaitable<void> CoordinatorProcessNode::after_commit(uint64_t checkpoint_id, kvv::FlushResult committed) {
  if (!backup_sender) {
    // Kept only for a cut flush: whole, the set is no longer needed.
    prune_kept_backups(checkpoint_id);
    co_return;
  }
  // The commit stands: its set goes to the backup task now or, with no room, later from
  // its kept copy; the block never waits for storage.
  CoordinatorBackupRequest request{checkpoint_id, std::move(committed.first), std::move(committed.second)};
  (void)co_await hand_over_backup(request);
  prune_kept_backups();
}

Task<void> CoordinatorProcessNode::keep_stored_event() {
  auto& base = *journal->store();
  // The newest commit event still in the state store: a committed checkpoint's goes beside
  // the queues; one whose flush never began is dropped (its checkpoint is built again).
  auto newest = base.get_leq_kv(stored_event_key(std::numeric_limits<uint64_t>::max()), 20);
  if (!newest) co_return std::unexpected(CoreError::from(newest.error()));
  if (*newest) {
    const auto checkpoint_id = stored_event_checkpoint((*newest)->key);
    auto latest = co_await R::find_latest_l2_block_state(base);
    if (!latest) co_return std::unexpected(std::move(latest.error()));
    auto event = ws::decode_watcher_message((*newest)->value);
    if (checkpoint_id && event && *latest && (*latest)->checkpoint_id >= *checkpoint_id) {
      if (!co_await keep_event_beside_queues(*checkpoint_id, *event))
        co_return std::unexpected(error(fmt::format("the commit event of checkpoint {} is not kept yet", *checkpoint_id)));
      event_to_report_.emplace(*checkpoint_id, std::move(*event));
    } else if (auto d = base.delete_((*newest)->key); !d) {
      co_return std::unexpected(CoreError::from(d.error()));
    }
  }
  event_left_ = false;
  co_return CoreResult<void>{};
}

void CoordinatorProcessNode::drop_left_copy() {
  if (stored_copy_left_ && journal->store()->delete_(stored_event_key(*stored_copy_left_))) stored_copy_left_.reset();
}

Task<uint64_t> CoordinatorProcessNode::finish_cut_block() {
  const uint64_t c = cut_commit_.value_or(0);
  auto finished = co_await finish_cut_commit();
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  auto latest = co_await R::get_latest_l2_block_state(*journal->store());
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  if (latest->checkpoint_id < c) {
    // Nothing of the flush landed: the block is rolled back and built again.
    if (auto rolled = co_await rollback(c); !rolled) co_return std::unexpected(std::move(rolled.error()));
    cut_commit_.reset();
    auto swept = co_await commit_saved_reads();
    if (!swept) co_return std::unexpected(std::move(swept.error()));
    co_return uint64_t{0};
  }
  std::optional<kvv::FlushResult> changes;
  if (*finished && (*finished)->checkpoint_id == c) {
    changes = backup::changes_of(std::move((*finished)->changes));
  } else {
    // Whole after all (the second write's reply was lost): its kept set holds what it wrote.
    auto kept = journal->store()->get_exact_if_exists(backup::kept_set_key(BACKUP_OUTBOX_PREFIX, c, 0));
    if (!kept) co_return std::unexpected(CoreError::from(kept.error()));
    if (*kept)
      if (auto map = kvv::decode_cache_map(**kept)) changes = backup::changes_of(std::move(*map));
  }
  cut_commit_.reset();
  co_await commit_published(c);
  if (event_to_report_ && event_to_report_->first == c) (void)co_await report_commit(c, event_to_report_->second);
  event_to_report_.reset();
  if (changes) co_await after_commit(c, std::move(*changes));
  SPDLOG_LOGGER_INFO(&log(), "✅ Checkpoint {} committed after its flush was finished from the store", c);
  co_return c;
}

boost::asio::awaitable<void> CoordinatorProcessNode::report_kept_event() {
  if (!event_to_report_) co_return;
  (void)co_await report_commit(event_to_report_->first, event_to_report_->second);
  event_to_report_.reset();
}

boost::asio::awaitable<bool> CoordinatorProcessNode::report_commit(uint64_t checkpoint_id, const ws::WatcherMessage& event) const {
  if (!watcher) co_return false;
  // Kept before the flush: a push that fails past its retries is sent by the edge's
  // kept-event sender.
  const std::string kept = vyn_node::watcher::kept_commit_event_key(context.drain_queue.biz_key(), checkpoint_id);
  std::string why;
  switch (co_await vyn_node::watcher::push_commit_event(context.drain_queue.pool(), *watcher, kept, event, why)) {
    case vyn_node::watcher::CommitPush::Pushed: co_return true;
    case vyn_node::watcher::CommitPush::NotPushed:
      SPDLOG_LOGGER_ERROR(&log(), "❌ The commit of checkpoint {} could not be reported to the watcher, left to be sent again: {}",
                          checkpoint_id, why);
      co_return false;
    case vyn_node::watcher::CommitPush::KeptCopyLeft:
      SPDLOG_LOGGER_WARN(&log(), "⚠️ The kept commit event of checkpoint {} was not dropped: {}", checkpoint_id, why);
      co_return true;
  }
  co_return false;
}

// ---- the loop -----------------------------------------------------------------------------

Task<void> run_processor(config::CoordinatorProcessorArgs args, ProcessorSettings settings) {
  detail::return_freed_memory_promptly();
  auto made = co_await CoordinatorProcessNode::new_with_config(args, settings);
  if (!made) co_return std::unexpected(std::move(made.error()));
  auto& node = **made;
  const auto& stop = *settings.stop;
  // A checkpoint whose block was rolled back: built again on the next even slot, whether
  // anything is queued or its block had been asked for.
  std::optional<uint64_t> failed_block;
  // A failed read of the stores is waited out: the role ends only on a state no retry mends.
  Outage state_reads("Reading the latest block state", {}, &log());
  Outage queue_checks("Checking the work queues", {}, &log());
  Outage request_waits("Waiting for produce block", {}, &log());
  Outage publishes("Publishing the latest checkpoint", {}, &log());
  Outage realm_checks("Checking the realms' aggregates", {}, &log());
  // A block whose start waits for the realms still building its checkpoint.
  std::optional<uint64_t> held;
  const auto pause = [&stop](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    for (auto left = d; left.count() > 0 && !stop.load(); left -= std::min(left, REQUEST_POLL))
      co_await sleep_for(std::min(left, std::chrono::milliseconds(REQUEST_POLL)));
  };
  while (!stop.load()) {
    if (node.commit_cut()) {
      // The cut commit is judged from the store and finished before anything else.
      auto finished = co_await node.finish_cut_block();
      if (!finished) {
        co_await pause(state_reads.failed(finished.error().message));
        continue;
      }
      state_reads.succeeded();
      if (*finished != 0) {
        node.committed_at_ms = node.now_ms();
        if (settings.on_committed) settings.on_committed(*finished);
        failed_block.reset();
      }
    }
    node.drop_left_copy();
    if (node.event_left()) {
      // A commit event kept neither beside the queues nor pushed: kept there now.
      if (auto kept = co_await node.keep_stored_event(); kept) co_await node.report_kept_event();
    }
    auto latest = co_await R::get_latest_l2_block_state(*node.journal);
    if (!latest) {
      if (latest.error().kind == CoreErrorKind::Decode) co_return std::unexpected(std::move(latest.error()));
      co_await pause(state_reads.failed(latest.error().message));
      continue;
    }
    state_reads.succeeded();
    const uint64_t next = latest->checkpoint_id + 1;
    if (held && *held != next) held.reset();
    // Published on every pass, not only by a commit: Redis may have lost the key (a restart
    // without persistence) or a commit's publish failed, and realm aggregates wait on it.
    if (auto published = co_await node.publish_committed(latest->checkpoint_id); published)
      publishes.succeeded();
    else
      (void)publishes.failed(published.error().message);
    if (auto sent = co_await node.send_backlog(); !sent)
      SPDLOG_LOGGER_WARN(&log(), "⚠️ Kept backup change sets not read: {}; tried again on the next pass", sent.error().message);

    // The slot clock and the block-request list, the slot looked at first.
    const uint64_t slot_start = next_even_slot_start(node.now_ms());
    uint64_t pause_until = 0;
    bool build = false;
    // A block request for `next` found nothing queued (or its queue check failed), or its
    // block was rolled back: it waits for the slot, so that requests never build
    // checkpoints faster than the slot clock.
    bool requested = failed_block == next;
    // Whatever starts the block, a realm that says it is building it is waited for.
    std::optional<uint64_t> announced_logged;
    const auto announced = [&]() -> boost::asio::awaitable<bool> {
      auto building = co_await node.realms_announced_building(next);
      if (!building) {
        (void)realm_checks.failed(building.error().message);
        co_return false;
      }
      realm_checks.succeeded();
      if (*building && announced_logged != next)
        SPDLOG_LOGGER_INFO(&log(), "⏳ Checkpoint {} waits for the realms building their blocks for it", next);
      if (*building) announced_logged = next;
      co_return *building;
    };
    // Whether a block asked for off the slot clock may start: not while a realm may be
    // building its checkpoint. By the slot clock, only the realms that say they build it are
    // waited for (a realm that is down, or not run at all, says nothing and holds nothing);
    // a request held for any other reason is built by the next even slot at the latest. A
    // failed read holds nothing (its outage is logged):
    // the block reads the same stores, and a realm's block it overtakes is built again for
    // the next one.
    const auto may_start = [&]() -> boost::asio::awaitable<bool> {
      auto building = co_await node.realms_still_building(next);
      if (!building) {
        (void)realm_checks.failed(building.error().message);
        co_return true;
      }
      realm_checks.succeeded();
      if (!*building && !co_await announced()) co_return true;
      if (held != next)
        SPDLOG_LOGGER_INFO(&log(), "⏳ Checkpoint {} waits for the realms that may still be building it", next);
      held = next;
      co_return false;
    };
    // The block is due; it starts once no realm building it holds it.
    bool due = false;
    while (!stop.load()) {
      const uint64_t now = node.now_ms();
      if (due) {
        if (!co_await announced()) {
          build = true;
          break;
        }
        co_await sleep_for(REQUEST_POLL);
        continue;
      }
      if (held == next && now < slot_start) {
        if (co_await may_start()) {
          held.reset();
          build = true;
          break;
        }
        co_await sleep_for(REQUEST_POLL);
        continue;
      }
      if (now >= slot_start) {
        node.current_slot = slot_of(now);
        SPDLOG_LOGGER_TRACE(&log(), "✅ Successfully wait for next slot: {}", node.current_slot);
        auto pending = co_await node.context.has_pending_tasks(next);
        if (!pending) {
          co_await pause(queue_checks.failed(pending.error().message));
          continue;
        }
        queue_checks.succeeded();
        build = *pending || requested;
        if (!build) SPDLOG_LOGGER_TRACE(&log(), "⚠️ No pending tasks for checkpoint {}, waiting for next checkpoint", next);
        else if (!*pending) SPDLOG_LOGGER_DEBUG(&log(), "✅ make block, checkpoint {}", next);
        held.reset();
        if (build && co_await announced()) {
          build = false;
          due = true;
          continue;
        }
        break;
      }
      if (now >= pause_until) {
        auto request = co_await node.try_take_block_request();
        std::optional<CoreError> failed;
        bool accepted = false;
        if (!request) {
          failed = std::move(request.error());
        } else if (*request) {
          auto judged = co_await node.judge_block_request(**request);
          if (!judged) failed = std::move(judged.error());
          else accepted = *judged;
          if (judged && !accepted) SPDLOG_LOGGER_INFO(&log(), "⚠️ No pending tasks, waiting for next checkpoint");
        }
        if (failed) (void)request_waits.failed(failed->message);
        else request_waits.succeeded();
        if (accepted) {
          SPDLOG_LOGGER_TRACE(&log(), "✅ Successfully wait for produce block");
          auto pending = co_await node.context.has_pending_tasks(next);
          if (pending) queue_checks.succeeded();
          // A failed check keeps the request: its block is built on the slot.
          else (void)queue_checks.failed(pending.error().message);
          if (pending && *pending) {
            SPDLOG_LOGGER_DEBUG(&log(), "✅ make block, checkpoint {}", next);
            if (co_await may_start()) {
              build = true;
              break;
            }
            continue;
          }
          if (!requested && pending)
            SPDLOG_LOGGER_INFO(&log(), "⏳ Block request for checkpoint {} with nothing queued: built on the next even slot",
                               next);
          requested = true;
        }
        const bool declined = failed.has_value() || (request && *request && !accepted);
        // Any slot tick, odd ones too, ends the pause.
        if (declined) {
          const uint64_t wait = std::max<uint64_t>(node.declined_request_pause.count(), request_waits.pause().count());
          pause_until = std::min(now + wait, next_slot_start(now));
        }
      }
      const uint64_t wake = std::min<uint64_t>(slot_start, std::max(now + REQUEST_POLL.count(), pause_until));
      const uint64_t nap = std::min<uint64_t>(REQUEST_POLL.count(), wake > now ? wake - now : 1);
      co_await sleep_for(std::chrono::milliseconds(nap));
    }
    if (!build || stop.load()) continue;
    auto built = co_await node.build_block(next);
    // Everything the block held is gone by now, its change set too.
    release_freed_memory();
    if (built) {
      node.committed_at_ms = node.now_ms();
      SPDLOG_LOGGER_INFO(&log(), "✅ Successfully built block for checkpoint {}, slot {}", next, node.current_slot);
      if (settings.on_committed) settings.on_committed(next);
      failed_block.reset();
    } else {
      SPDLOG_LOGGER_ERROR(&log(), "❌Failed to build block checkpoint: {}, error: {}, slot: {}", next, built.error().message,
                          node.current_slot);
      failed_block = next;
      if (settings.on_rolled_back) settings.on_rolled_back(next);
    }
  }
  SPDLOG_LOGGER_INFO(&log(), "Coordinator processor stopped");
  co_return CoreResult<void>{};
}

}  // namespace vyn_node::coordinator::processor
