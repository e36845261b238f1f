/*
 * Carries the job scheduler's calls over JSON-RPC from both ends: a method table that decodes
 * params, runs a handler and encodes its result, and a client that sends such calls and reads the
 * replies. Byte arrays and proofs can be large, so they are written and read directly as text; a
 * JSON tree is the second way, which also words the errors. The table's methods share one handler
 * and keep it alive. When the handler accepts a signed call, trusted_worker is asked about the
 * signer and may make the connection known. The functions at the end turn a proof's public inputs
 * into log lines.
 */
#include "vyn_node/common/job_scheduler.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/json_reader.hpp"
#include "util/log_text.hpp"
#include "vyn_node/common/whitelist.hpp"

namespace vyn_node {

namespace asio = boost::asio;
using Json = nlohmann::json;

rpc::ErrorObject rpc_internal(const NodeError& e) { return rpc::ErrorObject{1, e.message, std::nullopt}; }

// Each byte becomes a tree value of its own, so a large array costs many times its size in memory;
// write_bytes_text gives the same array without a tree.
Json bytes_to_json(std::span<const uint8_t> bytes) {
  Json j = Json::array();
  // j has to be an array already: get_ref throws when the stored type is another one.
  auto& arr = j.get_ref<Json::array_t&>();
  arr.reserve(bytes.size());
  for (uint8_t b : bytes) arr.emplace_back(b);
  return j;
}

// One bad value refuses the whole array, so a caller gets every byte or an error. An empty array
// is a valid empty string of bytes.
NodeResult<ByteString> bytes_from_json(const Json& j) {
  if (!j.is_array()) return std::unexpected(NodeError("invalid type, expected a byte array"));
  ByteString out;
  out.reserve(j.size());
  for (const Json& v : j) {
    // The type is tested before the value is read, because get would convert a negative or
    // fractional number without complaint. So -1, 1.0 and 256 are all refused.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > 255)
      return std::unexpected(NodeError("invalid byte value, expected an integer 0 to 255"));
    out.push_back(static_cast<uint8_t>(v.get<uint64_t>()));
  }
  return out;
}

// Appends to what out already holds. The bytes 7 and 255 add "[7,255]", and no bytes add "[]".
void write_bytes_text(std::string& out, std::span<const uint8_t> bytes) {
  // "255," at most per byte.
  out.reserve(out.size() + 4 * bytes.size() + 2);
  out.push_back('[');
  char digits[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    unsigned v = bytes[i];
    size_t n = 0;
    // Digits come out lowest first and are pushed in reverse: 250 fills the buffer with 0, 5, 2
    // and is written as 250. The test stands at the end of the loop so that the value 0 still gets
    // its one digit. Three places are enough for 255.
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) out.push_back(digits[--n]);
  }
  out.push_back(']');
}

// Reads the array straight into bytes and builds a tree only when that fails, to find out what to
// report. Both ways accept the same range, 0 to 255.
NodeResult<ByteString> bytes_from_text(std::string_view text) {
  util::json::Cursor c(text, rpc::MAX_JSON_DEPTH);
  ByteString out;
  // A failed read may leave part of the array in out. That part is not returned, as the second way
  // starts again from the text.
  const bool read = c.array([&] {
    uint64_t v = 0;
    if (!c.u64(v) || v > 255) return false;
    out.push_back(static_cast<uint8_t>(v));
    return true;
  });
  // Without at_end, text left over after the closing bracket would pass unnoticed.
  if (read && c.at_end()) return out;
  // Only faults come this way, for their error: a peer's text, read as one flat array,
  // whose tree costs at most 16 bytes a value of two bytes or more.
  rpc::JsonBounds flat = rpc::reply_bounds(text.size());
  flat.max_depth = 1;
  // A value takes at least a digit and a separator, so 16 bytes of tree for two of text make 8 for
  // one. A text of 1000 bytes holds about 500 values, some 8000 bytes of tree, under a bound of
  // 12096.
  flat.max_tree_bytes = 8 * text.size() + 4096;
  auto j = rpc::read_reply_json(text, flat);
  if (!j) return std::unexpected(NodeError("invalid type, expected a byte array", util::log_text(j.error())));
  // The range check runs here too: "[256]" parses as a tree and gets its error about the byte
  // value from this call.
  return bytes_from_json(*j);
}

