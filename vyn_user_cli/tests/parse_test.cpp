// The command line in process: values, fallbacks, ranges and refusals.

#include <gtest/gtest.h>

#include <cstdlib>

#include <CLI/CLI.hpp>

#include "subcommand/cli.hpp"

namespace {

using namespace vyn_user_cli;

// One parse's outcome. An accepted line has cli set and error empty; a refused one has cli empty
// and error holding the message, which the tests print or search.
struct Parsed {
  std::optional<Cli> cli;
  std::string error;
};

// Runs a command line through both stages, CLI11's own parsing and then the conversion to Cli, and
// folds a refusal from either into the same result. The definition is built anew on each call, so
// no option value carries over from an earlier line, and a ScopedEnv only has to be alive while
// this runs.
Parsed parse(std::vector<std::string> args) {
  auto app = build_definition();
  // CLI11 takes the first entry of argv as the program's name. Without this the subcommand would
  // be swallowed as that name.
  args.insert(args.begin(), "vyn_user_cli");
  // These pointers look into the strings of args, so they are gathered after the insert, which may
  // move the strings, and args must stay unchanged until parsing is done.
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  try {
    app->parse(int(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // ParseError is the base class CLI11 also uses for a help request, so a line asking for help
    // through it comes back as refused here too, not only a faulty one.
    return {std::nullopt, e.what()};
  }
  // Refusals that CLI11 itself does not make surface here, as an error value instead of an
  // exception.
  auto cli = from_parse_result(*app);
  if (!cli) return {std::nullopt, cli.error().message};
  return {std::move(*cli), ""};
}

// The result refers into p. Called on a temporary Parsed it is good only until the end of the full
// expression, so use it at once or copy it. The line must have been accepted, and std::get throws
// if the command is not a query.
const Values& query_values(const Parsed& p) { return std::get<QueryArgs>(p.cli->command).values; }

// Holds an environment variable for one block. The end of the block removes the variable instead
// of putting an earlier value back, so later checks in the same test see it unset, and two of
// these for the same name must not be nested. The environment belongs to the whole process.
class ScopedEnv {
 public:
  // The last argument makes setenv replace a value inherited from the shell that started the
  // tests.
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, and the destructor reads it again, so the name has to outlive the
  // object; string literals do.
  const char* name_;
};

TEST(UserCliParse, IntegersAreDecimalWithinTheirType) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // The limits come in pairs, the last value that fits and the first that does not: 2^64-1 and
  // 2^64 for a checkpoint, 255 and 256 for a tree level. The width belongs to the command and not
  // to the option's name: 4294967296, which is 2^32, is too large a --contract-id for
  // get-contract-tree-leaf-hash but fits get-contract-leaf-data.
  const std::vector<Case> cases = {
      {{"get-user-tree-root", "--checkpoint-id", "18446744073709551615"}, true},
      {{"get-user-tree-root", "--checkpoint-id", "18446744073709551616"}, false},
      {{"get-user-tree-root", "--checkpoint-id", "-1"}, false},
      {{"get-user-tree-root", "--checkpoint-id", "0x10"}, false},
      {{"get-user-tree-root", "--checkpoint-id", "010"}, true},  // decimal ten
      {{"get-user-tree-root", "--checkpoint-id", "+3"}, true},
      {{"get-user-tree-root", "--checkpoint-id", "1.5"}, false},
      {{"get-user-tree-root", "--checkpoint-id", ""}, false},
      {{"get-user-tree-root", "--checkpoint-id", "1,2"}, false},
      {{"get-user-sub-tree-merkle-proof", "--checkpoint-id", "1", "--root-level", "255", "--leaf-level", "0",
        "--leaf-index", "0"}, true},
      {{"get-user-sub-tree-merkle-proof", "--checkpoint-id", "1", "--root-level", "256", "--leaf-level", "0",
        "--leaf-index", "0"}, false},
      {{"get-contract-tree-leaf-hash", "--checkpoint-id", "1", "--contract-id", "4294967296"}, false},
      {{"get-contract-leaf-data", "--contract-id", "4294967296"}, true},
      {{"get-user-tree-root", "--checkpoint-id", "1", "--checkpoint-id", "2"}, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure by its first option's value and its last word. A new row needs at
    // least three words for args[2] to exist.
    SCOPED_TRACE(c.args[2] + " " + c.args.back());
    auto p = parse(c.args);
    EXPECT_EQ(p.cli.has_value(), c.ok) << p.error;
  }
  // Acceptance alone would not show the base: read as octal, 010 would also pass but give 8.
  EXPECT_EQ(query_values(parse({"get-user-tree-root", "--checkpoint-id", "010"})).number("checkpoint_id"), 10u);
  EXPECT_EQ(query_values(parse({"get-user-tree-root", "--checkpoint-id", "+3"})).number("checkpoint_id"), 3u);
}

TEST(UserCliParse, VariablesFillOptionsAndAreCheckedTheSameWay) {
  {
    ScopedEnv e("CHECKPOINT_ID", "42");
    // The variable stands in for a missing option, and the next line shows that a typed option
    // beats it. The third check has another command read the same variable.
    EXPECT_EQ(query_values(parse({"get-user-tree-root"})).number("checkpoint_id"), 42u);
    EXPECT_EQ(query_values(parse({"get-user-tree-root", "--checkpoint-id", "7"})).number("checkpoint_id"), 7u);
    EXPECT_EQ(query_values(parse({"get-user-leaf"})).number("checkpoint_id"), 42u);
  }
  {
    ScopedEnv e("CHECKPOINT_ID", "0x2a");
    // The variable's text meets the same decimal rule as a typed value, so 0x2a is refused just as
    // 0x10 is on the command line.
    EXPECT_FALSE(parse({"get-user-tree-root"}).cli);
    // Only when the option is not given.
    EXPECT_TRUE(parse({"get-user-tree-root", "--checkpoint-id", "7"}).cli);
    // Nor does it touch commands that do not read it.
    EXPECT_TRUE(parse({"wallet", "list"}).cli);
    EXPECT_TRUE(parse({"get-latest-l2-block-state"}).cli);
  }
  {
    ScopedEnv a("USER_ID", "5"), b("PUB_KEY", "00");
    // Copied by auto, not bound as a reference, because the Parsed it comes from is gone after
    // this statement.
    auto leaf = query_values(parse({"get-user-leaf"}));
    EXPECT_FALSE(leaf.has("user_id"));  // get-user-leaf reads neither variable
    EXPECT_FALSE(leaf.has("pub_key"));
    // The blocks above removed CHECKPOINT_ID when they ended, so 100 is this command's own
    // fallback.
    EXPECT_EQ(leaf.number("checkpoint_id"), 100u);
    // Whether USER_ID counts is settled per command: this one takes the 5 that get-user-leaf
    // ignored.
    EXPECT_EQ(query_values(parse({"get-user-tree-leaf-hash", "--checkpoint-id", "1"})).number("user_id"), 5u);
  }
  {
    ScopedEnv e("RPC_CONFIG", "other.json");
    EXPECT_EQ(query_values(parse({"get-latest-l2-block-state"})).text("rpc_config"), "other.json");
    EXPECT_EQ(query_values(parse({"get-latest-l2-block-state", "--rpc-config", "x.json"})).text("rpc_config"), "x.json");
  }
  // Has to come after the block, whose end unset RPC_CONFIG; what remains is the built-in file
  // name.
  EXPECT_EQ(query_values(parse({"get-latest-l2-block-state"})).text("rpc_config"), "config.json");
  {
    ScopedEnv e("PRIVATE_KEY", "01");  // no key option of the key tools reads it
    EXPECT_FALSE(parse({"get-public-key"}).cli);
  }
}

TEST(UserCliParse, KeysHashesAndSignTypes) {
  // Two digits are enough for the parser. The length of a private key is checked when the command
  // runs, not here.
  auto p = parse({"get-public-key", "-p", "ab"});
  ASSERT_TRUE(p.cli) << p.error;
  EXPECT_EQ(std::get<GetPublicKeyArgs>(p.cli->command).sign_type, SignType::SECP256K1Sign);
  p = parse({"get-public-key", "--private-key", "", "-s", "software-defined"});
  ASSERT_TRUE(p.cli) << p.error;
  EXPECT_EQ(std::get<GetPublicKeyArgs>(p.cli->command).sign_type, SignType::SoftwareDefinedSign);
  EXPECT_EQ(std::get<GetPublicKeyArgs>(p.cli->command).private_key, "");
  // Sign type names are matched with their case, and the refusal lists the accepted ones.
  p = parse({"get-public-key", "-p", "ab", "-s", "SECP256K1"});
  EXPECT_FALSE(p.cli);
  EXPECT_NE(p.error.find("zk, secp256k1, software-defined"), std::string::npos) << p.error;
  EXPECT_FALSE(parse({"get-public-key", "-p", "ab", "-s", "Zk"}).cli);

  // Short text counts as one number with its last digit lowest: 0a0b fills the first element with
  // 0x0a0b, not with the byte-swapped 0x0b0a, and leaves the other three zero.
  EXPECT_EQ(query_values(parse({"get-user-id", "--pub-key", "0a0b"})).hash("pub_key"), VHashOut::from_elements(0x0a0b, 0, 0, 0));
  EXPECT_EQ(query_values(parse({"get-user-id", "--pub-key", ""})).hash("pub_key"), VHashOut());
  // Without the option the command is not refused but falls back to a fixed hash, which to_string
  // writes as 64 digits with no prefix.
  EXPECT_EQ(query_values(parse({"get-user-id"})).hash("pub_key").to_string(),
            "0d47fda4480f045506b085ba6921fc86d8cc6feb1b533292db4b1a3af8f89eab");
  // The "0x" the wallet prints before a key is taken.
  EXPECT_EQ(query_values(parse({"get-user-id", "--pub-key", "0x0a0b"})).hash("pub_key"), VHashOut::from_elements(0x0a0b, 0, 0, 0));
  // Non-digits after the prefix, an odd number of digits, non-digits alone, and 66 digits, which
  // make 33 bytes where a hash has 32.
  for (const std::string& bad : std::vector<std::string>{"0xzz", "abc", "zz", std::string(66, 'a')}) EXPECT_FALSE(parse({"get-user-id", "--pub-key", bad}).cli) << bad;
  // Each of the 66 characters is a valid digit, so the message has to be about length.
  p = parse({"get-user-id", "--pub-key", std::string(66, 'a')});
  EXPECT_NE(p.error.find("too long hexadecimal sequence"), std::string::npos) << p.error;

  // The two ways to name a user exclude each other. Giving neither is accepted too, as the
  // variables test relies on.
  EXPECT_FALSE(parse({"get-user-leaf", "--pub-key", "00", "--user-id", "1"}).cli);
  EXPECT_TRUE(parse({"get-user-leaf", "--pub-key", "00"}).cli);
}

TEST(UserCliParse, WalletCommandsAndTheCommandSet) {
  auto p = parse({"wallet", "create", "--password", ""});
  ASSERT_TRUE(p.cli) << p.error;
  // This refers into p, so everything about it must be checked before p is assigned again below.
  const auto& create = std::get<WalletCreate>(std::get<WalletArgs>(p.cli->command).command);
  EXPECT_FALSE(create.output);
  EXPECT_EQ(create.password, std::optional<std::string>(""));
  p = parse({"wallet", "load", "--private-key", "01", "--keystore-path", "k.json"});
  ASSERT_TRUE(p.cli) << p.error;
  const auto& load = std::get<WalletLoad>(std::get<WalletArgs>(p.cli->command).command);
  EXPECT_EQ(load.private_key, std::optional<std::string>("01"));
  EXPECT_EQ(load.keystore_path, std::optional<std::string>("k.json"));
  // An option left out stays an empty optional instead of becoming some default text.
  EXPECT_FALSE(load.password);
  EXPECT_FALSE(std::get<WalletList>(std::get<WalletArgs>(parse({"wallet", "list"}).cli->command).command).keystore_dir);

  // Names match exactly, in spelling and case: submit-end-caproof is the command, and the near
  // miss is refused. A subcommand does not accept a sibling's option, a single-valued option
  // cannot be given twice, and there is no version option at either level.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"wallet", "list", "--output", "x"},
           {"wallet", "remove"},
           {"random-wallet", "--output", "x"},
           {"submit-end-cap-proof"},
           {"Get-User-Id"},
           {"--version"},
           {"get-public-key", "-p", "01", "--version"},
           {"wallet", "create", "--password", "a", "--password", "b"},
       })
    EXPECT_FALSE(parse(bad).cli) << bad.front() << " " << bad.back();

  // The built commands in table order.
  auto app = build_definition();
  std::vector<std::string> names;
  // Passing a filter makes CLI11 list the defined subcommands in order of definition; the call
  // without one lists only those that were parsed.
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  // The 46 commands and help. It must be an ASSERT, as names is indexed up to 46 below.
  ASSERT_EQ(names.size(), 46u + 1u);
  // Landmarks in the table, not the whole of it. A command inserted in the middle moves each later
  // index, so this list and the count change together.
  const std::vector<std::pair<size_t, std::string>> at = {
      {0, "get-public-key"},     {3, "register-user"}, {4, "deploy-contract"}, {5, "submit-end-caproof"},
      {6, "get-user-id"},        {41, "get-l2-block-state"}, {42, "wallet-session"}, {43, "local-prover"},
      {44, "prove-proxy"},       {45, "claim-rewards"},      {46, "help"}};
  for (const auto& [i, name] : at) EXPECT_EQ(names[i], name) << i;
}

}  // namespace

