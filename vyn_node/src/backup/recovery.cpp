/*
 * Rebuilds a coordinator's or a realm's store by replaying backed-up change sets on top of the
 * genesis, one checkpoint at a time in ascending order. Each manager first finishes a replay that
 * was cut, then judges what the store already holds, and only then goes on from there. A replayed
 * set passes through a journal, is committed with its marker last, and is checked against the
 * chain's own sync record before the next one starts. A realm also reproduces its pending-user
 * list in Redis. The commands create a manager, sync it, then verify it.
 */
#include "vyn_node/backup/recovery.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"
#include "vyn_core/data/genesis.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_data/vsync/coordinator.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_node/realm/processor/config.hpp"
#include "vyn_node/realm/processor/processor.hpp"
#include "kvv/base_types.hpp"
#include "vyn_store/queue/connection.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace vyn_node::backup {
namespace {

spdlog::logger& coordinator_log() {
  // Created on first use and held by the static, so the returned reference stays valid between
  // calls.
  static auto l = varnak2::target_logger("vyn_node::coordinator::recovery");
  return *l;
}
spdlog::logger& realm_log() {
  static auto l = varnak2::target_logger("vyn_node::realm::recovery");
  return *l;
}

using MerkleProof = vyn_core::MerkleProofCore<vyn_core::VHashOut>;
using CoordinatorReader = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using RealmReader = vyn_store::store::realm::VYNRealmStoreReaderAsync;

NodeError from_backup(const BackupError& e) {
  NodeError out(e.message);
  out.causes = e.causes;
  return out;
}
// Puts the new context in front and moves the backup error's own message to the head of the
// causes, so the list reads from the outermost failure to the innermost.
NodeError recovery_failure(std::string context, const BackupError& e) {
  NodeError out(std::move(context));
  out.causes.push_back(e.message);
  out.causes.insert(out.causes.end(), e.causes.begin(), e.causes.end());
  return out;
}
NodeError recovery_failure(std::string context, const std::string& cause) { return NodeError(std::move(context), cause); }

// The change set as the store's batch: pairs in stored order, then the removals, so a key
// both written and removed ends removed.
kvv::KVVResult<void> apply_change_set(kvv::KVVBinaryStore& store, const std::vector<Pair>& pairs,
                                      const std::vector<Bytes>& removed) {
  // Holds views into pairs and no copies, so pairs must stay unchanged until the batch has been
  // handed over.
  std::vector<kvv::KVVPairRef> refs;
  refs.reserve(pairs.size());
  for (const auto& [k, v] : pairs) refs.push_back({kvv::BytesView(k), kvv::BytesView(v)});
  return store.set_and_delete_many(refs, removed);
}

// A replayed checkpoint's change set, kept in the store while its flush runs; one at a time.
constexpr size_t RESTORE_KEPT_SUFFIX = 22;  // digits, ':' and the part

using MarkerOf = std::function<std::optional<kvv::Bytes>(uint64_t checkpoint_id, int part)>;

// A replayed checkpoint reaches the store as a processor commits one: the change set kept
// first, then every change but the marker (what makes the checkpoint the store's latest),
// the marker last. Cut anywhere, the next run finishes it from the kept set.
kvv::KVVResult<void> commit_replayed(vyn_store::store::JournalStore& journal, uint64_t checkpoint_id, kvv::Bytes marker) {
  // A replay has one part, numbered 0, and the marker functions of both managers answer for that
  // part alone.
  const kvv::Bytes kept = kept_set_key(RESTORE_KEPT_PREFIX, checkpoint_id, 0);
  // The two empty members mean that nothing is kept beside the set and that no hook runs before
  // the marker is written.
  auto flushed = flush_marked(journal, {std::move(marker), kept, {}, {}});
  if (!flushed) {
    // Clears the journal so that the failed set cannot mix with a later one. A kept set that
    // already reached the store remains there, and finish_cut_replay picks it up on the next run.
    journal.rollback();
    return std::unexpected(std::move(flushed.error()));
  }
  // Whole: the kept set goes, so the rebuilt store holds the live store's pairs only. Left
  // behind, the next run drops it.
  if (auto d = journal.store()->delete_(kept); !d) return std::unexpected(std::move(d.error()));
  return {};
}

// Before anything reads the store: a replay found cut is written again from its kept set,
// marker last, and a kept set left behind a whole one is dropped. The checkpoint finished,
// if one was.
kvv::KVVResult<std::optional<uint64_t>> finish_cut_replay(kvv::KVVBinaryStore& base, const MarkerOf& marker_of) {
  // Has to come before the deletion below: the kept set is the only local copy of the changes a
  // cut replay still owes the store.
  auto finished = finish_cut_flush(base, RESTORE_KEPT_PREFIX, marker_of);
  if (!finished) return std::unexpected(std::move(finished.error()));
  auto left = base.get_leq_kv(kept_set_key(RESTORE_KEPT_PREFIX, std::numeric_limits<uint64_t>::max(), 9), RESTORE_KEPT_SUFFIX);
  if (!left) return std::unexpected(std::move(left.error()));
  // The nearest key is deleted only if it reads as a kept set's key. One deletion per run is
  // enough, because commit_replayed removes its set before the next checkpoint is kept.
  if (*left && kept_set_checkpoint(RESTORE_KEPT_PREFIX, (*left)->key))
    if (auto d = base.delete_((*left)->key); !d) return std::unexpected(std::move(d.error()));
  if (!*finished) return std::optional<uint64_t>{};
  return std::optional<uint64_t>((*finished)->checkpoint_id);
}

// The listed checkpoints from `from` to `to`, ascending, once each.
std::vector<uint64_t> listed_between(const std::vector<uint64_t>& listed, uint64_t from, uint64_t to) {
  // The list comes from the index object, so its order and uniqueness are not relied on: {5,3,3,9}
  // asked from 3 to 5 gives {3,5}.
  std::vector<uint64_t> out;
  for (uint64_t c : listed)
    if (c >= from && c <= to) out.push_back(c);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Reads back every change of checkpoint `c`'s set from the store: the latest checkpoint's
// set is the last writer of each of its keys, so each must stand as the set has it.
template <class Client>
RecoveryTask<void> read_back(const Client& client, const kvv::KVVBinaryStore& store, uint64_t c) {
  // The set is fetched again from the backup and not taken from the replay, so the store is
  // compared with what the backup holds now.
  auto backup = co_await client.fetch_checkpoint_backup(c);
  if (!backup)
    co_return std::unexpected(recovery_failure("Failed to fetch backup for checkpoint " + std::to_string(c) + " to verify it",
                                               backup.error()));
  // A key both written and removed is checked as removed, the way apply_change_set leaves it; for
  // that reason the first loop skips such keys.
  const std::set<Bytes> removed(backup->removed_keys.begin(), backup->removed_keys.end());
  size_t differ = 0;
  for (const auto& [k, v] : backup->pair_to_set) {
    if (removed.contains(k)) continue;
    auto got = store.get_exact_if_exists(k);
    if (!got) co_return std::unexpected(NodeError(got.error().message));
    // Counts the differences and goes on, so the message can say how much of the checkpoint is
    // off; a key that is absent counts like one with another value. A failed read does end the
    // check at once.
    if (!*got || **got != v) ++differ;
  }
  for (const auto& k : removed) {
    auto got = store.get_exact_if_exists(k);
    if (!got) co_return std::unexpected(NodeError(got.error().message));
    if (*got) ++differ;
  }
  if (differ != 0)
    co_return std::unexpected(NodeError("checkpoint " + std::to_string(c) + " is not whole in the store: " +
                                        std::to_string(differ) + " of its " +
                                        std::to_string(backup->pair_to_set.size() + backup->removed_keys.size()) +
                                        " changes differ"));
  co_return NodeResult<void>{};
}

// How many of the checkpoints `from` to `to` are not among the `found` of them.
uint64_t missing_between(uint64_t from, uint64_t to, size_t found) {
  // For 5 to 9 with none found the result is 5. The count is taken in 128 bits because 0 to
  // UINT64_MAX holds 2^64 checkpoints, one more than uint64_t can express, and that case is
  // returned as UINT64_MAX. The found count must not exceed the range, or the subtraction would
  // wrap.
  if (from > to) return 0;
  const unsigned __int128 all = static_cast<unsigned __int128>(to - from) + 1;
  const unsigned __int128 gone = all - found;
  return gone > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(gone);
}


// Serves two purposes: where stored_record looks up the chain's record, and the marker under which
// a realm's replay is committed.
kvv::Bytes sync_record_key(uint64_t c) { return kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, c}.to_bytes(); }
std::string hash_text(const vyn_core::VHashOut& h) { return h.to_string(); }

// The genesis a restore rebuilds checkpoint 0 from: a restore without one would build a
// store that no checkpoint of the chain had.
NodeResult<vyn_core::GenesisConfig> required_genesis(const std::string& path) {
  // With an error code, exists does not throw: a path that cannot be examined is reported here as
  // not existing.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return std::unexpected(NodeError("no genesis: the configuration file " + path +
                                     " does not exist; a restore rebuilds checkpoint 0 from its \"genesis\" member"));
  auto g = vyn_core::GenesisConfig::from_path(path);
  if (!g) return std::unexpected(NodeError("the configuration file " + path + " cannot be read", g.error().message));
  // A configuration that loads but yields no genesis is an empty optional and not an error, so it
  // needs a check of its own before it is dereferenced.
  if (!*g)
    return std::unexpected(NodeError("no genesis: the configuration file " + path +
                                     " cannot be read or has no \"genesis\" member; a restore rebuilds checkpoint 0 from it"));
  return std::move(**g);
}

