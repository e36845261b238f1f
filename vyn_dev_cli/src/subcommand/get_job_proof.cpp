/*
 * Collects the reward proofs of one checkpoint's jobs and prints them as a JSON array. run takes
 * the jobs from a given job id or from the tracker file named after the user's public key, and
 * collect_job_proofs then filters them, fetches each proof through get_job_proof and builds the
 * text. A job that fails on its own is logged and skipped, and the command fails if no proof is
 * left. Standard output is written once, at the end, so a failed run prints no partial array.
 */
#include "subcommand/get_job_proof.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "vyn_core/cli/key_text.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"

namespace vyn_dev_cli::subcommand::get_job_proof {

using vyn_core::ProvingJobCircuitType;
using vyn_core::VariableHeightRewardMerkleProof;
using vyn_core::VHashOut;
using vyn_core::VProvingJobDataID;
using vyn_prover::local::RpcProvider;

// The test is on the enum's numeric values with both ends included: 7 and 15 pass, 16 does not.
// Renumbering the enum would silently change which jobs are fetched.
bool is_guta_circuit_type(ProvingJobCircuitType t) {
  const auto v = static_cast<uint8_t>(t);
  return (v >= 7 && v <= 15) || v == 55 || v == 56;
}

Result<VProvingJobDataID> parse_job_id_from_hex(std::string_view text) {
  // One lower-case "0x" is optional; the 24 bytes are then 48 hex digits.
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = vyn_core::hex_decode(text);
  if (!bytes) return std::unexpected(ErrorReport{bytes.error().message, {}});
  // The length is tested before the bytes are turned into an id, so a wrong length gets a message
  // with the size found.
  if (bytes->size() != VProvingJobDataID::SIZE)
    return std::unexpected(ErrorReport{"Invalid job ID length: expected 24 bytes, got " + std::to_string(bytes->size()), {}});
  auto id = VProvingJobDataID::try_from_byte_vec(*bytes);
  if (!id) return std::unexpected(ErrorReport{id.error().message, {}});
  return *id;
}

// An absent file is not an error but an empty list, which collect_job_proofs later turns into its
// own failure. A file that is there must be good throughout for this checkpoint: one malformed id
// among the matching ones fails the whole load.
Result<std::vector<JobInfo>> load_jobs_from_tracker_file(const VHashOut& public_key, uint64_t checkpoint_id,
                                                         const std::filesystem::path& dir) {
  const std::string name = public_key.to_string() + ".json";
  const std::filesystem::path path = dir / name;
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // A path whose status cannot be read counts as absent too.
  if (ec || !std::filesystem::exists(path, ec)) {
    spdlog::info("No job tracker file found: {}", name);
    return std::vector<JobInfo>{};
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || in.bad()) return std::unexpected(ErrorReport{"cannot read " + name + ": " + std::strerror(errno), {}});
  auto tracker = vyn_node::worker::WorkerJobTracker::from_json_text(text.str());
  if (!tracker) return std::unexpected(ErrorReport{tracker.error().message, tracker.error().causes});

  // The pointers borrow the id strings held by tracker, so it must stay unchanged until the parse
  // loop below is done. Coordinator jobs go in first, then the realms' in tracker order, and the
  // output keeps that order.
  std::vector<std::pair<JobLocation, const std::string*>> texts;
  for (const auto& [cp, ids] : tracker->coordinator)
    if (cp == checkpoint_id)
      for (const auto& id : ids) texts.emplace_back(JobLocation::coordinator(), &id);
  for (const auto& realm : tracker->realms)
    for (const auto& [cp, ids] : realm.checkpoints)
      if (cp == checkpoint_id)
        for (const auto& id : ids) texts.emplace_back(JobLocation::realm(realm.id), &id);

  std::vector<JobInfo> jobs;
  jobs.reserve(texts.size());
  for (const auto& [location, id_text] : texts) {
    auto id = parse_job_id_from_hex(*id_text);
    if (!id) return std::unexpected(id.error());
    jobs.push_back({location, *id});
  }
  spdlog::info("Loaded {} jobs from tracker file {}", jobs.size(), name);
  return jobs;
}

Result<VariableHeightRewardMerkleProof> get_job_proof(const RpcProvider& provider, const JobInfo& job,
                                                      uint64_t checkpoint_id) {
  // The proof is looked up under a copy of the id switched to the OutputProof data type. The job
  // keeps its own id, and that one appears in the logs and the output.
  const VProvingJobDataID proof_id = job.job_id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
  auto r = job.location.is_realm ? provider.get_job_proof_from_realm(job.location.realm_id, checkpoint_id, proof_id)
                                 : provider.get_job_proof_from_coordinator(checkpoint_id, proof_id);
  if (!r) return std::unexpected(ErrorReport{r.error().message, {}});
  VariableHeightRewardMerkleProof proof = std::move(r->first);
  // The JSON is built for the log alone, so the work is skipped when info records are off.
  if (spdlog::should_log(spdlog::level::info)) {
    nlohmann::ordered_json j;
    // The record's own member order.
    nlohmann::json sorted;
    vyn_core::to_json(sorted, proof);
    // nlohmann::json sorts its keys, which would put "index" first and "top_siblings" last;
    // copying them one by one into the ordered object restores the order. A member not in this
    // list is left out of the log.
    for (const char* key : {"top_siblings", "sibling_branch", "reward_leaf", "proof_height", "index"})
      if (sorted.contains(key)) j[key] = sorted[key];
    if (job.location.is_realm) spdlog::info("Got realm {} proof: {}", job.location.realm_id, j.dump(2));
    else spdlog::info("Got coordinator proof: {}", j.dump(2));
  }
  return proof;
}

Result<std::string> collect_job_proofs(const RpcProvider& provider, const std::vector<JobInfo>& jobs, uint64_t checkpoint_id) {
  spdlog::info("Processing {} jobs for checkpoint {}", jobs.size(), checkpoint_id);
  // Same error as when all jobs were skipped, so the caller handles both cases alike.
  if (jobs.empty()) return std::unexpected(ErrorReport{"No valid proofs found", {}});
  nlohmann::json out = nlohmann::json::array();
  for (const auto& job : jobs) {
    // Filtered before the lookup, so a job of another type costs no request.
    if (!is_guta_circuit_type(job.job_id.circuit_type)) {
      spdlog::info("Skipping non-GUTA job type: {}", vyn_core::name(job.job_id.circuit_type));
      continue;
    }
    spdlog::info("Processing job: {}", job.job_id.debug_string());
    auto proof = get_job_proof(provider, job, checkpoint_id);
    // A proof without a root (fewer siblings than its height) is skipped like a failed lookup.
    if (proof) {
      // A bad shape replaces the proof with an error, so the skip below covers both cases. This
      // has to come before compute_root_and_nullifier_index, which needs a proof that has a root.
      if (auto shape = proof->check_shape(); !shape) proof = std::unexpected(ErrorReport{shape.error().message, {}});
    }
    if (!proof) {
      spdlog::info("Skipping job due to error: {} - {}", job.job_id.debug_string(), proof.error().message);
      continue;
    }
    spdlog::info("Successfully got proof for job: {}", job.job_id.to_hex_string());
    const auto [root, nullifier_index] = proof->compute_root_and_nullifier_index();
    nlohmann::json entry;
    entry["circuit_type"] = std::string(vyn_core::name(job.job_id.circuit_type));
    entry["job_id"] = job.job_id.to_hex_string();
    entry["location"] = job.location.debug();
    entry["nullifier_index"] = nullifier_index;
    vyn_core::to_json(entry["proof"], *proof);
    // Nothing here checks the job's own proof (the edge did before it stored it): the root
    // is printed for the caller to hold against the checkpoint's, and no "verified" is.
    entry["root"] = root.to_string();
    out.push_back(std::move(entry));
  }
  if (out.empty()) return std::unexpected(ErrorReport{"No valid proofs found", {}});
  spdlog::info("Successfully processed {} proofs for checkpoint {}", out.size(), checkpoint_id);
  return out.dump(2) + "\n";
}

namespace {

// The command line and the wallet each have their own SignType. Mapping by name rather than by a
// cast keeps this right if their numeric orders differ; a new sign type needs a case here, or it
// falls through to ZKSign.
vyn_prover::local::wallet::SignType wallet_sign_type(SignType t) {
  using W = vyn_prover::local::wallet::SignType;
  switch (t) {
    case SignType::ZKSign: return W::ZKSign;
    case SignType::SECP256K1Sign: return W::SECP256K1Sign;
    case SignType::SoftwareDefinedSign: return W::SoftwareDefinedSign;
  }
  return W::ZKSign;
}

}  // namespace

// Config, key, provider and session are all set up before the jobs are looked at, so an error in
// any of them is reported ahead of a bad job id.
Outcome run(GetJobProofArgs args) {
  spdlog::info("Starting get job proof with checkpoint_id: {}", args.checkpoint_id);
  auto config = vyn_prover::local::RpcConfig::read_file(args.rpc_config);
  if (!config) return ErrorReport{config.error().message, {}};
  // This command's key is the whole 32 bytes (a shorter text is refused, not padded).
  auto key_text = vyn_core::cli::private_key_digits(args.private_key, "--private-key");
  if (!key_text) return ErrorReport{key_text.error().message, {}};
  auto hash = vyn_core::Hash256::from_hex_string(std::string(*key_text));
  if (!hash) return ErrorReport{hash.error().message, {}};
  const VHashOut private_key = VHashOut::from_hash256(*hash);

  auto provider = RpcProvider::new_with_config(*config);
  if (!provider) return ErrorReport{provider.error().message, {}};
  auto session = vyn_prover::local::wallet::WalletSession::create(*config, vyn_core::VYN_NETWORK_ID);
  if (!session) return ErrorReport{session.error().message, {}};
  // Adding the user gives the public key for this sign type. The key only serves to name the
  // tracker file, yet it is derived with a job id given as well, so the private key must be valid
  // in both cases. Another sign type can lead to another file name.
  auto public_key = (*session)->add_user_with_type(private_key, wallet_sign_type(args.sign_type), std::nullopt);
  if (!public_key) return ErrorReport{public_key.error().message, {}};

  std::vector<JobInfo> jobs;
  if (args.job_id) {
    auto id = parse_job_id_from_hex(*args.job_id);
    if (!id) return id.error();
    // A job id from the command line carries no location, so it is always asked of the
    // coordinator, never of a realm.
    jobs.push_back({JobLocation::coordinator(), *id});
  } else {
    auto loaded = load_jobs_from_tracker_file(*public_key, args.checkpoint_id);
    if (!loaded) return loaded.error();
    jobs = std::move(*loaded);
  }
  auto output = collect_job_proofs(*provider, jobs, args.checkpoint_id);
  if (!output) {
    // Where no tracker was found, the user is told which file was looked for, and that a
    // worker's is named after its secp256k1 key, which this command's default is not.
    std::error_code ec;
    const std::string name = public_key->to_string() + ".json";
    // The hint is added only if the jobs were to come from a tracker. With a job id given, or with
    // the file present, the plain error is returned.
    if (!args.job_id && !std::filesystem::exists(name, ec)) {
      ErrorReport report = output.error();
      report.causes.push_back(
          "no job tracker " + name + " in the working folder" +
          (args.sign_type == SignType::SECP256K1Sign
               ? std::string("; run in the worker's folder")
               : std::string("; a worker's tracker is named after its secp256k1 public key: run in the worker's folder "
                             "with --sign-type secp256k1")));
      return report;
    }
    return output.error();
  }
  std::fwrite(output->data(), 1, output->size(), stdout);
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::get_job_proof