// Goes through the job's own JSON text, so that the tree and the text cannot differ. Parse throws
// if that text is not JSON.
Json job_to_json(const VJob& job) { return Json::parse(job.to_json_text()); }

NodeResult<VJob> job_from_json(const Json& j) {
  auto job = VJob::from_json(j);
  if (!job) return std::unexpected(NodeError("invalid job", job.error().message));
  return *job;
}

namespace {

// The library reports a mismatch by throwing; it is turned into an error result here, so that the
// RPC method can answer with invalid params.
NodeResult<VProvingJobDataID> id_from_json(const Json& j) {
  try {
    return j.get<VProvingJobDataID>();
  } catch (const Json::exception& e) {
    return std::unexpected(NodeError("invalid job id", e.what()));
  }
}

// Every integer of a proof is a field word or smaller; a word not below p is refused
// rather than reduced.
bool has_word_at_or_above_p(const Json& j, int depth = 0) {
  // The depth limit bounds the recursion. A tree nested deeper counts as bad and is refused along
  // with the proof.
  if (depth > static_cast<int>(rpc::MAX_JSON_DEPTH)) return true;
  // A word of p - 1 passes and p itself does not. Negative and fractional numbers are not judged
  // here but left to the conversion into a proof.
  if (j.is_number_unsigned()) return j.get<uint64_t>() >= rpc::GOLDILOCKS_P;
  if (j.is_array() || j.is_object()) {
    for (const auto& v : j)
      if (has_word_at_or_above_p(v, depth + 1)) return true;
  }
  return false;
}

// Keeps three results apart: an error for a malformed proof, an empty optional for null, and a
// proof. A null is a success, since a job may be completed without one.
NodeResult<std::optional<Proof>> proof_from_json(const Json& j) {
  if (j.is_null()) return std::optional<Proof>();
  // The check needs the plain integers of the tree, so it comes before the conversion into field
  // elements.
  if (has_word_at_or_above_p(j)) return std::unexpected(NodeError("invalid proof", "a field element is not below the modulus"));
  try {
    return std::optional<Proof>(j.get<Proof>());
  } catch (const std::exception& e) {
    return std::unexpected(NodeError("invalid proof", e.what()));
  }
}

Json proof_to_json(const std::optional<Proof>& p) {
  if (!p) return nullptr;
  Json j;
  to_json(j, *p);
  return j;
}

rpc::ErrorObject bad_params(const NodeError& e) { return rpc::ErrorObject::invalid_params(e.debug()); }

const Json* job_id_param(const Json& params) { return rpc::param(params, 0, {"job_id", "jobId"}); }

}  // namespace

// This default trusts nobody, so with it vouch_for_worker leaves each connection as it was.
asio::awaitable<bool> JobSchedulerRpcServer::trusted_worker(const SignedRequest&) const { co_return false; }

namespace {
// A request the edge accepted from a worker it trusts makes its connection's caller known.
asio::awaitable<void> vouch_for_worker(const std::shared_ptr<rpc::CallContext>& call, const JobSchedulerRpcServer& handler,
                                       const SignedRequest& signed_request) {
  // Without a call context there is nothing to vouch for, and a caller already known is spared the
  // question.
  if (!call || call->known()) co_return;
  const bool trusted = co_await handler.trusted_worker(signed_request);
  if (trusted) call->vouch();
}
}  // namespace

// Prices a call by the length of its id list. With max_ids 100, base 5 and per_id 2, three ids
// cost 11. A list that is absent, not an array or longer than max_ids costs 1.
rpc::CostFn job_ids_cost(size_t max_ids, size_t base, size_t per_id) {
  return [max_ids, base, per_id](const Json& params) -> size_t {
    const Json* ids = rpc::param(params, 1, {"job_ids", "jobIds"});
    if (!ids || !ids->is_array() || ids->size() > max_ids) return 1;
    return base + per_id * ids->size();
  };
}

