/*
 * Turns a watcher message into the JSON, the stable id and the dead-letter record that the rest of
 * the watcher stores or logs. The variant's alternative decides the name in the JSON, and a
 * visitor builds the body under that name. The id is a SHA-256 over the sending node and the
 * encoded bytes, so the same event sent again by the same node gets the same id. A dead-letter
 * entry wraps the same JSON with the failure that ended its handling.
 */
#include "vyn_node/watcher/events.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "util/assert.hpp"

#include "util/log_text.hpp"

namespace vyn_node::watcher {

using nlohmann::json;
using namespace watcher_service;

namespace {

// Indexed by the variant's index, so the order here must be that of the alternatives in
// WatcherMessage. The compiler does not check this: a swapped pair would name events wrongly
// without an error.
constexpr const char* NAMES[] = {"UserRegistration", "DeployContract", "GutaSubmission",     "JobStarted",
                                 "JobCompleted",     "JobTimeout",     "BackupProof",        "BackupWitness",
                                 "CheckpointCommitted"};

// An absent value stays in the object as null; its key is not left out.
json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// One overload per alternative of WatcherMessage: std::visit does not compile if an alternative
// has none. Timestamps that go through rfc3339 become text, the others are written as the event
// carries them.
struct ToJson {
  json operator()(const UserRegistrationEvent& e) const {
    return {{"public_key", e.public_key}, {"timestamp", rfc3339(e.timestamp)}};
  }
  json operator()(const UserDeployContractEvent& e) const {
    const auto& m = e.metadata;
    return {{"deployer", e.deployer},
            {"metadata",
             {{"state_tree_height", m.state_tree_height},
              {"function_count", m.function_count},
              {"function_whitelist_root", m.function_whitelist_root},
              {"node_id", m.node_id},
              {"node_type", m.node_type}}},
            {"timestamp", rfc3339(e.timestamp)}};
  }
  json operator()(const UserGutaSubmissionEvent& e) const {
    const auto& m = e.metadata;
    const auto& t = m.top_line_proof;
    return {{"realm_id", e.realm_id},
            {"metadata",
             {{"checkpoint_id", m.checkpoint_id},
              {"circuit_type", m.circuit_type},
              {"top_line_proof",
               {{"old_root", t.old_root}, {"new_root", t.new_root}, {"old_value", t.old_value}, {"new_value", t.new_value}}},
              {"realm_proof_public_inputs", m.realm_proof_public_inputs},
              {"node_id", m.node_id},
              {"node_type", m.node_type}}},
            {"timestamp", rfc3339(e.timestamp)}};
  }
  json operator()(const JobStartedEvent& e) const {
    return {{"job_id", e.job_id}, {"worker_id", e.worker_id}, {"start_time", e.start_time},
            {"layer_id", e.layer_id.to_string()}};
  }
  json operator()(const JobCompletedEvent& e) const {
    return {{"job_id", e.job_id}, {"worker_id", opt(e.worker_id)}, {"start_time", e.start_time},
            {"end_time", e.end_time}, {"duration_ms", e.duration_ms}};
  }
  json operator()(const JobTimeoutEvent& e) const {
    return {{"job_id", e.job_id}, {"worker_id", opt(e.worker_id)}, {"start_time", e.start_time},
            {"timeout_time", e.timeout_time}};
  }
  json operator()(const BackupProofEvent& e) const {
    return {{"job_id", e.job_id}, {"proof_data", e.proof_data}, {"timestamp", e.timestamp},
            {"delete_after_blocks", e.delete_after_blocks}};
  }
  json operator()(const BackupWitnessEvent& e) const {
    return {{"job_id", e.job_id}, {"witness_data", e.witness_data}, {"timestamp", e.timestamp},
            {"delete_after_blocks", e.delete_after_blocks}};
  }
  json operator()(const CheckpointCommittedEvent& e) const {
    json j = {{"checkpoint_id", e.checkpoint_id}, {"completed_jobs", e.completed_jobs}, {"aggregates", e.aggregates},
              {"timestamp", rfc3339(e.timestamp)}};
    // Unlike the null written for a missing worker, these two keys are left out when there is
    // nothing to say, so a reader must test for them.
    if (!e.realms.empty()) j["realms"] = e.realms;
    if (e.realm_id) j["realm_id"] = *e.realm_id;
    return j;
  }
};

}  // namespace

std::string_view watcher_message_name(const WatcherMessage& m) { return NAMES[m.index()]; }

json watcher_message_json(const WatcherMessage& m) {
  json out = json::object();
  out[std::string(watcher_message_name(m))] = std::visit(ToJson{}, m);
  return out;
}

std::string watcher_event_id(std::string_view node_id, std::span<const uint8_t> encoded) {
  // The node id's length first: no two (node, event) pairs share the hashed bytes.
  const uint64_t n = node_id.size();
  // The length goes in as eight bytes, lowest first, whatever the machine's byte order: a node id
  // of 2 bytes gives 02 and seven zeros. Without it, node "a" with event "bc" would hash the same
  // bytes as node "ab" with event "c".
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(n >> (8 * i));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 && EVP_DigestUpdate(ctx, len, 8) == 1 &&
                  EVP_DigestUpdate(ctx, node_id.data(), node_id.size()) == 1 &&
                  EVP_DigestUpdate(ctx, encoded.data(), encoded.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest, &size) == 1;
  // Freed before the assertion so that both outcomes release it; a null context, which leaves ok
  // false, is accepted here too.
  EVP_MD_CTX_free(ctx);
  VYN_ASSERT(ok, "SHA-256 of a watcher event failed");
  // Two lower-case digits per byte, so the 32 bytes of the digest become 64 characters.
  return fmt::format("{:02x}", fmt::join(digest, digest + size, ""));
}

std::string dead_letter_entry(const std::string& message_id, const WatcherMessage& m, const std::string& error,
                              uint64_t failed_at, const std::string& node_id) {
  // nlohmann's json keeps object keys in byte order: the entry's order at every level.
  // The failure's text may be a peer's: cut, so that an entry is its event and a log line.
  json entry = {{"error", util::log_text(error)},
                {"failed_at", failed_at},
                {"message", watcher_message_json(m)},
                {"node_id", node_id},
                {"original_msg_id", message_id}};
  // Compact output with non-ASCII text left as it is. Bytes that are not valid UTF-8 are replaced,
  // where the default handler would throw and lose the entry.
  return entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vyn_node::watcher
