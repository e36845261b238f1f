// Claims the rewards of the GUTA jobs a worker key proved: one reward proof per job, the
// reward per job of each checkpoint from its statistics, and all claims as one transaction
// of an ordinary proving session.

#include "subcommand/claim_rewards.hpp"

#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "subcommand/register_user.hpp"
#include "util/log_text.hpp"
#include "vyn_core/cli/decimal.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/local/args/json_text.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"
#include "vyn_core/cli/key_text.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace vyn_user_cli::subcommand::claim_rewards {

namespace {

using vyn_core::cli::ErrorReport;
using vyn_core::ProvingJobCircuitType;
using vyn_core::ProvingJobDataType;
using vyn_prover::local::RpcConfig;
using vyn_prover::local::RpcProvider;

std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(':', start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

uint64_t canonical(uint64_t v) { return v >= field::GoldilocksField::ORDER ? v - field::GoldilocksField::ORDER : v; }

std::string job_debug(const VProvingJobDataID& id) { return id.debug_string(); }

// A node keeps the proofs of its latest 256 checkpoints: the reward proof of a job from
// before them can never be made again.
constexpr uint64_t NODE_PROOF_RETENTION = 256;

bool past_retention(const VProvingJobDataID& id, uint64_t latest) {
  return latest > NODE_PROOF_RETENTION && id.goal_id < latest - NODE_PROOF_RETENTION;
}

std::string cause_text(const NotClaimed& j) {
  return j.job.job_id.to_hex_string() + " (" + location_text(j.job.location) + ", checkpoint " +
         std::to_string(j.checkpoint) + "): " + util::log_text(j.reason);
}

}  // namespace

ErrorReport not_claimed_report(const std::vector<NotClaimed>& jobs, std::optional<uint64_t> claimed_up_to) {
  ErrorReport report{std::to_string(jobs.size()) + " jobs not claimed (" +
                         (claimed_up_to ? "rewards claimed up to checkpoint " + std::to_string(*claimed_up_to)
                                        : std::string("nothing claimed")) +
                         "); a later run asks for them again",
                     {}};
  for (const auto& j : jobs) report.causes.push_back(cause_text(j));
  return report;
}

std::string location_text(const JobSpecLocation& l) {
  if (const auto* r = std::get_if<RealmLocation>(&l)) return "realm:" + std::to_string(r->id);
  return "coordinator";
}

std::expected<std::vector<JobSpec>, std::string> parse_job_specs(const std::vector<std::string>& specs) {
  std::vector<JobSpec> out;
  out.reserve(specs.size());
  for (const auto& spec : specs) {
    const auto parts = split_colons(spec);
    if (parts.size() < 2) return std::unexpected("Invalid job spec format: " + spec);
    auto bytes = vyn_core::hex_decode(parts[0]);
    if (!bytes) return std::unexpected("Invalid job ID hex: " + std::string(parts[0]));
    auto id = VProvingJobDataID::try_from_byte_vec(*bytes);
    if (!id) return std::unexpected("Invalid job ID: " + id.error().message);
    JobSpec job{CoordinatorLocation{}, *id};
    if (parts[1] == "coordinator") {
      out.push_back(job);
      continue;
    }
    if (parts[1] != "realm" || parts.size() < 3) return std::unexpected("Invalid location spec: " + spec);
    std::string_view digits = parts[2];
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto realm = vyn_core::cli::parse_decimal<uint64_t>(digits);
    if (!realm) return std::unexpected("Invalid realm ID: " + std::string(parts[2]));
    job.location = RealmLocation{*realm};
    out.push_back(job);
  }
  return out;
}

std::expected<VProvingJobDataID, std::string> parse_job_id_from_hex(std::string_view text) {
  if (text.size() >= 2 && text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = vyn_core::hex_decode(text);
  if (!bytes) return std::unexpected(bytes.error().message);
  if (bytes->size() != VProvingJobDataID::SIZE)
    return std::unexpected(fmt::format("Invalid job ID length: expected 24 bytes, got {}", bytes->size()));
  auto id = VProvingJobDataID::try_from_byte_vec(*bytes);
  if (!id) return std::unexpected(id.error().message);
  return *id;
}

bool is_guta_job(const VProvingJobDataID& id) {
  const auto t = static_cast<uint8_t>(id.circuit_type);
  return (t >= 7 && t <= 15) || t == 55 || t == 56;
}

std::expected<std::vector<JobSpec>, std::string> jobs_from_tracker(const vyn_prover::local::args::WorkerJobTracker& tracker,
                                                                   uint64_t checkpoint_id) {
  std::vector<JobSpec> out;
  const auto add = [&](const vyn_prover::local::args::CheckpointJobs& jobs, JobSpecLocation where) -> std::optional<std::string> {
    const auto it = jobs.find(checkpoint_id);
    if (it == jobs.end()) return std::nullopt;
    for (const auto& text : it->second) {
      auto id = parse_job_id_from_hex(text);
      if (!id) return id.error();
      out.push_back(JobSpec{where, *id});
    }
    return std::nullopt;
  };
  if (auto e = add(tracker.coordinator, CoordinatorLocation{})) return std::unexpected(*e);
  for (const auto& realm : tracker.realms)
    if (auto e = add(realm.checkpoints, RealmLocation{realm.id})) return std::unexpected(*e);
  return out;
}

std::expected<VariableHeightRewardMerkleProof, std::string> pad_to_height(VariableHeightRewardMerkleProof proof,
                                                                          size_t height) {
  const uint64_t h = proof.proof_height.to_canonical_u64();
  if (h > height) return std::unexpected(fmt::format("proof height {} exceeds {}", h, height));
  while (proof.top_siblings.size() < height) proof.top_siblings.push_back({});
  return proof;
}

void serialize_proof_to_inputs(const VariableHeightRewardMerkleProof& proof, std::vector<uint64_t>& inputs) {
  if (spdlog::should_log(spdlog::level::debug)) {
    nlohmann::json j = proof;
    spdlog::debug("🔍 Serializing proof: {}", j.dump(2));
  }
  const auto hash = [&](const VHashOut& h) {
    for (const auto& e : h.hash.elements) inputs.push_back(e.value);
  };
  for (size_t i = 0; i < MAX_PROOF_HEIGHT; ++i) {
    if (i < proof.top_siblings.size()) {
      hash(proof.top_siblings[i].sibling_branch);
      hash(proof.top_siblings[i].sibling_reward_leaf);
    } else {
      inputs.insert(inputs.end(), 8, 0);
    }
  }
  hash(proof.sibling_branch);
  hash(proof.reward_leaf);
  inputs.push_back(proof.proof_height.value);
  inputs.push_back(proof.index.value);
}

std::vector<ContractCallArgs> build_claim_calls_for_multi_checkpoints(const std::vector<ProofWithCheckpoint>& items) {
  // Group sizes in item order: fives, then what is left as twos and ones.
  std::vector<size_t> sizes(items.size() / 5, 5);
  switch (items.size() % 5) {
    case 1: sizes.push_back(1); break;
    case 2: sizes.push_back(2); break;
    case 3: sizes.insert(sizes.end(), {2, 1}); break;
    case 4: sizes.insert(sizes.end(), {2, 2}); break;
    default: break;
  }
  std::vector<ContractCallArgs> calls;
  size_t next = 0;
  std::vector<uint64_t> inputs;
  for (const size_t m : sizes) {
    inputs.clear();
    inputs.reserve(m * (PROOF_INPUTS + 2));
    for (size_t i = 0; i < m; ++i) inputs.push_back(items[next + i].checkpoint_id);
    for (size_t i = 0; i < m; ++i) serialize_proof_to_inputs(items[next + i].proof, inputs);
    for (size_t i = 0; i < m; ++i) inputs.push_back(items[next + i].reward);
    ContractCallArgs call;
    call.contract_id = 1;
    call.method_name = "claim_guta_rewards_" + std::to_string(m);
    call.inputs.reserve(inputs.size());
    for (uint64_t v : inputs) call.inputs.push_back(field::GoldilocksField::from_noncanonical_u64(v));
    calls.push_back(std::move(call));
    next += m;
  }
  return calls;
}

namespace {

// The last checkpoint the user has claimed: element 1 of leaf 0 of contract 0 in the user's
// contract-state tree.
std::expected<uint64_t, std::string> get_last_claimed_checkpoint_id(const RpcProvider& provider, uint64_t user_id,
                                                                    uint64_t checkpoint_id) {
  auto proof = provider.get_user_contract_state_tree_merkle_proof(checkpoint_id, user_id, 0, 32, 0);
  if (!proof) return std::unexpected(proof.error().message);
  return proof->value.hash.elements[1].to_canonical_u64();
}

ContractCallArgs single_input_call(uint64_t contract_id, std::string method, uint64_t value) {
  ContractCallArgs call;
  call.contract_id = contract_id;
  call.method_name = std::move(method);
  call.inputs = {field::GoldilocksField::from_noncanonical_u64(value)};
  return call;
}

// The claim methods are served by contracts this system does not define: a network whose
// contracts lack one is told before a session is started for calls that cannot be proven.
std::expected<void, std::string> check_claim_methods(const RpcProvider& provider, const std::vector<ContractCallArgs>& calls) {
  const std::string why = "the reward contracts that serve the claim methods are not part of this system, so this network "
                          "cannot take the claim; nothing was submitted";
  std::map<uint64_t, std::set<std::string>> names;
  for (const auto& call : calls) {
    auto [known, fresh] = names.try_emplace(call.contract_id);
    if (fresh) {
      auto code = provider.get_contract_code_definition(call.contract_id);
      if (!code) {
        if (code.error().kind != vyn_data::DataErrorKind::Message)
          return std::unexpected("cannot read the code of contract " + std::to_string(call.contract_id) +
                                 " from the coordinator: " + code.error().message);
        return std::unexpected(fmt::format("contract {} (method \"{}\") is not on this network ({}): {}", call.contract_id,
                                           call.method_name, util::log_text(code.error().message), why));
      }
      for (const auto& f : code->functions)
        if (auto d = vynlang_core::cfc_code_definition_to_zorvik_fc(f)) known->second.insert(d->name);
    }
    if (!known->second.contains(call.method_name))
      return std::unexpected(
          fmt::format("contract {} has no method \"{}\": {}", call.contract_id, call.method_name, why));
  }
  return {};
}

}  // namespace

Outcome run(ClaimRewardsArgs args) {
  auto config = RpcConfig::read_file(args.rpc_config);
  if (!config) return ErrorReport{config.error().message, {}};

  auto key = vyn_core::cli::read_private_key_text(args.private_key, "--private-key");
  if (!key) return ErrorReport{key.error().message, {}};
  const VHashOut private_key = *key;

  // One deadline for all the command's calls, through either client.
  const auto settings = vyn_prover::local::RpcClientSettings::for_command();
  auto provider = RpcProvider::new_with_config(*config, settings);
  if (!provider) return ErrorReport{provider.error().message, {}};
  auto session = vyn_prover::local::wallet::WalletSession::create(*config, vyn_core::VYN_NETWORK_ID, settings);
  if (!session) return ErrorReport{session.error().message, {}};

  std::optional<VHashOut> fingerprint;
  if (args.fingerprint) {
    auto f = VHashOut::parse(*args.fingerprint);
    if (!f) return ErrorReport{"Failed to parse fingerprint: " + f.error().message, {}};
    fingerprint = *f;
  }

  auto public_key = (*session)->add_user_with_type(private_key, args.sign_type, fingerprint);
  if (!public_key) return ErrorReport{public_key.error().message, {}};
  auto user_id = provider->get_user_id(*public_key);
  if (!user_id) {
    if (user_id.error().kind == vyn_prover::local::ProviderErrorKind::Rpc)
      if (auto note = register_user::registered_under_other_sign_type(*provider, private_key, args.sign_type))
        return ErrorReport{*note, {}};
    return ErrorReport{user_id.error().message, {}};
  }
  auto latest_state = provider->get_latest_l2_block_state();
  if (!latest_state) return ErrorReport{latest_state.error().message, {}};
  const uint64_t latest = latest_state->checkpoint_id;
  spdlog::info("Latest checkpoint: {}", latest);

  // Starting over at checkpoint 1 after a failed read would claim checkpoints again.
  auto claimed = get_last_claimed_checkpoint_id(*provider, *user_id, latest);
  if (!claimed) return ErrorReport{"Failed to query last claimed checkpoint: " + claimed.error(), {}};
  spdlog::info("Last claimed checkpoint: {}", *claimed);
  const uint64_t start = *claimed + 1;
  constexpr uint64_t cooldown = 0;
  const uint64_t max_claimable = latest;
  if (start > max_claimable) {
    spdlog::info("No new checkpoints to claim (latest: {}, cooldown: {}, max claimable: {})", latest, cooldown, max_claimable);
    return std::nullopt;
  }
  spdlog::info("Claiming rewards from checkpoint {} to {} (limit: {}, latest: {}, cooldown: {})", start, max_claimable,
               args.limit, latest, cooldown);

  std::vector<JobSpec> given_jobs;
  if (!args.jobs.empty()) {
    auto parsed = parse_job_specs(args.jobs);
    if (!parsed) return ErrorReport{parsed.error(), {}};
    given_jobs = std::move(*parsed);
  }
  std::map<uint64_t, std::vector<std::pair<JobSpec, VariableHeightRewardMerkleProof>>> groups;
  uint64_t examined = 0;
  // Reward-proof requests sent and answered; the last failure, for a run where none was.
  uint64_t requested = 0, answered = 0;
  std::string last_failure;
  // A job whose proof could not be had, at the earliest checkpoint its reward may lie in:
  // claiming that checkpoint or a later one would mark it claimed, so the claim stops before.
  std::vector<NotClaimed> failed;
  const bool given = !given_jobs.empty();
  const auto fail = [&](const JobSpec& job, uint64_t c, std::optional<uint64_t> proof_checkpoint, std::string reason) {
    // A given job is asked for at every checkpoint; it is its own checkpoint that counts.
    uint64_t at = given ? job.job_id.goal_id : std::min(c, job.job_id.goal_id);
    if (proof_checkpoint) at = std::min(at, *proof_checkpoint);
    failed.push_back(NotClaimed{job, at, std::move(reason)});
  };
  std::set<VProvingJobDataID> proven;
  // The proof request ids of the jobs with a claim item.
  std::set<VProvingJobDataID> claimed_jobs;
  // Jobs whose proofs no node can make again: named, never waited for, so that they hold
  // back no later claim.
  std::map<VProvingJobDataID, NotClaimed> gone;
  const auto drop_gone = [&](std::vector<JobSpec>& jobs) {
    std::erase_if(jobs, [&](const JobSpec& j) {
      if (!past_retention(j.job_id, latest)) return false;
      gone.try_emplace(j.job_id, NotClaimed{j, j.job_id.goal_id,
                                            fmt::format("its proof is gone for good: checkpoint {} is past the {} "
                                                        "checkpoints a node keeps (latest {})",
                                                        j.job_id.goal_id, NODE_PROOF_RETENTION, latest)});
      return true;
    });
  };
  // One checkpoint's jobs: their proofs, grouped by the checkpoint each proof belongs to.
  const auto gather = [&](uint64_t c, std::vector<JobSpec> jobs) {
    std::erase_if(jobs, [](const JobSpec& j) { return !is_guta_job(j.job_id); });
    drop_gone(jobs);
    if (jobs.empty()) return;
    spdlog::info("Checkpoint {} - Found {} valid jobs", c, jobs.size());
    for (const auto& job : jobs) {
      const VProvingJobDataID request_id = job.job_id.with_data(ProvingJobDataType::OutputProof, 0);
      auto fetched = std::holds_alternative<CoordinatorLocation>(job.location)
                         ? provider->get_job_proof_from_coordinator(c, request_id)
                         : provider->get_job_proof_from_realm(std::get<RealmLocation>(job.location).id, c, request_id);
      ++requested;
      if (!fetched) {
        spdlog::warn("Failed to get job proof for checkpoint {}, job {}: {}", c, job_debug(job.job_id),
                     util::log_text(fetched.error().message));
        last_failure = fetched.error().message;
        fail(job, c, std::nullopt, fetched.error().message);
        continue;
      }
      ++answered;
      const uint64_t goal = fetched->second.goal_id;
      auto padded = pad_to_height(std::move(fetched->first), MAX_PROOF_HEIGHT);
      if (!padded) {
        spdlog::warn("Skipping job proof for checkpoint {}, job {}: {}", c, job_debug(job.job_id), padded.error());
        fail(job, c, goal, padded.error());
        continue;
      }
      proven.insert(job.job_id);
      // An edge finds a job from any of the few checkpoints before its own, and a tracker
      // may list it twice: each job is claimed in one item, whatever found it.
      if (!claimed_jobs.insert(request_id).second) {
        spdlog::info("Job {} already found for checkpoint {}", job_debug(job.job_id), goal);
        continue;
      }
      spdlog::info("Found job proof for checkpoint {}, job {}", goal, job_debug(job.job_id));
      groups[goal].emplace_back(job, std::move(*padded));
    }
    ++examined;
  };
  // Only checkpoints with jobs count toward the limit, so the walk visits just those: every
  // checkpoint for the given jobs, the tracker's own checkpoints otherwise.
  // Set when a given job's own checkpoint lies past where --limit stopped the walk.
  std::string limit_note;
  if (!given_jobs.empty()) {
    std::erase_if(given_jobs, [](const JobSpec& j) { return !is_guta_job(j.job_id); });
    drop_gone(given_jobs);
    std::optional<uint64_t> last_visited;
    for (uint64_t c = start; !given_jobs.empty() && examined < args.limit; ++c) {
      gather(c, given_jobs);
      last_visited = c;
      if (c == max_claimable) break;
    }
    // A limit of 0 visits no checkpoint: every given job is left, and said so.
    if (!last_visited)
      for (const JobSpec& job : given_jobs) {
        const uint64_t goal = job.job_id.goal_id;
        std::string reason =
            goal < start ? fmt::format("its checkpoint {} is already claimed (claims go on from checkpoint {})", goal, start)
            : goal > max_claimable
                ? fmt::format("its checkpoint {} is past the latest checkpoint {}", goal, max_claimable)
                : fmt::format("--limit {} visits no checkpoint; run with --limit {} to reach its checkpoint {}", args.limit,
                              goal - start + 1, goal);
        if (limit_note.empty()) limit_note = "job " + job.job_id.to_hex_string() + ": " + reason;
        failed.push_back(NotClaimed{job, goal, std::move(reason)});
      }
    // A given job answered at one checkpoint was only missing from the others.
    std::erase_if(failed, [&](const NotClaimed& f) { return proven.contains(f.job.job_id); });
    std::map<VProvingJobDataID, NotClaimed> once;
    for (auto& f : failed) once.insert_or_assign(f.job.job_id, std::move(f));
    // A job whose own checkpoint the walk never reached missed it for the limit, not for its
    // node: say so, and what limit reaches it.
    const bool limited = last_visited && *last_visited < max_claimable;
    for (auto& [id, f] : once)
      if (limited && id.goal_id > *last_visited && id.goal_id <= max_claimable) {
        f.reason = fmt::format("its checkpoint {} is past checkpoint {}, where --limit {} stopped the walk from checkpoint "
                               "{}; run with --limit {} to reach it",
                               id.goal_id, *last_visited, args.limit, start, id.goal_id - start + 1);
        if (limit_note.empty()) limit_note = "job " + id.to_hex_string() + ": " + f.reason;
      }
    failed.clear();
    for (auto& [id, f] : once) failed.push_back(std::move(f));
  } else if (args.limit > 0) {
    const std::string tracker_path = public_key->to_string() + ".json";
    std::error_code ec;
    const bool tracked = std::filesystem::exists(tracker_path, ec);
    if (ec) return ErrorReport{"Failed to read job tracker " + tracker_path + ": " + ec.message(), {}};
    if (!tracked) {
      // Not an error (a worker that proved nothing has none), but the user is told where it
      // was looked for: the file is read from the folder the command runs in.
      std::error_code cwd_error;
      const auto folder = std::filesystem::current_path(cwd_error);
      spdlog::warn("No job tracker {} in {}: no jobs to claim (run in the worker's folder, or give them with --job)",
                   tracker_path, cwd_error ? std::string("the working folder") : folder.string());
    } else {
      auto text = vyn_prover::local::args::read_text_file(tracker_path);
      if (!text) return ErrorReport{text.error(), {}};
      auto tracker = vyn_prover::local::args::read_worker_job_tracker(*text);
      if (!tracker) return ErrorReport{tracker.error(), {}};
      std::set<uint64_t> checkpoints;
      const auto add = [&](const vyn_prover::local::args::CheckpointJobs& jobs) {
        for (auto it = jobs.lower_bound(start); it != jobs.end() && it->first <= max_claimable; ++it) checkpoints.insert(it->first);
      };
      add(tracker->coordinator);
      for (const auto& realm : tracker->realms) add(realm.checkpoints);
      for (const uint64_t c : checkpoints) {
        if (examined >= args.limit) break;
        auto jobs = jobs_from_tracker(*tracker, c);
        if (!jobs) return ErrorReport{jobs.error(), {}};
        gather(c, std::move(*jobs));
      }
    }
  }
  if (requested > 0 && answered == 0)
    return ErrorReport{"Failed to get any of " + std::to_string(requested) + " job proofs: " + last_failure +
                           (limit_note.empty() ? "" : "; " + limit_note),
                       {}};

  // The claim covers the checkpoints before the first failed job's; the rest waits for a run
  // that can claim it too. A job of a checkpoint already claimed cannot be helped by stopping.
  std::optional<uint64_t> cut;
  for (const auto& f : failed)
    if (f.checkpoint >= start && (!cut || f.checkpoint < *cut)) cut = f.checkpoint;
  std::vector<NotClaimed> not_claimed = std::move(failed);
  if (cut)
    for (auto it = groups.lower_bound(*cut); it != groups.end(); it = groups.erase(it))
      for (const auto& [job, proof] : it->second)
        not_claimed.push_back(NotClaimed{job, it->first, "waits for the job of checkpoint " + std::to_string(*cut)});
  for (const auto& [id, j] : gone) spdlog::warn("Not claimed, for good: {}", cause_text(j));
  // What a run that claimed `last` (none: nothing) reports about the jobs it left: a
  // failure while any of them may yet be claimed.
  const auto left_out = [&](std::optional<uint64_t> last) -> Outcome {
    if (not_claimed.empty()) return std::nullopt;
    auto report = not_claimed_report(not_claimed, last);
    if (!gone.empty()) {
      report.message += "; " + std::to_string(gone.size()) + " jobs are gone for good";
      for (const auto& [id, j] : gone) report.causes.push_back(cause_text(j));
    }
    return report;
  };
  if (groups.empty()) {
    spdlog::info("No valid checkpoints with rewards to claim");
    return left_out(std::nullopt);
  }

  std::vector<ProofWithCheckpoint> items;
  for (auto& [checkpoint, pairs] : groups) {
    auto leaf = provider->get_checkpoint_leaf_data(checkpoint);
    if (!leaf) return ErrorReport{leaf.error().message, {}};
    const uint64_t fees = canonical(leaf->stats.fees_collected);
    const uint64_t gutas = canonical(leaf->stats.pm_jobs_completed.gutas_completed);
    if (gutas == 0 || fees < gutas) {
      spdlog::warn("Skipping checkpoint {} due to zero reward (fees_collected={}, gutas_completed={})", checkpoint, fees, gutas);
      continue;
    }
    const uint64_t reward = fees / gutas;
    spdlog::info("Checkpoint {} - Reward: {}, Jobs: {}", checkpoint, reward, pairs.size());
    for (const auto& [job, proof] : pairs)
      spdlog::info("  - {} ({})", job.job_id.to_hex_string(), location_text(job.location));
    for (auto& [job, proof] : pairs) items.push_back(ProofWithCheckpoint{std::move(proof), checkpoint, reward});
  }
  if (items.empty()) {
    spdlog::info("No checkpoints with valid rewards to claim");
    return left_out(std::nullopt);
  }
  if (!not_claimed.empty())
    spdlog::warn("Claiming up to checkpoint {}: {} jobs are left for a later run", items.back().checkpoint_id,
                 not_claimed.size());

  std::vector<ContractCallArgs> calls = build_claim_calls_for_multi_checkpoints(items);
  const uint64_t last = items.back().checkpoint_id;
  // The contracts take every checkpoint up to it as claimed.
  spdlog::info("Claiming rewards up to checkpoint {}", last);
  calls.push_back(single_input_call(1, "end_session", last));
  calls.push_back(single_input_call(0, "simple_claim_pow_rewards", last));
  if (auto missing = check_claim_methods(*provider, calls); !missing) return ErrorReport{missing.error(), {}};
  spdlog::info("Executing {} contract calls in single transaction", calls.size());
  auto done = (*session)->exec_contract_call_with_sign_type(*public_key, calls, args.sign_type, fingerprint, 1, {});
  if (!done) return ErrorReport{done.error().message, {}};
  if (!not_claimed.empty()) {
    spdlog::info("Claimed rewards up to checkpoint {}", last);
    return left_out(last);
  }
  spdlog::info("Successfully claimed rewards");
  return std::nullopt;
}

}  // namespace vyn_user_cli::subcommand::claim_rewards