// The lambdas each hold the shared handler, so it lives as long as the table or a copy of one of
// its methods.
rpc::MethodTable into_rpc(std::shared_ptr<JobSchedulerRpcServer> handler) {
  rpc::MethodTable t;
  // A fresh table cannot hold these names yet.
  (void)t.add(std::string(GET_PENDING_JOB), [handler](const Json& params) -> asio::awaitable<rpc::MethodResult> {
    // Taken before the first suspension and kept in this frame, as it is needed again only after
    // the handler has answered.
    const auto call = rpc::take_call_context();
    const Json* s = rpc::param(params, 0, {"signed"});
    if (!s) co_return std::unexpected(rpc::ErrorObject::invalid_params("missing parameter `signed`"));
    auto req = signed_request_from_json(*s);
    if (!req) co_return std::unexpected(bad_params(req.error()));
    auto job = co_await handler->get_pending_job(*req);
    if (!job) co_return std::unexpected(job.error());
    // Stands after the error check, so a refused request vouches for nobody. It stands before the
    // null check, because a worker for whom no job was waiting has been accepted all the same.
    co_await vouch_for_worker(call, *handler, *req);
    // Null tells the client that no job is waiting, which is not an error.
    if (!*job) co_return Json(nullptr);
    co_return job_to_json(**job);
  });
  // The byte methods write their replies' arrays as text; their params are small.
  const auto bytes_method = [handler](bool proof) {
    // The part both forms share: find the id, then ask the handler for the proof or the bytes. A
    // coroutine lambda keeps its captures in the lambda object and not in its frame, so tree and
    // text each hold their own copy of read while they await it.
    auto read = [handler, proof](const Json& params) -> asio::awaitable<RpcResult<ByteString>> {
      const Json* p = job_id_param(params);
      if (!p) co_return std::unexpected(rpc::ErrorObject::invalid_params("missing parameter `job_id`"));
      auto id = id_from_json(*p);
      if (!id) co_return std::unexpected(bad_params(id.error()));
      if (proof) {
        auto bytes = co_await handler->get_proof_by_id(*id);
        co_return bytes;
      }
      auto bytes = co_await handler->get_bytes_by_id(*id);
      co_return bytes;
    };
    rpc::AsyncMethod tree = [read](const Json& params) -> asio::awaitable<rpc::MethodResult> {
      auto bytes = co_await read(params);
      if (!bytes) co_return std::unexpected(std::move(bytes.error()));
      co_return bytes_to_json(*bytes);
    };
    rpc::TextMethod text = [read](std::string_view params) -> asio::awaitable<std::optional<rpc::TextResult>> {
      auto j = rpc::parse_json(params);
      // An empty optional declines the call and leaves it to the tree form, which then words the
      // error.
      if (!j) co_return std::nullopt;
      // read takes its params by reference; j stays in this frame until the await is over.
      auto bytes = co_await read(*j);
      if (!bytes) co_return rpc::TextResult(std::unexpected(std::move(bytes.error())));
      std::string out;
      write_bytes_text(out, *bytes);
      co_return rpc::TextResult(std::move(out));
    };
    return std::pair{std::move(tree), std::move(text)};
  };
  {
    auto [tree, text] = bytes_method(true);
    (void)t.add_text(std::string(GET_PROOF_BY_ID), std::move(tree), std::move(text));
  }
  {
    auto [tree, text] = bytes_method(false);
    (void)t.add_text(std::string(GET_BYTES_BY_ID), std::move(tree), std::move(text));
  }
  // Checks job, proof and signature in that order and answers with the first fault. The handler
  // runs only once all three have been read.
  rpc::AsyncMethod set_tree = [handler](const Json& params) -> asio::awaitable<rpc::MethodResult> {
    const auto call = rpc::take_call_context();
    const Json* j = rpc::param(params, 0, {"job"});
    const Json* p = rpc::param(params, 1, {"proof"});
    const Json* s = rpc::param(params, 2, {"signed"});
    // Object params may leave the proof out; positional ones must carry it (null for none).
    if (!j || !s || (!p && !params.is_object()))
      co_return std::unexpected(rpc::ErrorObject::invalid_params("missing parameter"));
    auto job = job_from_json(*j);
    if (!job) co_return std::unexpected(bad_params(job.error()));
    // A named null, because proof_from_json takes a reference: with a temporary in the conditional
    // below, the whole proof tree would be copied.
    static const Json NONE = nullptr;
    auto proof = proof_from_json(p ? *p : NONE);
    if (!proof) co_return std::unexpected(bad_params(proof.error()));
    auto req = signed_request_from_json(*s);
    if (!req) co_return std::unexpected(bad_params(req.error()));
    // job and proof are given away here, but the request is passed without a move since
    // vouch_for_worker reads it afterwards.
    auto done = co_await handler->set_proof_by_id(std::move(*job), std::move(*proof), *req);
    if (!done) co_return std::unexpected(done.error());
    co_await vouch_for_worker(call, *handler, *req);
    co_return Json(nullptr);
  };
  // Positional params whose job, proof and signature all read: the proof straight from
  // its text, the small members as values. Anything else, faults included, is the tree
  // form's to answer.
  rpc::TextMethod set_text = [handler](std::string_view params) -> asio::awaitable<std::optional<rpc::TextResult>> {
    // Declined, the tree form is started with the context again.
    const auto call = rpc::take_call_context();
    util::json::Cursor c(params, rpc::MAX_JSON_DEPTH);
    // Steps over one value and gives back its raw text, without parsing it. The view points into
    // params and is good only as long as that buffer.
    const auto member = [&c](std::string_view& out) {
      c.skip_space();
      const char* start = c.position();
      if (!c.skip_value(1)) return false;
      out = std::string_view(start, static_cast<size_t>(c.position() - start));
      return true;
    };
    std::string_view job_text, signed_text;
    std::optional<Proof> proof;
    // Each step runs only if those before it succeeded. For [job,null,signed] the cursor passes
    // the bracket, the job and a comma, and then stands on the n of null.
    bool read = c.take('[') && member(job_text) && c.take(',');
    // Of the JSON values only null begins with n, so one character is enough to choose the branch;
    // the comparison with the whole word then refuses anything like "nul".
    if (read && c.next_is('n')) {
      std::string_view none;
      read = member(none) && none == "null";
    } else if (read) {
      // The proof is filled in place. If the read fails, the half-filled proof is dropped when the
      // call is declined below.
      read = varnak2::read_json(c, proof.emplace());
    }
    read = read && c.take(',') && member(signed_text) && c.take(']') && c.at_end();
    // Nothing has reached the handler yet, so declining here or in the two checks that follow has
    // no effect beyond starting the tree form.
    if (!read) co_return std::nullopt;
    auto j = rpc::parse_json(job_text);
    auto s = rpc::parse_json(signed_text);
    if (!j || !s) co_return std::nullopt;
    auto job = job_from_json(*j);
    auto req = signed_request_from_json(*s);
    if (!job || !req) co_return std::nullopt;
    // From here on the call has to give an answer of its own. An empty optional after this point
    // would have the tree form pass the same proof to the handler a second time.
    auto done = co_await handler->set_proof_by_id(std::move(*job), std::move(proof), *req);
    if (!done) co_return rpc::TextResult(std::unexpected(std::move(done.error())));
    co_await vouch_for_worker(call, *handler, *req);
    co_return rpc::TextResult(std::string("null"));
  };
  (void)t.add_text(std::string(SET_PROOF_BY_ID), std::move(set_tree), std::move(set_text));
  return t;
}