// Checkpoint c's sync record as the store holds it: the chain's own record of c.
NodeResult<vyn_core::VYNCheckpointSyncInfoCompact> stored_record(const kvv::KVVBinaryStore& store, uint64_t c) {
  // An exact lookup, so the record of an earlier checkpoint cannot stand in for a missing one.
  auto raw = store.get_exact_if_exists(sync_record_key(c));
  if (!raw) return std::unexpected(NodeError(raw.error().message));
  // The messages here begin with "it" or "its" because callers put the store and the checkpoint in
  // front of them.
  if (!*raw) return std::unexpected(NodeError("it holds no sync record of checkpoint " + std::to_string(c)));
  auto record = vyn_core::decode_record<vyn_core::VYNCheckpointSyncInfoCompact>(**raw);
  if (!record)
    return std::unexpected(NodeError("its sync record of checkpoint " + std::to_string(c) + " cannot be read: " + record.error().what()));
  // The key alone is not believed: a record filed under c that describes another checkpoint is
  // refused, since its roots would be compared with the wrong trees.
  if (record->l2_block_state.checkpoint_id != c)
    return std::unexpected(NodeError("its sync record of checkpoint " + std::to_string(c) + " names checkpoint " +
                                     std::to_string(record->l2_block_state.checkpoint_id)));
  return std::move(*record);
}

enum class Role { Coordinator, Realm };

// The text goes into error messages, so an operator with several stores can tell which one was
// refused.
std::string store_name_of(const vyn_store::store::Backend& backend) {
  std::ostringstream os;
  os << backend;
  return "the store " + os.str();
}

// Whether the store stands at checkpoint c of the chain: c's own marker is its newest, c's
// record stands beside it, the trees rebuilt from the change sets have the roots that record
// gives them, and c was built on the checkpoint tree the store held at c - 1. The first
// difference, naming the checkpoint.
RecoveryTask<void> stands_at(const kvv::KVVBinaryStore& store, uint64_t c, Role role) {
  // Only reads, so it serves equally for a store found at start, after each replayed checkpoint
  // and in the final verification.
  const std::string at = "the store does not stand at checkpoint " + std::to_string(c) + ": ";
  // Every refusal below goes out through this, so each message starts with the checkpoint, and
  // callers can add their own context behind it.
  const auto differs = [&](std::string what) { return std::unexpected(NodeError(at + what)); };
  std::optional<vyn_core::VYNL2BlockState> newest;
  if (role == Role::Coordinator) {
    auto found = co_await CoordinatorReader::find_latest_l2_block_state(store);
    if (!found) co_return differs(found.error().message);
    newest = *found;
  } else {
    auto found = co_await RealmReader::find_latest_l2_block_state(store);
    if (!found) co_return differs(found.error().message);
    newest = *found;
  }
  if (!newest) co_return differs("it holds no checkpoint");
  // Must be equal, not just at least c: a store that has moved on to c + 1 is refused here even if
  // c itself is whole.
  if (newest->checkpoint_id != c) co_return differs("its latest checkpoint is " + std::to_string(newest->checkpoint_id));
  auto record = stored_record(store, c);
  if (!record) co_return differs(record.error().message);
  if (role == Role::Coordinator) {
    auto state = co_await CoordinatorReader::get_l2_block_state(store, c);
    if (!state) co_return differs("it holds no block state of checkpoint " + std::to_string(c));
    // The block state is the coordinator's marker and is stored apart from the sync record, so the
    // two could disagree; they have to describe the same block.
    if (!(*state == record->l2_block_state)) co_return differs("its block state is not the one its sync record gives");
  }
  // The rebuilt trees against the roots the chain records for c.
  const auto& want = record->state_roots;
  // Returns the text of the difference, or nothing when the roots are equal, so that several trees
  // can be checked in one list.
  const auto tree = [&](const char* name, const vyn_core::VHashOut& got, const vyn_core::VHashOut& recorded) -> std::optional<std::string> {
    if (got == recorded) return std::nullopt;
    return std::string("its ") + name + " root is " + hash_text(got) + ", the chain records " + hash_text(recorded);
  };
  if (role == Role::Coordinator) {
    auto roots = co_await CoordinatorReader::get_checkpoint_global_state_roots(store, c);
    if (!roots) co_return differs(roots.error().message);
    // All five comparisons are made first, and the first one that differs in this order is
    // reported.
    for (const auto& d : {tree("contract tree", roots->contract_tree_root, want.contract_tree_root),
                          tree("deposit tree", roots->deposit_tree_root, want.deposit_tree_root),
                          tree("user tree", roots->user_tree_root, want.user_tree_root),
                          tree("withdrawal tree", roots->withdrawal_tree_root, want.withdrawal_tree_root),
                          tree("user registration tree", roots->user_registration_tree_root, want.user_registration_tree_root)})
      if (d) co_return differs(*d);
  } else {
    // A realm holds the whole registration tree; of the others only what the chain sends it.
    auto registration = co_await CoordinatorReader::get_user_registration_tree_root(store, c);
    if (!registration) co_return differs(registration.error().message);
    if (auto d = tree("user registration tree", *registration, want.user_registration_tree_root)) co_return differs(*d);
  }
  auto leaf = co_await CoordinatorReader::get_checkpoint_leaf_data(store, c);
  if (!leaf) co_return differs("it holds no checkpoint leaf of checkpoint " + std::to_string(c));
  // Ties the leaf to the record in two ways: its global root must be the hash over the recorded
  // state roots, and its statistics must be the recorded ones. For a realm this also covers roots
  // it cannot rebuild itself.
  if (!(leaf->global_chain_root == want.vfhash()) || !(leaf->stats == record->stats))
    co_return differs("its checkpoint leaf is not the one its sync record gives");
  auto own = co_await CoordinatorReader::get_checkpoint_tree_merkle_proof(store, c, c);
  if (!own) co_return differs(own.error().message);
  // Links the leaf just checked to the checkpoint tree: slot c of the tree, as of c, must hold
  // that leaf's hash.
  if (!(own->value == leaf->vfhash())) co_return differs("leaf " + std::to_string(c) + " of its checkpoint tree is not its checkpoint leaf");
  // Checkpoint 0 has no predecessor, and c - 1 below would wrap around to the largest id.
  if (c == 0) co_return NodeResult<void>{};
  auto before = co_await CoordinatorReader::get_checkpoint_tree_merkle_proof(store, c - 1, c);
  if (!before) co_return differs(before.error().message);
  // Looks at slot c as the tree stood at c - 1. The same old leaf with the same siblings gives the
  // same root, so this one comparison covers the whole earlier checkpoint tree and, through it,
  // the history that c was built on.
  if (!(before->value == record->old_checkpoint_leaf_hash) || before->siblings != record->checkpoint_tree_update_siblings) {
    std::string what = "it was built on another checkpoint tree than the store's checkpoint " + std::to_string(c - 1);
    // At checkpoint 1 the earlier tree is the genesis alone, and the coordinator built that from
    // the configuration file, so the message points there.
    if (c == 1 && role == Role::Coordinator) what += " (the genesis rebuilt from the configuration file is not the chain's)";
    co_return differs(what);
  }
  co_return NodeResult<void>{};
}