namespace {

TEST(UserCliParse, SessionAndClaimCommandsTakeTheirDefaultsListsAndVariables) {
  // Has the length of a real key, and is uniform enough to be searched for in the log text.
  const std::string k = std::string(64, 'a');
  {
    auto s = std::get<SubmitEndCapArgs>(parse({"submit-end-caproof", "-p", k}).cli->command);
    EXPECT_EQ(s.rpc_config, "config.json");
    EXPECT_EQ(s.contract_id, 0u);
    EXPECT_EQ(s.method_name, "main");
    EXPECT_TRUE(s.inputs.empty());
    EXPECT_EQ(s.sign_type, SignType::SECP256K1Sign);
    EXPECT_TRUE(s.sign_inputs.empty());
    // What is logged about a command must not contain its private key.
    EXPECT_EQ(render_for_log(s).find(k), std::string::npos);
  }
  // A repeated option appends in the order given. Commas do not split: "5,7" is among the refusals
  // below.
  EXPECT_EQ(std::get<SubmitEndCapArgs>(parse({"submit-end-caproof", "-p", k, "--inputs", "5", "--inputs", "7"}).cli->command).inputs,
            (std::vector<uint64_t>{5, 7}));
  {
    ScopedEnv inputs("INPUTS", "9");
    EXPECT_EQ(std::get<SubmitEndCapArgs>(parse({"submit-end-caproof", "-p", k}).cli->command).inputs, std::vector<uint64_t>{9});
    // Typed values replace the variable's list instead of adding to it, so the result is 1 and not
    // 9 followed by 1.
    EXPECT_EQ(std::get<SubmitEndCapArgs>(parse({"submit-end-caproof", "-p", k, "--inputs", "1"}).cli->command).inputs,
              std::vector<uint64_t>{1});
  }
  {
    ScopedEnv key("PRIVATE_KEY", k.c_str());
    ScopedEnv sign("SIGN_TYPE", "software-defined");
    EXPECT_EQ(std::get<DeployContractArgs>(parse({"deploy-contract", "--contract-path", "c.json"}).cli->command).private_key, k);
    auto w = std::get<WalletSessionArgs>(parse({"wallet-session"}).cli->command);
    EXPECT_EQ(w.private_key, k);
    EXPECT_EQ(w.contract_calls, "contract_call.json");
    EXPECT_EQ(w.sign_type, SignType::SoftwareDefinedSign);
    EXPECT_EQ(vyn_prover::local::args::render_for_log(w).find(k), std::string::npos);
    // The option beats SIGN_TYPE. zk is a valid choice for this command, while submit-end-caproof
    // refuses it below.
    EXPECT_EQ(std::get<WalletSessionArgs>(parse({"wallet-session", "--sign-type", "zk"}).cli->command).sign_type, SignType::ZKSign);
    // The same variables mean nothing to these two.
    EXPECT_FALSE(std::get<ProverArgs>(parse({"local-prover"}).cli->command).private_key);
    EXPECT_FALSE(parse({"claim-rewards"}).cli);
    // SIGN_TYPE still says software-defined here, so the default shows that claim-rewards does not
    // read it.
    EXPECT_EQ(std::get<ClaimRewardsArgs>(parse({"claim-rewards", "-p", k}).cli->command).sign_type, SignType::SECP256K1Sign);
    // Here too the key must be typed; PRIVATE_KEY is set and does not help.
    EXPECT_FALSE(parse({"submit-end-caproof"}).cli);
  }
  {
    auto c = std::get<ClaimRewardsArgs>(parse({"claim-rewards", "-p", k}).cli->command);
    EXPECT_EQ(c.rpc_config, "config.json");
    EXPECT_TRUE(c.jobs.empty());
    EXPECT_FALSE(c.fingerprint);
    EXPECT_EQ(c.limit, 5u);
    // A job is opaque text: "B,C" stays one entry, and the order is kept.
    EXPECT_EQ(std::get<ClaimRewardsArgs>(parse({"claim-rewards", "-p", k, "--job", "A", "--job", "B,C", "--job", "D"}).cli->command).jobs,
              (std::vector<std::string>{"A", "B,C", "D"}));
    EXPECT_EQ(std::get<ClaimRewardsArgs>(parse({"claim-rewards", "-p", k, "--limit", "+3"}).cli->command).limit, 3u);
    // Zero is a value of its own and is not replaced by the fallback of 5.
    EXPECT_EQ(std::get<ClaimRewardsArgs>(parse({"claim-rewards", "-p", k, "--limit", "0"}).cli->command).limit, 0u);
  }
  {
    ScopedEnv prover("PROVER_LISTEN_ADDR", "127.0.0.1:7000");
    EXPECT_EQ(std::get<ProverArgs>(parse({"local-prover"}).cli->command).listen_addr, "127.0.0.1:7000");
    // The variable belongs to local-prover alone; the proxy keeps its own address and port.
    EXPECT_EQ(std::get<ProveProxyArgs>(parse({"prove-proxy"}).cli->command).listen_addr, "0.0.0.0:9999");
  }
  auto p = std::get<ProverArgs>(parse({"local-prover"}).cli->command);
  EXPECT_EQ(p.listen_addr, "0.0.0.0:8888");
  EXPECT_FALSE(p.api_key);
  // The servers' bounds: options with their server's variables, the defaults otherwise.
  {
    // Comparing with a default-built struct keeps the parser's fallbacks equal to the struct's
    // initial values, whatever those are.
    const vyn_prover::local::args::ServerLimitArgs defaults;
    EXPECT_EQ(p.limits, defaults);
    EXPECT_EQ(p.max_calls, 64u);
    // Must run before the next two lines, which set variables that would change the limits.
    EXPECT_EQ(std::get<ProveProxyArgs>(parse({"prove-proxy"}).cli->command).limits, defaults);
    // One variable for each server, both set while both commands are parsed. Each command must
    // pick up its own and ignore the other's: the proxy gets 1000 circuit bytes and default
    // threads, the prover 2 threads and default circuit bytes.
    ScopedEnv bytes("PROVE_PROXY_MAX_CIRCUIT_BYTES", "1000");
    ScopedEnv threads("PROVER_BLOCKING_THREADS", "2");
    const auto proxy = std::get<ProveProxyArgs>(
        parse({"prove-proxy", "--max-contracts", "9", "--blocking-queue", "3", "--max-function-rows", "4096"}).cli->command);
    EXPECT_EQ(proxy.limits.max_circuit_bytes, 1000u);
    EXPECT_EQ(proxy.limits.max_contracts, 9u);
    EXPECT_EQ(proxy.limits.blocking_queue, 3u);
    EXPECT_EQ(proxy.limits.max_function_rows, 4096u);
    EXPECT_EQ(proxy.limits.blocking_threads, defaults.blocking_threads);
    EXPECT_EQ(proxy.limits.max_connections_per_address, 64u);
    EXPECT_EQ(std::get<ProveProxyArgs>(parse({"prove-proxy", "--max-connections-per-address", "9"}).cli->command)
                  .limits.max_connections_per_address,
              9u);
    const auto prover = std::get<ProverArgs>(parse({"local-prover", "--max-calls", "5", "--max-total-rows", "7"}).cli->command);
    EXPECT_EQ(prover.limits.blocking_threads, 2u);
    EXPECT_EQ(prover.limits.max_circuit_bytes, defaults.max_circuit_bytes);
    // The call limit sits beside the shared limits, not among them, and prove-proxy refuses the
    // option below.
    EXPECT_EQ(prover.max_calls, 5u);
    EXPECT_EQ(prover.limits.max_total_rows, 7u);
  }
  EXPECT_EQ(std::get<WalletSessionArgs>(parse({"wallet-session", "-p", k, "--sign-inputs", "1", "--sign-inputs", "2"}).cli->command)
                .sign_inputs,
            (std::vector<uint64_t>{1, 2}));

  // Refusals that mark where the commands differ: -p is not an option of deploy-contract,
  // local-prover or prove-proxy, and --jobs is not taken for --job. A row needs at least two
  // words, since the failure message prints the last but one.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"submit-end-caproof", "-p", k, "-s", "zk"},
           {"submit-end-caproof", "-p", k, "--inputs", "5,7"},
           {"submit-end-caproof", "-p", k, "--contract-id", "18446744073709551616"},
           {"submit-end-caproof", "-p", k, "--contract-id", "-1"},
           {"submit-end-caproof", "-p", k, "--method-name", "a", "--method-name", "b"},
           {"deploy-contract", "-p", k, "--contract-path", "c.json"},
           {"deploy-contract", "--private-key", k},
           {"wallet-session", "-p", k, "--sign-inputs", "1,2"},
           {"wallet-session", "-p", k, "--sign-type", "Zk"},
           {"local-prover", "-p", k},
           {"prove-proxy", "--rpc-config", "c.json"},
           {"prove-proxy", "-p", k},
           {"prove-proxy", "--max-circuit-bytes", "-1"},
           {"prove-proxy", "--max-calls", "2"},
           {"local-prover", "--blocking-threads", "x"},
           {"claim-rewards", "-p", k, "--jobs", "A"},
           {"claim-rewards", "-p", k, "--limit", "-1"},
           {"claim-rewards", "-p", k, "--limit", "1.5"},
           {"claim-rewards", "-p", k, "--limit", ""},
           {"claim-rewards", "-p", k, "-s", "SECP256K1"},
           {"claim-rewards", "-p", k, "--limit", "1", "--limit", "2"},
       })
    EXPECT_FALSE(parse(bad).cli) << bad.front() << " " << bad[bad.size() - 2] << " " << bad.back();
  // Counterpart of the refused 18446744073709551616 above: one less still fits, so the id covers
  // all 64 bits.
  EXPECT_EQ(std::get<SubmitEndCapArgs>(parse({"submit-end-caproof", "-p", k, "--contract-id", "18446744073709551615"}).cli->command)
                .contract_id,
            UINT64_MAX);
}

}  // namespace
