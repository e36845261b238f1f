#pragma once
// A worker's signed requests to the coordinator edge, made as the worker program makes them.

#include <nlohmann/json.hpp>

#include <span>
#include <string>

#include "vyn_core/network.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_prover/public_key.hpp"

namespace coordinator_test {

// The worker key a worker signing with `signer` names.
inline std::string worker_key(const vyn_node::SecretKeySigner& signer) {
  return vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
}

// A claim, or with `job` a submission for that job, signed anew by `signer`.
inline nlohmann::json signed_worker_json(const vyn_node::SecretKeySigner& signer, std::span<const uint8_t> payload,
                                         const nlohmann::json* job = nullptr) {
  using namespace vyn_node;
  RequestScope scope{GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt};
  if (job) scope = {SET_PROOF_BY_ID, COORDINATOR_EDGE, job_from_json(*job).value().job_id};
  auto s = SignedRequest::sign_hashable(signer, payload, system_now_seconds(), vyn_core::VYN_NETWORK_ID, scope).value();
  s.worker_public_key = worker_key(signer);
  nlohmann::json j;
  to_json(j, s);
  return j;
}

}  // namespace coordinator_test