// A realm's genesis against the chain: the user tree of the configuration's genesis has the
// root checkpoint 0 records, and the store's users of the realm are that genesis's.
RecoveryTask<void> realm_genesis_matches(const kvv::KVVBinaryStore& store, const vyn_core::GenesisConfig& genesis,
                                         const std::string& path, uint32_t realm_id) {
  // Needs checkpoint 0's sync record, so on a fresh store it can run only after checkpoint 0 has
  // been replayed.
  auto record = stored_record(store, 0);
  if (!record) co_return std::unexpected(NodeError("the store does not stand at checkpoint 0: " + record.error().message));
  auto users = coordinator::processor::genesis_user_tree(genesis);
  if (!users) co_return std::unexpected(NodeError("the genesis of " + path + " cannot be built", users.error().message));
  // Compares the configuration with the chain before the store with the configuration, so the
  // message shows which of the two is at odds.
  if (!(users->root() == record->state_roots.user_tree_root))
    co_return std::unexpected(NodeError("the genesis of " + path + " is not the chain's: its user tree root is " +
                                        hash_text(users->root()) + ", checkpoint 0 records " +
                                        hash_text(record->state_roots.user_tree_root)));
  auto ours = co_await RealmReader::get_user_sub_tree_merkle_proof(store, 0, 0, realm::processor::REALM_LEVEL, realm_id);
  if (!ours) co_return std::unexpected(NodeError(ours.error().message));
  // The realm's users hang under one node of the user tree, at REALM_LEVEL with the realm's id as
  // index; comparing that single hash covers all of them.
  const auto want = users->get_node_value({realm_id, realm::processor::REALM_LEVEL});
  if (!(ours->value == want))
    co_return std::unexpected(NodeError("the store does not stand at checkpoint 0: its users of realm " + std::to_string(realm_id) +
                                        " have the root " + hash_text(ours->value) + ", the genesis of " + path + " gives " +
                                        hash_text(want)));
  co_return NodeResult<void>{};
}

}  // namespace

