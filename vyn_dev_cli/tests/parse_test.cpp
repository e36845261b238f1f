// The command table in process: names, defaults, environment fallbacks, conversions and
// the refusals the parser makes before any command runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include <CLI/CLI.hpp>

#include "subcommand/cli.hpp"

namespace {

using namespace vyn_dev_cli;

// Sets variables for one scope and removes them after.
class ScopedEnv {
 public:
  // The last argument of setenv makes it overwrite, so the values given hold even where a variable
  // was already set. The environment belongs to the whole process, so the object has to be alive
  // while a command line is parsed.
  explicit ScopedEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {
    for (const auto& [k, v] : vars_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : vars_) ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::string> vars_;
};

// After a parse exactly one side is filled: the typed command line on success, or parse_error with
// its message on refusal.
struct Parsed {
  std::optional<Cli> cli;
  bool parse_error = false;  // the parser refused it: status 2
  std::string message;
};

// Passes the words through three stages: a check of the raw words, the CLI11 parse and the
// conversion into typed arguments. The first stage to refuse ends the parse, and the result does
// not tell which one it was.
Parsed parse(std::vector<std::string> args) {
  Parsed p;
  // Runs on the raw words before CLI11 sees them. CLI11 itself takes a value joined to a flag, as
  // in --force=true, and such lines are among those that must be refused here.
  if (auto e = flag_value_error(args)) {
    p.parse_error = true;
    p.message = *e;
    return p;
  }
  auto app = build_definition();
  // The first entry is the program name, which CLI11 does not treat as an argument. The other
  // pointers lead into args, so args must not change until the parse is done.
  std::vector<const char*> argv = {"vyn_dev_cli"};
  for (auto& a : args) argv.push_back(a.c_str());
  try {
    app->parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 throws its help requests from the same base class, so a line with --help would be
    // recorded as a refusal too. The lines parsed in these tests do not ask for help.
    p.parse_error = true;
    p.message = e.what();
    return p;
  }
  // A line CLI11 accepts can still fail here, and that counts as a refusal just like one of the
  // parser's own.
  auto cli = from_parse_result(*app);
  if (!cli) {
    p.parse_error = true;
    p.message = cli.error().message;
    return p;
  }
  p.cli = std::move(*cli);
  return p;
}

// Parses a line that must be accepted and returns the arguments of the command it names. On
// failure it records the reason and returns default arguments, so the calling test can go on
// reading fields.
template <class T>
T parsed_as(std::vector<std::string> args) {
  Parsed p = parse(std::move(args));
  EXPECT_TRUE(p.cli.has_value()) << p.message;
  if (!p.cli) return T{};
  // Gives null when the line was parsed as a different command, so a mix-up fails here instead of
  // throwing.
  const T* t = std::get_if<T>(&p.cli->command);
  EXPECT_NE(t, nullptr);
  return t ? *t : T{};
}

// The words are joined only for the failure message. A pass says that the line was refused, not
// for which reason.
void expect_refused(const std::vector<std::string>& args) {
  Parsed p = parse(args);
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  EXPECT_TRUE(p.parse_error) << joined;
}

TEST(DevCliTable, CommandsInTableOrderWithTheirAboutTexts) {
  const std::vector<std::string> names = {"test-full-group1", "test-register-v2", "benchmark-full-group1",
                                          "benchmark-full-group2", "benchmark-full-group3", "benchmark-register-v2",
                                          "generate-token", "produce-block", "register-user", "random-register-user-batch",
                                          "get-user-id-from-registration-id", "generate", "run", "launch", "get-job-proof",
                                          "vhash", "stress-test", "job"};
  const auto& table = command_table();
  // Stops the test when the sizes differ, because the loop below indexes the table by the length
  // of the name list.
  ASSERT_EQ(table.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(table[i].name, names[i]);
  // Indexes count from 0 in the order checked above: 6 is generate-token and 10 is
  // get-user-id-from-registration-id.
  EXPECT_EQ(table[6].about, "Generate JWT access token");
  EXPECT_EQ(table[10].about, "Get user ID and realm from registration ID");

  // Short letters only where the table gives them.
  std::vector<std::pair<std::string, char>> shorts;
  // A std::function because the walk calls itself for nested commands, which a lambda held by auto
  // cannot do by name. The options of a command are collected before those of its subcommands, and
  // a short name of 0 means that there is none.
  std::function<void(const std::vector<CommandSpec>&)> walk = [&](const std::vector<CommandSpec>& cs) {
    for (const auto& c : cs) {
      for (const auto& o : c.options)
        if (o.short_name != 0) shorts.emplace_back(c.name + " " + o.field, o.short_name);
      walk(c.subcommands);
    }
  };
  walk(table);
  // Compared as an ordered list, so the table order counts as well as the letters. An extra short
  // letter on any command, nested ones included, makes the lists differ.
  const std::vector<std::pair<std::string, char>> expected = {{"register-user private_key", 'p'},
                                                              {"get-user-id-from-registration-id strategy", 's'},
                                                              {"launch config", 'c'},
                                                              {"launch verbose", 'v'}};
  EXPECT_EQ(shorts, expected);
}

TEST(DevCliTable, DefaultsOfEveryCommand) {
  auto t = parsed_as<TestFullGroup1Args>({"test-full-group1"});
  EXPECT_EQ(t.redis_url, "redis://127.0.0.1:6379");
  EXPECT_EQ(t.db_path, "db");
  EXPECT_EQ(parsed_as<BenchmarkFullGroup2Args>({"benchmark-full-group2"}).num_workers, 10u);
  EXPECT_EQ(parsed_as<BenchmarkRegisterV2Args>({"benchmark-register-v2"}).num_users, 1u);
  // The parser lets a worker count of 0 through; it checks that the text is a number, not that the
  // number is useful.
  EXPECT_EQ(parsed_as<BenchmarkFullGroup1Args>({"benchmark-full-group1", "--num-workers", "0"}).num_workers, 0u);
  EXPECT_EQ(parsed_as<ProduceBlockArgs>({"produce-block"}).rpc_config, "config.json");
  auto r = parsed_as<RandomArgs>({"random-register-user-batch"});
  EXPECT_EQ(r.user_per_block, 128u);
  EXPECT_EQ(r.total_user, 4096u);
  EXPECT_EQ(r.interval, 3u);
  auto g = parsed_as<GetUserIdFromRegistrationIdArgs>({"get-user-id-from-registration-id", "7", "-s", "9"});
  EXPECT_EQ(g.registration_id, 7u);
  EXPECT_EQ(g.strategy, 9);
  // Left out, the strategy is 4, while the line before shows that a value no command accepts, such
  // as 9, still passes the parser.
  EXPECT_EQ(parsed_as<GetUserIdFromRegistrationIdArgs>({"get-user-id-from-registration-id", "7"}).strategy, 4);
  auto run = parsed_as<RunArgs>({"run"});
  EXPECT_EQ(run.config, "config.json");
  EXPECT_FALSE(run.backend);
  EXPECT_FALSE(run.detach);
  EXPECT_FALSE(run.stop);
  // Launch has no default file name. Its config stays unset until -c is given, unlike that of run
  // just above.
  auto launch = parsed_as<LaunchArgs>({"launch"});
  EXPECT_FALSE(launch.config);
  launch = parsed_as<LaunchArgs>({"launch", "-c", "net.json", "-v"});
  EXPECT_EQ(launch.config, "net.json");
  EXPECT_TRUE(launch.verbose);
  // A two-digit key is enough for the parser. The rule of 64 digits is applied by the command
  // itself, which then ends with status 1 and not 2.
  auto j = parsed_as<GetJobProofArgs>({"get-job-proof", "--checkpoint-id", "5", "--private-key", "ab"});
  EXPECT_EQ(j.checkpoint_id, 5u);
  EXPECT_EQ(j.rpc_config, "config.json");
  EXPECT_FALSE(j.job_id);
  EXPECT_EQ(j.sign_type, SignType::ZKSign);
  EXPECT_FALSE(j.verbose);
  EXPECT_EQ(parsed_as<GetJobProofArgs>(
                {"get-job-proof", "--checkpoint-id", "5", "--private-key", "ab", "--sign-type", "software-defined"})
                .sign_type,
            SignType::SoftwareDefinedSign);
  auto s = parsed_as<StressTestArgs>({"stress-test"});
  EXPECT_EQ(s.config, "config.json");
  EXPECT_EQ(s.task_type, "transfer");
  EXPECT_EQ(s.concurrent_tasks, 4u);
  // Unset is kept apart from 0, which a user can also type; a plain number could not tell the two.
  EXPECT_FALSE(s.max_task);
  EXPECT_EQ(s.repeat, 1u);
  EXPECT_FALSE(s.only_user || s.only_flow || s.only_multi_transfer || s.only_multi_user_transfer || s.only_mint ||
               s.only_deploy_contract);
  EXPECT_EQ(s.contract_path, "");
}

TEST(DevCliTable, NestedCommandsAndTheirOwnOptions) {
  // The --config option belongs to generate and has to stand before the nested command, while
  // --force and --auto-instance-types belong to aws and follow it. The result nests in the same
  // way: the outer arguments hold a variant with the inner ones.
  auto g = parsed_as<GenerateArgs>({"generate", "--config", "d.json", "aws", "--force", "--auto-instance-types"});
  EXPECT_EQ(g.config, "d.json");
  const auto* aws = std::get_if<GenerateAwsArgs>(&g.command);
  ASSERT_NE(aws, nullptr);
  EXPECT_TRUE(aws->force);
  EXPECT_TRUE(aws->auto_instance_types);
  EXPECT_EQ(aws->output_dir, "./aws");
  EXPECT_EQ(aws->optimization_strategy, "balanced");
  // Assigning g again replaces the variant that the aws pointer leads into, so that pointer is not
  // used past this point. The config goes back to its default, which shows that nothing is carried
  // over from the line before.
  g = parsed_as<GenerateArgs>({"generate", "docker-compose"});
  EXPECT_EQ(g.config, "config-deploy.json");
  const auto* dc = std::get_if<GenerateDockerComposeArgs>(&g.command);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->output, "docker-compose.yml");
  EXPECT_FALSE(dc->backend);

  // The last value is 2^64 - 1, the largest the field can hold. It must arrive exactly, without a
  // detour through a signed or floating type.
  auto v = parsed_as<VHashArgs>({"vhash", "from-values", "1", "2", "3", "18446744073709551615"});
  const auto* fv = std::get_if<VHashFromValues>(&v.command);
  ASSERT_NE(fv, nullptr);
  EXPECT_EQ(fv->d, UINT64_MAX);
  // An empty list passes the parser; the refusal for having nothing to hash is the command's own.
  v = parsed_as<VHashArgs>({"vhash", "hash-many"});
  ASSERT_NE(std::get_if<VHashHashMany>(&v.command), nullptr);
  EXPECT_TRUE(std::get<VHashHashMany>(v.command).values.empty());
  v = parsed_as<VHashArgs>({"vhash", "hash-many", "01", "02", "03"});
  EXPECT_EQ(std::get<VHashHashMany>(v.command).values, (std::vector<std::string>{"01", "02", "03"}));
  // 255 is the top of the one-byte range, and 256 stands among the refused lines below.
  v = parsed_as<VHashArgs>({"vhash", "zero-hash", "255"});
  EXPECT_EQ(std::get<VHashZeroHash>(v.command).height, 255);

  // The text is kept as typed, prefix included. Taking "0x" off is left to the command.
  auto job = parsed_as<JobArgs>({"job", "decode", "0xab"});
  EXPECT_EQ(std::get<DecodeArgs>(job.command).job_id, "0xab");

  // A limit of 0 must come back as a value that was given, not as unset. The --only- flags do not
  // exclude each other, so two of them together are accepted.
  auto st = parsed_as<StressTestArgs>({"stress-test", "--max-task", "0", "--repeat", "18446744073709551615", "--only-user",
                                       "--only-mint", "--contract-path", ""});
  EXPECT_EQ(st.max_task, std::optional<uint64_t>(0));
  EXPECT_EQ(st.repeat, UINT64_MAX);
  EXPECT_TRUE(st.only_user && st.only_mint);
  EXPECT_FALSE(st.only_flow);
  EXPECT_EQ(st.contract_path, "");
}

TEST(DevCliTable, EnvironmentFallbacksWhereTheTableHasThem) {
  // PRIVATE_KEY and TASK_TYPE are set although no option may read them. The checks below would
  // fail if a fallback were added for either one.
  ScopedEnv env({{"RPC_CONFIG", "env.json"},
                 {"CONFIG", "env-deploy.json"},
                 {"PRIVATE_JWT_KEY", "jwt-secret"},
                 {"PRIVATE_KEY", "not-read"},
                 {"USER_PER_BLOCK", "64"},
                 {"TASK_TYPE", "mint"}});
  EXPECT_EQ(parsed_as<ProduceBlockArgs>({"produce-block"}).rpc_config, "env.json");
  EXPECT_EQ(parsed_as<RegisterUserArgs>({"register-user", "-p", "01"}).rpc_config, "env.json");
  EXPECT_EQ(parsed_as<RandomArgs>({"random-register-user-batch"}).rpc_config, "env.json");
  // get-job-proof has no fallback.
  EXPECT_EQ(parsed_as<GetJobProofArgs>({"get-job-proof", "--checkpoint-id", "1", "--private-key", "ab"}).rpc_config,
            "config.json");
  // The variable CONFIG serves generate and run, but launch stays unset although it has an option
  // of the same name.
  EXPECT_EQ(parsed_as<GenerateArgs>({"generate", "aws"}).config, "env-deploy.json");
  EXPECT_EQ(parsed_as<RunArgs>({"run"}).config, "env-deploy.json");
  EXPECT_FALSE(parsed_as<LaunchArgs>({"launch"}).config);
  EXPECT_EQ(parsed_as<GenerateTokenArgs>({"generate-token"}).private_key, "jwt-secret");
  // The command line wins.
  EXPECT_EQ(parsed_as<RandomArgs>({"random-register-user-batch", "--user-per-block", "32"}).user_per_block, 32u);
  // The same environment without the option gives 64, so the 32 of the line before can only have
  // come from the command line.
  EXPECT_EQ(parsed_as<RandomArgs>({"random-register-user-batch"}).user_per_block, 64u);
  EXPECT_EQ(parsed_as<StressTestArgs>({"stress-test"}).task_type, "transfer");
  // register-user's key never comes from the environment.
  expect_refused({"register-user"});
}

TEST(DevCliTable, EnvironmentValueIsConvertedLikeAnArgument) {
  // The text "many" is not a number, so the fallback has to be converted and refused just as it
  // would be after --total-user.
  ScopedEnv env(std::map<std::string, std::string>{{"TOTAL_USER", "many"}});
  expect_refused({"random-register-user-batch"});
  // Only the chosen command's variables are judged.
  EXPECT_EQ(parsed_as<ProduceBlockArgs>({"produce-block"}).rpc_config, "config.json");
}

TEST(DevCliTable, RefusedCommandLines) {
  // Grouped by reason, with the rule beside the first line of each group. The number cases sit one
  // step outside the range: 256 for one byte, and 18446744073709551616, which is 2^64, for eight.
  const std::vector<std::vector<std::string>> cases = {
      {"generate-token"},                                              // no key anywhere
      {"generate", "--config", "d.json"},                              // missing subcommand
      {"generate", "aws", "--config", "d.json"},                       // --config belongs to generate
      {"generate", "aws", "--force", "true"},                          // a value after a flag
      {"generate", "aws", "--force=true"},                             //
      {"run", "--stop=false"},                                         //
      {"launch", "-v", "yes"},                                         //
      {"stress-test", "--only-user=1"},                                //
      {"get-user-id-from-registration-id"},                            // the positional id
      {"get-user-id-from-registration-id", "7", "-s", "256"},          // u8 range
      {"get-user-id-from-registration-id", "7", "-s", "-1"},           //
      {"get-user-id-from-registration-id", "18446744073709551616"},    // u64 range
      {"get-job-proof", "--private-key", "ab"},                        // no checkpoint
      {"get-job-proof", "--checkpoint-id", "1"},                       // no key
      {"get-job-proof", "--checkpoint-id", "1", "--private-key", "ab", "--sign-type", "Zk"},
      {"job", "decode", "--job-id", "00"},                             // positional only
      {"job", "decode"},                                               //
      {"benchmark-full-group1", "--num-workers", "ten"},               //
      {"stress-test", "--repeat", "-1"},                               //
      {"stress-test", "--concurrent-tasks", "4.5"},                    //
      {"vhash", "from-values", "1", "2", "3"},                         // four values
      {"vhash", "zero-hash", "256"},                                   //
      {"register-user", "--private-key", "01", "--sign-type", "zk"},  // no such option here
      {"produce-block", "-p", "x"},                                    // no short -p here
      {"no-such-command"},                                             //
  };
  for (const auto& c : cases) expect_refused(c);
}

TEST(DevCliTable, EmptyContractPathEqualsTheDefault) {
  // A path given as empty text and one left out end up as the same value, so the command cannot
  // tell them apart and has to treat both as "no path".
  auto a = parsed_as<StressTestArgs>({"stress-test", "--contract-path", ""});
  auto b = parsed_as<StressTestArgs>({"stress-test"});
  EXPECT_EQ(a.contract_path, b.contract_path);
}

}  // namespace
