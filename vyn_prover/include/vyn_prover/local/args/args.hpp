#pragma once
// What the user tool's session and server commands take: the sign type, contract calls and
// their batch file, the option records of "wallet-session", "local-prover" and
// "prove-proxy" with their log renderings (never the private key), and the worker's
// job-tracker file as "claim-rewards" reads it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_prover/local/args/json_text.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"

namespace vyn_prover::local::args {

using SignType = wallet::SignType;
using ContractCallArgs = wallet::ContractCallArgs;

// "zk", "secp256k1" or "software-defined", whole and case-sensitive.
std::optional<SignType> sign_type_from_cli(std::string_view text);
// The text sign_type_from_cli reads back.
std::string_view sign_type_cli_name(SignType type);
// "ZKSign", "SECP256K1Sign" or "SoftwareDefinedSign".
using wallet::sign_type_name;

struct WalletSessionArgs {
  std::string rpc_config = "config.json";
  std::string private_key;
  std::string contract_calls = "contract_call.json";
  SignType sign_type = SignType::SECP256K1Sign;
  uint64_t contract_id = 0;
  std::vector<uint64_t> sign_inputs;
};

// What both servers bound: their pool of blocking threads (threads, and jobs queued or
// running), and what clients may make them build and keep: registered contracts, the rows of
// their function circuits, the functions and operations of one contract and the rows of one
// function, and the bytes built circuits keep.
struct ServerLimitArgs {
  uint64_t blocking_threads = 4;
  uint64_t blocking_queue = 64;
  uint64_t max_contracts = 256;
  uint64_t max_total_rows = uint64_t{1} << 22;
  uint64_t max_functions = 64;
  uint64_t max_operations = uint64_t{1} << 16;
  uint64_t max_function_rows = uint64_t{1} << 18;
  uint64_t max_circuit_bytes = uint64_t{4} << 30;
  // The server's connections one client address may hold at once.
  uint64_t max_connections_per_address = 64;
  friend bool operator==(const ServerLimitArgs&, const ServerLimitArgs&) = default;
};

struct ProverArgs {
  std::string rpc_config = "config.json";
  std::string listen_addr = "0.0.0.0:8888";
  std::optional<std::string> private_key;
  std::optional<std::string> api_key;
  ServerLimitArgs limits;
  uint64_t max_calls = 64;  // contract calls of one request
};

struct ProveProxyArgs {
  std::string listen_addr = "0.0.0.0:9999";
  ServerLimitArgs limits;
};

// Pretty JSON, two-space indentation, members in record order without the private key.
std::string render_for_log(const WalletSessionArgs& args);

// One call: an object (keys in any order, unknown keys skipped, each of the three exactly
// once) or the array [contract_id, method_name, inputs]. Integers are unsigned 64-bit; each
// input is below the field's modulus. `call_index` places the call in its batch for errors.
std::expected<ContractCallArgs, std::string> read_contract_call(const JsonNode& node, std::string_view text,
                                                               size_t call_index = 0);
// A batch file: one array of calls.
std::expected<std::vector<ContractCallArgs>, std::string> read_contract_calls(std::string_view text);

// Checkpoint id -> job-id texts (parsed only when their checkpoint is asked for).
using CheckpointJobs = std::map<uint64_t, std::vector<std::string>>;

struct RealmJobData {
  uint32_t id = 0;
  CheckpointJobs checkpoints;
  friend bool operator==(const RealmJobData&, const RealmJobData&) = default;
};

struct WorkerJobTracker {
  CheckpointJobs coordinator;
  std::vector<RealmJobData> realms;
  friend bool operator==(const WorkerJobTracker&, const WorkerJobTracker&) = default;
};

// The tracker file: {"coordinator", "realms"} and each realm {"id", "checkpoints"} as
// objects (other keys skipped, a repeated or missing one refused) or as two-element arrays;
// checkpoint keys are decimal u64 texts, and a key repeated in one map keeps its last value.
std::expected<WorkerJobTracker, std::string> read_worker_job_tracker(std::string_view text);

}  // namespace vyn_prover::local::args
