// The main job: one user session carried to a checkpoint proof, as the rollup would run
// it. Every circuit of the built-in library is built (the user session set, the user-tree
// aggregation circuits, the coordinator circuits) and the node's verifier is rebuilt from
// the built-in library and shape digests. The user proves a session (start, a call, the
// fee burn, the end cap); the realm aggregates the end cap (type 11) and lifts it to the
// user tree's root (type 13); the coordinator proves its registration and contract trees
// unchanged (48, 54), aggregates the three (40, through two minifiers) and appends the
// next checkpoint leaf (32). Each job is proven from its stored input, checked natively
// as an edge checks it, and stored; the checkpoint proof is verified at the end.

#include "memory_proof_store.hpp"
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <spdlog/spdlog.h>

#include "session_checkpoint.hpp"
#include "util/assert.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"

namespace {

using namespace checkpoint_flow;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;

using MemoryStore = vyn_common_circuit::testing::MemoryProofStore;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  // The edge's per-job check lines are info records; the table below says it all.
  if (std::getenv("SPDLOG_LEVEL") == nullptr) spdlog::set_level(spdlog::level::warn);
  std::printf("== One user session carried to a checkpoint proof ==\n");
  auto t0 = std::chrono::steady_clock::now();
  const VHashOut worker_key = word_hash(42);  // a worker's user id, then three zeros
  const auto circuits = vyn_rollup_circuit::coordinator::build_builtin_circuits(vyn_core::VYN_NETWORK_ID, worker_key);
  std::printf("built the session, aggregation and coordinator circuits in %.2f s\n", seconds_since(t0));

  t0 = std::chrono::steady_clock::now();
  const SimpleCircuitLibrary library = vyn_crypto::common::get_cached_circuit_library();
  const GenericCircuitVerifier verifier = vyn_node::verifier::get_cached_generic_verifier();
  auto fresh = vyn_rollup_circuit::coordinator::build_builtin_circuit_library(circuits);
  const bool library_matches = fresh && fresh->to_json_string() == vyn_crypto::common::builtin_circuit_library_text();
  std::printf("node verifier from the built-in library in %.2f s; the built-in library %s the circuits\n",
              seconds_since(t0), library_matches ? "matches" : "DOES NOT MATCH");
  if (!library_matches) return 1;

  MemoryStore store;
  Coordinator<MemoryStore> c(*circuits.manager, library, verifier, store);
  std::printf("\n%-46s %10s %6s %10s %12s\n", "job (circuit type)", "gate rows", "degree", "prove (s)", "proof bytes");
  c.on_job = [](const JobRecord& r) {
    const std::string name = std::string(vyn_core::name(r.type)) + " (" + std::to_string(static_cast<int>(r.type)) + ")";
    std::printf("%-46s %10zu %6zu %10.3f %12zu\n", name.c_str(), r.gate_rows, r.degree_bits, r.prove_seconds, r.proof_bytes);
    std::fflush(stdout);
  };
  auto out = session_checkpoint::run_session_checkpoint(c, *circuits.session);
  if (!out) {
    std::printf("checkpoint failed: %s\n", out.error().message.c_str());
    return 1;
  }
  std::printf("(the user's session: %.2f s for its steps, session tree and end cap)\n", out->session_seconds);
  std::printf("\ncheckpoint %llu -> %llu\n", static_cast<unsigned long long>(out->old_checkpoint_id),
              static_cast<unsigned long long>(out->new_checkpoint_id));
  std::printf("old checkpoint tree root: %s\n", out->checkpoint.old_root.to_string().c_str());
  std::printf("new checkpoint tree root: %s\n", out->checkpoint.new_root.to_string().c_str());
  std::printf("checkpoint proof verified: %s\n", out->checkpoint.verified ? "yes" : "NO");
  return out->checkpoint.verified ? 0 : 1;
}