// Writes 7 as Some(7) and an empty value as None, so a log line can tell no target from target 0.
std::string optional_debug(const std::optional<uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

std::string list_debug(const std::vector<uint64_t>& v) {
  // A list from storage is cut: its head and tail, and how many there are.
  constexpr size_t HEAD = 16, TAIL = 8;
  std::string out = "[";
  // Up to 24 entries are printed in full. Of 100, entries 0 to 15 are printed, then the index
  // jumps to 100 - 8 = 92 and the last eight follow, with " (100 checkpoints)" at the end.
  const bool cut = v.size() > HEAD + TAIL;
  for (size_t i = 0; i < v.size(); ++i) {
    if (cut && i == HEAD) {
      out += ", ...";
      i = v.size() - TAIL;
    }
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  out += "]";
  if (cut) out += " (" + std::to_string(v.size()) + " checkpoints)";
  return out;
}

// Breaks a one-line debug text into indented lines: "A { b: 1 }" becomes "A {", then "b: 1,"
// indented by four spaces, then "}". Only the spaced forms "{ ", ", " and " }" cause a break, so
// "{}" stays as it is.
std::string pretty_debug(std::string_view s) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 4, ' ');
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      out += c;
      // Copies the character after a backslash along with it, so an escaped quote does not end the
      // string. Braces and commas inside quotes are left alone for the same reason.
      if (c == '\\' && i + 1 < s.size()) out += s[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      out += c;
    } else if (c == '{' && i + 1 < s.size() && s[i + 1] == ' ') {
      out += '{';
      ++depth;
      newline();
      ++i;
    } else if (c == ',' && i + 1 < s.size() && s[i + 1] == ' ' && depth > 0) {
      out += ',';
      newline();
      // Skips the space that followed the comma, as the indentation takes its place.
      ++i;
    } else if (c == ' ' && i + 1 < s.size() && s[i + 1] == '}' && depth > 0) {
      // The one-line form has no comma after the last member, so one is added here. Depth goes
      // down before the line break, which puts the brace back at the outer level.
      out += ',';
      --depth;
      newline();
      out += '}';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- coordinator ----------------------------------------------------------------------------

RecoveryTask<CoordinatorRecoveryManager> CoordinatorRecoveryManager::create(std::string bucket,
                                                                           vyn_store::store::Backend backend,
                                                                           std::string config_path) {
  auto client = co_await CoordinatorS3BackupClient::create(std::move(bucket));
  if (!client) co_return std::unexpected(NodeError(client.error().display()));
  coordinator_log().info("Initialized S3BackupClient for recovery");
  const std::string name = store_name_of(backend);
  // Copied, like the name above, before backend is moved into the store, because the lock needs
  // the settings afterwards.
  const vyn_store::store::Backend settings = backend;
  auto opened = co_await vyn_store::store::VYNStore::from_backend(std::move(backend));
  if (!opened) co_return std::unexpected(NodeError(name + " cannot be opened", opened.error().message));
  // Taken once the store's folder exists.
  auto lock = StoreWriterLock::take(settings);
  if (!lock) co_return std::unexpected(NodeError(name + " cannot be restored", lock.error().what()));
  coordinator_log().info("Initialized VYNStore for recovery");
  auto journal = vyn_store::store::JournalStore::create(std::move(*opened));
  coordinator_log().info("Initialized JournalStore for recovery");
  CoordinatorRecoveryManager manager(std::move(*client), std::move(journal), std::move(config_path));
  manager.store_name_ = name;
  // The manager holds the lock as long as it lives, so no other process that takes this lock can
  // write the store between the sync and its verification.
  manager.writer_lock_ = std::move(*lock);
  co_return manager;
}

// Joins parts that are already open. It takes no writer lock and sets no store name, unlike
// create, so the caller answers for being the only writer.
CoordinatorRecoveryManager CoordinatorRecoveryManager::from_parts(CoordinatorS3BackupClient client,
                                                                  std::shared_ptr<kvv::KVVBinaryStore> store,
                                                                  std::string config_path) {
  return CoordinatorRecoveryManager(std::move(client), vyn_store::store::JournalStore::create(std::move(store)),
                                    std::move(config_path));
}

// Brings the store from wherever it stands to the target, the index's latest checkpoint if none is
// given. It succeeds only when the store ends exactly at the target; checkpoints committed before
// a failure stay in the store, and a later run continues after them.
RecoveryTask<void> CoordinatorRecoveryManager::sync_from_s3(std::optional<uint64_t> target_arg) {
  auto& log = coordinator_log();
  log.info("🔄 Starting coordinator recovery from S3...");
  // Read before the backup is contacted or the store written, so a missing genesis costs nothing.
  auto genesis = required_genesis(config_path_);
  if (!genesis) co_return std::unexpected(std::move(genesis.error()));
  auto info = co_await s3_client_.fetch_recovery_info();
  if (!info) co_return std::unexpected(from_backup(info.error()));
  log.info("📋 Recovery info: latest checkpoint {}, available: {}", info->latest_checkpoint,
           list_debug(info->checkpoints_available));
  const uint64_t target = target_arg.value_or(info->latest_checkpoint);
  // Remembered so that verify_recovery, called without a target, checks against the same
  // checkpoint.
  target_ = target;

  // Must name the same key that commit_replayed gets as its marker further down; otherwise a cut
  // replay would be judged by the wrong key.
  const MarkerOf marker_of = [](uint64_t checkpoint_id, int part) -> std::optional<kvv::Bytes> {
    if (part != 0) return std::nullopt;
    return vyn_data::vdata::l2_block_state_key(checkpoint_id).to_bytes();
  };
  // Works on the store beneath the journal, so what it finishes is in place before the genesis
  // step or any reader looks.
  auto finished = finish_cut_replay(*store_->store(), marker_of);
  if (!finished) co_return std::unexpected(NodeError("the cut replay in " + store_name_ + " cannot be finished", finished.error().what()));
  if (*finished) log.warn("⚠️ The replay of checkpoint {} was cut; written again from its kept change set", **finished);

  // The genesis as the processor writes it at start, its flush marked and finished alike.
  auto initialized = co_await coordinator::processor::initialize_and_flush(*store_, std::move(*genesis));
  if (!initialized) co_return std::unexpected(NodeError("the genesis cannot be written into " + store_name_, initialized.error().message));
  // This is the checkpoint the store stands at after the genesis step, which is above 0 when an
  // earlier run already replayed some.
  const uint64_t start = *initialized;
  if (start == 0) log.info("Initialized store to genesis state, commit checkpoint 0");
  // What the store already holds is judged as what a replay writes: its latest must be the
  // chain's, and the backup's, before anything is built on it.
  if (auto whole = co_await stands_at(*store_, start, Role::Coordinator); !whole) {
    log.error("❌ The store's own latest checkpoint {} is not whole: {}", start, whole.error().message);
    co_return std::unexpected(std::move(whole.error()));
  }
  // Replaying only moves forward, so a store already past the target cannot be brought back to it
  // and is refused unchanged.
  if (start > target)
    co_return std::unexpected(NodeError("the store stands at checkpoint " + std::to_string(start) +
                                        ", past the target checkpoint " + std::to_string(target)));
  // Checkpoint 0 is left out because the coordinator builds it from the configuration file and not
  // from a backed-up change set.
  if (start != 0) {
    // Tested against the index first, since read_back needs that checkpoint's object to compare
    // with.
    if (std::ranges::find(info->checkpoints_available, start) == info->checkpoints_available.end())
      co_return std::unexpected(NodeError("the store stands at checkpoint " + std::to_string(start) +
                                          ", which the backup does not list: it cannot be checked against it"));
    if (auto same = co_await read_back(s3_client_, *store_, start); !same) co_return std::unexpected(std::move(same.error()));
  }
  current_checkpoint_ = start;
  // Restored to genesis alone, the genesis is still checked: checkpoint 1's record says which
  // checkpoint tree it was built on.
  if (start == 0 && target == 0) {
    if (std::ranges::find(info->checkpoints_available, uint64_t{1}) == info->checkpoints_available.end()) {
      log.warn("⚠️ The genesis is not checked against the backup: it lists no checkpoint 1");
    } else if (auto checked = co_await genesis_under_checkpoint_1(); !checked) {
      log.error("❌ Failed to recover checkpoint 0: {}", checked.error().message);
      co_return std::unexpected(std::move(checked.error()));
    }
  }

  // At UINT64_MAX the sum would wrap to 0 and the replay would begin again from the start, so that
  // case keeps the id and gets an empty list.
  const uint64_t first = start == UINT64_MAX ? UINT64_MAX : start + 1;
  const auto todo = start == UINT64_MAX ? std::vector<uint64_t>{} : listed_between(info->checkpoints_available, first, target);
  log.info("📊 Current local checkpoint: {}", current_checkpoint_);
  log.info("⚡ Recovering from checkpoint {} to {}", first, target);
  for (const uint64_t c : todo) {
    // With the store at 4 and 5, 6 and 8 listed, 5 and 6 are replayed and committed; at 8 the next
    // expected is 7, so the run ends there with the store at 6.
    if (c != current_checkpoint_ + 1) {
      // Coordinator checkpoints follow each other: a later one replayed over this hole
      // would give a state no checkpoint had.
      NodeError hole("checkpoint " + std::to_string(current_checkpoint_ + 1) +
                     " is missing from the backup; the store stands at checkpoint " + std::to_string(current_checkpoint_));
      log.error("❌ Failed to recover checkpoint {}: {}", current_checkpoint_ + 1, hole.message);
      co_return std::unexpected(std::move(hole));
    }
    // Only fills the journal. The store changes in commit_replayed, which lets a failed fetch or a
    // refused set be undone with a rollback.
    auto recovered = co_await recover_checkpoint(c);
    if (!recovered) {
      log.error("❌ Failed to recover checkpoint {}: {}", c, recovered.error().message);
      // Nothing of it reaches the store.
      store_->rollback();
      co_return std::unexpected(std::move(recovered.error()));
    }
    log.info("✅ Successfully recovered checkpoint {}", c);
    const std::string object = coordinator_changes_key(c);
    auto committed = commit_replayed(*store_, c, vyn_data::vdata::l2_block_state_key(c).to_bytes());
    if (!committed) {
      NodeError e("checkpoint " + std::to_string(c) + " of " + object + " cannot be written into " + store_name_,
                  committed.error().what());
      log.error("❌ Failed to recover checkpoint {}: {}: {}", c, e.message, e.causes.front());
      co_return std::unexpected(std::move(e));
    }
    // Counted only once the store stands at it.
    if (auto whole = co_await stands_at(*store_, c, Role::Coordinator); !whole) {
      NodeError e(whole.error().message + " after replaying " + object);
      log.error("❌ Failed to recover checkpoint {}: {}", c, e.message);
      co_return std::unexpected(std::move(e));
    }
    current_checkpoint_ = c;
  }
  // Read from the store again and not taken from current_checkpoint_, so the closing checks rest
  // on what was really written.
  auto reached = co_await CoordinatorReader::get_latest_l2_block_state(*store_);
  if (!reached) co_return std::unexpected(NodeError("the latest checkpoint of " + store_name_ + " cannot be read", reached.error().message));
  const uint64_t now = reached->checkpoint_id;
  if (now > target)
    co_return std::unexpected(NodeError("the store stands at checkpoint " + std::to_string(now) +
                                        ", past the target checkpoint " + std::to_string(target)));
  if (now < target) {
    // Holes between listed checkpoints ended the loop above, so everything after now is absent and
    // none is counted as found: at 6 with target 9, checkpoints 7 to 9 are missing, which is 3.
    const uint64_t missing = missing_between(now + 1, target, 0);
    log.warn("⚠️ Checkpoints {} to {} not available in S3: {} missing", now + 1, target, missing);
    co_return std::unexpected(NodeError("the backup ends at checkpoint " + std::to_string(now) + ": checkpoints " +
                                        std::to_string(now + 1) + " to " + std::to_string(target) + " (" +
                                        std::to_string(missing) + ") are missing; the store stands at checkpoint " +
                                        std::to_string(now)));
  }
  log.info("🎉 Recovery completed! Final checkpoint: {}", now);
  co_return NodeResult<void>{};
}

// Makes for a store at genesis the comparison that stands_at makes once checkpoint 1 is replayed,
// but takes the record out of the backup's change set, so the store is not written.
RecoveryTask<void> CoordinatorRecoveryManager::genesis_under_checkpoint_1() const {
  const std::string object = coordinator_changes_key(1);
  auto backup = co_await s3_client_.fetch_checkpoint_backup(1);
  if (!backup) co_return std::unexpected(recovery_failure("Failed to fetch backup for checkpoint 1", backup.error()));
  const kvv::Bytes key = sync_record_key(1);
  // The record is searched for by its raw store key, because the change set is a plain list of
  // pairs and not a lookup structure.
  const auto it = std::ranges::find_if(backup->pair_to_set, [&](const Pair& p) { return p.first == key; });
  if (it == backup->pair_to_set.end())
    co_return std::unexpected(NodeError(object + " holds no sync record of checkpoint 1 to check the genesis against"));
  auto record = vyn_core::decode_record<vyn_core::VYNCheckpointSyncInfoCompact>(it->second);
  if (!record) co_return std::unexpected(NodeError("the sync record of checkpoint 1 in " + object + " cannot be read: " + record.error().what()));
  auto before = co_await CoordinatorReader::get_checkpoint_tree_merkle_proof(*store_, 0, 1);
  if (!before) co_return std::unexpected(NodeError(before.error().message));
  // Slot 1 of the checkpoint tree as of 0 must match what checkpoint 1 was built on; a different
  // genesis changes the siblings and is caught here.
  if (!(before->value == record->old_checkpoint_leaf_hash) || before->siblings != record->checkpoint_tree_update_siblings)
    co_return std::unexpected(NodeError("the genesis rebuilt from " + config_path_ +
                                        " is not the chain's: checkpoint 1 in " + object + " was built on another checkpoint 0"));
  co_return NodeResult<void>{};
}

// Fetches the set and places it in the journal, nothing more. The caller has to follow with
// commit_replayed on success or a rollback on failure, or the changes would run into the next
// checkpoint's.
RecoveryTask<void> CoordinatorRecoveryManager::recover_checkpoint(uint64_t checkpoint_id) {
  auto& log = coordinator_log();
  auto backup = co_await s3_client_.fetch_checkpoint_backup(checkpoint_id);
  if (!backup)
    co_return std::unexpected(recovery_failure(
        "Failed to fetch backup for checkpoint " + std::to_string(checkpoint_id), backup.error()));
  log.info("📝 Applying {} journal changes and {} removed keys for checkpoint {}", backup->pair_to_set.size(),
           backup->removed_keys.size(), checkpoint_id);
  auto applied = apply_change_set(*store_, backup->pair_to_set, backup->removed_keys);
  if (!applied) co_return std::unexpected(NodeError(applied.error().message));
  log.info("💾 Committed checkpoint {} with {} changes", checkpoint_id, backup->pair_to_set.size());
  co_return NodeResult<void>{};
}

// Checks the store without changing it. The expected checkpoint is the argument, else the target
// of the last sync; with neither, the position itself is not judged and only the wholeness of the
// latest checkpoint is.
RecoveryTask<void> CoordinatorRecoveryManager::verify_recovery(std::optional<uint64_t> target) const {
  auto& log = coordinator_log();
  auto state = co_await CoordinatorReader::get_latest_l2_block_state(*store_);
  if (!state) co_return std::unexpected(NodeError(state.error().message));
  const uint64_t at = state->checkpoint_id;
  // Without a target, the one the restore was run to.
  if (const auto expected = target ? target : target_) {
    // Equality is required, so a store beyond the expected checkpoint fails as well as one short
    // of it.
    if (at != *expected) {
      log.error("❌ Recovery verification failed: expected checkpoint {}, latest checkpoint: {}", *expected, at);
      co_return std::unexpected(NodeError("Recovery verification failed: expected checkpoint " + std::to_string(*expected) +
                                          ", latest checkpoint: " + std::to_string(at)));
    }
    if (target) log.info("✅ Successfully recovered to checkpoint {}", at);
  }
  if (auto whole = co_await stands_at(*store_, at, Role::Coordinator); !whole) {
    log.error("❌ Recovery verification failed: {}", whole.error().message);
    co_return std::unexpected(std::move(whole.error()));
  }
  // Every table the latest checkpoint wrote, not its block state alone.
  if (at != 0) {
    // Not done at checkpoint 0, whose contents come from the configuration file and have no change
    // set to compare with.
    auto same = co_await read_back(s3_client_, *store_, at);
    if (!same) {
      log.error("❌ Recovery verification failed: {}", same.error().message);
      co_return std::unexpected(std::move(same.error()));
    }
  }
  log.info("✅ Recovery verification passed: checkpoint {}", at);
  co_return NodeResult<void>{};
}

// Runs a complete restore and passes on the first error. The manager, and with it the writer lock,
// lives until the verification is over.
RecoveryTask<void> run_sync_command(std::optional<uint64_t> checkpoint, std::string aws_bucket,
                                    vyn_store::store::BackendConfig backend, std::string config_path) {
  auto& log = coordinator_log();
  {
    std::ostringstream os;
    os << backend;
    log.info("{}", pretty_debug(os.str()));
  }
  log.info("Using AWS S3 bucket: {}", aws_bucket);
  log.info("Target checkpoint: {}", optional_debug(checkpoint));
  vyn_store::store::Backend settings = backend.to_backend();
  {
    std::ostringstream os;
    os << settings;
    log.info("Initialized backend: {}", os.str());
  }
  auto manager = co_await CoordinatorRecoveryManager::create(std::move(aws_bucket), std::move(settings),
                                                             std::move(config_path));
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto synced = co_await manager->sync_from_s3(checkpoint);
  if (!synced) co_return std::unexpected(std::move(synced.error()));
  // The command succeeds only if this does: a sync that ended without an error is not taken as
  // proof by itself.
  auto verified = co_await manager->verify_recovery(checkpoint);
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  co_return NodeResult<void>{};
}

// ---- realm ----------------------------------------------------------------------------------

RealmRecoveryManager::RealmRecoveryManager(RealmS3BackupClient client, std::shared_ptr<vyn_store::store::VYNStore> store,
                                           std::shared_ptr<vyn_store::queue::ProofStoreRedisAsync> proof_store,
                                           std::string config_path, uint32_t realm_id)
    : s3_client_(std::move(client)),
      store_(std::move(store)),
      // A second handle of the same backend under the journal.
      journal_(vyn_store::store::JournalStore::create(vyn_store::store::VYNStore(*store_))),
      proof_store_(std::move(proof_store)),
      config_path_(std::move(config_path)),
      realm_id_(realm_id) {}

// Opens the backup client, the store, the writer lock and the Redis pool in that order. A store
// that another process is writing is thus refused before Redis is contacted, and the pending-user
// list is left as it was.
RecoveryTask<RealmRecoveryManager> RealmRecoveryManager::create(std::string bucket, uint32_t realm_id,
                                                               vyn_store::store::Backend backend,
                                                               std::string config_path, std::string redis_uri,
                                                               std::string queue_biz_key) {
  auto client = co_await RealmS3BackupClient::create(std::move(bucket), realm_id);
  if (!client) co_return std::unexpected(NodeError(client.error().display()));
  const std::string name = store_name_of(backend);
  // Kept because backend is moved away on the next line while the lock still has to find the
  // store's path.
  const vyn_store::store::Backend settings = backend;
  auto opened = co_await vyn_store::store::VYNStore::from_backend(std::move(backend));
  if (!opened) co_return std::unexpected(NodeError(name + " cannot be opened", opened.error().message));
  // Taken once the store's folder exists.
  auto lock = StoreWriterLock::take(settings);
  if (!lock) co_return std::unexpected(NodeError(name + " cannot be restored", lock.error().what()));
  auto store = std::make_shared<vyn_store::store::VYNStore>(std::move(*opened));
  auto pool = co_await vyn_store::queue::new_redis_async_pool(redis_uri, REALM_SYNC_POOL_SIZE);
  if (!pool) co_return std::unexpected(NodeError(pool.error().message));
  auto proof_store = std::make_shared<vyn_store::queue::ProofStoreRedisAsync>(std::move(queue_biz_key), std::move(*pool));
  RealmRecoveryManager manager(std::move(*client), std::move(store), std::move(proof_store), std::move(config_path), realm_id);
  manager.store_name_ = name;
  manager.writer_lock_ = std::move(*lock);
  co_return manager;
}

// For parts opened elsewhere; as with the coordinator, neither the writer lock nor the store name
// is set here.
RealmRecoveryManager RealmRecoveryManager::from_parts(RealmS3BackupClient client,
                                                      std::shared_ptr<vyn_store::store::VYNStore> store,
                                                      vyn_store::queue::ProofStoreRedisAsync proof_store,
                                                      std::string config_path, uint32_t realm_id) {
  return RealmRecoveryManager(std::move(client), std::move(store),
                              std::make_shared<vyn_store::queue::ProofStoreRedisAsync>(std::move(proof_store)),
                              std::move(config_path), realm_id);
}

// Follows the coordinator's course with two differences: checkpoint 0 is itself replayed from the
// backup, on top of the genesis users, and the pending-user list in Redis is brought into step
// with the store before and during the replay.
RecoveryTask<void> RealmRecoveryManager::sync_from_s3(std::optional<uint64_t> target_arg) {
  auto& log = realm_log();
  const uint32_t r = realm_id_;
  log.info("🔄 Starting realm {} recovery from S3...", r);
  auto info = co_await s3_client_.fetch_recovery_info();
  if (!info) co_return std::unexpected(from_backup(info.error()));
  log.info("📋 Realm {} recovery info: latest checkpoint {}, available: {}", r, info->latest_checkpoint,
           list_debug(info->checkpoints_available));
  const uint64_t target = target_arg.value_or(info->latest_checkpoint);
  target_ = target;
  auto genesis = required_genesis(config_path_);
  if (!genesis) co_return std::unexpected(std::move(genesis.error()));

  // The realm's marker is the sync record, matching the key given to commit_replayed below.
  const MarkerOf marker_of = [](uint64_t checkpoint_id, int part) -> std::optional<kvv::Bytes> {
    if (part != 0) return std::nullopt;
    return sync_record_key(checkpoint_id);
  };
  auto finished = finish_cut_replay(*store_, marker_of);
  if (!finished) co_return std::unexpected(NodeError("the cut replay in " + store_name_ + " cannot be finished", finished.error().what()));
  if (*finished)
    log.warn("⚠️ The replay of realm {} checkpoint {} was cut; written again from its kept change set", r, **finished);

  // A store a run touched goes on from its own latest checkpoint, once that is the chain's
  // and the backup's: replayed from 0 again, older values would land under later records.
  auto latest = co_await RealmReader::find_latest_l2_block_state(*store_);
  if (!latest) co_return std::unexpected(NodeError("the latest checkpoint of " + store_name_ + " cannot be read", latest.error().message));
  // Empty means the store holds no checkpoint at all, which differs from standing at 0: an empty
  // one starts with checkpoint 0, the other with 1.
  std::optional<uint64_t> start;
  if (*latest) {
    start = (*latest)->checkpoint_id;
    if (auto whole = co_await stands_at(*store_, *start, Role::Realm); !whole) {
      log.error("❌ The store's own latest checkpoint {} is not whole: {}", *start, whole.error().message);
      co_return std::unexpected(std::move(whole.error()));
    }
    // Compares the configuration's genesis even when the store is far beyond 0, so a restore
    // cannot be continued with the wrong configuration file.
    if (auto g = co_await realm_genesis_matches(*store_, *genesis, config_path_, r); !g) co_return std::unexpected(std::move(g.error()));
    if (*start > target)
      co_return std::unexpected(NodeError("realm " + std::to_string(r) + ": the store stands at checkpoint " +
                                          std::to_string(*start) + ", past the target checkpoint " + std::to_string(target)));
    if (std::ranges::find(info->checkpoints_available, *start) == info->checkpoints_available.end())
      co_return std::unexpected(NodeError("realm " + std::to_string(r) + ": the store stands at checkpoint " +
                                          std::to_string(*start) + ", which the backup does not list: it cannot be checked against it"));
    // Applies to checkpoint 0 as well, since a realm has a backed-up change set for it.
    if (auto same = co_await read_back(s3_client_, *store_, *start); !same) co_return std::unexpected(std::move(same.error()));
  } else {
    // The processor's own genesis step: the realm's genesis users written straight into the
    // store; checked against the chain once checkpoint 0 is in.
    auto genesis_writer = realm::processor::RealmProcessor::from_parts(realm::processor::RealmProcessor::Parts{
        *proof_store_, store_, nullptr, nullptr, nullptr, config_path_, nullptr, std::nullopt, std::nullopt, r});
    // Leaves the store without a checkpoint, so a run that ends here is seen by the next one as
    // not started, and the genesis step is repeated.
    auto written = co_await genesis_writer->initialize_store();
    if (!written) co_return std::unexpected(NodeError("the genesis cannot be written into " + store_name_, written.error().message));
  }
  // Has to be ready before the first replayed checkpoint, because recover_checkpoint peeks at this
  // list before it adds to it.
  if (auto rebuilt = co_await rebuild_pending_users(start); !rebuilt) co_return std::unexpected(std::move(rebuilt.error()));

  const uint64_t first = start ? *start + 1 : 0;
  // At UINT64_MAX the addition above wraps to 0, so an empty list is chosen here to keep the
  // replay from starting over.
  const auto todo = (start && *start == UINT64_MAX) ? std::vector<uint64_t>{} : listed_between(info->checkpoints_available, first, target);
  log.info("⚡ Recovering realm {} from checkpoint {} to {}", r, first, target);
  // A live realm syncs every checkpoint and backs each up: one missing is lost data.
  std::optional<uint64_t> last = start;
  for (const uint64_t c : todo) {
    // With nothing replayed yet the next one must be 0. Otherwise last lies below some listed c,
    // so adding 1 cannot overflow.
    const uint64_t next = last ? *last + 1 : 0;
    // Stops without an error of its own; a hole and a backup that simply ends early are both
    // reported after the loop, where last still differs from the target.
    if (c != next) break;
    auto recovered = co_await recover_checkpoint(c);
    if (!recovered) {
      log.error("❌ Failed to recover realm {} checkpoint {}: {}", r, c, recovered.error().message);
      // Undoes the journal only. Entries already pushed to or taken from the Redis list stay
      // changed until the next sync, which clears that list and builds it again from the store's
      // records.
      journal_->rollback();
      co_return std::unexpected(std::move(recovered.error()));
    }
    log.info("✅ Successfully recovered realm {} checkpoint {}", r, c);
    const std::string object = realm_changes_key(r, c);
    auto committed = commit_replayed(*journal_, c, sync_record_key(c));
    if (!committed) {
      NodeError e("realm " + std::to_string(r) + " checkpoint " + std::to_string(c) + " of " + object +
                      " cannot be written into " + store_name_,
                  committed.error().what());
      log.error("❌ Failed to recover realm {} checkpoint {}: {}: {}", r, c, e.message, e.causes.front());
      co_return std::unexpected(std::move(e));
    }
    // Reads through store_, while the commit went through the journal's handle on the same
    // backend, so the journal cannot answer in the store's place.
    auto whole = co_await stands_at(*store_, c, Role::Realm);
    // Possible only from here on, as the comparison needs the sync record that checkpoint 0's
    // change set has just brought in.
    if (whole && c == 0) whole = co_await realm_genesis_matches(*store_, *genesis, config_path_, r);
    if (!whole) {
      NodeError e("realm " + std::to_string(r) + ": " + whole.error().message + " after replaying " + object);
      log.error("❌ Failed to recover realm {} checkpoint {}: {}", r, c, e.message);
      co_return std::unexpected(std::move(e));
    }
    last = c;
  }
  // An empty last differs from every target, 0 included, so a run that replayed nothing ends here
  // too, and last can be dereferenced after this block.
  if (last != target) {
    const uint64_t from = last ? *last + 1 : 0;
    const uint64_t missing = missing_between(from, target, 0);
    log.warn("⚠️ Checkpoints {} to {} not available in S3 for realm {}: {} missing", from, target, r, missing);
    co_return std::unexpected(NodeError(
        "realm " + std::to_string(r) + " checkpoint " + std::to_string(from) + " is missing from the backup (" +
        std::to_string(missing) + " of checkpoints " + std::to_string(from) + " to " + std::to_string(target) + "); " +
        (last ? "the store stands at checkpoint " + std::to_string(*last) : std::string("no checkpoint was replayed"))));
  }
  log.info("🎉 Realm {} recovery completed! Final checkpoint: {}", r, *last);
  co_return NodeResult<void>{};
}

// Replaces the list in Redis by one worked out from the store alone, whatever an earlier or failed
// run left there. It first plays the queue through in memory with checkpoint numbers and ids, then
// makes the proofs for the entries still waiting. Without a checkpoint the list is simply emptied.
RecoveryTask<void> RealmRecoveryManager::rebuild_pending_users(std::optional<uint64_t> through) {
  auto& log = realm_log();
  const uint32_t r = realm_id_;
  // The list as replaying checkpoints 0 to `through` leaves it, from the store's own sync
  // records: each replayed block takes up to a block's count from the head, then the
  // checkpoint's users of this realm are queued. Entries are (checkpoint, registration id).
  std::deque<std::pair<uint64_t, uint64_t>> list;
  std::map<uint64_t, vyn_core::VYNCheckpointSyncInfoCompact> kept;
  if (through) {
    // The loop ends by the test at its bottom; a condition c <= through would never turn false if
    // through were UINT64_MAX.
    for (uint64_t c = 0;; ++c) {
      auto record = stored_record(*store_, c);
      if (!record)
        co_return std::unexpected(NodeError("realm " + std::to_string(r) + ": the store does not stand at checkpoint " +
                                            std::to_string(*through) + ": below it " + record.error().message));
      // Taken before this checkpoint's own users are added, in the order recover_checkpoint uses,
      // so a block cannot consume users that its own checkpoint registers.
      for (uint64_t k = 0; k < REPLAY_PEEK_USERS && !list.empty(); ++k) list.pop_front();
      const uint64_t n = record->registered_users.size();
      const uint64_t next = record->l2_block_state.next_user_id;
      // The newly registered users have the last n ids below next: with next 10 and n 3 they are
      // 7, 8 and 9. If n were larger than next, the subtraction would wrap, so such a record adds
      // nobody.
      for (uint64_t i = 0; i < n && n <= next; ++i) {
        const uint64_t registration = next - n + i;
        // The user id without its low 20 bits is the realm, so a realm spans 1048576 ids: realm 3
        // has 3145728 to 4194303.
        if ((vyn_crypto::common::get_user_id_from_registration_id(static_cast<uint32_t>(registration)) >> 20) == r)
          list.emplace_back(c, registration);
      }
      if (c == *through) break;
    }
    // Loads again just the records whose users are still queued, which spares holding every record
    // of a long history in memory. The unchecked value() rests on the loop above having read each
    // of these already.
    for (const auto& [c, _] : list)
      if (!kept.contains(c)) kept.emplace(c, stored_record(*store_, c).value());
  }
  std::vector<MerkleProof> users;
  std::map<uint64_t, std::vector<MerkleProof>> proofs;
  for (auto& [c, record] : kept) {
    // Made once per checkpoint and looked up below, although several of its users may be waiting.
    auto p = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(record);
    if (!p) co_return std::unexpected(NodeError(p.error().message));
    proofs.emplace(c, std::move(*p));
  }
  // Walks the list and not the map, so the proofs are pushed in queue order; a later peek takes
  // from the head and depends on that order.
  for (const auto& [c, registration] : list)
    for (const auto& p : proofs.at(c))
      if (p.index == registration) users.push_back(p);
  auto conn = co_await proof_store_->pool().get();
  if (!conn) co_return std::unexpected(NodeError("the pending-user list of realm " + std::to_string(r) + " cannot be reached", conn.error().message));
  // Deletes the list together with its saved read position and its pushed-through mark in one
  // command, so a position belonging to the old list cannot be applied to the new one. Redis does
  // not treat absent keys as an error, so a first run passes too.
  auto cleared = co_await (*conn)->command(std::move(vyn_store::queue::RedisCommand("DEL")
                                                         .arg(proof_store_->pending_users_key())
                                                         .arg(proof_store_->pending_saved_read_key())
                                                         .arg(proof_store_->pending_pushed_through_key())));
  if (!cleared) co_return std::unexpected(NodeError(cleared.error().message));
  // A command can be delivered and still be answered with an error, so the reply is checked apart
  // from the connection.
  if (cleared->is_error()) co_return std::unexpected(NodeError(cleared->str));
  auto pushed = co_await proof_store_->pending_users().push_pending_users<MerkleProof>(users);
  if (!pushed) co_return std::unexpected(NodeError(pushed.error().message));
  log.info("Rebuilt pending-user list of realm {} as of {}: {} users", r,
           through ? "checkpoint " + std::to_string(*through) : std::string("genesis"), users.size());
  co_return NodeResult<void>{};
}

// Repeats what the live realm did at checkpoint n: look at the pending users, take in the
// checkpoint's changes, queue its new users, then move the read position. The order matters,
// because users queued for n must remain for later blocks. Store changes go to the journal and
// wait for the caller, while the Redis steps take effect at once.
RecoveryTask<void> RealmRecoveryManager::recover_checkpoint(uint64_t n) {
  auto& log = realm_log();
  const uint32_t r = realm_id_;
  const auto users = proof_store_->pending_users();
  log.info("🔧 Starting realm {} checkpoint {} recovery process", r, n);
  log.info("1️⃣ Connected to realm {} sync_queue", r);
  log.info("2️⃣ Simulating build_block pending users processing...");
  // The users themselves are only counted for the log; the offset fetched further down is what
  // gets committed.
  auto peeked = co_await users.peek_with_position<MerkleProof>(REPLAY_PEEK_USERS, n);
  if (!peeked)
    co_return std::unexpected(recovery_failure("Failed to peek pending users from sync_queue", peeked.error().message));
  log.info("📋 Found {} pending users for checkpoint {}", peeked->first.size(), n);

  log.info("3️⃣ Recovering checkpoint data from S3...");
  auto backup = co_await s3_client_.fetch_checkpoint_backup(n);
  if (!backup)
    co_return std::unexpected(recovery_failure(
        "Failed to fetch backup for realm " + std::to_string(r) + " checkpoint " + std::to_string(n), backup.error()));
  log.info("📝 Applying {} journal changes and {} removed keys for realm {} checkpoint {}", backup->pair_to_set.size(),
           backup->removed_keys.size(), r, n);
  // Must precede the sync record lookup below, which finds n's record only once it lies in the
  // journal.
  auto applied = apply_change_set(*journal_, backup->pair_to_set, backup->removed_keys);
  if (!applied) co_return std::unexpected(NodeError(applied.error().message));

  log.info("4️⃣ Checking for realm users in checkpoint sync info...");
  // Through the journal: the sync record of n is in n's own change set, and its users are
  // the ones the live processor queued for n. An earlier checkpoint's record found below it
  // would queue users that its own replay queued already.
  const kvv::Bytes key = kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, n}.to_bytes();
  auto raw = journal_->get_leq_kv(key, 8);
  std::optional<vyn_core::VYNCheckpointSyncInfoCompact> compact;
  // The lookup may answer with a lower key, so only an exact match is used. A failed read or a
  // record that does not decode leaves compact empty and adds no users; after the commit stands_at
  // still demands that record, so such a checkpoint is not accepted.
  if (raw && *raw && (*raw)->key == key) {
    auto decoded = vyn_core::decode_record<vyn_core::VYNCheckpointSyncInfoCompact>((*raw)->value);
    if (decoded) compact = std::move(*decoded);
  }
  if (!compact) {
    log.info("ℹ️ No checkpoint sync info found for checkpoint {} (this is normal for some checkpoints)", n);
  } else {
    auto proofs = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(*compact);
    if (!proofs) co_return std::unexpected(NodeError(proofs.error().message));
    std::vector<MerkleProof> ours;
    for (auto& p : *proofs) {
      const uint64_t user_id = vyn_crypto::common::get_user_id_from_registration_id(static_cast<uint32_t>(p.index));
      // Uses the same rule as rebuild_pending_users, with the proof's index as the registration
      // id; both must agree, or a resumed restore would queue other users than an uninterrupted
      // one.
      if ((user_id >> 20) == r) ours.push_back(std::move(p));
    }
    if (!ours.empty()) {
      log.info("📤 Pushing {} realm users to sync_queue", ours.size());
      // Comes after the peek and before the commit of the offset, so the new entries join the tail
      // while only those seen at the start are passed over.
      auto pushed = co_await users.push_pending_users<MerkleProof>(ours);
      if (!pushed) co_return std::unexpected(NodeError(pushed.error().message));
    } else {
      log.info("ℹ️ No realm users found for realm {} in checkpoint {}", r, n);
    }
  }

  log.info("5️⃣ Committing offset...");
  auto saved = co_await users.get_last_peek_offset();
  if (!saved) co_return std::unexpected(NodeError(saved.error().message));
  // Without a saved offset there is nothing to move, and the checkpoint still counts as recovered.
  if (*saved) {
    auto committed = co_await users.commit_offset(**saved);
    if (!committed) co_return std::unexpected(NodeError(committed.error().message));
    log.info("✅ Committed offset for realm {} checkpoint {}", r, n);
  }
  log.info("💾 Committed realm {} checkpoint {} with {} changes", r, n, backup->pair_to_set.size());
  co_return NodeResult<void>{};
}

// Takes a definite checkpoint, unlike the coordinator's version, so the command has to settle the
// target beforehand.
RecoveryTask<void> RealmRecoveryManager::verify_recovery(uint64_t expected) const {
  auto& log = realm_log();
  // Goes through the journal, which sync_from_s3 leaves empty after its last commit; changes still
  // pending there would be seen by this read but not by stands_at below.
  auto state = co_await RealmReader::get_latest_l2_block_state(*journal_);
  if (!state) co_return std::unexpected(NodeError(state.error().message));
  if (state->checkpoint_id != expected) {
    log.error("❌ Recovery verification failed: expected checkpoint {}, latest checkpoint: {}", expected,
              state->checkpoint_id);
    co_return std::unexpected(NodeError("Recovery verification failed: expected checkpoint " + std::to_string(expected) +
                                        ", latest checkpoint: " + std::to_string(state->checkpoint_id)));
  }
  // The comparison with the backup follows only if this passes, so the message names the first
  // failure. It is made for checkpoint 0 too, which for a realm comes from a change set.
  auto whole = co_await stands_at(*store_, expected, Role::Realm);
  // Every table the checkpoint wrote, not its sync record alone.
  if (whole) whole = co_await read_back(s3_client_, *journal_, expected);
  if (!whole) {
    log.error("❌ Recovery verification failed: {}", whole.error().message);
    co_return std::unexpected(std::move(whole.error()));
  }
  log.info("✅ Successfully recovered to checkpoint {}", expected);
  co_return NodeResult<void>{};
}

// Needs Redis in addition to the store and the backup, because the pending-user list is part of
// what is restored; an error in any step ends the command before the next one.
RecoveryTask<void> run_realm_sync_command(uint32_t realm_id, std::optional<uint64_t> checkpoint, std::string aws_bucket,
                                          std::string redis_uri, std::string queue_biz_key,
                                          vyn_store::store::BackendConfig backend, std::string config_path) {
  vyn_store::store::Backend settings = backend.to_backend();
  auto manager = co_await RealmRecoveryManager::create(std::move(aws_bucket), realm_id, std::move(settings),
                                                       std::move(config_path), std::move(redis_uri),
                                                       std::move(queue_biz_key));
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto synced = co_await manager->sync_from_s3(checkpoint);
  if (!synced) co_return std::unexpected(std::move(synced.error()));
  // Without a target, against the one the restore ran to: a restore is done only when the
  // store says so.
  auto verified = co_await manager->verify_recovery(checkpoint.value_or(manager->target().value_or(0)));
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  co_return NodeResult<void>{};
}

}  // namespace vyn_node::backup
