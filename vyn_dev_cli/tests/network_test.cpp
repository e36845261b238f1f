// The commands that talk to a network, against recording nodes on loopback: the bytes
// sent, what is asked of which node, and what is printed or refused.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rpc_provider_raw_server.hpp"
#include "run_cli.hpp"
#include "subcommand/cli.hpp"
#include "subcommand/get_job_proof.hpp"
#include "subcommand/network.hpp"
#include "vyn_core/job/reward.hpp"
#include "vyn_node/worker/job_tracker.hpp"

namespace {

using namespace dev_cli_test;
using nlohmann::json;
using rpc_test::RawReply;
using rpc_test::RawServer;
using vyn_core::ProvingJobCircuitType;
using vyn_core::ProvingJobDataType;
using vyn_core::VHashOut;
using vyn_core::VProvingJobDataID;
namespace gjp = vyn_dev_cli::subcommand::get_job_proof;

// Compared byte for byte with the bodies a node recorded, so the member order, the absent params
// and the constant id of 1 all count. A client that numbered its requests or reordered the members
// would fail here.
const std::string BUILD_BLOCK = R"({"jsonrpc":"2.0","method":"vyn_build_block","id":1})";

// Builds the text of a config file with one coordinator entry, which holds all the coordinator
// URLs, and one realm entry per pair. The pair {1, url} becomes {"id": 1, "rpc_url": [url]}. A
// coordinator_id other than 0 gives a well-formed config in which coordinator 0 cannot be found.
std::string network_config(const std::vector<std::string>& coordinator_urls, const std::vector<std::pair<uint64_t, std::string>>& realms,
                           uint64_t coordinator_id = 0) {
  json realm_configs = json::array();
  for (const auto& [id, url] : realms) realm_configs.push_back({{"id", id}, {"rpc_url", {url}}});
  // With no realms given, one realm with id 0 is put in, so realm_configs is never an empty array.
  // The tests that pass no realms expect their calls at the coordinator, so nothing has to listen
  // at this address.
  if (realm_configs.empty()) realm_configs.push_back({{"id", 0}, {"rpc_url", {"http://127.0.0.1:9"}}});
  // The sizes agree with each other: 1048576 is 2^20, the number of leaves under a realm tree of
  // height 20, and a global height of 24 leaves 24 - 20 = 4 levels above the realm trees.
  json network = {{"users_per_realm", 1048576},
                  {"global_user_tree_height", 24},
                  {"realm_user_tree_height", 20},
                  {"realm_configs", realm_configs},
                  {"coordinator_configs", {{{"id", coordinator_id}, {"rpc_url", coordinator_urls}}}}};
  return json{{"network", network}}.dump();
}

// Gives the tests that call the library in process a provider, without running the program. The
// ASSERT_ macros need a function that returns void, so the two checks are EXPECT_ ones and the
// text passed in must be a valid config, since both results are dereferenced.
vyn_prover::local::RpcProvider provider_for(const std::string& config_text) {
  auto c = vyn_prover::local::RpcConfig::from_file_text(config_text);
  EXPECT_TRUE(c.has_value());
  auto p = vyn_prover::local::RpcProvider::new_with_config(*c);
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

// Each test has its own folder, which is also where the program runs. A config.json written there
// is therefore found by default, and a relative --rpc-config name is looked up there.
struct Network : ::testing::Test {
  TempDir dir;
  Result cli(const std::vector<std::string>& args, const Env& env = {}) { return run(args, dir.path(), env); }
};

// ---- produce-block ----

TEST_F(Network, ProduceBlockSendsTheSameRequestBytesEveryTime) {
  // The reply helper takes the result as raw JSON text, so the quotes belong to it: this node
  // answers with an empty string, not with a missing result.
  RawServer node([](const std::string&) { return rpc_test::result_reply("\"\""); });
  write_file(dir / "config.json", network_config({node.url()}, {}));
  // The program is started twice because a request that differs from one process to the next, by a
  // counter or a random id, would not show in a single run.
  for (int i = 0; i < 2; ++i) {
    Result r = cli({"produce-block"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The empty result is success, logged in its quoted form.
    EXPECT_NE(r.out.find("produce block"), std::string::npos);
    EXPECT_NE(r.out.find("\"\"\n"), std::string::npos) << r.out;
  }
  // Two bodies for two runs also means one request per run: no retry, and no other question asked
  // of the node first.
  EXPECT_EQ(node.bodies(), (std::vector<std::string>{BUILD_BLOCK, BUILD_BLOCK}));
}

TEST_F(Network, ProduceBlockRefusals) {
  // The successful run comes first, to show that net.json and the node work. The refusals after it
  // then come from the changed reply and not from a broken setup.
  RawServer node([](const std::string&) { return rpc_test::result_reply("\"x\""); });
  write_file(dir / "net.json", network_config({node.url()}, {}));
  // RPC_CONFIG names the file.
  EXPECT_EQ(cli({"produce-block"}, {{"RPC_CONFIG", "net.json"}}).status, 0);

  // Swapping the handler keeps the node and its URL, so the net.json already written stays valid
  // for the following runs.
  node.set_handler([](const std::string&) {
    return rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"busy \"now\""}})");
  });
  Result refused = cli({"produce-block", "--rpc-config", "net.json"});
  EXPECT_EQ(refused.status, 1);
  // In the user tool's words: who refused, and the refusal's own text.
  EXPECT_EQ(refused.err, "Error: the node refused the call: busy \"now\"\n");
  // A node's words are shown as text: no line of their own, no terminal commands.
  node.set_handler([](const std::string&) {
    // JSON parsing turns these escapes into real control characters before the program prints
    // anything: escape, line feed, carriage return and bell. The error also has a data member,
    // whose text has to appear after the message.
    return rpc_test::reply(
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"busy\u001b[2J\nblock produced\r","data":"\u001b]0;x\u0007\nok"}})");
  });
  Result hostile = cli({"produce-block", "--rpc-config", "net.json"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(hostile.err, "Error: the node refused the call: busy\\u{1b}[2J\\nblock produced\\r: \\u{1b}]0;x\\u{7}\\nok\n");

  // A number, an object and null are valid JSON-RPC results but not strings, so each must end with
  // status 1. The handler captures its text by copy because the node keeps the handler after the
  // loop variable is gone.
  for (const std::string result : {"7", "{}", "null"}) {
    node.set_handler([result](const std::string&) { return rpc_test::result_reply(result); });
    Result r = cli({"produce-block", "--rpc-config", "net.json"});
    EXPECT_EQ(r.status, 1) << result;
    EXPECT_EQ(r.err.find("vyn rpc call failed"), std::string::npos) << r.err;
  }

  // The node has served the earlier runs by now, so the check compares counts before and after
  // instead of expecting zero. The only coordinator in other.json has id 1, and the lookup of id 0
  // must fail before anything is sent.
  const size_t before = node.requests();
  write_file(dir / "other.json", network_config({node.url()}, {}, 1));
  Result no_coordinator = cli({"produce-block", "--rpc-config", "other.json"});
  EXPECT_EQ(no_coordinator.status, 1);
  EXPECT_EQ(no_coordinator.err, "Error: coordinator id `0` not found, please check the config\n");
  EXPECT_EQ(node.requests(), before);

  // A config that cannot be found is refused with status 1, and the message has to carry the file
  // name so that the user sees which path was tried.
  Result missing = cli({"produce-block", "--rpc-config", "missing.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("missing.json"), std::string::npos);
}

// Which URL a single call takes is left open, so calls are repeated until both nodes have been
// asked, with 64 as the limit. If each call chose between the two with equal odds, 64 calls would
// miss one of them with a chance of only 2^-63.
TEST_F(Network, ProduceBlockReachesEveryUrlOfTheCoordinator) {
  RawServer a([](const std::string&) { return rpc_test::result_reply("\"a\""); });
  RawServer b([](const std::string&) { return rpc_test::result_reply("\"b\""); });
  const auto provider = provider_for(network_config({a.url(), b.url()}, {}));
  for (int i = 0; i < 64 && (a.requests() == 0 || b.requests() == 0); ++i) ASSERT_TRUE(vyn_dev_cli::produce_block(provider));
  EXPECT_GT(a.requests(), 0u);
  EXPECT_GT(b.requests(), 0u);
}

// ---- registration commands: what is refused before a circuit is built or a request sent ----

TEST_F(Network, RegistrationRefusalsSendNothing) {
  // The node would answer any request with success, so a refusal that came too late would show in
  // the request count at the end.
  RawServer node([](const std::string&) { return rpc_test::result_reply("\"ok\""); });
  write_file(dir / "config.json", network_config({node.url()}, {}));
  // Each row pairs a command line with its message, to which the loop adds the "Error: " prefix
  // and the line end. The keys of 66 and 63 digits lie on both sides of the required 64, and an
  // empty key has a message of its own.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"register-user", "-p", ""}, "you must provide --private-key"},
      {{"register-user", "--private-key", std::string(66, '1')},
       "--private-key takes a private key of 64 hexadecimal digits, with or without 0x; it has 66 digits"},
      {{"register-user", "-p", std::string(63, '1')},
       "--private-key takes a private key of 64 hexadecimal digits, with or without 0x; it has 63 digits"},
      {{"random-register-user-batch", "--user-per-block", "0", "--total-user", "3"}, "--user-per-block must be at least 1"},
  };
  for (const auto& [args, message] : cases) {
    Result r = cli(args);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  // A zero that comes from the environment passes the same check as one typed after the option,
  // and the message names the option in both cases.
  Result env_zero = cli({"random-register-user-batch"}, {{"USER_PER_BLOCK", "0"}});
  EXPECT_EQ(env_zero.err, "Error: --user-per-block must be at least 1\n");
  EXPECT_EQ(node.requests(), 0u);
  // The key is too short as well, yet the message must name the file: the config is read before
  // the key is judged.
  Result no_config = cli({"register-user", "-p", "01", "--rpc-config", "none.json"});
  EXPECT_EQ(no_config.status, 1);
  EXPECT_NE(no_config.err.find("none.json"), std::string::npos);
}

// Every command whose key signs (listed from the tool's table; generate-token's key is a
// token secret, taken as its bytes) takes 64 hexadecimal digits with or without "0x" and
// nothing else: a shorter text is not read as the key with leading zeros.
TEST_F(Network, EveryPrivateKeyIsSixtyFourDigitsWithOrWithoutItsPrefix) {
  RawServer node([](const std::string&) { return rpc_test::result_reply("\"ok\""); });
  write_file(dir / "config.json", network_config({node.url()}, {}));
  // Holds the other arguments each command needs, so that the key is the only thing left to
  // refuse. It also lists the commands covered: together with the size check and the lookup below,
  // a new signing command in the table fails this test until it has an entry here.
  const std::map<std::string, std::vector<std::string>> rest = {{"register-user", {}},
                                                                {"get-job-proof", {"--checkpoint-id", "5"}}};
  std::vector<std::string> commands;
  for (const auto& c : vyn_dev_cli::command_table())
    for (const auto& o : c.options)
      if (o.field == "private_key" && c.name != "generate-token") commands.push_back(c.name);
  ASSERT_EQ(commands.size(), rest.size());
  // Sixty-two zeros and "a1" make 64 digits with a small value. The refused "a1" is therefore the
  // same number written without its leading zeros.
  const std::string digits = std::string(62, '0') + "a1";
  // The digit count leaves out the prefix: "0x" followed by 62 digits is reported as 62. The last
  // row has the right length, so it gets as far as the character check, whose positions count from
  // 1: 63 good digits put the "z" at character 64.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"0x", "there are no digits after 0x"},
      {"a1", "it has 2 digits"},
      {"0x" + digits.substr(2), "it has 62 digits"},
      {digits + "00", "it has 66 digits"},
      {digits.substr(0, 63) + "z", "character 64 is not a hexadecimal digit"},
  };
  for (const auto& name : commands) {
    ASSERT_TRUE(rest.contains(name)) << name;
    // Puts together a whole command line for one key: the command name, its required arguments,
    // then the key as a separate word.
    const auto line = [&](const std::string& key) {
      std::vector<std::string> args = {name};
      args.insert(args.end(), rest.at(name).begin(), rest.at(name).end());
      args.insert(args.end(), {"--private-key", key});
      return args;
    };
    for (const auto& [key, why] : refused) {
      Result r = cli(line(key));
      EXPECT_EQ(r.status, 1) << name << " " << key;
      EXPECT_EQ(r.err, "Error: --private-key takes a private key of 64 hexadecimal digits, with or without 0x; " + why + "\n")
          << name << " " << key;
    }
    // Checked after each command instead of once at the end, so that a failure names the command
    // that sent something.
    EXPECT_EQ(node.requests(), 0u) << name;
  }
  // The 64 digits, with and without "0x", are taken by the cases that register and prove
  // (they build the signature circuit).
}

// ---- get-job-proof ----

VProvingJobDataID job(ProvingJobCircuitType type, uint64_t goal, uint32_t task, ProvingJobDataType data = ProvingJobDataType::InputWitness,
                      uint8_t index = 3) {
  // The topic and group are the same for every id made here, and the sub group keeps its default.
  // The default data type InputWitness and index 3 differ on purpose from the OutputProof and
  // index 0 that a proof request must carry, so a request that sent the job's own id unchanged
  // would be noticed.
  VProvingJobDataID id;
  id.topic = vyn_core::VJobTopic::GenerateStandardProof;
  id.goal_id = goal;
  id.circuit_type = type;
  id.group_id = 2;
  id.task_index = task;
  id.data_type = data;
  id.data_index = index;
  return id;
}

// Computes a proof from the task number alone. The node and the test both call it, so the test
// knows what to expect without sharing state with the node. The task number sits in every hash,
// which keeps the proofs of two tasks apart.
vyn_core::VariableHeightRewardMerkleProof proof_for(uint32_t task) {
  vyn_core::VariableHeightRewardMerkleProof p;
  p.top_siblings = {{VHashOut::from_elements(task, 1, 2, 3), VHashOut::from_elements(4, 5, 6, task)}};
  p.sibling_branch = VHashOut::from_elements(7, task, 8, 9);
  p.reward_leaf = VHashOut::from_elements(10, 11, task, 12);
  p.proof_height = field::GoldilocksField{1};
  p.index = field::GoldilocksField{1};
  return p;
}

// A node that answers each job-proof request with the proof of the asked task, or an error
// for the tasks listed as failing; it records the ids asked for.
struct ProofNode {
  // Has to be filled before the first request, because the handler reads it without taking the
  // mutex.
  std::vector<uint32_t> failing;
  std::mutex mu;
  std::vector<json> asked;
  // Declared last so that the list, the mutex and the record exist before the handler can run and
  // are destroyed only after the server. The handler holds this, so a node has to stay at one
  // address.
  RawServer server{[this](const std::string& body) {
    json req = json::parse(body);
    // The parameters are the checkpoint and a list of ids. Only the first id is read, as the tests
    // expect one id per request.
    const json id = req["params"][1][0];
    {
      // Requests are recorded before the failing tasks are looked up, so a refused request is
      // counted too. The tests read the record under the same mutex.
      std::lock_guard l(mu);
      asked.push_back(req);
    }
    const uint32_t task = id["task_index"].get<uint32_t>();
    for (uint32_t f : failing)
      if (f == task) return rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"not found"}})");
    // The result is a list of pairs, each a proof and the id it belongs to, with the id sent back
    // just as it was asked.
    json p;
    vyn_core::to_json(p, proof_for(task));
    return rpc_test::result_reply(json::array({json::array({p, id})}).dump());
  }};
};

