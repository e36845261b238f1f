// The command line: help, usage errors, option values and the global options.
#include <gtest/gtest.h>

#include "cli.hpp"
#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

// Runs the command line as a child process and also parses it in-process, to pin what each layer
// accepts and reports. The fixture gives each test its own temporary directory, and its helper
// starts the binary there and returns the exit status, standard output and standard error. Status
// 2 marks a command line that was refused, status 1 a command that started and then failed.
// CliValues skips the process and inspects the records the parser builds, where defaults, repeated
// options and global options can be seen directly.
class Cli : public ::testing::Test {
 protected:
  TempDir dir;
  Result pelko(const std::vector<std::string>& args, const Env& env = {}) { return run(args, dir.path(), env); }
};

}  // namespace

// Bare pelko is a usage error, so its list goes to standard error with status 2. An explicit
// --help succeeds and writes to standard output.
TEST_F(Cli, HelpTexts) {
  auto bare = pelko({});
  EXPECT_EQ(bare.status, 2);
  for (const char* sub : {"new", "init", "compile", "execute", "test", "fmt", "complete", "generate-abi", "help"}) {
    EXPECT_NE(bare.err.find(sub), std::string::npos) << sub;
  }
  auto help = pelko({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Compile the program and its secret execution trace"), std::string::npos);
  EXPECT_NE(help.out.find("Generate ABI (Application Binary Interface) file for the contract"), std::string::npos);
  // These are substring searches over the whole help text, so a description that merely contains
  // the word "build" would fail here too.
  for (const char* hidden : {"build", "--program-dir", "--target-dir"}) {
    EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden;
  }
  auto compile_help = pelko({"help", "compile"});
  EXPECT_EQ(compile_help.status, 0);
  EXPECT_NE(compile_help.out.find("--method-names"), std::string::npos);
  // --entry-path and --debug still parse, as ParameterLists shows. They are only kept out of the
  // help.
  EXPECT_EQ(compile_help.out.find("--entry-path"), std::string::npos);
  EXPECT_EQ(compile_help.out.find("--debug"), std::string::npos);
  auto execute_help = pelko({"execute", "--help"});
  EXPECT_EQ(execute_help.status, 0);
  EXPECT_NE(execute_help.out.find("--parameters"), std::string::npos);
  EXPECT_EQ(execute_help.out.find("--doc"), std::string::npos);
  auto new_help = pelko({"new", "-h"});
  EXPECT_NE(new_help.out.find("The path to save the new project"), std::string::npos);
  EXPECT_NE(new_help.out.find("Use a contract template"), std::string::npos);
  EXPECT_EQ(pelko({"help", "nosuch"}).status, 2);
}

TEST_F(Cli, UsageErrorsRunNothing) {
  // Each row must be refused before any work starts. 18446744073709551616 is 2^64, one more than
  // the widest value a parameter can hold, and a lone "+" is a sign without digits.
  const std::vector<std::vector<std::string>> bad = {
      {"--version"},
      {"nosuch"},
      {"new", "p", "--lib", "--bin"},
      {"new", "p", "--bin", "--contract"},
      {"new", "p", "--lib", "--contract"},
      {"init", "--lib", "--bin"},
      {"new", "p", "--name", "my-app"},
      {"init", "--name", ""},
      {"test"},
      {"generate-abi"},
      {"fmt"},
      {"complete"},
      {"execute", "-p", "1,-2"},
      {"execute", "-p", "1,,2"},
      {"execute", "-p", "18446744073709551616"},
      {"execute", "-p", "+"},
      {"execute", "-p", "1 2"},
  };
  for (const auto& args : bad) {
    auto r = pelko(args);
    // The label reads args[0] unguarded, so a row must never be empty. The second word is
    // optional.
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(r.err.empty());
  }
  // Five rows ask for a project named p. Checking once after the loop shows that none of them
  // created the folder before being refused.
  EXPECT_FALSE(std::filesystem::exists(dir / "p"));
  auto name = pelko({"new", "p", "--name", "my-app"});
  EXPECT_NE(name.err.find("Package names must be non-empty and cannot contain hyphens"), std::string::npos) << name.err;
  struct Case {
    const char* value;
    const char* message;
  };
  // The first bad item decides the message: an empty item, a stray character and an overflow each
  // have their own wording. "1,-2" fails on the minus sign because values are unsigned.
  for (const Case& c : {Case{"1,-2", "invalid digit found in string"}, Case{"1,,2", "cannot parse integer from empty string"},
                        Case{",1", "cannot parse integer from empty string"},
                        Case{"18446744073709551616", "number too large to fit in target type"}}) {
    auto r = pelko({"execute", "-p", c.value});
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.value << ": " << r.err;
    // The message quotes the whole list as typed, not just the item that failed.
    EXPECT_NE(r.err.find(std::string("'") + c.value + "'"), std::string::npos) << r.err;
  }
}

// A misspelt command is named, as the other tools name it, not taken for a missing one.
TEST_F(Cli, AMisspeltCommandIsNamed) {
  // The misspelt word comes alone, with an option and with a file argument, because what follows
  // must not change the diagnosis.
  for (const std::vector<std::string>& line :
       std::vector<std::vector<std::string>>{{"exeute"}, {"compil", "-m", "main"}, {"fmtt", "x.vyn"}}) {
    const auto r = pelko(line);
    EXPECT_EQ(r.status, 2) << line[0];
    // Anchored at the start and closed by a newline, so the first line must hold the bad word and
    // nothing more.
    EXPECT_TRUE(r.err.starts_with("error: unrecognized subcommand '" + line[0] + "'\n")) << r.err;
    EXPECT_EQ(r.err.find("A subcommand is required"), std::string::npos) << r.err;
  }
}

TEST(CliValues, ParameterLists) {
  // Dereferencing gives the parsed list, and error() gives the message of a refused one. One
  // leading plus is accepted, whereas "++1" below is not.
  EXPECT_EQ(*pelko::parse_parameter_list("1,+2"), (std::vector<std::uint64_t>{1, 2}));
  // The parser's limit is the 64-bit range, not the field. UINT64_MAX passes here and is refused
  // later, when execute checks its inputs against the modulus.
  EXPECT_EQ(*pelko::parse_parameter_list("18446744073709551615"), (std::vector<std::uint64_t>{UINT64_MAX}));
  // An empty string counts as one empty item, not as an empty list, and a trailing comma likewise
  // leaves an empty last item.
  EXPECT_EQ(pelko::parse_parameter_list("").error(), "cannot parse integer from empty string");
  EXPECT_EQ(pelko::parse_parameter_list("1,").error(), "cannot parse integer from empty string");
  EXPECT_EQ(pelko::parse_parameter_list("++1").error(), "invalid digit found in string");
  EXPECT_EQ(pelko::parse_parameter_list(" 1").error(), "invalid digit found in string");

  // The parsed records, straight from the tree.
  auto parse = [](std::vector<const char*> args) {
    // The parser expects the program name at index 0, as in argv, so it is put in front of the
    // words under test.
    args.insert(args.begin(), "pelko");
    return pelko::CommandTree::command()->parse(int(args.size()), args.data());
  };
  // One -p takes values up to the next option, each value being a list of its own: "1,2" and "3"
  // give {1,2} and {3}, the second -p adds {4}, and the bare -p adds nothing. -m collects a, b and
  // c in the same way.
  auto e = parse({"execute", "-p", "1,2", "3", "-p", "4", "-p", "-m", "a", "b", "-m", "c"});
  ASSERT_TRUE(e);
  const auto& exec = std::get<pelko::ExecuteCommand>(e->command);
  EXPECT_EQ(exec.parameters, (std::vector<std::vector<std::uint64_t>>{{1, 2}, {3}, {4}}));
  EXPECT_EQ(exec.compile.method_names, (std::vector<std::string>{"a", "b", "c"}));
  // With no -m at all, compile falls back to the single method "main".
  auto c = parse({"compile"});
  EXPECT_EQ(std::get<pelko::CompileOptions>(c->command).method_names, std::vector<std::string>{"main"});
  // "build" yields the same CompileOptions record as "compile". The global --program-dir is given
  // before the subcommand here and after it in the next case.
  auto b = parse({"--program-dir", "x", "build", "-c", "K", "--entry-path", "e.vyn", "--debug"});
  ASSERT_TRUE(b);
  const auto& opts = std::get<pelko::CompileOptions>(b->command);
  EXPECT_EQ(opts.contract_name, "K");
  EXPECT_EQ(opts.entry_path, std::filesystem::path("e.vyn"));
  EXPECT_TRUE(opts.debug);
  EXPECT_EQ(b->config.program_dir, std::filesystem::path("x"));
  auto after = parse({"compile", "--program-dir", "y", "--target-dir", "t"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->config.program_dir, std::filesystem::path("y"));
  EXPECT_EQ(after->config.target_dir, std::filesystem::path("t"));
  // The default is spelled "./", and that spelling reaches the user in the message about a missing
  // manifest.
  EXPECT_EQ(parse({"init"})->config.program_dir, std::filesystem::path("./"));
  auto abi = parse({"generate-abi", "-c", "Foo"});
  // pretty is on although no flag asked for it.
  EXPECT_TRUE(std::get<pelko::GenerateAbiCommand>(abi->command).pretty);
  auto n = parse({"new", "p", "--name", "my_app", "--contract"});
  const auto& nc = std::get<pelko::NewCommand>(n->command);
  EXPECT_EQ(nc.name->text(), "my_app");
  EXPECT_TRUE(nc.contract);
  // The shell name is kept as typed. An unknown shell is thus not a parse error, and the complete
  // command itself judges the name.
  EXPECT_EQ(std::get<pelko::CompleteCommand>(parse({"complete", "Bash"})->command).shell, "Bash");
}

TEST_F(Cli, TestFileFromTheEnvironmentAndWorkspaceErrorsFirst) {
  // -f wins over FILE; the test command reads no manifest, so --program-dir does not matter.
  write_file(dir / "from_env.vyn", "#[test]\nfn t() {\n    assert(1 == 1, \"one\");\n}\n");
  write_file(dir / "x.vyn", "fn f() {}\n");
  auto env_only = pelko({"test"}, {{"FILE", "from_env.vyn"}});
  EXPECT_EQ(env_only.status, 0) << env_only.err;
  EXPECT_NE(env_only.out.find("compile_result: [{\"name\":\"t\""), std::string::npos) << env_only.out;
  // Had FILE won, the result would list the test t. x.vyn has no test function, so an empty result
  // shows that -f was used.
  auto flag_wins = pelko({"--program-dir", "/nonexistent", "test", "-f", "x.vyn"}, {{"FILE", "from_env.vyn"}});
  EXPECT_EQ(flag_wins.status, 0) << flag_wins.err;
  EXPECT_NE(flag_wins.out.find("\ncompile_result: []\n"), std::string::npos) << flag_wins.out;

  // compile and execute resolve the workspace first: its errors come before anything else.
  auto none = pelko({"compile"});
  EXPECT_EQ(none.status, 1);
  // The comparison is exact and standard output must be empty, so any progress text printed before
  // the workspace is resolved would fail here.
  EXPECT_EQ(none.err, "cannot find a Pelko.toml for ./\n");
  EXPECT_EQ(none.out, "");
  write_file(dir / "pkg/Pelko.toml", "[package]\nname = \"pkg\"\ntype = \"bin\"\n");
  write_file(dir / "pkg/src/main.vyn", "fn a() {}\n");
  auto compile = pelko({"--program-dir", "pkg", "build", "-m", "a"});
  EXPECT_EQ(compile.status, 0) << compile.err;
  // The artifact lands in the package's own target folder, not the working directory, and is named
  // after the package. The prefix is 11 characters long and stops right after the method name's
  // first letter.
  EXPECT_EQ(read_file(dir / "pkg/target/pkg.json").substr(0, 11), "[{\"name\":\"a");
  // execute compiles "main" by default, which this package lacks: nothing is deployed.
  auto execute = pelko({"execute", "--program-dir", "pkg", "-p", "1,1"});
  EXPECT_EQ(execute.status, 1);
  EXPECT_EQ(execute.err, "undefined function\n");
  write_file(dir / "bad/Pelko.toml", "[package]\nname = \"bad\"\n");
  // bad/x/y does not exist. The manifest is found by climbing from there to bad, and the error
  // names the file that was found, not the directory that was given.
  auto bad = pelko({"compile", "--program-dir", "bad/x/y"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Missing `type` field in " + (dir / "bad/Pelko.toml").string() + "\n");
}