namespace {

NodeError call_error(std::string_view method, const rpc::ClientError& e) {
  return NodeError(fmt::format("{} failed", method), e.message);
}

// Gives compact text on one line. Bytes that are not valid UTF-8 are replaced, where the default
// handler would throw.
std::string rpc_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string id_params_text(const VProvingJobDataID& id) { return "[" + rpc_text(Json(id)) + "]"; }

}  // namespace

// Sorts a failed claim by what the edge may have done with it: never got it, answered it, or
// perhaps acted on it without the worker learning the outcome.
ClaimReach claim_reach(const rpc::ClientError& e) {
  using K = rpc::ClientErrorKind;
  // The flag is decisive whatever the kind says: a request that never left cannot have claimed a
  // job.
  if (e.not_sent) return ClaimReach::NotSent;
  switch (e.kind) {
    case K::InvalidUrl:
    case K::RequestTooLarge:
      return ClaimReach::NotSent;
    case K::Rpc:
      // The edge's own word that its claim step's outcome is unknown.
      return e.rpc && e.rpc->message == RECORD_RETRY_TEXT ? ClaimReach::AnswerLost : ClaimReach::Answered;
    // Any other kind leaves open whether the edge handled the claim, so it counts as a lost
    // answer. A kind added to the enum later also lands here until it gets its own case.
    default:
      return ClaimReach::AnswerLost;
  }
}

