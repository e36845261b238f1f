// Aggregate forwarding and the checkpoint sync poller.

#include "vyn_node/realm/edge/sync.hpp"

#include "vyn_node/common/outage.hpp"
#include "vyn_node/realm/building_notice.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace vyn_node::realm::edge {

namespace asio = boost::asio;
using rpc::Json;
using Reader = vyn_store::store::realm::VYNRealmStoreReaderAsync;
using vyn_core::VHashOut;
using vyn_data::guta::api::GUTARealmCheckpointResult;

namespace {

// Suspends the calling coroutine without blocking its thread. With as_tuple a cancelled wait comes
// back as an error code instead of an exception, so the pause then just ends early.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// The peer's words cut to the log's bound.
std::string client_error_debug(const rpc::ClientError& e) {
  // An error object sent by the peer is shown with its code; without one there is just the
  // client's own message.
  if (e.rpc) return fmt::format("RpcError {{ code: {}, message: {} }}", e.rpc->code, util::log_text(e.rpc->message));
  return util::log_text(e.message);
}

// The replace handler matters: by default dump throws on a string that is not valid UTF-8, and a
// peer's malformed reply would then turn a log line into an exception.
std::string value_text(const Json& j) { return util::log_text(j.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// The end of an outage of `what`, when there was one.
void log_recovery(util::Outage& outage, std::string_view what) {
  // One failed attempt followed by a success stays unmentioned; the line appears from two failures
  // on.
  if (const uint64_t n = outage.recovered(); n > 1) spdlog::info("{} succeeded again after {} failed attempts", what, n);
}

}  // namespace

// Decides for submit_with_retry which error codes from the coordinator are worth another attempt.
// The first five are the standard JSON-RPC codes for parse error, invalid request, unknown method,
// invalid params and internal error. A code outside this list ends the submission, so adding or
// removing one changes whether an aggregate is sent again.
bool is_retryable_rpc_code(int64_t code) {
  return code == -32700 || code == -32600 || code == -32601 || code == -32602 || code == -32603 || code == -32007 ||
         code == BASE_NOT_PUBLISHED_CODE;
}

// ---- the sender ----

NodeResult<std::shared_ptr<RealmProofSender>> RealmProofSender::create(uint64_t realm_id, std::string coordinator_url,
                                                                        SenderSettings settings) {
  const char* secret = std::getenv(std::string(JWT_SECRET_ENV).c_str());
  // An empty variable counts as unset.
  if (!secret || !*secret) return std::unexpected(NodeError("JWT_SECRET must be set in .env"));
  return with_secret(realm_id, std::move(coordinator_url), secret, std::move(settings));
}

NodeResult<std::shared_ptr<RealmProofSender>> RealmProofSender::with_secret(uint64_t realm_id, std::string coordinator_url,
                                                                             std::string secret, SenderSettings settings) {
  auto s = std::shared_ptr<RealmProofSender>(new RealmProofSender());
  s->realm_id_ = realm_id;
  s->url_ = std::move(coordinator_url);
  s->secret_ = std::move(secret);
  s->settings_ = std::move(settings);
  // Refuse a bad URL or secret now rather than at the first aggregate.
  auto probe = s->client_for_attempt();
  if (!probe) return std::unexpected(probe.error());
  return s;
}

// Builds a new client with a newly signed token on every call. Retries can stretch over a long
// time, and a token made once at start-up would be reused however old it had become. The token is
// bound to the realm id and takes its time from the clock in the settings.
NodeResult<rpc::RpcClient> RealmProofSender::client_for_attempt() const {
  auto token = vyn_rollup_utils::jwt::generate_jwt_token(secret_, realm_id_, settings_.clock);
  if (!token) return std::unexpected(NodeError("Failed to create the coordinator token", token.error().message));
  rpc::ClientConfig cfg = rpc::node_client_config();
  cfg.headers.emplace_back("Authorization", "Bearer " + *token);
  auto client = rpc::RpcClient::create(url_, std::move(cfg));
  if (!client) return std::unexpected(NodeError(client.error().message));
  return std::move(*client);
}

// Success here means that the coordinator has answered, not that it accepted the aggregate: a
// refusal with a non-retryable code also returns success. An error means that the attempts allowed
// by the retry settings ended without such an answer.
asio::awaitable<NodeResult<void>> RealmProofSender::submit_with_retry(
    const vyn_core::SubmitGUTARealmResultAPINoProofInput& input, const varnak2::ProofWithPublicInputs& proof) const {
  // The closure holds references to the caller's input and proof and is itself a coroutine, so it
  // must outlive each suspended attempt. Keeping it as a named local until retry_with_backoff has
  // finished ensures that.
  auto attempt = [this, &input, &proof]() -> asio::awaitable<NodeResult<void>> {
    spdlog::info("Sending job to coordinator");
    auto client = client_for_attempt();
    if (!client) co_return std::unexpected(client.error());
    // The parameters are positional: input, proof, realm id. Reordering the pushes changes the
    // call.
    Json params = Json::array();
    params.push_back(Json(vyn_core::to_json_value(input)));
    params.push_back(Json(proof));
    params.push_back(realm_id_);
    auto r = co_await client->async_call("vyn_submit_guta", std::move(params));
    if (r && r->is_string()) {
      spdlog::info("Successfully submitted job to coordinator, result: {}", r->get<std::string>());
      co_return NodeResult<void>{};
    }
    if (!r) {
      spdlog::error("Failed to submit job to coordinator: {}", client_error_debug(r.error()));
      // The coordinator's own refusal is final.
      if (r.error().kind == rpc::ClientErrorKind::Rpc && r.error().rpc && !is_retryable_rpc_code(r.error().rpc->code))
        co_return NodeResult<void>{};
      co_return std::unexpected(NodeError(client_error_debug(r.error())));
    }
    // A reply that is not a string counts as a failed attempt and is retried like a transport
    // error.
    const std::string msg = "the coordinator's result is not a text: " + value_text(*r);
    spdlog::error("Failed to submit job to coordinator: {}", msg);
    co_return std::unexpected(NodeError(msg));
  };
  auto r = co_await retry_with_backoff("submit_guta_proof", settings_.retry, attempt);
  co_return r;
}

// Makes one attempt and leaves repetition to run_building_notice_loop. The caller must keep the
// two negative outcomes apart: an error means that the call failed or the answer was malformed,
// while false is a valid answer from a coordinator that has not reached the checkpoint.
asio::awaitable<NodeResult<bool>> RealmProofSender::send_building_notice(uint64_t checkpoint_id,
                                                                         uint64_t completed_jobs) const {
  auto client = client_for_attempt();
  if (!client) co_return std::unexpected(client.error());
  Json params = Json::array({realm_id_, checkpoint_id, completed_jobs});
  auto r = co_await client->async_call("vyn_realm_building", std::move(params));
  if (!r) co_return std::unexpected(NodeError(client_error_debug(r.error())));
  if (!r->is_boolean()) co_return std::unexpected(NodeError("the coordinator's answer is not a boolean: " + value_text(*r)));
  co_return r->get<bool>();
}

// Runs for the life of the process, polling one Redis key and passing its notice on. The shared
// pointers are taken by value so that the coroutine frame keeps both objects alive after the
// spawning function has returned. The key is not removed here, so the same notice is sent again on
// each round while it remains.
asio::awaitable<void> run_building_notice_loop(std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                               std::shared_ptr<const RealmProofSender> sender) {
  Outage notices("Passing the building notice on to the coordinator", {BUILDING_NOTICE_SEND_EVERY, std::chrono::seconds(5)});
  const std::string key = building_notice_key(proof_store->biz_key());
  const auto poll = std::chrono::milliseconds(200);
  for (;;) {
    // Declared inside the loop so that a round which reads nothing cannot resend the previous
    // notice. No connection, a failed GET and a missing key all leave it empty, and each leads to
    // another look after 200 ms.
    std::optional<BuildingNotice> notice;
    // The connection lives only as long as this if statement, so it is given up before the call to
    // the coordinator and before any pause.
    if (auto conn = co_await proof_store->pool().get(); conn) {
      vyn_store::queue::RedisCommand get("GET");
      get.arg(key);
      if (auto r = co_await (*conn)->command(get); r && !r->is_nil()) notice = parse_building_notice(r->str);
    }
    if (!notice) {
      co_await pause(poll);
      continue;
    }
    auto sent = co_await sender->send_building_notice(notice->checkpoint_id, notice->completed_jobs);
    if (!sent) {
      // The outage both records the failure and supplies the length of the wait. The notice is
      // then read afresh, so a newer one replaces the one that failed.
      co_await pause(notices.failed(sent.error().debug()));
      continue;
    }
    notices.succeeded();
    if (!*sent) spdlog::debug("The coordinator is not at checkpoint {} yet: its building notice waits", notice->checkpoint_id);
    co_await pause(BUILDING_NOTICE_SEND_EVERY);
  }
}

// Doubles the wait up to four times the base. With a base of 500 ms, 0 failures give 500, 1 gives
// 1000, and 2 or more give 2000. A base of zero is raised to 1 ms, since shifting zero would leave
// no pause at all, and the cap on the shift keeps it from growing with a long outage.
std::chrono::milliseconds RealmProofSender::pause_after(uint32_t failures) const {
  const uint64_t base = settings_.retry.base_delay_ms == 0 ? 1 : settings_.retry.base_delay_ms;
  return std::chrono::milliseconds(base << std::min<uint32_t>(failures, 2));
}

// Same work as try_send_proof for callers that do not need to know whether another try could help:
// the retry flag is dropped.
asio::awaitable<NodeResult<void>> RealmProofSender::send_proof(const ProvingJobDataId& job_info,
                                                               const RealmEdgeContext& context) const {
  auto sent = co_await try_send_proof(job_info, context);
  if (!sent) co_return std::unexpected(std::move(sent.error().error));
  co_return NodeResult<void>{};
}

// Loads the aggregate's record and proof, checks them against the realm's own state, and only then
// submits them. The retry flag in the failure steers forward_next_aggregate: it is true when a
// store read failed or the submission attempts ran out, and false when the content itself was
// found wrong, because repeating the send would meet the same content.
asio::awaitable<std::expected<void, SendFailure>> RealmProofSender::try_send_proof(const ProvingJobDataId& job_info,
                                                                                   const RealmEdgeContext& context) const {
  const auto again = [](std::string m) { return std::unexpected(SendFailure{NodeError(std::move(m)), true}); };
  const auto refused = [](NodeError e) { return std::unexpected(SendFailure{std::move(e), false}); };
  spdlog::info("send_realm_proof start job_info.job_id={}", job_info.job_id.debug_string());
  auto bytes = co_await context.proof_store->get_bytes_by_id(job_info.job_id);
  if (!bytes) co_return again(bytes.error().message);
  auto record = vyn_core::decode_record<GUTARealmCheckpointResult>(*bytes);
  if (!record) co_return refused(NodeError(record.error().what()));
  // The record's proof id is not used as it stands to load the proof: its data type and index are
  // first set to the output proof, index 0. The circuit type needed later is still taken from the
  // record's own id.
  const auto proof_id = record->proof_id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
  auto proof = co_await context.proof_store->get_proof_by_id(proof_id);
  if (!proof) co_return again(proof.error().message);
  // Checkpoint 7 is compared with the state of checkpoint 6. Checkpoint 0 has no predecessor and
  // uses 0 itself, as the unsigned subtraction would otherwise wrap to the largest value.
  const uint64_t previous = record->checkpoint_id == 0 ? 0 : record->checkpoint_id - 1;
  auto sub_tree = co_await Reader::get_user_sub_tree_merkle_proof(*context.store, previous, 4, 4, realm_id_);
  if (!sub_tree) co_return again(sub_tree.error().message);
  const VHashOut expected_old_root = sub_tree->root;
  const auto& top = record->top_line_proof;
  // The aggregate must start from the root that the local store holds for the preceding
  // checkpoint. One built on any other state is refused without retry.
  if (top.old_root != expected_old_root) {
    spdlog::error("invalid top line proof old root, expect: {}, got: {}", top.old_root.to_string(),
                  expected_old_root.to_string());
    co_return refused(NodeError("invalid top line proof old root"));
  }
  // The order of these tests counts: || stops at the first that holds, so the Merkle verifier runs
  // only on a proof of at most 64 siblings whose old value equals the expected root and whose new
  // root equals its new value.
  if (top.old_value != expected_old_root || top.new_root != top.new_value ||
      top.siblings.size() > 64 || !vyn_crypto::hash::verify_delta_merkle_proof_core(top)) {
    spdlog::error("invalid top line proof, expect: {}", vyn_core::to_json_value(top).dump(2));
    co_return refused(NodeError("invalid top line proof"));
  }
  // Rebuilds the header that the proof must have committed to. The whitelist root comes from this
  // realm's configuration rather than from the record, so a proof made under a different whitelist
  // yields another hash and fails the comparison below.
  vyn_core::GlobalUserTreeAggregatorHeader header;
  header.guta_circuit_whitelist = context.realm_config.guta_whitelist_root;
  header.checkpoint_tree_root = record->checkpoint_tree_root;
  header.state_transition.old_node_value = top.old_root;
  header.state_transition.new_node_value = top.new_root;
  header.state_transition.node_index = field::GoldilocksField::from_canonical_u64(top.index);
  // The level counts the 4 levels also used in the sub tree read above plus one for each sibling:
  // 3 siblings would give level 7.
  header.state_transition.node_level = field::GoldilocksField::from_canonical_u64(4 + top.siblings.size());
  header.stats = record->guta_stats;
  const VHashOut expected_hash = header.vfhash();
  // The loop below reads public inputs 11 to 14, so at least 15 must be present. A shorter list is
  // refused without being indexed.
  bool inputs_match = proof->public_inputs.size() >= 15;
  if (inputs_match) {
    VHashOut got;
    for (size_t i = 0; i < 4; ++i) got.hash.elements[i] = proof->public_inputs[11 + i];
    if (got != expected_hash) {
      spdlog::error("ensure expected_proof_public_inputs_hash: {} == proof.public_inputs[11..15] {}",
                    expected_hash.to_string(), got.to_string());
      inputs_match = false;
    }
  }
  if (!inputs_match) co_return refused(NodeError("invalid realm submit guta proof public inputs hash"));
  // The hash comparison shows only which statement the proof claims; this step checks the proof
  // itself. Both must pass before anything is sent.
  auto verified = co_await context.verify_proof_of_type(record->proof_id.circuit_type, *proof);
  if (!verified) co_return refused(std::move(verified.error()));
  vyn_core::SubmitGUTARealmResultAPINoProofInput input;
  input.realm_id = realm_id_;
  input.checkpoint_id = record->checkpoint_id;
  input.guta_stats = record->guta_stats;
  input.top_line_proof = record->top_line_proof;
  input.checkpoint_tree_root = record->checkpoint_tree_root;
  input.circuit_type = record->proof_id.circuit_type;
  // Spent attempts only: the coordinator's own answer, a refusal included, ends the send.
  auto sent = co_await submit_with_retry(input, *proof);
  if (!sent) co_return std::unexpected(SendFailure{std::move(sent.error()), true});
  co_return std::expected<void, SendFailure>{};
}

// Picks the starting point of the forwarding loop: with 41 as the latest local checkpoint,
// forwarding begins at 42. When the local checkpoint cannot be read it begins at 0, so the task
// still starts.
asio::awaitable<uint64_t> first_checkpoint_to_forward(const RealmEdgeContext& context) {
  auto latest = co_await context.get_checkpoint_id_async();
  if (!latest) {
    spdlog::warn("Failed to get latest local checkpoint, starting from 0: {}", latest.error().message);
    co_return 0;
  }
  spdlog::info("Starting realm job update task from checkpoint: {} (latest local: {})", *latest + 1, *latest);
  co_return *latest + 1;
}

// Handles one queue item to its end and returns the checkpoint to wait for next. The outer loop
// repeats only while reading the queue fails; once an item has arrived, the inner loop decides its
// fate and the function returns.
asio::awaitable<uint64_t> forward_next_aggregate(const ProofStoreRedisAsync& proof_store, const RealmProofSender& sender,
                                                 const RealmEdgeContext& context, uint64_t next_checkpoint_id) {
  Outage history("Getting job_id from history queue", {HISTORY_RETRY_PAUSE, std::chrono::seconds(5)});
  for (;;) {
    auto item = co_await proof_store.wait_for_next_item_imm<ProvingJobDataId>(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE,
                                                                               next_checkpoint_id);
    if (!item) {
      co_await pause(history.failed(item.error().message));
      continue;
    }
    history.succeeded();
    spdlog::info("Received proof from realm processor job_id={}", item->debug_string());
    // The loop moves past the item only once the aggregate is answered or refused: a failed
    // read or an unreachable coordinator would otherwise leave the checkpoint without it.
    for (uint32_t failures = 0;; ++failures) {
      auto sent = co_await sender.try_send_proof(*item, context);
      if (sent) break;
      spdlog::error("Failed to send realm proof: {}", sent.error().error.debug());
      if (!sent.error().retry) break;
      // The pause comes before the queue head is read, so the decision to resend rests on the
      // newest head.
      co_await pause(sender.pause_after(failures));
      // A newer item means the coordinator has closed this checkpoint: it takes only the next.
      auto head = co_await proof_store.history_head(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE);
      // Ends the retries once a later checkpoint is in the queue: with item 12 and head 13, the
      // send is dropped and 13 is returned as the next to wait for. The head is signed, so the id
      // is cast to compare like with like. If the head cannot be read, retrying goes on.
      if (head && *head > static_cast<int64_t>(item->checkpoint_id)) {
        spdlog::warn("The aggregate of checkpoint {} is replaced by the one of checkpoint {}", item->checkpoint_id, *head);
        break;
      }
    }
    // Counted from the item received, not from the checkpoint asked for, so the position follows
    // what the queue delivered.
    co_return item->checkpoint_id + 1;
  }
}

// Carries the position from one aggregate to the next; it is held only in this coroutine. The
// pointers are by value because the coroutine is detached and outlives its spawner.
asio::awaitable<void> run_forwarding_loop(std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                          std::shared_ptr<const RealmProofSender> sender,
                                          std::shared_ptr<const RealmEdgeContext> context, uint64_t next_checkpoint_id) {
  for (;;) next_checkpoint_id = co_await forward_next_aggregate(*proof_store, *sender, *context, next_checkpoint_id);
}

asio::awaitable<NodeResult<void>> spawn_realm_job_update_task(uint32_t realm_id, std::string coordinator_url,
                                                              std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                                              std::shared_ptr<const RealmEdgeContext> context,
                                                              SenderSettings settings) {
  spdlog::info("realm job listener spawned");
  auto sender = RealmProofSender::create(realm_id, std::move(coordinator_url), std::move(settings));
  // Checked before anything is spawned, so a missing secret or bad URL reaches the caller and
  // leaves no loop running.
  if (!sender) co_return std::unexpected(sender.error());
  const uint64_t first = co_await first_checkpoint_to_forward(*context);
  std::shared_ptr<const RealmProofSender> shared = std::move(*sender);
  // On a strand of its own: the client's completion of a call is posted to the caller's
  // executor and must not run before the caller waits for it.
  auto ex = asio::make_strand(co_await asio::this_coro::executor);
  asio::co_spawn(ex, run_forwarding_loop(proof_store, shared, context, first), asio::detached);
  // Both loops share the one sender, whose methods used here are const and build a client per
  // call.
  asio::co_spawn(asio::make_strand(ex), run_building_notice_loop(proof_store, shared), asio::detached);
  co_return NodeResult<void>{};
}

// ---- the checkpoint sync poller ----

asio::awaitable<vyn_core::CoreResult<void>> push_checkpoint_sync_info(const ProofStoreRedisAsync& queue,
                                                                      const CheckpointSyncInfo& info) {
  const auto bytes = vyn_core::encode_record(info);
  // The entry is filed under the checkpoint id inside the record, not under the id that was
  // requested.
  auto r = co_await queue.history_set(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE,
                                      info.compact.l2_block_state.checkpoint_id, bytes);
  co_return r;
}

NodeResult<CheckpointSyncManager> CheckpointSyncManager::create(uint32_t realm_id, std::shared_ptr<const VYNStore> store,
                                                                std::shared_ptr<const ProofStoreRedisAsync> internal_queue,
                                                                const std::string& coordinator_url) {
  auto client = rpc::RpcClient::create(coordinator_url, rpc::node_client_config());
  if (!client)
    return std::unexpected(NodeError(
        fmt::format("Failed to create RPC client to coordinator {}: {}", coordinator_url, client.error().message)));
  // This one client serves every cycle of the manager, unlike the sender, which builds one for
  // each attempt.
  CheckpointSyncManager m(std::move(*client));
  m.realm_id_ = realm_id;
  m.store_ = std::move(store);
  m.internal_queue_ = std::move(internal_queue);
  return m;
}

// Reloads the local position from the store at the start of a cycle, replacing what the previous
// cycle had advanced it to. If the store has not yet caught up with the queue, the same
// checkpoints are fetched and pushed again. False means that the read failed and the cycle must
// stop.
asio::awaitable<bool> CheckpointSyncManager::update_local_checkpoint() {
  spdlog::trace("Starting active checkpoint sync cycle...");
  auto state = co_await Reader::find_latest_l2_block_state(*store_);
  if (!state) {
    // The outage decides which failures are logged, so a long one does not have to fill the log at
    // every interval.
    if (local_state_outage_.failed()) spdlog::warn("Failed to get latest L2 block state: {}", state.error().message);
    co_return false;
  }
  log_recovery(local_state_outage_, "Reading the latest L2 block state");
  // An empty store is a success. The flag is what tells "no checkpoint yet" apart from "at
  // checkpoint 0", as the id is 0 in both cases.
  if (!*state) {
    local_checkpoint_id_ = 0;
    has_local_checkpoint_ = false;
    co_return true;
  }
  local_checkpoint_id_ = (*state)->checkpoint_id;
  has_local_checkpoint_ = true;
  co_return true;
}

asio::awaitable<bool> CheckpointSyncManager::fetch_coordinator_latest_checkpoint() {
  // The client always writes a params member; an empty list is what a method without
  // parameters ignores.
  auto r = co_await coordinator_client_.async_call("vyn_get_latest_checkpoint", Json::array(), std::nullopt,
                                                   rpc::RECORD_REPLY_BOUNDS);
  std::string failure;
  if (!r) {
    failure = client_error_debug(r.error());
  } else {
    const Json& j = *r;
    std::optional<uint64_t> latest;
    // Two shapes are accepted: {"checkpoint_id": 7} and [7] both give 7. A negative number, a
    // fraction, a string or a longer list leaves the value empty and is handled as a failed call.
    if (j.is_object() && j.contains("checkpoint_id") && j["checkpoint_id"].is_number_unsigned())
      latest = j["checkpoint_id"].get<uint64_t>();
    else if (j.is_array() && j.size() == 1 && j[0].is_number_unsigned())
      latest = j[0].get<uint64_t>();
    if (latest) {
      log_recovery(latest_outage_, "RPC call to coordinator ('vyn_get_latest_checkpoint')");
      latest_checkpoint_id_ = *latest;
      co_return true;
    }
    failure = "invalid LatestCheckpointResponse: " + value_text(j);
  }
  if (latest_outage_.failed()) spdlog::error("RPC call to coordinator ('vyn_get_latest_checkpoint') failed: {}", failure);
  co_return false;
}

// Queues one fetched checkpoint and tells sync_missing_checkpoints whether to fetch another. False
// covers both a finished catch-up and a failure; either way the next cycle begins again from the
// store.
asio::awaitable<bool> CheckpointSyncManager::process_checkpoint_sync_info(CheckpointSyncInfo info,
                                                                          uint64_t next_checkpoint_id) {
  // Each reply brings the coordinator's latest id, so the target can move while the realm is
  // catching up.
  latest_checkpoint_id_ = info.latest_checkpoint_id;
  if (has_local_checkpoint_ && local_checkpoint_id_ >= latest_checkpoint_id_) {
    spdlog::warn(
        "Received out-of-order checkpoint sync info from coordinator. Retrying cycle. expected={} received={} latest={}",
        next_checkpoint_id, info.compact.l2_block_state.checkpoint_id, info.latest_checkpoint_id);
    co_return false;
  }
  spdlog::info(
      "Received sync info for next checkpoint from coordinator. Pushing to queue. latest_checkpoint_id={} "
      "next_checkpoint_id={} source={}",
      latest_checkpoint_id_, next_checkpoint_id,
      info.source_coordinator_edge_id ? "Some(" + *info.source_coordinator_edge_id + ")" : std::string("None"));
  auto pushed = co_await push_checkpoint_sync_info(*internal_queue_, info);
  if (!pushed) {
    spdlog::error("Failed to push sync info to internal queue: {}", pushed.error().message);
    co_return false;
  }
  // Moved only after the push succeeded, since the next request is computed from it; moving it
  // earlier would step over a checkpoint that never reached the queue.
  local_checkpoint_id_ = next_checkpoint_id;
  has_local_checkpoint_ = true;
  // With the local id at 9 and the latest at 12, pushing 10 and 11 returns true and pushing 12
  // returns false, which saves one more request.
  if (local_checkpoint_id_ == latest_checkpoint_id_) co_return false;
  spdlog::debug("Successfully pushed sync info. Continuing fetch loop for checkpoint {}.", next_checkpoint_id);
  co_return true;
}

asio::awaitable<void> CheckpointSyncManager::sync_missing_checkpoints() {
  for (;;) {
    // Without a local checkpoint the first request is for 0, not 1.
    const uint64_t next = has_local_checkpoint_ ? local_checkpoint_id_ + 1 : 0;
    spdlog::debug("Attempting to fetch checkpoint {} from coordinator...", next);
    // The result's text, parsed once into the records' form.
    std::string method = "vyn_get_checkpoint_sync_info";
    std::string params = Json::array({realm_id_, next}).dump();
    auto r = co_await coordinator_client_.async_call_text(std::move(method), std::move(params));
    if (!r) {
      if (sync_info_outage_.failed())
        spdlog::error("RPC call to coordinator ('vyn_get_checkpoint_sync_info') failed: {}", client_error_debug(r.error()));
      co_return;
    }
    // The reply is still raw text here, so a JSON null is recognised by its spelling. It is a
    // valid answer that nothing is there to fetch, and therefore also ends an outage.
    if (*r == "null") {
      log_recovery(sync_info_outage_, "RPC call to coordinator ('vyn_get_checkpoint_sync_info')");
      spdlog::trace("Realm is up-to-date with coordinator at checkpoint {}", next);
      co_return;
    }
    auto tree = rpc::read_reply_ordered_json(*r, rpc::reply_bounds(rpc::NODE_REPLY_LIMIT));
    if (!tree) {
      if (sync_info_outage_.failed())
        spdlog::error("RPC call to coordinator ('vyn_get_checkpoint_sync_info') failed: {}", util::log_text(tree.error()));
      co_return;
    }
    auto info = vyn_core::from_json_value<CheckpointSyncInfo>(*tree);
    if (!info) {
      if (sync_info_outage_.failed())
        spdlog::error("RPC call to coordinator ('vyn_get_checkpoint_sync_info') failed: {}", util::log_text(info.error().message));
      co_return;
    }
    // Recovery is declared only after the reply has been parsed and converted, so malformed
    // replies count towards the same outage as failed calls.
    log_recovery(sync_info_outage_, "RPC call to coordinator ('vyn_get_checkpoint_sync_info')");
    const bool more = co_await process_checkpoint_sync_info(std::move(*info), next);
    if (!more) co_return;
  }
}

// The order is required: the comparison needs the local id from the store and the latest id from
// the coordinator, and a failure of either ends the cycle before stale values are compared.
asio::awaitable<void> CheckpointSyncManager::run_cycle() {
  const bool local = co_await update_local_checkpoint();
  if (!local) co_return;
  const bool latest = co_await fetch_coordinator_latest_checkpoint();
  if (!latest) co_return;
  // With no local checkpoint the sync goes ahead even if the latest id is 0, because checkpoint 0
  // itself is still to be fetched.
  if (has_local_checkpoint_ && local_checkpoint_id_ >= latest_checkpoint_id_) {
    spdlog::trace("Local checkpoint {} is up-to-date with coordinator at checkpoint {}", local_checkpoint_id_,
                  latest_checkpoint_id_);
    co_return;
  }
  spdlog::info("Local checkpoint ID: {}, latest checkpoint ID: {}", local_checkpoint_id_, latest_checkpoint_id_);
  co_await sync_missing_checkpoints();
  spdlog::debug("Finished sync cycle. Waiting for next interval...");
}

asio::awaitable<void> CheckpointSyncManager::run_sync_loop(std::chrono::milliseconds interval) {
  for (;;) {
    // The first cycle runs one interval after the start. Each cycle is awaited before the next
    // pause, so cycles never overlap and a slow one delays the next.
    co_await pause(interval);
    co_await run_cycle();
  }
}

NodeResult<void> spawn_active_checkpoint_sync_task(uint32_t realm_id, std::shared_ptr<const VYNStore> store,
                                                   std::shared_ptr<const ProofStoreRedisAsync> internal_queue,
                                                   const std::string& coordinator_url, asio::any_io_executor ex) {
  spdlog::info("Spawning active checkpoint sync task coordinator={} interval={}ms", coordinator_url,
               SYNC_INTERVAL.count());
  auto manager = CheckpointSyncManager::create(realm_id, std::move(store), std::move(internal_queue), coordinator_url);
  if (!manager) return std::unexpected(manager.error());
  auto owned = std::make_shared<CheckpointSyncManager>(std::move(*manager));
  // The captured pointer keeps the manager alive for as long as the detached loop runs. This
  // coroutine is its only user, so its fields need no lock.
  asio::co_spawn(asio::make_strand(ex), [owned]() -> asio::awaitable<void> { co_await owned->run_sync_loop(); },
                 asio::detached);
  return {};
}

}  // namespace vyn_node::realm::edge
