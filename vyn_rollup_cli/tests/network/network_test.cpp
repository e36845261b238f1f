// The network of real processes: every role of the node program as a child, a user
// registered with the real user tool, the checkpoint proven by the real workers, the
// watcher's events in the API service's database, and the faults a deployment meets: a
// worker killed while it holds a claim, a coordinator processor restarted between two
// blocks or killed between two sessions, a realm processor down while the coordinator
// commits checkpoints, and every role stopped by SIGTERM with status 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "flow.hpp"
#include "support/asio_runner.hpp"
#include "support/machine_load.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_node/realm/processor/errors.hpp"
#include "vyn_node/common/job_wait.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/worker/run.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace vyn_network;

namespace {

constexpr auto kCheckpointWait = std::chrono::seconds(420);

void expect_clean_stop(LocalNetwork& net) {
  for (const auto& e : net.stop()) {
    EXPECT_FALSE(e.hung) << e.name << " did not stop within " << e.bound.count() << " s of SIGTERM";
    EXPECT_EQ(e.status, 0) << e.name << " exited " << e.status << ":\n" << net.role(e.name).report();
  }
}

// Polls a count query of the API service's database until it reaches `at_least`, for up to
// two claim time-outs (the rows awaited are a lapsed claim's report or a job's events),
// stretched by the machine's load.
int64_t await_rows(LocalNetwork& net, const std::string& sql, int64_t at_least) {
  const auto deadline =
      Clock::now() + vyn_testing::under_load(std::chrono::seconds(2 * vyn_store::queue::task_queue::JOB_TIMEOUT_SECONDS));
  int64_t n = 0;
  for (;;) {
    n = std::stoll(net.postgres().scalar(net.database(), sql));
    if (n >= at_least || Clock::now() > deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The realm processor's records of its blocks: the checkpoints it committed a block for, and
// those it rolled a block back for (the block missed that checkpoint).
std::set<uint64_t> checkpoints_named(const std::string& log, const std::regex& record) {
  std::set<uint64_t> out;
  for (std::sregex_iterator it(log.begin(), log.end(), record), end; it != end; ++it) out.insert(std::stoull((*it)[1]));
  return out;
}
std::set<uint64_t> committed_blocks(const std::string& log) {
  static const std::regex record(R"(Commit checkpoint (\d+),)");
  return checkpoints_named(log, record);
}
std::set<uint64_t> rolled_back_blocks(const std::string& log) {
  static const std::regex record(R"(Rollback: invalid checkpoint sync result, latest_checkpoint_id: \d+, checkpoint: (\d+))");
  return checkpoints_named(log, record);
}

// "Job completed successfully: <id>" per job id in a log.
std::map<std::string, int> completions(const fs::path& log) {
  std::map<std::string, int> out;
  const std::string text = read_file(log);
  const std::regex line("Job completed successfully: (VProvingJobDataID \\{[^}]*\\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    ++out[(*it)[1].str()];
  return out;
}

// A block that fails (its jobs' wait ran out) is built again with the same job ids, so a
// job is acknowledged at most once per build attempt: an attempt runs from one "Building
// new checkpoint" record of the processor to the next (the records' UTC stamps order them).
void expect_each_acknowledged_once(LocalNetwork& net) {
  const std::regex start_line("(?:^|\\n)(\\S+Z) [^\\n]*Building new checkpoint");
  std::vector<std::string> starts;
  const std::string processor = read_file(net.role("coordinator-processor").log());
  for (auto it = std::sregex_iterator(processor.begin(), processor.end(), start_line); it != std::sregex_iterator(); ++it)
    starts.push_back((*it)[1].str());
  const std::regex done_line("(?:^|\\n)(\\S+Z) [^\\n]*Job completed successfully: (VProvingJobDataID \\{[^}]*\\})");
  const std::string edge = read_file(net.role("coordinator-edge").log());
  std::map<std::pair<size_t, std::string>, int> seen;
  for (auto it = std::sregex_iterator(edge.begin(), edge.end(), done_line); it != std::sregex_iterator(); ++it) {
    const size_t attempt = std::upper_bound(starts.begin(), starts.end(), (*it)[1].str()) - starts.begin();
    ++seen[{attempt, (*it)[2].str()}];
  }
  EXPECT_FALSE(seen.empty()) << "no job acknowledged";
  for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key.second << " acknowledged " << n << " times in attempt " << key.first;
}

// The shell lines of the README's block that follows `heading`, as written there.
std::string readme_block(const std::string& heading) {
  const std::string text = read_file(fs::path(VYN_EXAMPLES_DIR).parent_path() / "README.md");
  const size_t at = text.find("\n" + heading + "\n");
  const size_t from = at == std::string::npos ? at : text.find("```sh\n", at);
  const size_t to = from == std::string::npos ? from : text.find("\n```\n", from);
  if (to == std::string::npos) throw NetworkError("no shell block after \"" + heading + "\" in the README");
  return text.substr(from + 6, to + 1 - (from + 6));
}

// A key nobody registered: a stranger's, or a second worker's that has completed no job.
struct StrangerKey {
  vyn_node::worker::WorkerIdentity identity;
  std::string public_key;
};
StrangerKey fresh_key() {
  std::string hex(64, '0');
  unsigned char b[32];
  read_random(b, sizeof b);
  for (size_t i = 0; i < sizeof b; ++i) hex.replace(2 * i, 2, fmt::format("{:02x}", b[i]));
  vyn_node::worker::WorkerOptions o;
  o.private_key = "0x" + hex;
  auto identity = vyn_node::worker::load_worker_identity(o, {}).value();
  const std::string pk = identity.public_key.to_string();
  return {std::move(identity), pk};
}
// One claim of `key` at the edge named `edge`, signed for the network's chain id: the job,
// or nothing (no job, or an error).
std::optional<Json> claim_as(vyn_rollup_utils::rpc::RpcClient& client, const StrangerKey& key, std::string_view edge,
                             uint64_t chain_id) {
  const vyn_node::RequestScope scope{vyn_node::GET_PENDING_JOB, edge, std::nullopt};
  auto r = vyn_node::SignedRequest::sign_hashable(*key.identity.signer, vyn_node::claim_payload(),
                                                  vyn_node::system_now_seconds(), chain_id, scope)
               .value();
  r.worker_public_key = key.public_key;
  Json j;
  to_json(j, r);
  auto got = client.call("vyn_get_pending_job", Json::array({j}));
  if (got && !got->is_null()) return *got;
  return std::nullopt;
}

}  // namespace

TEST(LocalNetwork, RegistrationIsProvenIntoACheckpointAndItsEventsReachTheDatabase) {
  LocalNetwork net({.workers = 1});
  net.start();
  Phases phases;
  const uint64_t before = net.latest_checkpoint();
  const auto reg = register_user(net, phases, kCheckpointWait);
  EXPECT_EQ(reg.checkpoint, before + 1) << "one registration, one checkpoint";

  // Read back through the user tool, a program of its own.
  auto id = user_tool(net, {"get-user-id", "--rpc-config", net.config_path().string(), "--pub-key", reg.public_key});
  EXPECT_EQ(id.status, 0) << user_log_ends(net);
  EXPECT_NE(id.out.find(std::to_string(reg.user_id)), std::string::npos) << id.out;
  EXPECT_EQ(net.latest_checkpoint(), reg.checkpoint);
  // The user is in realm 0: the realm processor takes it in a block of its own, the workers
  // prove it, the realm edge hands the aggregate to the coordinator, and the next checkpoint
  // carries it.
  ASSERT_LT(reg.user_id, 1048576u);
  EXPECT_EQ(net.await_checkpoint(reg.checkpoint + 1, kCheckpointWait), reg.checkpoint + 1);
  net.await_realm_checkpoint(0, reg.checkpoint + 1, kCheckpointWait);
  // Every realm registrations land in is served: the configuration lists an edge for each,
  // and each answers.
  const auto realms = Json::parse(read_file(net.config_path())).at("network").at("realm_configs");
  ASSERT_EQ(realms.size(), 2u) << realms.dump();
  for (size_t r = 0; r < realms.size(); ++r) {
    EXPECT_EQ(realms[r].at("id"), r);
    EXPECT_EQ(realms[r].at("rpc_url"), Json::array({net.realm_url(r)}));
    EXPECT_NO_THROW(net.realm_call("vyn_get_latest_checkpoint_tree_root", Json::array(), r)) << "realm " << r;
  }

  // The watcher forwarded the edge's events to the API service, which stored them.
  const std::string worker = net.worker_public_key(0);
  // The edge names a registered key by its bytes in little-endian order: the printed
  // text's byte pairs reversed.
  std::string event_key;
  for (size_t i = reg.public_key.size(); i >= 2; i -= 2) event_key += reg.public_key.substr(i - 2, 2);
  EXPECT_GE(await_rows(net, "SELECT count(*) FROM user_events WHERE tx_type = 'REGISTER_USER' AND public_key = '" +
                                event_key + "'",
                       1),
            1)
      << "printed " << reg.public_key << ", looked for " << event_key << ", registration events: "
      << net.postgres().scalar(net.database(), "SELECT string_agg(tx_type || ':' || public_key, ',') FROM user_events");
  EXPECT_GE(await_rows(net,
                       "SELECT count(*) FROM worker_events WHERE status = 'COMPLETED' AND public_key = '" + worker +
                           "' AND checkpoint_id = " + std::to_string(reg.checkpoint),
                       1),
            1)
      << "worker events: "
      << net.postgres().scalar(net.database(), "SELECT string_agg(status || ':' || coalesce(public_key, '-'), ',') FROM worker_events");
  expect_each_acknowledged_once(net);
  expect_clean_stop(net);
}

// The main job's user side over the real programs: pelko compiles the token, the user
// tool makes both wallets, registers both users, deploys the token and proves and submits
// one session per user; each session is carried into exactly the next checkpoint, and the
// balances read back with the user tool are the session's. The sessions prove through the
// prove proxy, as the main job's do, so that the circuits are built once for all of them.
TEST(LocalNetwork, TokenSessionsAreProvenIntoCheckpointsAndReadBack) {
  LocalNetwork net({.workers = 1, .prove_proxy = true});
  net.start();
  Phases phases;
  const auto f = run_token_flow(net, phases, [](const std::string&) {});
  // A and B registered as they came: one user of each realm, each session proven through
  // its own realm.
  EXPECT_EQ(LocalNetwork::realm_of(f.a.user_id), 0u) << f.a.user_id;
  EXPECT_EQ(LocalNetwork::realm_of(f.b.user_id), 1u) << f.b.user_id;
  // Each session goes into the next checkpoint, unless its realm's block missed that one
  // (a loaded machine), was rolled back and built again for a later one.
  for (const auto& [u, s] : {std::pair{&f.a, &f.session_a}, std::pair{&f.b, &f.session_b}}) {
    EXPECT_GT(s->checkpoint, s->submitted_after) << u->name;
    if (s->checkpoint == s->submitted_after + 1) continue;
    const auto missed = rolled_back_blocks(
        read_file(net.role(LocalNetwork::realm_processor(LocalNetwork::realm_of(u->user_id))).log()));
    const auto between = missed.upper_bound(s->submitted_after);
    EXPECT_TRUE(between != missed.end() && *between < s->checkpoint) << u->name << "'s session went into checkpoint " << s->checkpoint << ", submitted after "
                             << s->submitted_after << ", and no block of its realm missed a checkpoint between";
  }
  EXPECT_EQ(f.session_b.submitted_after, f.session_a.checkpoint);
  EXPECT_EQ(f.balance_a, TokenFlow::minted - TokenFlow::sent);
  EXPECT_EQ(f.balance_b, TokenFlow::sent);
  // The fee contract holds what each user burned: one session each.
  EXPECT_EQ(contract_slot(net, f.a, f.session_b.checkpoint, 0, 0), 5000000000u);
  EXPECT_EQ(contract_slot(net, f.b, f.session_b.checkpoint, 0, 0), 5000000000u);
  // The user leaf carries the session's nonce; the checkpoint reads back as a leaf.
  EXPECT_EQ(user_leaf(net, f.b, f.session_b.checkpoint).at("nonce").get<uint64_t>(), 1u);
  EXPECT_TRUE(f.checkpoint_leaf.is_object()) << f.checkpoint_leaf.dump();
  EXPECT_EQ(committed_and_verified(net, f.session_b.checkpoint),
            "checkpoint " + std::to_string(f.session_b.checkpoint) + " committed and verified");
  // The API service answers its statistics and holds the sessions' events; the network's
  // folder names its address, as it names every listening role's.
  const auto stats = api_get(net, "/stats");
  EXPECT_EQ(stats.at("status"), "ok") << stats.dump();
  {
    const Json addresses = Json::parse(read_file(net.addresses_path()));
    EXPECT_EQ(addresses.value("api-services", ""), net.api_url()) << addresses.dump();
    EXPECT_EQ(addresses.value("coordinator-edge", ""), net.coordinator_url()) << addresses.dump();
    for (size_t r = 0; r < net.realms(); ++r)
      EXPECT_EQ(addresses.value(LocalNetwork::realm_edge(r), ""), net.realm_url(r)) << addresses.dump();
    EXPECT_EQ(addresses.value("prove-proxy", ""), net.prove_proxy_url()) << addresses.dump();
    EXPECT_EQ(addresses.value("redis", ""), net.redis().url(0)) << addresses.dump();
  }
  EXPECT_GE(stats.at("user_events_24h").get<int64_t>(), 1) << stats.dump();
  // A checkpoint that took a block of each realm combined the two realm aggregates. A
  // realm block that misses its checkpoint (a loaded machine) is built again for a later
  // one, so which checkpoint takes both is read from the realm processors' commits.
  const auto realm0 = committed_blocks(read_file(net.role(LocalNetwork::realm_processor(0)).log()));
  const auto realm1 = committed_blocks(read_file(net.role(LocalNetwork::realm_processor(1)).log()));
  std::set<uint64_t> both;
  std::ranges::set_intersection(realm0, realm1, std::inserter(both, both.end()));
  const auto combined = std::stoll(net.postgres().scalar(
      net.database(), "SELECT count(*) FROM worker_events WHERE status = 'COMPLETED' "
                      "AND metadata->>'circuit_type' LIKE 'GUTATwoGUTA%'"));
  if (both.empty())
    fmt::print("note: no checkpoint took a block of each realm in this run; the combination was not exercised\n");
  else
    EXPECT_GE(combined, 1) << "checkpoint " << *both.begin() << " took both realms' blocks, but no two realm aggregates were combined";

  // A configuration without B's realm: the session is refused before anything is proven,
  // naming the realm.
  {
    auto config = Json::parse(read_file(net.session_config_path()));
    auto& realms = config["network"]["realm_configs"];
    realms.erase(1);
    const fs::path only_realm0 = net.root() / "user" / "realm0-only.json";
    write_file(only_realm0, config.dump(2));
    const size_t mark = fs::file_size(user_log(net));
    auto r = user_tool(net, {"wallet-session", "--rpc-config", only_realm0.string(), "--private-key", f.b.private_key,
                             "--contract-calls", (net.root() / "user" / "calls-bob.json").string()},
                       std::chrono::seconds(120));
    EXPECT_NE(r.status, 0);
    const std::string said = read_file(user_log(net)).substr(mark) + r.out;
    EXPECT_NE(said.find(fmt::format("user id {} is in realm 1, which this network configuration does not list", f.b.user_id)),
              std::string::npos)
        << said;
    EXPECT_EQ(user_leaf(net, f.b, net.latest_checkpoint()).at("nonce").get<uint64_t>(), 1u) << "nothing was submitted";
  }

  // The README's steps by hand, as written, on this network: a third user, whose realm is
  // served, registers, deploys a token, mints in a session and reads its balance back.
  {
    const fs::path dir = net.root() / "by-hand";
    write_file(dir / "steps.sh", fmt::format("export ROOT='{}' B='{}'\ncd '{}'\n", net.root().string(),
                                             fs::path(VYN_USER_CLI_BIN).parent_path().parent_path().string(),
                                             fs::path(VYN_EXAMPLES_DIR).parent_path().string()) +
                                     readme_block("## The local network by hand"));
    auto r = run_tool({"/bin/bash", "-eo", "pipefail", (dir / "steps.sh").string()}, dir, dir / "steps.log",
                      std::chrono::seconds(900));
    ASSERT_EQ(r.status, 0) << r.out << tail(dir / "steps.log", 40);
    const std::regex realm_line("user id (\\d+), realm (\\d+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, realm_line)) << r.out;
    EXPECT_LT(std::stoul(m[2].str()), net.realms()) << r.out;
    EXPECT_NE(r.out.find("balance: 500\n"), std::string::npos) << r.out;
  }
  expect_each_acknowledged_once(net);
  expect_clean_stop(net);
}

// The coordinator processor killed outright once session A's checkpoint is committed, and
// started again over the same store: session B is proven into the very next checkpoint,
// and each session is applied exactly once (one nonce step, one fee burn each).
TEST(LocalNetwork, CoordinatorProcessorKilledBetweenSessionsLosesNothing) {
  LocalNetwork net({.workers = 1});
  net.start();
  Phases phases;
  uint64_t at_kill = 0;
  size_t restarted_at = 0;
  const auto f = run_token_flow(net, phases, [](const std::string&) {}, [&] {
    auto& processor = net.role("coordinator-processor");
    at_kill = net.latest_checkpoint();
    processor.kill9();
    restarted_at = processor.log_size();
    net.restart("coordinator-processor");
  });
  EXPECT_EQ(at_kill, f.session_a.checkpoint);
  EXPECT_NE(read_file(net.role("coordinator-processor").log())
                .find(fmt::format("Store already initialized, current checkpoint {}", at_kill), restarted_at),
            std::string::npos)
      << tail(net.role("coordinator-processor").log());
  EXPECT_EQ(f.session_a.checkpoint, f.session_a.submitted_after + 1);
  EXPECT_EQ(f.session_b.submitted_after, f.session_a.checkpoint);
  EXPECT_EQ(f.session_b.checkpoint, f.session_a.checkpoint + 1) << "the checkpoint after the restart holds session B";
  EXPECT_EQ(f.balance_a, TokenFlow::minted - TokenFlow::sent);
  EXPECT_EQ(f.balance_b, TokenFlow::sent);
  const uint64_t last = f.session_b.checkpoint;
  for (const auto* u : {&f.a, &f.b}) {
    EXPECT_EQ(contract_slot(net, *u, last, 0, 0), 5000000000u) << u->name << ": one fee burn";
    EXPECT_EQ(user_leaf(net, *u, last).at("nonce").get<uint64_t>(), 1u) << u->name << ": one session";
  }
  // Session A's checkpoint still reads back as it was committed before the kill.
  EXPECT_EQ(contract_slot(net, f.a, f.session_a.checkpoint, f.token, f.a.user_id), TokenFlow::minted - TokenFlow::sent);
  EXPECT_EQ(committed_and_verified(net, last), "checkpoint " + std::to_string(last) + " committed and verified");
  expect_each_acknowledged_once(net);
  expect_clean_stop(net);
}

// Only realm 0 is served here: the user, in realm 1, gets no realm block, so the claims
// looked at are the registration block's alone.
namespace {

namespace tq = vyn_store::queue::task_queue;

// The job's record in the coordinator's task store: its claim (worker and start) while it
// is Processing, then its acknowledgement.
std::optional<tq::VJobStatus> job_status(vyn_test::RawRedis& redis, const vyn_core::VProvingJobDataID& id) {
  auto bytes = redis.get(tq::VProvingTaskStoreImpl::job_status_key(id));
  if (!bytes) return std::nullopt;
  auto status = tq::VJobStatus::from_bytes(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  return status ? std::optional(*status) : std::nullopt;
}

// A claim that `worker` holds in the coordinator's task store (a Processing record), if any.
std::optional<tq::VJobStatus> claim_of(vyn_test::RawRedis& redis, const std::string& worker) {
  for (const auto& key : redis.strings({"KEYS", "job-status::*"})) {
    auto bytes = redis.get(key);
    if (!bytes) continue;
    auto status = tq::VJobStatus::from_bytes(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (status && status->status == tq::Status::Processing && status->worker_id == worker) return *status;
  }
  return std::nullopt;
}

// Kills `role` (a worker of key `worker`) while the task store shows it holding a claim, and
// returns that claim. The worker is frozen as soon as a claim of its shows, so it cannot
// prove past it; a claim that ended meanwhile (a proof already on its way) is passed over,
// and the worker goes on to its next. The claim is read again after the kill: a proof the
// edge still took from the dead worker's socket ended it, and the worker is started again
// for another try.
tq::VJobStatus kill_while_holding_a_claim(LocalNetwork& net, const std::string& role, const std::string& worker,
                                          std::chrono::seconds timeout) {
  vyn_test::RawRedis redis(net.redis().admin_port(), net.redis().password());
  const auto same_claim = [&](const tq::VJobStatus& claim) {
    const auto now = job_status(redis, claim.id);
    return now && now->status == tq::Status::Processing && now->worker_id == worker && now->start_time == claim.start_time;
  };
  for (const auto deadline = Clock::now() + timeout;;) {
    check_interrupted();
    net.check_running("a claim of " + role);
    if (Clock::now() > deadline) throw NetworkError(role + " never held a claim of the block");
    const auto claim = claim_of(redis, worker);
    if (!claim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    net.role(role).freeze();
    if (!same_claim(*claim)) {
      net.role(role).thaw();
      continue;
    }
    net.kill_role(role);
    if (same_claim(*claim)) return *claim;
    net.restart(role);
  }
}

}  // namespace

// Twice: at the network's first block, where no key has stored a proof and the restarted
// worker may prove the job it still holds at once; then with the worker proven, where the
// claim holds the job until it lapses and a later claim takes it again.
TEST(LocalNetwork, WorkerKilledWhileHoldingAClaimLosesNothing) {
  LocalNetwork net({.workers = 1, .realms = 1, .genesis_keys = 1});
  net.start();
  Phases phases;
  vyn_test::RawRedis redis(net.redis().admin_port(), net.redis().password());
  const std::string worker = net.worker_public_key(0);
  const auto proven = [&] { return redis.integer({"EXISTS", tq::VProvingTaskStoreImpl::worker_proven_key(worker)}) == 1; };
  // A registration whose block the worker is killed in while it holds a proving job, and
  // started again; the block commits with the user in it and the held job acknowledged.
  const auto kill_during_a_block = [&](uint64_t checkpoint) -> std::pair<tq::VJobStatus, std::optional<tq::VJobStatus>> {
    auto out = user_tool(net, {"register-user", "--rpc-config", net.config_path().string()});
    EXPECT_EQ(out.status, 0) << user_log_ends(net);
    if (out.status != 0) return {};
    const auto key = Json::parse(last_json_block(out.out)).at("public_key_hash").get<std::string>();
    net.await_workers();
    const auto held = kill_while_holding_a_claim(net, "worker-0", worker, kCheckpointWait);
    std::fprintf(stderr, "worker-0 killed holding the claim of %s (started %llu), as the task store shows\n",
                 held.id.debug_string().c_str(), static_cast<unsigned long long>(held.start_time));
    net.restart("worker-0");
    EXPECT_EQ(net.await_checkpoint(checkpoint, kCheckpointWait), checkpoint);
    auto id = LocalNetwork::call(net.coordinator_url(), "vyn_get_user_id", Json::array({key}));
    EXPECT_TRUE(id.is_number_unsigned()) << id.dump();
    const auto after = job_status(redis, held.id);
    EXPECT_TRUE(after) << held.id.debug_string() << " has no record";
    if (after) EXPECT_EQ(after->status, tq::Status::Completed) << held.id.debug_string() << " was never acknowledged";
    return {held, after};
  };

  ASSERT_FALSE(proven()) << "a key was proven before the first block";
  (void)kill_during_a_block(1);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(proven()) << "the worker stored proofs of the first block, yet is not proven";

  const auto [held, after] = kill_during_a_block(2);
  ASSERT_TRUE(after);
  EXPECT_GT(after->start_time, held.start_time) << held.id.debug_string() << " was not claimed again";
  expect_each_acknowledged_once(net);
  expect_clean_stop(net);
}

// The time-out events stored for each key since `since` (a database timestamp).
std::map<std::string, int64_t> timeouts_by_key(LocalNetwork& net, const std::string& since) {
  std::map<std::string, int64_t> out;
  for (const auto& row : query_rows(net, "SELECT coalesce(public_key, ''), count(*) FROM worker_events WHERE status = 'FAILED' "
                                         "AND (metadata->>'timeout')::boolean AND created_at > '" + since + "' GROUP BY 1"))
    out[row.at(0)] = std::stoll(row.at(1));
  return out;
}

// A claim left to lapse costs its job one claim period and never the block, whoever made
// it: a key nobody registered that claims one job and is heard of no more, and then a
// worker killed while it holds a claim. Each time the same block commits (none is rolled
// back), and exactly one time-out is stored, against the key whose claim lapsed: the
// worker that took the job over is never blamed.
TEST(LocalNetwork, ALapsedClaimCostsItsJobOneClaimPeriodNeverTheBlock) {
  // Any key may hold a job here: the bound on keys that completed none is its own case.
  LocalNetwork net({.workers = 2, .realms = 1, .genesis_keys = 2, .unproven_claim_share = 1.0});
  net.start();
  Phases phases;
  auto& processor = net.role("coordinator-processor");
  const auto since = [&] { return net.postgres().scalar(net.database(), "SELECT now()::text"); };
  const auto rolled_back = [&](size_t from) {
    return read_file(processor.log()).find("Failed to build block", from) != std::string::npos;
  };

  // A fresh key claims a job of the next block, as often as it must to get one, then
  // nothing more.
  const StrangerKey stranger = fresh_key();
  const std::string stranger_pk = stranger.public_key;
  std::atomic<bool> stop_claims{false};
  std::optional<Json> stranger_job;
  std::thread claimer([&] {
    auto client = vyn_rollup_utils::rpc::RpcClient::create(net.coordinator_url()).value();
    while (!stop_claims.load()) {
      if (auto got = claim_as(client, stranger, vyn_node::COORDINATOR_EDGE, net.chain_id())) {
        stranger_job = *got;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string t0 = since();
  size_t mark = processor.log_size();
  const auto a = register_user(net, phases, kCheckpointWait);
  stop_claims = true;
  claimer.join();
  ASSERT_TRUE(stranger_job) << "the fresh key never got a job of the block";
  EXPECT_FALSE(rolled_back(mark)) << "a block was rolled back after the fresh key's claim:\n" << tail(processor.log());
  ASSERT_GE(await_rows(net, "SELECT count(*) FROM worker_events WHERE status = 'FAILED' AND public_key = '" + stranger_pk + "'", 1), 1);
  auto blamed = timeouts_by_key(net, t0);
  EXPECT_EQ(blamed, (std::map<std::string, int64_t>{{stranger_pk, 1}})) << "job " << stranger_job->dump();

  // A worker is killed as soon as it holds a claim of the next block; the other takes the
  // job over once the claim lapses.
  const std::string t1 = since();
  mark = processor.log_size();
  const std::string victim = net.worker_public_key(0), survivor = net.worker_public_key(1);
  const uint64_t before_b = net.latest_checkpoint();
  auto out = user_tool(net, {"register-user", "--rpc-config", net.config_path().string()});
  ASSERT_EQ(out.status, 0) << user_log_ends(net);
  const auto b_key = Json::parse(last_json_block(out.out)).at("public_key_hash").get<std::string>();
  const std::string held = kill_while_holding_a_claim(net, "worker-0", victim, kCheckpointWait).id.debug_string();
  const uint64_t cp_b = net.await_checkpoint(before_b + 1, kCheckpointWait);
  EXPECT_GT(cp_b, a.checkpoint);
  for (const auto deadline = Clock::now() + kCheckpointWait;;) {
    auto id = LocalNetwork::call(net.coordinator_url(), "vyn_get_user_id", Json::array({b_key}));
    if (id.is_number_unsigned()) break;
    ASSERT_LT(Clock::now(), deadline) << "the second user was never registered";
    net.await_checkpoint(net.latest_checkpoint() + 1, kCheckpointWait);
  }
  EXPECT_FALSE(rolled_back(mark)) << "a block was rolled back after worker-0 was killed:\n" << tail(processor.log());
  ASSERT_GE(await_rows(net, "SELECT count(*) FROM worker_events WHERE status = 'FAILED' AND public_key = '" + victim + "'", 1), 1);
  blamed = timeouts_by_key(net, t1);
  EXPECT_EQ(blamed, (std::map<std::string, int64_t>{{victim, 1}})) << "job " << held << "; survivor " << survivor;
  net.restart("worker-0");
  expect_each_acknowledged_once(net);
  expect_clean_stop(net);
}

// A realm's block waits as the coordinator's does: a second worker whose key completed no
// job takes a job of the realm's block and is stopped; the job goes to the network's worker
// once the claim lapses, and the same block is taken by the next checkpoint, never rolled
// back.
TEST(LocalNetwork, ASecondWorkerStoppedHoldingARealmJobCostsTheRealmBlockNothing) {
  LocalNetwork net({.workers = 1, .realms = 1, .genesis_keys = 2, .unproven_claim_share = 1.0});
  net.start();
  Phases phases;
  auto& realm = net.role(LocalNetwork::realm_processor(0));
  const size_t mark = realm.log_size();
  const StrangerKey second = fresh_key();
  std::atomic<bool> stop_claims{false};
  std::optional<Json> held;
  std::atomic<bool> holds{false};
  const std::string realm_name = vyn_node::realm_edge_name(0);
  std::thread claimer([&] {
    auto client = vyn_rollup_utils::rpc::RpcClient::create(net.realm_url(0)).value();
    while (!stop_claims.load()) {
      if (auto got = claim_as(client, second, realm_name, net.chain_id())) {
        held = *got;
        holds = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The user's registration gives the realm a block to build once its checkpoint is synced.
  // The network's worker is held meanwhile, so that the second worker's claim meets the
  // block's jobs first instead of racing the network's worker for a small block's few jobs
  // (it claims again the moment it is done); held no longer than a lapse and its reserve for
  // proven keys, within the wait rule's bound.
  const auto reg = register_user(net, phases, kCheckpointWait);
  auto& worker = net.role("worker-0");
  worker.freeze();
  for (const auto deadline = Clock::now() + 5 * tq::CLAIM_VISIBILITY / 2; !holds.load() && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  worker.thaw();
  for (const auto deadline = Clock::now() + kCheckpointWait; !holds.load() && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop_claims = true;
  claimer.join();
  ASSERT_TRUE(held) << "the second worker never got a job of the realm's block";
  for (const auto deadline = Clock::now() + kCheckpointWait;;) {
    const std::string log = read_file(realm.log()).substr(mark);
    const auto committed = committed_blocks(log);
    if (std::any_of(committed.begin(), committed.end(), [&](uint64_t c) { return c > reg.checkpoint; })) break;
    ASSERT_LT(Clock::now(), deadline) << "no realm block was committed after checkpoint " << reg.checkpoint << ":\n"
                                      << tail(realm.log());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(read_file(realm.log()).find("Rollback: build block failed", mark), std::string::npos)
      << "the realm's block was rolled back after the second worker stopped (job " << held->dump() << "):\n"
      << tail(realm.log());
  expect_clean_stop(net);
}

namespace {

// Blocks asked for every second: the time 4 checkpoints take clean (after one that warms
// the circuits), then while a stranger claims with a fresh key each time, from two threads
// at full speed on the coordinator's edge and the realm's: at most twice the clean time.
// With `forget_proven`, every edge first forgets the keys that completed a job (as a new
// network, or Redis restarted without its data), and the strangers claim before the next
// block is asked for.
void expect_checkpoints_through_a_stranger(LocalNetwork& net, bool forget_proven) {
  constexpr uint64_t kBlocks = 4;
  const auto time_blocks = [&](std::chrono::seconds bound) -> std::optional<std::chrono::duration<double>> {
    const uint64_t from = net.latest_checkpoint();
    const auto started = Clock::now();
    for (;;) {
      (void)LocalNetwork::call(net.coordinator_url(), "vyn_build_block", Json::array());
      if (net.latest_checkpoint() >= from + kBlocks) return Clock::now() - started;
      if (Clock::now() - started > bound) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  };
  ASSERT_TRUE(time_blocks(kCheckpointWait));
  const auto clean = time_blocks(kCheckpointWait);
  ASSERT_TRUE(clean) << "no clean run";

  if (forget_proven) {
    vyn_test::RawRedis redis(net.redis().admin_port(), net.redis().password());
    for (int db = 0; db <= 1; ++db) {  // the coordinator's database and the realm's
      redis.command({"SELECT", std::to_string(db)});
      for (const auto& k : redis.strings({"KEYS", std::string(tq::WORKER_PROVEN_PREFIX) + ":*"})) redis.command({"DEL", k});
      redis.command({"DEL", std::string(tq::PROVEN_ACTIVE_KEY)});
      EXPECT_TRUE(redis.strings({"KEYS", std::string(tq::WORKER_PROVEN_PREFIX) + ":*"}).empty());
    }
  }
  std::atomic<bool> stop_claims{false};
  std::atomic<uint64_t> claims{0}, won{0};
  std::vector<std::thread> strangers;
  for (int t = 0; t < 2; ++t)
    strangers.emplace_back([&, t] {
      auto coordinator = vyn_rollup_utils::rpc::RpcClient::create(net.coordinator_url()).value();
      auto realm = vyn_rollup_utils::rpc::RpcClient::create(net.realm_url(0)).value();
      const std::string realm_name = vyn_node::realm_edge_name(0);
      for (uint64_t i = 0; !stop_claims.load(); ++i) {
        const bool at_realm = (i + static_cast<uint64_t>(t)) % 2 == 1;
        auto got = claim_as(at_realm ? realm : coordinator, fresh_key(),
                            at_realm ? std::string_view(realm_name) : vyn_node::COORDINATOR_EDGE, net.chain_id());
        ++claims;
        if (got) ++won;
      }
    });
  if (forget_proven)
    while (claims.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto bound = std::chrono::duration_cast<std::chrono::seconds>(*clean * 4) + std::chrono::seconds(1);
  const auto flooded = time_blocks(bound);
  stop_claims = true;
  for (auto& t : strangers) t.join();
  EXPECT_GT(claims.load(), 0u);
  ::testing::Test::RecordProperty("clean_ms", static_cast<int>(clean->count() * 1000));
  ::testing::Test::RecordProperty("stranger_claims", static_cast<int>(claims.load()));
  ::testing::Test::RecordProperty("stranger_jobs", static_cast<int>(won.load()));
  ASSERT_TRUE(flooded) << kBlocks << " checkpoints did not come within " << bound.count() << " s (clean: " << clean->count()
                       << " s) while a stranger made " << claims.load() << " claims and won " << won.load();
  EXPECT_LE(flooded->count(), 2 * clean->count())
      << "clean " << clean->count() << " s, with the stranger " << flooded->count() << " s (" << claims.load()
      << " claims, " << won.load() << " won)";
  ::testing::Test::RecordProperty("flooded_ms", static_cast<int>(flooded->count() * 1000));
}

}  // namespace

// Keys cost nothing: a stranger claiming with a fresh key each time, while the network's
// worker runs. Keys that completed no job share a bounded part of each layer, so the
// checkpoints keep coming at least at half the rate of a clean run of the same network.
TEST(LocalNetwork, AStrangerClaimingWithAFreshKeyEachTimeLeavesTheCheckpointsComing) {
  LocalNetwork net({.workers = 1, .realms = 1, .genesis_keys = 2});
  net.start();
  // The network signs for a chain id of its own, never the built-in one.
  const Json config = Json::parse(read_file(net.config_path()));
  EXPECT_EQ(config.at("network").at("chain_id").get<uint64_t>(), net.chain_id());
  EXPECT_NE(net.chain_id(), vyn_core::VYN_NETWORK_ID);
  expect_checkpoints_through_a_stranger(net, false);
  expect_clean_stop(net);
}

// No key that completed a job about: the stranger's fresh keys, flooding from the first
// claim of a block, must not hold the network's worker off.
TEST(LocalNetwork, AStrangerFloodingANetworkWithNoProvenKeyLeavesTheCheckpointsComing) {
  LocalNetwork net({.workers = 1, .realms = 1, .genesis_keys = 2});
  net.start();
  expect_checkpoints_through_a_stranger(net, true);
  expect_clean_stop(net);
}

TEST(LocalNetwork, CoordinatorProcessorRestartedBetweenBlocksLeavesNoGap) {
  LocalNetwork net({.workers = 1, .slot_ms = kShortSlotMs});
  net.start();
  Phases phases;
  const auto a = register_user(net, phases, kCheckpointWait);
  // The realm's block with the user follows; the restart comes after it.
  const uint64_t settled = net.await_checkpoint(a.checkpoint + 1, kCheckpointWait);
  net.await_realm_checkpoint(0, settled, kCheckpointWait);
  const auto stopped = net.stop_role("coordinator-processor");
  EXPECT_TRUE(stopped.ok()) << "status " << stopped.status << (stopped.hung ? ", hung" : "");
  net.restart("coordinator-processor");
  const auto b = register_user(net, phases, kCheckpointWait);
  EXPECT_EQ(b.checkpoint, settled + 1);
  EXPECT_EQ(LocalNetwork::realm_of(b.user_id), 1u) << "the second user is in the other realm";
  EXPECT_NE(b.user_id, a.user_id);
  // Both registrations still read back after the restart.
  auto id = LocalNetwork::call(net.coordinator_url(), "vyn_get_user_id", Json::array({a.public_key}));
  EXPECT_EQ(id.get<uint64_t>(), a.user_id);
  EXPECT_NE(read_file(net.role("coordinator-processor").log()).find("Store already initialized, current checkpoint"),
            std::string::npos);
  expect_each_acknowledged_once(net);
  expect_clean_stop(net);
}

// SIGTERM at moments spread over a block's life (before the build, while its jobs are
// proven, around the commit), then a restart each time: the block still commits once,
// with the registration, and the processor always stops with status 0. Only realm 0 is
// served: the user, in realm 1, gets no realm block, so the registration's is the last.
TEST(LocalNetwork, CoordinatorProcessorStoppedAtRandomMomentsKeepsTheChain) {
  LocalNetwork net({.workers = 1, .realms = 1, .genesis_keys = 1});
  net.start();
  const uint64_t before = net.latest_checkpoint();
  auto out = user_tool(net, {"register-user", "--rpc-config", net.config_path().string()});
  ASSERT_EQ(out.status, 0) << user_log_ends(net);
  const auto key = Json::parse(last_json_block(out.out)).at("public_key_hash").get<std::string>();
  std::mt19937 rng(20261228);
  std::uniform_int_distribution<int> pause_ms(0, 6000);
  for (int round = 0; round < 3 && net.latest_checkpoint() == before; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    // Mid-block the processor leaves at its next waiting point outside a commit, or is
    // dropped there after its 30 s of grace (the launcher waits the role's own bound).
    const auto stopped = net.stop_role("coordinator-processor");
    EXPECT_TRUE(stopped.ok()) << "round " << round << ": status " << stopped.status << (stopped.hung ? ", hung" : "")
                              << "\n" << tail(net.role("coordinator-processor").log());
    net.restart("coordinator-processor");
  }
  EXPECT_EQ(net.await_checkpoint(before + 1, kCheckpointWait), before + 1);
  auto id = LocalNetwork::call(net.coordinator_url(), "vyn_get_user_id", Json::array({key}));
  EXPECT_TRUE(id.is_number_unsigned()) << id.dump();
  // Nothing more was pending: no second block follows within two of the coordinator's
  // slots (a pending item is built on the next even one).
  std::this_thread::sleep_for(2 * net.slot());
  EXPECT_EQ(net.latest_checkpoint(), before + 1);
  expect_clean_stop(net);
}

// The realm processor killed with its block of user A pending, and kept down while the
// coordinator commits that block and then two checkpoints that each register a user of
// the realm (B, then C). Started again over the same store, it confirms its pending block
// against that block's own checkpoint, applies the two checkpoints one after the other,
// and gives every registered user its leaf; B then runs a session into a checkpoint. A
// SIGTERM at the end is a normal stop: status 0 and no error records.
TEST(LocalNetwork, RealmProcessorDownAcrossCheckpointsCatchesUpAndKeepsItsBlock) {
  // Which checkpoints the restarted processor applies and keeps, not when: short slots.
  LocalNetwork net({.workers = 1, .slot_ms = kShortSlotMs});
  net.start();
  Phases phases;
  User a = create_wallet(net, "alice"), b = create_wallet(net, "bob"), c = create_wallet(net, "carol");
  uint64_t next_id = net.genesis_users();
  auto& processor = net.role(LocalNetwork::realm_processor(0));

  size_t mark = processor.log_size();
  send_registration_in_realm(net, a, next_id, 0);
  net.await_workers();
  // The block with A is built and pending: killed before its checkpoint confirms it.
  const std::string built = "build complete checkpoint: ";
  processor.await_log(built, kCheckpointWait, mark);
  // Held where it is, the processor is killed while its store (read through the realm edge)
  // shows the block unconfirmed.
  processor.freeze();
  const std::string log = read_file(processor.log());
  const uint64_t pending = std::stoull(log.substr(log.find(built, mark) + built.size()));
  const uint64_t held = net.realm_checkpoint(0);
  net.kill_role(LocalNetwork::realm_processor(0));
  ASSERT_LT(held, pending) << "the block was confirmed before the kill";
  // The realm edge hands the block's aggregate on; the coordinator commits it.
  EXPECT_EQ(net.await_checkpoint(pending, kCheckpointWait), pending);
  const auto deadline = Clock::now() + kCheckpointWait;
  await_user_id(net, a, deadline);
  std::vector<uint64_t> registered_at;
  for (User* u : {&b, &c}) {
    send_registration_in_realm(net, *u, next_id, 0);
    await_user_id(net, *u, deadline);
    registered_at.push_back(net.latest_checkpoint());
  }
  ASSERT_LT(pending, registered_at[0]);
  ASSERT_LT(registered_at[0], registered_at[1]) << "B and C in one checkpoint";
  for (const User* u : {&a, &b, &c}) ASSERT_EQ(LocalNetwork::realm_of(u->user_id), 0u) << u->name;

  mark = processor.log_size();
  net.restart(LocalNetwork::realm_processor(0));
  await_realm_leaves(net, {&a, &b, &c}, deadline);
  const std::string after = read_file(processor.log()).substr(mark);
  EXPECT_TRUE(committed_blocks(after).contains(pending)) << tail(processor.log(), 40);
  // A later block that misses its checkpoint on a loaded machine is rolled back and built
  // again, as any block is; the restored one must not be.
  EXPECT_FALSE(rolled_back_blocks(after).contains(pending)) << tail(processor.log(), 40);

  const Json burn = Json::array({{{"contract_id", 0}, {"method_name", "simple_burn"}, {"inputs", {1}}}});
  const auto session = run_session(net, phases, b, burn, "B (burn)");
  EXPECT_GT(session.checkpoint, registered_at[1]);
  EXPECT_EQ(user_leaf(net, b, session.checkpoint).at("nonce").get<uint64_t>(), 1u);

  mark = processor.log_size();
  expect_clean_stop(net);
  const std::string stop_log = read_file(processor.log()).substr(mark);
  for (const char* text : {"Sync handle failed", "Error getting checkpoint sync info", "Block handle failed"})
    EXPECT_EQ(stop_log.find(text), std::string::npos) << text << ":\n" << stop_log;
}

namespace {

// The coordinator's queues in the network's Redis, as its roles name them.
struct CoordinatorQueues {
  static constexpr const char* BIZ = "wq1";
  explicit CoordinatorQueues(LocalNetwork& net)
      : queue(BIZ, runner.run(vyn_store::queue::new_redis_async_pool(net.redis().url(0), 2)).value()),
        raw(net.redis().admin_port(), net.redis().password()) {}
  vyn_test::AsioRunner runner;
  vyn_store::queue::ProofStoreRedisAsync queue;
  vyn_test::RawRedis raw;
};

std::chrono::seconds seconds_of(Clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(d);
}

}  // namespace

// A deployment the deploy circuit cannot prove (a state tree height of 33) is refused at the
// edge with its reason; one planted in the queue past the edge is left out of its block,
// with its record, and the checkpoint is proven by the workers all the same.
TEST(LocalNetwork, ADeploymentTheCircuitCannotProveStopsNoCheckpoint) {
  using vyn_data::vblock::cmds::deploy_contract::VBCDeployContract;
  LocalNetwork net({.workers = 1});
  net.start();
  net.await_workers();
  CoordinatorQueues q(net);
  // The reference: an empty block asked for, measured from the request to its commit.
  const uint64_t before = net.latest_checkpoint();
  const auto asked = Clock::now();
  net.coordinator_call("vyn_build_block", Json::array());
  ASSERT_EQ(net.await_checkpoint(before + 1, kCheckpointWait), before + 1);
  const auto one_block = Clock::now() - asked;

  VBCDeployContract cmd;
  cmd.deployer = vyn_core::VHashOut::from_elements(33, 1, 2, 3);
  cmd.code_definition.state_tree_height = 33;
  std::string refusal;
  try {
    net.coordinator_call("vyn_deploy_contract", Json::array({vyn_core::to_json_value(cmd)}));
  } catch (const NetworkError& e) {
    refusal = e.what();
  }
  EXPECT_NE(refusal.find("contract state tree height 33 exceeds the most a contract can have (32)"), std::string::npos)
      << "answered: " << (refusal.empty() ? "ok" : refusal);

  // Planted past the edge, as a queue written before the edge checked the height holds it.
  const uint64_t next = before + 2;
  const auto& cfg = vyn_node::coordinator::processor::CoordinatorConfig::get_standard();
  auto with_root = VBCDeployContract(cmd).into_with_whitelist_root();
  ASSERT_TRUE(with_root);
  const vyn_node::coordinator::state::DeployQueueItem item{*with_root, {cfg.deploy_contract_channel_id, next, 0}};
  ASSERT_TRUE(q.runner.run(q.queue.cdq_push_imm(item)));
  const auto planted = Clock::now();
  EXPECT_EQ(net.await_checkpoint(next, seconds_of(one_block * 4 + 2 * net.slot())), next)
      << "the block holding the planted deployment was never proven";
  std::fprintf(stderr, "reference block %.1f s, the block with the planted deployment %.1f s\n",
               std::chrono::duration<double>(one_block).count(), std::chrono::duration<double>(Clock::now() - planted).count());
  const auto records = q.raw.hgetall(vyn_node::coordinator::state::deploy_left_out_key(CoordinatorQueues::BIZ, next));
  ASSERT_EQ(records.size(), 1u);
  const auto record = Json::parse(records[0].second);
  EXPECT_EQ(record.at("state_tree_height"), 33);
  EXPECT_EQ(record.at("deployer"), cmd.deployer.to_string());
  EXPECT_EQ(q.raw.integer({"LLEN", q.queue.drain_list_key(cfg.deploy_contract_channel_id)}), 0) << "left in the queue";
  expect_clean_stop(net);
}

// Deployments through the edge, no key or token, bring the next contract id to 250 in
// blocks of the processor's deployment cap; ten more at once straddle the first 256-leaf
// sub-tree of the contract tree: their block is proven (one deployment job per sub-tree),
// and the checkpoints go on. Before, that block's combination failed on every attempt and
// no checkpoint came after it.
TEST(LocalNetwork, DeploymentsAcrossContractId256AreProvenAndTheCheckpointsGoOn) {
  using vyn_data::vblock::cmds::deploy_contract::VBCDeployContract;
  LocalNetwork net({.workers = 1});
  net.start();
  net.await_workers();
  const auto next_id = [&] {
    return net.coordinator_call("vyn_get_latest_l2_block_state", Json::array()).at("next_contract_id").get<uint64_t>();
  };
  uint64_t sent = 0;
  const auto deploy = [&](uint64_t count) {
    for (uint64_t i = 0; i < count; ++i, ++sent) {
      VBCDeployContract cmd;
      cmd.deployer = vyn_core::VHashOut::from_elements(1000 + sent, 2, 5, 6);
      cmd.code_definition.state_tree_height = 8;
      net.coordinator_call("vyn_deploy_contract", Json::array({vyn_core::to_json_value(cmd)}));
    }
  };
  const auto await_next_id = [&](uint64_t id, Clock::duration bound) {
    const auto deadline = Clock::now() + bound;
    uint64_t now = next_id();
    while (now < id && Clock::now() < deadline) {
      net.check_running(fmt::format("next contract id {}", id));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      now = next_id();
    }
    return now;
  };
  const uint64_t first = next_id();
  ASSERT_LT(first, 250u);
  const auto began = Clock::now();
  deploy(250 - first);
  ASSERT_EQ(await_next_id(250, kCheckpointWait * 4), 250u) << "the deployments below the boundary were not proven";
  const auto below = Clock::now() - began;
  const uint64_t at_250 = net.latest_checkpoint();

  // Ten at once from id 250: one block takes them all (the cap is 64), across id 256.
  const auto crossing = Clock::now();
  deploy(10);
  EXPECT_EQ(await_next_id(260, below + 4 * net.slot()), 260u) << "the block of deployments 250 to 259 was never proven";
  const auto crossed = Clock::now() - crossing;
  const uint64_t after = net.latest_checkpoint();
  EXPECT_GT(after, at_250);
  EXPECT_EQ(net.coordinator_call("vyn_get_contract_leaf_data", Json::array({259})).at("state_tree_height"), 8);
  net.coordinator_call("vyn_build_block", Json::array());
  EXPECT_EQ(net.await_checkpoint(after + 1, seconds_of(below + 4 * net.slot())), after + 1) << "no checkpoint after the crossing";
  std::fprintf(stderr, "ids %llu to 249 in %.1f s, 250 to 259 in %.1f s\n", static_cast<unsigned long long>(first),
               std::chrono::duration<double>(below).count(), std::chrono::duration<double>(crossed).count());
  const std::string processor = read_file(net.role("coordinator-processor").log());
  EXPECT_EQ(processor.find("Failed to build block"), std::string::npos) << "a block was rolled back";
  expect_clean_stop(net);
}

// Free block requests, one a second, and a registration of a stranger's key always
// queued take no realm's place: each realm holds a session in turn, and both land within
// a bound of the clean session's time, no realm block rolled back meanwhile. Before, block
// p started within the decline pause of p - 1's commit, before a realm could queue its
// aggregate, and the realms' blocks were rolled back.
TEST(LocalNetwork, FreeBlockRequestsAndQueuedRegistrationsLeaveTheRealmsTheirBlocks) {
  LocalNetwork net({.workers = 1, .prove_proxy = true});
  net.start();
  Phases phases;
  User a = create_wallet(net, "alice"), b = create_wallet(net, "bob");
  register_users(net, phases, {&a, &b});
  ASSERT_EQ(LocalNetwork::realm_of(a.user_id), 0u);
  ASSERT_EQ(LocalNetwork::realm_of(b.user_id), 1u);
  const Json burn = Json::array({{{"contract_id", 0}, {"method_name", "simple_burn"}, {"inputs", {1}}}});
  // The reference: a session with nothing else going on, from its end cap to its checkpoint.
  const auto clean = run_session(net, phases, a, burn, "A (clean)");
  const auto reference = std::chrono::duration<double>(clean.to_checkpoint_seconds);

  std::atomic<bool> flooding{true};
  std::atomic<int> requests{0}, registrations{0};
  std::thread flood([&] {
    std::mt19937_64 rng(std::random_device{}());
    const auto element = [&] { return rng() % 0xFFFFFFFF00000001ULL; };
    for (int tick = 0; flooding.load(); ++tick) {
      try {
        LocalNetwork::call(net.coordinator_url(), "vyn_build_block", Json::array());
        ++requests;
        if (tick % 2 == 0) {
          const vyn_core::ZKPublicKeyInfo key{vyn_core::VHashOut::from_elements(element(), element(), element(), element()),
                                              vyn_core::VHashOut::from_elements(element(), element(), element(), element())};
          LocalNetwork::call(net.coordinator_url(), "vyn_register_user", Json::array({vyn_core::to_json_value(key)}));
          ++registrations;
        }
      } catch (const NetworkError&) {
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  const size_t mark0 = net.role(LocalNetwork::realm_processor(0)).log_size();
  const size_t mark1 = net.role(LocalNetwork::realm_processor(1)).log_size();
  const auto bound = std::chrono::ceil<std::chrono::seconds>(4 * reference + 4 * net.slot());
  SessionResult flooded_b, flooded_a;
  std::string failure;
  try {
    flooded_b = run_session(net, phases, b, burn, "B (flood)", bound);
    flooded_a = run_session(net, phases, a, burn, "A (flood)", bound);
  } catch (const NetworkError& e) {
    failure = e.what();
  }
  flooding = false;
  flood.join();
  std::fprintf(stderr, "clean session %.1f s to its checkpoint; under %d requests and %d registrations: B %.1f s, A %.1f s\n",
               reference.count(), requests.load(), registrations.load(), flooded_b.to_checkpoint_seconds,
               flooded_a.to_checkpoint_seconds);
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_GT(requests.load(), 0);
  EXPECT_GT(registrations.load(), 0);
  for (const auto& [realm, mark] : {std::pair{size_t{0}, mark0}, std::pair{size_t{1}, mark1}}) {
    const std::string log = read_file(net.role(LocalNetwork::realm_processor(realm)).log()).substr(mark);
    EXPECT_TRUE(rolled_back_blocks(log).empty()) << "realm " << realm << "'s blocks were rolled back:\n"
                                                 << tail(net.role(LocalNetwork::realm_processor(realm)).log(), 30);
  }
  expect_clean_stop(net);
}

// One registration of a stranger's key every 6 s, the workers at the program's default
// pauses, while both realms hold sessions of eight end caps each: every session
// lands, and no realm block is rolled back. Then, with realm 1's processor stopped, each
// checkpoint still comes within the wait rule. Before, the slot clock started the
// coordinator's block whenever anything was queued, before the realms' blocks were done,
// and their blocks were rolled back.
TEST(LocalNetwork, UnderARegistrationEverySixSecondsEveryRealmBlockLands) {
  LocalNetwork net({.workers = 1, .worker_no_job_pause_ms = 1000, .worker_cycle_pause_ms = 200, .prove_proxy = true});
  net.start();
  Phases phases;
  // User ids interleave the realms: the first, third, ... registered land in realm 0.
  std::vector<User> users;
  for (int i = 0; i < 16; ++i) users.push_back(create_wallet(net, fmt::format("u{}", i)));
  std::vector<User*> all;
  for (auto& u : users) all.push_back(&u);
  register_users(net, phases, all);
  for (size_t i = 0; i < users.size(); ++i) ASSERT_EQ(LocalNetwork::realm_of(users[i].user_id), i % 2) << users[i].name;
  const User& a1 = users[0];
  const Json burn = Json::array({{{"contract_id", 0}, {"method_name", "simple_burn"}, {"inputs", {1}}}});
  const auto clean = run_session(net, phases, a1, burn, "a1 (clean)");
  const auto reference = std::chrono::duration<double>(clean.to_checkpoint_seconds);

  std::atomic<bool> registering{true};
  std::atomic<int> registrations{0};
  std::thread registrar([&] {
    std::mt19937_64 rng(std::random_device{}());
    const auto element = [&] { return rng() % 0xFFFFFFFF00000001ULL; };
    while (registering.load()) {
      try {
        const vyn_core::ZKPublicKeyInfo key{vyn_core::VHashOut::from_elements(element(), element(), element(), element()),
                                            vyn_core::VHashOut::from_elements(element(), element(), element(), element())};
        LocalNetwork::call(net.coordinator_url(), "vyn_register_user", Json::array({vyn_core::to_json_value(key)}));
        ++registrations;
      } catch (const NetworkError&) {
      }
      for (int i = 0; i < 60 && registering.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const size_t mark0 = net.role(LocalNetwork::realm_processor(0)).log_size();
  const size_t mark1 = net.role(LocalNetwork::realm_processor(1)).log_size();
  const auto bound = std::chrono::ceil<std::chrono::seconds>(4 * reference + 4 * net.slot());
  std::string failure;
  std::mutex failed;
  std::vector<double> landed;
  for (int round = 0; round < 1; ++round) {
    std::vector<std::thread> sessions;
    for (const User* u : all)
      sessions.emplace_back([&, u] {
        try {
          Phases own;  // one per thread
          const auto r = run_session(net, own, *u, burn, fmt::format("{} (round {})", u->name, round), bound);
          const std::lock_guard lock(failed);
          landed.push_back(r.to_checkpoint_seconds);
        } catch (const NetworkError& e) {
          const std::lock_guard lock(failed);
          failure += std::string(e.what()) + "\n";
        }
      });
    for (auto& t : sessions) t.join();
  }
  std::string rolled_back;
  for (const auto& [realm, mark] : {std::pair{size_t{0}, mark0}, std::pair{size_t{1}, mark1}})
    for (uint64_t c : rolled_back_blocks(read_file(net.role(LocalNetwork::realm_processor(realm)).log()).substr(mark)))
      rolled_back += fmt::format(" realm {} at checkpoint {};", realm, c);

  // Realm 1's processor stopped: its edge still serves, but it builds nothing and says so.
  net.stop_role(LocalNetwork::realm_processor(1));
  const auto quiet = std::chrono::ceil<std::chrono::seconds>(vyn_node::JOB_WAIT);
  std::vector<double> gaps;
  uint64_t at = net.latest_checkpoint();
  auto since = Clock::now();
  for (int i = 0; i < 3; ++i) {
    const uint64_t got = net.await_checkpoint(at + 1, quiet + std::chrono::ceil<std::chrono::seconds>(4 * net.slot()));
    if (got <= at) break;
    gaps.push_back(std::chrono::duration<double>(Clock::now() - since).count());
    at = got;
    since = Clock::now();
  }
  registering = false;
  registrar.join();
  std::fprintf(stderr,
               "clean session %.1f s to its checkpoint; %d registrations; %zu sessions landed, the slowest in %.1f s "
               "(bound %lld s); with realm 1's processor stopped, checkpoints after %s s\n",
               reference.count(), registrations.load(), landed.size(),
               landed.empty() ? 0.0 : *std::max_element(landed.begin(), landed.end()), static_cast<long long>(bound.count()),
               fmt::format("{:.1f}", fmt::join(gaps, ", ")).c_str());
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(landed.size(), users.size());
  EXPECT_TRUE(rolled_back.empty()) << "realm blocks rolled back:" << rolled_back;
  EXPECT_GT(registrations.load(), 0);
  ASSERT_EQ(gaps.size(), 3u) << "with realm 1's processor stopped, a checkpoint took longer than the wait rule";
  for (double g : gaps) EXPECT_LE(g, std::chrono::duration<double>(quiet).count());
  expect_clean_stop(net);
}

// Registrations from four threads, far faster than blocks take them, until the edge's
// queue is full and answers "busy", and on for eight checkpoints: each realm's list of
// users to take (its blocks take 32 at a time) never holds more than the coordinator's
// bound for it, and registrations keep landing meanwhile, the earliest first.
TEST(LocalNetwork, RegistrationsFloodingTheRealmsLeaveEachPendingListWithinItsBound) {
  // What is checked is how much waits, not when it moves: short slots.
  LocalNetwork net({.workers = 1, .slot_ms = kShortSlotMs});
  net.start();
  const uint64_t bound = vyn_node::coordinator::processor::CoordinatorConfig{}.max_pending_users_per_realm;
  ASSERT_GE(net.realms(), 2u);

  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> busy{0};
  std::mutex taken_lock;
  std::vector<Json> taken;  // keys answered "ok", in the order they were
  std::string other_errors;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      auto client = vyn_rollup_utils::rpc::RpcClient::create(net.coordinator_url()).value();
      std::mt19937_64 rng(20270102 + static_cast<uint64_t>(t));
      const auto element = [&] { return rng() % 0xFFFFFFFF00000001ULL; };
      while (flooding.load()) {
        const vyn_core::ZKPublicKeyInfo key{vyn_core::VHashOut::from_elements(element(), element(), element(), element()),
                                            vyn_core::VHashOut::from_elements(element(), element(), element(), element())};
        auto r = client.call("vyn_register_user", Json::array({vyn_core::to_json_value(key)}));
        const std::lock_guard lock(taken_lock);
        if (r) {
          taken.push_back(Json(vyn_core::VBCRegisterUser::from_info(key).get_public_key().to_string()));
        } else if (r.error().message.find("busy") != std::string::npos) {
          ++busy;
        } else if (other_errors.size() < 2000) {
          other_errors += r.error().message + "\n";
        }
      }
    });
  const auto stop_flood = [&] {
    flooding = false;
    for (auto& t : senders) t.join();
    senders.clear();
  };
  // Whatever ends the case early (a role that stopped, a failed assertion) joins the senders.
  struct JoinOnExit {
    decltype(stop_flood)& stop;
    ~JoinOnExit() { stop(); }
  } const join_on_exit{stop_flood};

  // Each realm's list of users handed to it and not yet taken by one of its blocks.
  std::vector<std::unique_ptr<vyn_test::RawRedis>> realm_dbs;
  for (size_t r = 0; r < 2; ++r) {
    realm_dbs.push_back(std::make_unique<vyn_test::RawRedis>(net.redis().admin_port(), net.redis().password()));
    realm_dbs.back()->command({"SELECT", std::to_string(1 + r)});
  }
  std::vector<int64_t> most(2, 0);
  const auto sample = [&] {
    for (size_t r = 0; r < 2; ++r)
      for (const auto& key : realm_dbs[r]->strings({"KEYS", "RMPUQ-*-PENDING_USERS"}))
        most[r] = std::max(most[r], realm_dbs[r]->integer({"LLEN", key}));
  };
  const auto sample_until = [&](const std::function<bool()>& done, std::chrono::seconds timeout, const std::string& what) {
    for (const auto deadline = Clock::now() + timeout; !done();) {
      sample();
      if (Clock::now() > deadline)
        throw NetworkError(what + " did not come within " + std::to_string(timeout.count()) + " s");
      net.check_running(what);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };

  sample_until([&] { return busy.load() > 0; }, kCheckpointWait, "a full registration queue");
  const uint64_t from = net.latest_checkpoint();
  size_t taken_at_full = 0;
  {
    const std::lock_guard lock(taken_lock);
    taken_at_full = taken.size();
  }
  constexpr uint64_t kCheckpoints = 8;
  sample_until([&] { return net.poll_latest_checkpoint().value_or(0) >= from + kCheckpoints; }, kCheckpointWait,
               fmt::format("checkpoint {}", from + kCheckpoints));
  stop_flood();
  sample();

  EXPECT_TRUE(other_errors.empty()) << "registrations refused otherwise than busy:\n" << other_errors;
  for (size_t r = 0; r < 2; ++r)
    EXPECT_LE(most[r], static_cast<int64_t>(bound)) << "realm " << r << "'s list of users to take";
  // Within those checkpoints the blocks took registrations for both realms: at least the
  // earliest two blocks' worth of those answered "ok" has user ids.
  ASSERT_GE(taken_at_full, 4 * vyn_node::coordinator::processor::REALM_BLOCK_USERS);
  for (size_t i = 0; i < 4 * vyn_node::coordinator::processor::REALM_BLOCK_USERS; ++i) {
    const auto id = LocalNetwork::call(net.coordinator_url(), "vyn_get_user_id", Json::array({taken[i]}));
    ASSERT_TRUE(id.is_number_unsigned()) << "registration " << i << " answered ok, yet " << id.dump();
  }
  std::fprintf(stderr, "%zu registrations taken, %llu answered busy; the realms' lists held at most %lld and %lld (bound %llu)\n",
               taken.size(), static_cast<unsigned long long>(busy.load()), static_cast<long long>(most[0]),
               static_cast<long long>(most[1]), static_cast<unsigned long long>(bound));
  expect_clean_stop(net);
}

// The base realm aggregates extend lost from Redis (a restart without persistence): the
// realm's aggregate is sent back, not refused for good, and the coordinator publishes its
// latest checkpoint again, so the aggregate lands in the next checkpoint without any other work.
TEST(LocalNetwork, ALostBaseKeyHoldsBackNoRealmAggregate) {
  // What it checks is where the aggregate lands, not when: short slots.
  LocalNetwork net({.workers = 1, .slot_ms = kShortSlotMs});
  net.start();
  Phases phases;
  CoordinatorQueues q(net);
  const auto began = Clock::now();
  const auto reg = register_user(net, phases, kCheckpointWait);
  const auto registration = Clock::now() - began;
  ASSERT_LT(reg.user_id, 1048576u) << "the user is in realm 0";
  // Lost while realm 0 builds the block that takes the user in.
  const std::string base = vyn_node::coordinator::edge::aggregate_base(CoordinatorQueues::BIZ, 0).latest_key;
  q.raw.command({"DEL", base});
  const auto& cfg = vyn_node::coordinator::processor::CoordinatorConfig::get_standard();
  ASSERT_EQ(q.raw.integer({"LLEN", q.queue.drain_list_key(cfg.guta_channel_id)}), 0)
      << "the realm's aggregate was queued before the key was lost";
  ASSERT_EQ(net.latest_checkpoint(), reg.checkpoint);
  EXPECT_EQ(net.await_checkpoint(reg.checkpoint + 1, seconds_of(registration * 4 + 4 * net.slot())), reg.checkpoint + 1)
      << "realm 0's aggregate never reached a checkpoint";
  net.role(LocalNetwork::realm_processor(0)).await_log("Commit checkpoint " + std::to_string(reg.checkpoint + 1), kCheckpointWait);
  expect_clean_stop(net);
}

// A realm processor killed right after it applied a checkpoint that queued a user for its
// realm, and started again, finds its realm at the coordinator's latest checkpoint: it is
// synced at once and its block (the user taken in) makes the next checkpoint, with no
// other work queued anywhere.
TEST(LocalNetwork, ARealmProcessorRestartedWhileCaughtUpBuildsItsNextBlock) {
  // Which block follows the restart, not when: short slots.
  LocalNetwork net({.workers = 1, .slot_ms = kShortSlotMs});
  net.start();
  Phases phases;
  const std::string rp = LocalNetwork::realm_processor(0);
  // Started again with a crash point right after its next checkpoint's sync is flushed.
  net.stop_role(rp);
  net.role(rp).set_env(vyn_node::realm::processor::CRASH_POINT_ENV, "after_sync_flush");
  net.restart(rp);
  net.expect_exit(rp);
  const auto began = Clock::now();
  const auto reg = register_user(net, phases, kCheckpointWait);
  const auto registration = Clock::now() - began;
  ASSERT_LT(reg.user_id, 1048576u) << "the user is in realm 0";
  net.role(rp).await("its crash point", [&] { return net.role(rp).exited(); }, kCheckpointWait);
  ASSERT_NE(read_file(net.role(rp).log()).find("crash point after_sync_flush reached"), std::string::npos);
  ASSERT_EQ(net.latest_checkpoint(), reg.checkpoint);
  net.role(rp).set_env(vyn_node::realm::processor::CRASH_POINT_ENV, std::nullopt);
  net.restart(rp);
  EXPECT_EQ(net.await_checkpoint(reg.checkpoint + 1, seconds_of(registration * 4 + 4 * net.slot())), reg.checkpoint + 1)
      << "the restarted realm processor built no block";
  net.role(rp).await_log("Commit checkpoint " + std::to_string(reg.checkpoint + 1), kCheckpointWait);
  expect_clean_stop(net);
}
