/*
 * Carries out proving work by sending JSON-RPC requests to a remote proxy and turning the replies
 * back into typed values; no proof is computed locally. A provider comes from new_with_config,
 * which must first fetch the common circuit data from the proxy. After that, a typical method
 * writes its inputs to JSON with wire::write, hands them to call, or to prove when a proof is
 * expected back, and reads the result through decode. Failures travel back as error values holding
 * a message, and the leaf and aggregation methods convert these into the error type of varnak2.
 * The state that changes between calls is codes_, a map from contract id to code hash:
 * registration fills it, later contract requests read it, and codes_lock_ guards both.
 */
#include "vyn_prover/local/native/remote.hpp"

#include "util/log_text.hpp"

#include <spdlog/spdlog.h>

#include "vyn_prover/local/native/wire.hpp"
#include "vyn_rollup_utils/rpc/reply.hpp"

namespace vyn_prover::local::native {

using vyn_rollup_utils::rpc::ErrorObject;
using vyn_rollup_utils::rpc::Json;

namespace {

// Maps the codes reserved by JSON-RPC 2.0 to names and keeps the number for the rest, so -32601
// gives "MethodNotFound" and -32000 gives "ServerError(-32000)".
std::string error_code_name(int64_t code) {
  switch (code) {
    case -32700: return "ParseError";
    case -32600: return "InvalidRequest";
    case -32601: return "MethodNotFound";
    case -32602: return "InvalidParams";
    case -32603: return "InternalError";
    default: return "ServerError(" + std::to_string(code) + ")";
  }
}

// Builds the envelope as text, so its key order does not depend on how Json orders object members.
// Dumping the method through Json adds the quotes and any escapes. The replace handler swaps
// invalid UTF-8 in params for U+FFFD, where the default handler would throw. An empty array as
// params gives "params":[] in the body.
std::string request_body(const std::string& method, const Json& params) {
  // Keys in envelope order; the id is always 1.
  return R"({"jsonrpc":"2.0","method":)" + Json(method).dump() + R"(,"params":)" +
         params.dump(-1, ' ', false, Json::error_handler_t::replace) + R"(,"id":1})";
}

// Reads a T out of a reply's result. A mismatch becomes a backend error with the same "error
// decoding response body" prefix that call uses, so a badly shaped result and an unreadable body
// look alike to the caller.
template <class T>
BackendResult<T> decode(const Json& j) {
  auto v = wire::read<T>(j);
  if (!v) return backend_error("error decoding response body: " + v.error());
  return std::move(*v);
}

// Adapts a backend result to the varnak2 interface. Each failure is reported as kind Witness, even
// a transport or decoding one, so only the message tells them apart.
varnak2::ProveResult to_prove_result(BackendResult<ProofWithPublicInputs> r) {
  if (!r) return std::unexpected(varnak2::ProverError{varnak2::ProverErrorKind::Witness, r.error().message});
  return std::move(*r);
}

}  // namespace

// The proxy's words are cut: the text may reach a log. It names the proxy, so a refusal is
// never taken for the node's.
std::string rpc_call_failed_text(const ErrorObject& e) {
  // The optional data is wrapped by hand as Some(...) or None. It is dumped to JSON first, because
  // it can be a value of any shape and not just a string.
  std::string data = e.data ? "Some(" + util::log_text(e.data->dump()) + ")" : "None";
  // Dumping the message through Json quotes it and escapes control characters, so a line break in
  // it stays on one line as \n. An error with code -32601 and no data reads "code: MethodNotFound,
  // message: ..., data: None".
  return "prove proxy rpc call failed `RpcError { code: " + error_code_name(e.code) + ", message: " + util::log_text(Json(e.message).dump()) +
         ", data: " + data + " }`";
}

// Creates a provider in two stages with two HTTP clients for the same url. The first uses
// REMOTE_CREATE_TIMEOUT and serves only the initial fetch; the second uses call_timeout and is
// kept for later requests. Any failure on the way returns an error, so a caller never receives a
// provider without its common circuit data.
BackendResult<std::shared_ptr<ProveProxyRpcProvider>> ProveProxyRpcProvider::new_with_config(
    const std::string& url, std::chrono::milliseconds call_timeout) {
  vyn_rollup_utils::rpc::ClientConfig create_config;
  create_config.timeout = REMOTE_CREATE_TIMEOUT;
  auto create_client = vyn_rollup_utils::rpc::HttpClient::create(url, create_config);
  if (!create_client) return backend_error(create_client.error().message);
  vyn_rollup_utils::rpc::ClientConfig call_config;
  call_config.timeout = call_timeout;
  call_config.max_reply_bytes = vyn_rollup_utils::rpc::DEFAULT_REPLY_LIMIT;
  auto client = vyn_rollup_utils::rpc::HttpClient::create(url, call_config);
  if (!client) return backend_error(client.error().message);

  // A temporary provider with empty circuit data, made only so that the fetch can go through call
  // and share its error handling. It must not escape this function.
  ProveProxyRpcProvider probe(url, {}, *create_client);
  auto result = probe.call("vyn_get_circuits_data", Json::array());
  // The error is wrapped again because the two results hold different value types, Json here and a
  // shared pointer in the return type. The other methods do the same.
  if (!result) return std::unexpected(result.error());
  // This check has to come before get_ref below, which throws when the value is not a string.
  if (!result->is_string()) return backend_error("error decoding response body: the common circuit data is not a string");
  spdlog::info("get common_circuits_data");
  auto data = common_circuits_data_from_text(result->get_ref<const std::string&>());
  if (!data) return backend_error(data.error());
  return std::shared_ptr<ProveProxyRpcProvider>(new ProveProxyRpcProvider(url, std::move(*data), std::move(*client)));
}

// The single path to the network for the methods of this class. It posts the request, parses the
// body within bounds taken from this client's own reply limit, and returns the "result" member. A
// result that is present but null counts as success, which register_contract_circuits relies on.
BackendResult<Json> ProveProxyRpcProvider::call(const std::string& method, Json params) const {
  spdlog::info("vyn rpc call: {}", url_);
  auto reply = client_.post(request_body(method, params));
  if (!reply) return backend_error(reply.error().message);
  // The body is read whatever the status; the id is not compared.
  auto parsed = vyn_rollup_utils::rpc::read_reply_json(reply->body, vyn_rollup_utils::rpc::reply_bounds(client_.config().max_reply_bytes));
  // Both failures share one message, but only a parse failure has a reason to append. Valid JSON
  // that is not an object, such as [1], yields the bare text.
  if (!parsed || !parsed->is_object())
    return backend_error("error decoding response body" + (parsed ? std::string() : ": " + parsed.error()));
  // "error" is looked up before "result", so a reply holding both is treated as a failure.
  if (auto err = parsed->find("error"); err != parsed->end()) {
    auto e = vyn_rollup_utils::rpc::peer_error_object(*err);
    if (!e) return backend_error("error decoding response body: malformed error object");
    return backend_error(rpc_call_failed_text(*e));
  }
  auto res = parsed->find("result");
  if (res == parsed->end()) return backend_error("error decoding response body: neither result nor error");
  // Moves the value out of the parsed reply, which is about to be destroyed, instead of copying
  // what may be a large proof.
  return std::move(*res);
}

// Common tail of the methods that return a proof: send, then decode the result as
// ProofWithPublicInputs.
BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove(const std::string& method, Json params) const {
  auto r = call(method, std::move(params));
  if (!r) return std::unexpected(r.error());
  auto proof = decode<ProofWithPublicInputs>(*r);
  // The level is tested first because the dump is an argument, and would be built in full even if
  // spdlog then dropped the line. Only a reply that decoded as a proof is logged.
  if (proof && spdlog::should_log(spdlog::level::info)) spdlog::info("get proof: {}", util::log_text(r->dump(2)));
  return proof;
}

BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove_ups_start(const vyn_data::ups::UPSStartStepInput& input) const {
  Json params = Json::object({{"input", wire::write(input)}});
  // Logging reads params, so it must stay ahead of the std::move below. The level test avoids
  // dumping a large input for nothing.
  if (spdlog::should_log(spdlog::level::info)) spdlog::info("prove ups start: {}", params["input"].dump());
  return prove("vyn_prove_ups_start", std::move(params));
}

// Sends the contract's code to the proxy and, once accepted, remembers its hash for name_code. If
// the call fails or the reply is not null, codes_ keeps whatever it held before.
BackendResult<void> ProveProxyRpcProvider::register_contract_circuits(uint64_t contract_id,
                                                                      const vyn_data::vdata::ContractCodeDefinition& code) const {
  spdlog::info("register contract {} circuits", contract_id);
  auto r = call("vyn_register_contract_circuits", Json{{"contract_id", contract_id}, {"contract_code", wire::write(code)}});
  if (!r) return std::unexpected(r.error());
  if (!r->is_null()) return backend_error("error decoding response body: expected null");
  // Taken only after the network call, so a slow proxy does not block other threads that need
  // codes_. Registering the same id again replaces the earlier hash.
  std::lock_guard lock(codes_lock_);
  codes_.insert_or_assign(contract_id, contract_code_hash(code));
  return {};
}

// Adds "code_hash" to params if this provider has registered the contract. Otherwise params is
// left as it was and the request goes out without that key. Call it before params is moved into
// call or prove.
void ProveProxyRpcProvider::name_code(uint64_t contract_id, Json& params) const {
  std::lock_guard lock(codes_lock_);
  if (const auto it = codes_.find(contract_id); it != codes_.end()) params["code_hash"] = code_hash_text(it->second);
}

// Handles just the VSoftwareDefinedSignatureInput alternative of the variant; any other returns
// "not implemented" before a request is made. The fingerprint returned is the one the proxy
// reports.
BackendResult<VHashOut> ProveProxyRpcProvider::register_software_defined_circuit(
    const sdc::SoftwareDefinedSignatureInput& input) const {
  const auto* function = std::get_if<sdc::VSoftwareDefinedSignatureInput>(&input);
  if (!function) return backend_error("not implemented");
  spdlog::info("register_software_defined_circuit: ");
  auto r = call("vyn_register_software_defined_circuit", Json{{"input", Json(sdc::to_json(*function))}});
  if (!r) return std::unexpected(r.error());
  auto fingerprint = decode<VHashOut>(*r);
  if (fingerprint) spdlog::info("get sdc fingerprint: {}", fingerprint->to_string());
  return fingerprint;
}

// Resolves a method name to its id. The id comes back as 64 bits, while
// get_contract_method_common_data and prove_contract_call take 32, so a caller passing it on has
// to narrow it.
BackendResult<uint64_t> ProveProxyRpcProvider::get_method_id(uint64_t contract_id, const std::string& method_name) const {
  spdlog::info("get method `{}` of contract {}", method_name, contract_id);
  Json params{{"contract_id", contract_id}, {"method_name", method_name}};
  name_code(contract_id, params);
  auto r = call("vyn_get_method_id", std::move(params));
  if (!r) return std::unexpected(r.error());
  auto id = decode<uint64_t>(*r);
  if (id) spdlog::info("get method id `{}` of contract {}", *id, contract_id);
  return id;
}

BackendResult<VCommonCircuitData> ProveProxyRpcProvider::get_contract_method_common_data(uint64_t contract_id,
                                                                                         uint32_t method_id) const {
  spdlog::info("get method `{}` common data of contract {}", method_id, contract_id);
  Json params{{"contract_id", contract_id}, {"method_id", method_id}};
  // The hash recorded at registration goes with the ids, so the request also names the code the
  // ids refer to.
  name_code(contract_id, params);
  auto r = call("vyn_get_contract_method_common_data", std::move(params));
  if (!r) return std::unexpected(r.error());
  auto data = decode<VCommonCircuitData>(*r);
  if (data)
    spdlog::info("get method id `{}` of contract {}, fingerprint: {}, common data: {}", method_id, contract_id,
                 data->fingerprint.to_string(), util::log_text(r->dump()));
  return data;
}

BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove_contract_call(
    uint64_t contract_id, uint32_t method_id, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const {
  Json params{{"contract_id", contract_id}, {"method_id", method_id}, {"input", wire::write(input)}};
  if (spdlog::should_log(spdlog::level::info)) spdlog::info("prove contract call: {}", params["input"].dump());
  // Runs after the log line, which prints only the "input" member, and before the move that gives
  // params away.
  name_code(contract_id, params);
  return prove("vyn_prove_contract_call", std::move(params));
}

BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove_ups_cfc_standard_tx(
    const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const {
  Json params = Json::object({{"input", wire::write(input)}});
  if (spdlog::should_log(spdlog::level::info)) spdlog::info("prove ups cfc standard tx: {}", params["input"].dump());
  return prove("vyn_prove_ups_cfc_standard_tx", std::move(params));
}

BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove_ups_cfc_deferred_tx(
    const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const {
  Json params = Json::object({{"input", wire::write(input)}});
  if (spdlog::should_log(spdlog::level::info)) spdlog::info("prove ups cfc deferred tx: {}", params["input"].dump());
  return prove("vyn_prove_ups_cfc_deferred_tx", std::move(params));
}

BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove_zk_sign(const VHashOut& private_key,
                                                                          const VHashOut& sig_hash) const {
  // The key travels in the body only.
  spdlog::info("prove_zk_sign: {}", sig_hash.to_string());
  // This object holds the private key, so it must not be logged the way the other proving methods
  // log their input; the line above prints only sig_hash.
  Json params{{"private_key", private_key.to_string()}, {"sig_hash", sig_hash.to_string()}};
  auto proof = prove("vyn_prove_zk_sign", std::move(params));
  return proof;
}

BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove_secp_sign(
    const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& signature) const {
  Json params = Json::object({{"signature", wire::write(signature)}});
  spdlog::info("prove_secp_sign: {}", params["signature"].dump());
  return prove("vyn_prove_secp_sign", std::move(params));
}

// The session store argument is ignored: the request is built from input and root alone. The
// root's proof travels with its circuit type, fingerprint and aggregation header.
BackendResult<ProofWithPublicInputs> ProveProxyRpcProvider::prove_ups_end_cap(
    const SessionCircuitInfoStore&, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
    const AggProofRecord& root) const {
  Json params{{"end_cap_from_proof_tree_input", wire::write(input)},
              {"circuit_type", static_cast<uint8_t>(root.circuit_type)},
              {"fingerprint", root.fingerprint.to_string()},
              {"agg_header", wire::write(root.agg_header)},
              {"proof", wire::write(root.proof)}};
  if (spdlog::should_log(spdlog::level::info))
    spdlog::info("prove ups end cap: {}", params["end_cap_from_proof_tree_input"].dump());
  return prove("vyn_prove_ups_end_cap", std::move(params));
}

// First of four methods that return varnak2::ProveResult, hence the to_prove_result wrapper. The
// short parameter names map to the request keys: w is sent as agg_circuit_whitelist_root, d as
// single_insert_leaf_proof, p as single_proof and vd as single_verifier_data.
varnak2::ProveResult ProveProxyRpcProvider::prove_single_leaf_circuit(const VHashOut& w, const DeltaProof& d,
                                                                      const ProofWithPublicInputs& p,
                                                                      const VerifierOnlyCircuitData& vd) const {
  spdlog::info("prove single leaf circuit: {}", Json(w.to_string()).dump());
  return to_prove_result(prove("vyn_prove_single_leaf_circuit", Json{{"agg_circuit_whitelist_root", w.to_string()},
                                                                     {"single_insert_leaf_proof", wire::write(d)},
                                                                     {"single_proof", wire::write(p)},
                                                                     {"single_verifier_data", wire::write(vd)}}));
}

// Takes the left leaf's three values, then the right leaf's three, with one whitelist root for
// both. The two sides have identical types, so the compiler will not notice if they are swapped;
// keep the l and r arguments matched to their left_ and right_ keys.
varnak2::ProveResult ProveProxyRpcProvider::prove_two_leaf_circuit(const VHashOut& w, const DeltaProof& ld,
                                                                   const ProofWithPublicInputs& lp,
                                                                   const VerifierOnlyCircuitData& lvd, const DeltaProof& rd,
                                                                   const ProofWithPublicInputs& rp,
                                                                   const VerifierOnlyCircuitData& rvd) const {
  spdlog::info("prove two leaf circuit: {}", Json(w.to_string()).dump());
  return to_prove_result(prove("vyn_prove_two_leaf_circuit", Json{{"agg_circuit_whitelist_root", w.to_string()},
                                                                  {"left_insert_leaf_proof", wire::write(ld)},
                                                                  {"left_proof", wire::write(lp)},
                                                                  {"left_verifier_data", wire::write(lvd)},
                                                                  {"right_insert_leaf_proof", wire::write(rd)},
                                                                  {"right_proof", wire::write(rp)},
                                                                  {"right_verifier_data", wire::write(rvd)}}));
}

// Here each side is an aggregated proof, described by four values: a whitelist Merkle proof and a
// header take the place of the leaf's insert proof. No whitelist root is sent as a separate key.
varnak2::ProveResult ProveProxyRpcProvider::prove_two_agg_circuit(
    const MerkleProof& lw, const vyn_crypto::common::VRecursionAggStandardHeader& lh, const ProofWithPublicInputs& lp,
    const VerifierOnlyCircuitData& lvd, const MerkleProof& rw, const vyn_crypto::common::VRecursionAggStandardHeader& rh,
    const ProofWithPublicInputs& rp, const VerifierOnlyCircuitData& rvd) const {
  spdlog::info("prove two agg circuit:");
  return to_prove_result(prove("vyn_prove_two_agg_circuit", Json{{"left_agg_whitelist_merkle_proof", wire::write(lw)},
                                                                 {"left_agg_proof_header", wire::write(lh)},
                                                                 {"left_proof", wire::write(lp)},
                                                                 {"left_verifier_data", wire::write(lvd)},
                                                                 {"right_agg_whitelist_merkle_proof", wire::write(rw)},
                                                                 {"right_agg_proof_header", wire::write(rh)},
                                                                 {"right_proof", wire::write(rp)},
                                                                 {"right_verifier_data", wire::write(rvd)}}));
}

// Mixed case with a fixed order: the left side is the aggregate and sends four values, the right
// side is the leaf and sends three. The keys differ per side accordingly, so the two cannot be
// exchanged.
varnak2::ProveResult ProveProxyRpcProvider::prove_left_agg_right_leaf_circuit(
    const MerkleProof& lw, const vyn_crypto::common::VRecursionAggStandardHeader& lh, const ProofWithPublicInputs& lp,
    const VerifierOnlyCircuitData& lvd, const DeltaProof& rd, const ProofWithPublicInputs& rp,
    const VerifierOnlyCircuitData& rvd) const {
  spdlog::info("prove left agg right leaf circuit:");
  return to_prove_result(prove("vyn_prove_left_agg_right_leaf_circuit",
                               Json{{"left_agg_whitelist_merkle_proof", wire::write(lw)},
                                    {"left_agg_proof_header", wire::write(lh)},
                                    {"left_proof", wire::write(lp)},
                                    {"left_verifier_data", wire::write(lvd)},
                                    {"right_insert_leaf_proof", wire::write(rd)},
                                    {"right_proof", wire::write(rp)},
                                    {"right_verifier_data", wire::write(rvd)}}));
}

}  // namespace vyn_prover::local::native