// Gives a job, an empty optional when none is waiting, or an error. The caller may pass a null
// reach if it does not need to know how far a failed claim got.
asio::awaitable<NodeResult<std::optional<VJob>>> JobSchedulerRpcClient::get_pending_job(const SignedRequest& req,
                                                                                        ClaimReach* reach) const {
  // Set first for both successful results; the failure paths below overwrite it.
  if (reach) *reach = ClaimReach::Answered;
  Json s;
  to_json(s, req);
  Json params = Json::array();
  params.push_back(std::move(s));
  // A job is a small record: a reply past its shape is refused before any tree is built.
  auto r = co_await client_.async_call(std::string(GET_PENDING_JOB), std::move(params), std::nullopt, rpc::RECORD_REPLY_BOUNDS);
  if (!r) {
    if (reach) *reach = claim_reach(r.error());
    co_return std::unexpected(call_error(GET_PENDING_JOB, r.error()));
  }
  if (r->is_null()) co_return std::optional<VJob>();
  auto job = job_from_json(*r);
  if (!job) {
    // A reply came but holds no readable job. The edge may have handed one out that this worker
    // cannot name, so the claim is treated like one whose answer was lost.
    if (reach) *reach = ClaimReach::AnswerLost;
    co_return std::unexpected(job.error());
  }
  co_return std::optional<VJob>(std::move(*job));
}

// Takes the reply as text and lets bytes_from_text read it, so that a large proof does not pass
// through a tree.
asio::awaitable<NodeResult<ByteString>> JobSchedulerRpcClient::get_proof_by_id(const VProvingJobDataID& id) const {
  auto r = co_await client_.async_call_text(std::string(GET_PROOF_BY_ID), id_params_text(id));
  if (!r) co_return std::unexpected(call_error(GET_PROOF_BY_ID, r.error()));
  co_return bytes_from_text(*r);
}

asio::awaitable<NodeResult<ByteString>> JobSchedulerRpcClient::get_bytes_by_id(const VProvingJobDataID& id) const {
  auto r = co_await client_.async_call_text(std::string(GET_BYTES_BY_ID), id_params_text(id));
  if (!r) co_return std::unexpected(call_error(GET_BYTES_BY_ID, r.error()));
  co_return bytes_from_text(*r);
}

// Writes the positional form [job,proof,signed], which the server can read without a tree for the
// proof. A missing proof is written as null, because positional params must keep their places.
std::string set_proof_params_text(const VJob& job, const std::optional<Proof>& proof, const SignedRequest& req) {
  Json s;
  to_json(s, req);
  std::string out = "[";
  out += rpc_text(job_to_json(job));
  out.push_back(',');
  if (proof) varnak2::write_sorted_json(out, *proof);
  else out += "null";
  out.push_back(',');
  out += rpc_text(s);
  out.push_back(']');
  return out;
}