TEST(GetJobProof, JobIdTexts) {
  // An id is 24 bytes, or 48 digits. It is read with or without a lowercase "0x", while an
  // uppercase "0X" is refused.
  const VProvingJobDataID id = job(ProvingJobCircuitType::GUTATwoEndCap, 5, 1);
  auto plain = gjp::parse_job_id_from_hex(id.to_hex_string());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, id);
  auto prefixed = gjp::parse_job_id_from_hex("0x" + id.to_hex_string());
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(*prefixed, id);
  EXPECT_FALSE(gjp::parse_job_id_from_hex("0X" + id.to_hex_string()));
  // 46 digits are 23 bytes and 50 digits are 25, one byte short and one too many. The last case
  // has the right length, so it fails on its first byte, which holds the topic.
  EXPECT_EQ(gjp::parse_job_id_from_hex(std::string(46, '0')).error().message, "Invalid job ID length: expected 24 bytes, got 23");
  EXPECT_EQ(gjp::parse_job_id_from_hex(std::string(50, '0')).error().message, "Invalid job ID length: expected 24 bytes, got 25");
  EXPECT_EQ(gjp::parse_job_id_from_hex("07" + std::string(46, '0')).error().message, "Invalid VJobTopic value: 7");
}

TEST(GetJobProof, GutaTypesOnly) {
  // Trying all 256 values of a byte pins the whole set: 7 to 15, 55 and 56, eleven types in all.
  // One added or lost is reported by its number.
  for (int v = 0; v < 256; ++v) {
    const bool guta = (v >= 7 && v <= 15) || v == 55 || v == 56;
    EXPECT_EQ(gjp::is_guta_circuit_type(static_cast<ProvingJobCircuitType>(v)), guta) << v;
  }
}

// The loader finds a tracker by name, which is the text of the key's hash followed by ".json" in
// the given folder. The write helper must build the same name.
struct TrackerFile : ::testing::Test {
  TempDir dir;
  const VHashOut key = VHashOut::from_elements(1, 2, 3, 4);
  void write(const vyn_node::worker::WorkerJobTracker& t) { write_file(dir / (key.to_string() + ".json"), t.to_json_text()); }
};

TEST_F(TrackerFile, CoordinatorJobsFirstThenRealmsInFileOrder) {
  using vyn_node::worker::JobLocation;
  vyn_node::worker::WorkerJobTracker t;
  const auto a = job(ProvingJobCircuitType::GUTATwoEndCap, 5, 1), b = job(ProvingJobCircuitType::GUTANoChange, 5, 2),
             c = job(ProvingJobCircuitType::GUTATwoGUTA, 5, 3), d = job(ProvingJobCircuitType::GUTASingleEndCap, 5, 4),
             e = job(ProvingJobCircuitType::GUTASingleEndCap, 6, 5);
  // Realm 2 is stored before realm 1 so that file order and numeric order differ; d must come out
  // before c. Job e stands only under checkpoints 6 and 4, so a load for checkpoint 5 leaves two
  // coordinator jobs and one from each realm, four in all.
  t.realms.push_back({2, {{5, {d.to_hex_string()}}, {6, {e.to_hex_string()}}}});
  t.realms.push_back({1, {{5, {c.to_hex_string()}}}});
  t.coordinator = {{4, {e.to_hex_string()}}, {5, {a.to_hex_string(), b.to_hex_string()}}};
  write(t);
  auto jobs = gjp::load_jobs_from_tracker_file(key, 5, dir.path());
  ASSERT_TRUE(jobs) << jobs.error().message;
  ASSERT_EQ(jobs->size(), 4u);
  EXPECT_EQ((*jobs)[0].job_id, a);
  EXPECT_EQ((*jobs)[1].job_id, b);
  EXPECT_EQ((*jobs)[0].location, JobLocation::coordinator());
  EXPECT_EQ((*jobs)[2].job_id, d);
  EXPECT_EQ((*jobs)[2].location, JobLocation::realm(2));
  EXPECT_EQ((*jobs)[3].location, JobLocation::realm(1));
  // A checkpoint without jobs and a key without a file both give an empty list and not an error.
  // Callers have to treat "nothing recorded" as a success.
  auto none = gjp::load_jobs_from_tracker_file(key, 9, dir.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto no_file = gjp::load_jobs_from_tracker_file(VHashOut::from_elements(9, 9, 9, 9), 5, dir.path());
  ASSERT_TRUE(no_file);
  EXPECT_TRUE(no_file->empty());
}

TEST_F(TrackerFile, ABadIdOrFileFailsTheWholeLoad) {
  vyn_node::worker::WorkerJobTracker t;
  // The good id stands before the bad one to show that the load does not hand back what it had
  // read so far. "00ff" is four digits, hence the two bytes in the message.
  t.coordinator = {{5, {job(ProvingJobCircuitType::GUTATwoEndCap, 5, 1).to_hex_string(), "00ff"}}};
  write(t);
  auto bad = gjp::load_jobs_from_tracker_file(key, 5, dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid job ID length: expected 24 bytes, got 2");
  // Valid JSON that does not fit the tracker is an error, unlike a file that is not there, which
  // counts as no jobs.
  write_file(dir / (key.to_string() + ".json"), R"({"coordinator": {}})");
  EXPECT_FALSE(gjp::load_jobs_from_tracker_file(key, 5, dir.path()));
}

TEST(GetJobProof, ProofsOfGutaJobsFromTheNodeThatRanThem) {
  using vyn_node::worker::JobLocation;
  ProofNode coordinator, realm1;
  // Set before the first request, as the node requires. Task 4 is the one the coordinator refuses.
  coordinator.failing = {4};
  const auto provider = provider_for(network_config({coordinator.server.url()}, {{1, realm1.server.url()}}));
  const auto a = job(ProvingJobCircuitType::GUTATwoEndCap, 5, 1), skipped = job(ProvingJobCircuitType::DummyGUTA, 5, 2),
             c = job(ProvingJobCircuitType::GUTAVerifyToCapWithCheckpointUpgrade, 5, 3),
             failing = job(ProvingJobCircuitType::GUTANoChange, 5, 4), unknown_realm = job(ProvingJobCircuitType::GUTATwoGUTA, 5, 6);
  // Three of the six jobs give no proof: a type outside the accepted set, a task the node refuses
  // and a realm missing from the config. None of them may stop the others. Job a stands twice to
  // show that duplicates are asked and printed twice.
  const std::vector<gjp::JobInfo> jobs = {{JobLocation::coordinator(), a},      {JobLocation::coordinator(), skipped},
                                          {JobLocation::realm(1), c},           {JobLocation::coordinator(), failing},
                                          {JobLocation::realm(7), unknown_realm}, {JobLocation::coordinator(), a}};
  auto out = gjp::collect_job_proofs(provider, jobs, 5);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->back(), '\n');
  const json printed = json::parse(*out);
  ASSERT_EQ(printed.size(), 3u);  // a, c, a again
  // Works out every expected value from the job id and proof_for, so nothing is compared with the
  // output itself.
  const auto expect_entry = [&](const json& e, const VProvingJobDataID& id, const std::string& location) {
    EXPECT_EQ(e["job_id"], id.to_hex_string());
    EXPECT_EQ(e["location"], location);
    EXPECT_EQ(e["circuit_type"], std::string(vyn_core::name(id.circuit_type)));
    std::string members;
    // This JSON type keeps its keys sorted, so the joined names form one predictable text. A
    // member added to or missing from the entry changes it.
    for (auto it = e.begin(); it != e.end(); ++it) members += it.key() + ",";
    EXPECT_EQ(members, "circuit_type,job_id,location,nullifier_index,proof,root,");  // nothing claims a check
    const auto p = proof_for(id.task_index);
    const auto [root, nullifier] = p.compute_root_and_nullifier_index();
    EXPECT_EQ(e["root"], root.to_string());
    EXPECT_EQ(e["nullifier_index"], nullifier);
    json pj;
    vyn_core::to_json(pj, p);
    EXPECT_EQ(e["proof"], pj);
  };
  expect_entry(printed[0], a, "Coordinator");
  expect_entry(printed[1], c, "Realm(1)");
  expect_entry(printed[2], a, "Coordinator");
  EXPECT_EQ(printed[0]["nullifier_index"], 2);  // 2^1 - 1 + index 1

  // Asked under the output-proof id, of the node that ran each job; the skipped type never.
  std::lock_guard l1(coordinator.mu), l2(realm1.mu);
  // The coordinator was asked for a, the failing task and a again, and realm 1 only for c. The job
  // of realm 7 caused no request at either node.
  ASSERT_EQ(coordinator.asked.size(), 3u);
  ASSERT_EQ(realm1.asked.size(), 1u);
  const auto expect_asked = [](const json& req, const VProvingJobDataID& id) {
    EXPECT_EQ(req["method"], "vyn_generate_batch_variable_height_reward_proofs");
    EXPECT_EQ(req["params"][0], 5);
    json expected;
    // Printed entries keep the job's own id, while the request carries the same id with its data
    // type and index replaced by OutputProof and 0.
    vyn_core::to_json(expected, id.with_data(ProvingJobDataType::OutputProof, 0));
    EXPECT_EQ(req["params"][1], json::array({expected}));
  };
  expect_asked(coordinator.asked[0], a);
  expect_asked(coordinator.asked[1], failing);
  expect_asked(coordinator.asked[2], a);
  expect_asked(realm1.asked[0], c);
}

TEST(GetJobProof, NothingFoundIsAnError) {
  using vyn_node::worker::JobLocation;
  ProofNode coordinator;
  coordinator.failing = {1};
  const auto provider = provider_for(network_config({coordinator.server.url()}, {}));
  EXPECT_EQ(gjp::collect_job_proofs(provider, {}, 5).error().message, "No valid proofs found");
  // One job is skipped for its type and the other is refused by the node. With nothing left to
  // print, the outcome is the same error as for an empty job list.
  const std::vector<gjp::JobInfo> jobs = {{JobLocation::coordinator(), job(ProvingJobCircuitType::AppendUserRegistrationTree, 5, 0)},
                                          {JobLocation::coordinator(), job(ProvingJobCircuitType::GUTATwoEndCap, 5, 1)}};
  EXPECT_EQ(gjp::collect_job_proofs(provider, jobs, 5).error().message, "No valid proofs found");
}

TEST_F(Network, GetJobProofRefusesBadInputBeforeAnyRequest) {
  RawServer node([](const std::string&) { return rpc_test::result_reply("null"); });
  write_file(dir / "config.json", network_config({node.url()}, {}));
  // A key of the right length, so that the first two refusals can only be about the config: one
  // file is absent, the other is valid JSON without a network member.
  const std::string key(64, '1');
  Result missing = cli({"get-job-proof", "--checkpoint-id", "1", "--private-key", key, "--rpc-config", "none.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.json"), std::string::npos);
  write_file(dir / "nonet.json", R"({"other": 1})");
  EXPECT_EQ(cli({"get-job-proof", "--checkpoint-id", "1", "--private-key", key, "--rpc-config", "nonet.json"}).status, 1);
  // The default config.json is valid here, which leaves the key as the only thing to refuse.
  Result short_key = cli({"get-job-proof", "--checkpoint-id", "1", "--private-key", std::string(62, '1')});
  EXPECT_EQ(short_key.status, 1);
  EXPECT_EQ(short_key.err,
            "Error: --private-key takes a private key of 64 hexadecimal digits, with or without 0x; it has 62 digits\n");
  EXPECT_EQ(cli({"get-job-proof", "--checkpoint-id", "1", "--private-key", std::string(63, '1')}).status, 1);
  EXPECT_EQ(node.requests(), 0u);
}

}  // namespace