asio::awaitable<NodeResult<void>> JobSchedulerRpcClient::set_proof_by_id(const VJob& job, const std::optional<Proof>& proof,
                                                                        const SignedRequest& req) const {
  auto r = co_await client_.async_call_text(std::string(SET_PROOF_BY_ID), set_proof_params_text(job, proof, req));
  if (!r) co_return std::unexpected(call_error(SET_PROOF_BY_ID, r.error()));
  auto result = rpc::read_reply_json(*r, rpc::RECORD_REPLY_BOUNDS);
  // Null is the one reply that counts as success. Any other result is an error here even though
  // the edge has already answered the call.
  if (!result || !result->is_null())
    co_return std::unexpected(NodeError("vyn_set_proof_by_id failed", "expected a null result"));
  co_return NodeResult<void>{};
}

// Needs 12 public inputs for the three hashes; with fewer, the result is just the id and the
// circuit type.
std::vector<std::string> proof_details_lines(std::string_view prefix, const VProvingJobDataID& id, const Proof& proof) {
  std::vector<std::string> out;
  out.push_back(fmt::format("{} - Job ID (hex): {}", prefix, id.to_hex_string()));
  out.push_back(fmt::format("{} - Circuit type: {}", prefix, vyn_core::name(id.circuit_type)));
  const auto& pi = proof.public_inputs;
  if (pi.size() < 12) return out;
  // Joins the four inputs from i to i + 3 into one hash. h(8) reads up to input 11, which the size
  // check above covers, and h(12) needs 16 inputs, which the branch for type 40 checks itself.
  auto h = [&](size_t i) {
    return VHashOut::from_elements(pi[i].to_noncanonical_u64(), pi[i + 1].to_noncanonical_u64(),
                                   pi[i + 2].to_noncanonical_u64(), pi[i + 3].to_noncanonical_u64())
        .to_string();
  };
  out.push_back(fmt::format("{} - Commitment: {}", prefix, h(0)));
  out.push_back(fmt::format("{} - Worker public key: {}", prefix, h(4)));
  out.push_back(fmt::format("{} - Data hash: {}", prefix, h(8)));
  // The branches compare raw numbers, so they have to change together with the values of the
  // circuit type. A type in none of them gets no further line.
  const auto t = static_cast<uint8_t>(id.circuit_type);
  if (t == 0 || t == 1) {
    out.push_back(fmt::format("{} - Register users job - data_hash is user_registration_hash", prefix));
  } else if (t == 18 || t == 19) {
    out.push_back(fmt::format("{} - Deploy contracts job - data_hash is contracts_hash", prefix));
  } else if ((t >= 7 && t <= 15) || t == 55 || t == 56) {
    out.push_back(fmt::format("{} - GUTA job - data_hash is guta_hash", prefix));
  } else if (t == 40 && pi.size() >= 16) {
    // For this type the three hashes above are printed again under other labels, and a fourth is
    // added from inputs 12 to 15.
    out.push_back(fmt::format("{} - State Part 1 (AggUserRegisterDeployContractsGUTA):", prefix));
    out.push_back(fmt::format("{}   State transition hash: {}", prefix, h(0)));
    out.push_back(fmt::format("{}   Register users root: {}", prefix, h(4)));
    out.push_back(fmt::format("{}   Deploy contracts root: {}", prefix, h(8)));
    out.push_back(fmt::format("{}   GUTAs root: {}", prefix, h(12)));
    out.push_back(fmt::format("{}   PM Rewards Commitment = {{register_users_root, deploy_contracts_root, gutas_root}}", prefix));
  }
  return out;
}

void log_proof_details(std::string_view prefix, const VProvingJobDataID& id, const Proof& proof) {
  // The line is passed as an argument and not as the format, since it can hold braces, which the
  // formatter would try to read.
  for (const auto& line : proof_details_lines(prefix, id, proof)) spdlog::info("{}", line);
}

}  // namespace vyn_node
