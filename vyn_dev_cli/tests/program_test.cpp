// The built program as users run it: statuses, standard output and error of the offline
// commands, `.env`, and the commands this build answers with an error.

#include <gtest/gtest.h>

#include <set>

#include "run_cli.hpp"
#include "subcommand/cli.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_rollup_utils/jwt.hpp"

namespace {

using namespace dev_cli_test;

// The text of the zero hash: four elements of 16 digits each.
const std::string ZEROS64(64, '0');

// Runs the built program in a folder of its own for each test, so files written by one test cannot
// reach another.
struct DevCli : ::testing::Test {
  TempDir dir;
  Result cli(const std::vector<std::string>& args, const Env& env = {}) { return run(args, dir.path(), env); }
  // stdout of a command that must succeed.
  std::string ok(const std::vector<std::string>& args) {
    // The output is returned even after a failed status check, because EXPECT_ records the failure
    // and goes on. Its text then shows up in the caller's comparison as well.
    Result r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The error line of a command that must fail with status 1, nothing on stdout but logs.
  void fails_with(const std::vector<std::string>& args, const std::string& message) {
    // The whole of standard error is compared, so a second line or a stray warning fails too.
    // Standard output is not compared here, since some commands log there before they fail.
    Result r = cli(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
};

TEST_F(DevCli, UsageStatusesAndHelp) {
  // With no command at all the list of commands goes to standard error with status 2, and standard
  // output stays empty for scripts that read it.
  Result bare = cli({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("random-register-user-batch"), std::string::npos);
  EXPECT_EQ(bare.out, "");
  // These commands do nothing without a nested one, so the bare name counts as a usage error and
  // not as a request for help.
  for (const std::string c : {"generate", "vhash", "job"}) {
    Result r = cli({c});
    EXPECT_EQ(r.status, 2) << c;
    EXPECT_NE(r.err.find("Usage"), std::string::npos) << c;
  }
  Result vh = cli({"vhash"});
  EXPECT_NE(vh.err.find("many-to-one"), std::string::npos);

  // Help that was asked for goes to standard output with status 0, the reverse of the cases above.
  // The word "help" works before a command, between a command and its nested one, and at the end.
  Result help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("get-job-proof"), std::string::npos);
  Result sub = cli({"help", "vhash"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("zero-hash"), std::string::npos);
  Result nested = cli({"vhash", "help", "zero-hash"});
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_NE(nested.out.find("HEIGHT"), std::string::npos);
  Result gen = cli({"generate", "help"});
  EXPECT_EQ(gen.status, 0);
  EXPECT_NE(gen.out.find("docker-compose"), std::string::npos);
}

// The commands this build only answers with an error say so wherever help lists them.
TEST_F(DevCli, HelpSaysWhichCommandsAreNotPartOfThisBuild) {
  const std::string root = cli({"--help"}).out;
  // Cuts one command's line out of a help text. The name must follow a line break and two blanks
  // and be followed by a blank, so "run" is not found inside a longer word. For "\n  run  X\n" the
  // match is at 0 and the next break at 9, which gives the 8 characters "  run  X". An absent name
  // gives empty text, and the check on the line then fails.
  const auto line_of = [](const std::string& text, const std::string& name) {
    const size_t at = text.find("\n  " + name + " ");
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
           {"generate"}, {"run"}, {"launch"}, {"stress-test"}, {"generate", "docker-compose"}, {"generate", "aws"}}) {
    // A top-level command is looked up in the main help, a nested one in the help of its parent.
    const std::string listed = path.size() == 1 ? line_of(root, path[0]) : line_of(cli({path[0], "--help"}).out, path[1]);
    EXPECT_NE(listed.find("Not part of this build"), std::string::npos) << path.back() << ": " << listed;
    std::vector<std::string> args = path;
    args.push_back("--help");
    const Result own = cli(args);
    EXPECT_EQ(own.status, 0) << path.back();
    // Position 0 is required, not just any match: the notice has to be the first thing in the
    // command's own help.
    EXPECT_EQ(own.out.find("Not part of this build"), 0u) << path.back() << ":\n" << own.out;
  }
}

TEST_F(DevCli, ParseErrorsEndWithStatusTwoBeforeAnyLogLine) {
  // Unknown commands, missing nested commands, values after flags and numbers out of range all
  // have to stop in the parser. An empty standard output then shows that no log line was written
  // before the refusal.
  const std::vector<std::vector<std::string>> cases = {{"generate", "--config", "x.json"},
                                                       {"generate", "aws", "--force", "true"},
                                                       {"generate", "aws", "--force=true"},
                                                       {"run", "--detach=yes"},
                                                       {"get-user-id-from-registration-id", "1", "-s", "256"},
                                                       {"job", "decode", "--job-id", "00"},
                                                       {"vhash", "zero-hash", "x"},
                                                       {"frobnicate"}};
  for (const auto& c : cases) {
    Result r = cli(c);
    EXPECT_EQ(r.status, 2) << c.front();
    EXPECT_EQ(r.out, "") << c.front();
    EXPECT_FALSE(r.err.empty());
  }
}

// A misspelt command is named, at whatever level it stands.
TEST_F(DevCli, AMisspeltCommandIsNamed) {
  for (const std::vector<std::string>& line :
       std::vector<std::vector<std::string>>{{"registr-user", "-p", "x"}, {"vhash", "frm-string", "x"}, {"generate", "aws2"}}) {
    // The misspelt word is the first one in the first line and the second one in the other two,
    // where the outer command is spelt correctly.
    const std::string word = line[0] == "registr-user" ? line[0] : line[1];
    Result r = cli(line);
    EXPECT_EQ(r.status, 2) << word;
    // Only the beginning is compared, which leaves the usage text after the first line free to
    // change.
    EXPECT_TRUE(r.err.starts_with("error: unrecognized subcommand '" + word + "'\n")) << r.err;
  }
}

TEST_F(DevCli, VHashConversions) {
  EXPECT_EQ(ok({"vhash", "from-string", ""}), "Hash: " + ZEROS64 + "\nElements: [0, 0, 0, 0]\n");
  // A short text is filled with zeros on the left, so "01" ends up in the last digits, and those
  // belong to element 0.
  EXPECT_EQ(ok({"vhash", "from-string", "01"}), "Hash: " + std::string(62, '0') + "01\nElements: [1, 0, 0, 0]\n");
  // The text runs from the last element to the first in groups of 16 digits: the elements 1, 2, 3,
  // 4 read as ...4, ...3, ...2, ...1.
  const std::string t1234 = "0000000000000004000000000000000300000000000000020000000000000001";
  EXPECT_EQ(ok({"vhash", "from-values", "1", "2", "3", "4"}), "Hash: " + t1234 + "\nElements: [1, 2, 3, 4]\n");
  // p itself: reduced in the text, as stored on the element line.
  EXPECT_EQ(ok({"vhash", "from-values", "18446744069414584321", "0", "0", "0"}),
            "Hash: " + ZEROS64 + "\nElements: [18446744069414584321, 0, 0, 0]\n");
  const std::string upper = "0000000000000004000000000000000300000000000000020000000000000001";
  // Reading back the text printed for 1, 2, 3, 4 gives the same elements in the same order, so the
  // two conversions undo each other.
  EXPECT_EQ(ok({"vhash", "from-string", "0000000000000004000000000000000300000000000000020000000000000001"}),
            "Hash: " + upper + "\nElements: [1, 2, 3, 4]\n");
  // Uppercase digits are accepted and printed in lowercase. Six digits are filled up with 58
  // zeros, and the value is 0xabcdef = 11259375, all of it in element 0.
  EXPECT_EQ(ok({"vhash", "from-string", "ABCDEF"}), "Hash: " + std::string(58, '0') + "abcdef\nElements: [11259375, 0, 0, 0]\n");
}

TEST_F(DevCli, VHashHashes) {
  using vyn_core::VHashOut;
  const std::string h = "0000000000000004000000000000000300000000000000020000000000000001";
  const VHashOut hv = VHashOut::from_elements(1, 2, 3, 4);
  const std::string hashed = ok({"vhash", "hash", h});
  // The expected text is worked out by the hash library inside the test, so this checks how the
  // command reads, orders and prints the elements and not the hash function itself.
  EXPECT_EQ(hashed, vyn_crypto::hash::v_hash_many(hv.elements()).to_string() + "\n");
  // The compression with the zero hash is the same single permutation.
  EXPECT_EQ(ok({"vhash", "two-to-one", h, ""}), hashed);
  EXPECT_EQ(ok({"vhash", "hash-many", h}), hashed);
  const VHashOut a = VHashOut::from_elements(5, 6, 7, 8), b = VHashOut::from_elements(9, 10, 11, 12);
  // Three hashes of four elements each are joined into one list of twelve. Several arguments to
  // hash-many therefore hash as one sequence, in the order given, and not pair by pair.
  std::vector<field::GoldilocksField> all(hv.elements().begin(), hv.elements().end());
  all.insert(all.end(), a.elements().begin(), a.elements().end());
  all.insert(all.end(), b.elements().begin(), b.elements().end());
  EXPECT_EQ(ok({"vhash", "hash-many", h, a.to_string(), b.to_string()}), vyn_crypto::hash::v_hash_many(all).to_string() + "\n");
  EXPECT_EQ(ok({"vhash", "two-to-one", h, a.to_string()}), vyn_crypto::hash::two_to_one(hv, a).to_string() + "\n");
  // The list is folded from the left: the first two hashes are combined, then the result with the
  // third. Any other grouping gives a different hash.
  const VHashOut nested = vyn_crypto::hash::two_to_one(vyn_crypto::hash::two_to_one(hv, a), b);
  // All the hashes come in one argument. Runs of blanks, a tab and blanks at either end must all
  // count as separators and leave no empty entries.
  EXPECT_EQ(ok({"vhash", "many-to-one", "  " + h + "   " + a.to_string() + "\t" + b.to_string() + " "}), nested.to_string() + "\n");
  // With one entry there is nothing to combine, and it is printed back as it came. The text "xyz"
  // is not hexadecimal, so this also shows that a lone entry is not parsed.
  EXPECT_EQ(ok({"vhash", "many-to-one", "xyz"}), "xyz\n");

  EXPECT_EQ(ok({"vhash", "zero-hash", "0"}), "Zero hash for height 0: " + ZEROS64 + "\nElements: [0, 0, 0, 0]\n");
  // Height 1 is the hash of two zero hashes; height 0, checked just above, is the zero hash
  // itself.
  const VHashOut z1 = vyn_crypto::hash::two_to_one(VHashOut{}, VHashOut{});
  const std::string one = ok({"vhash", "zero-hash", "1"});
  EXPECT_EQ(one.substr(0, one.find('\n')), "Zero hash for height 1: " + z1.to_string());
  // The root of an empty tree, above the precomputed levels too.
  for (const uint8_t height : {uint8_t{20}, uint8_t{200}, uint8_t{255}}) {
    const VHashOut root = vyn_crypto::hash::SimpleMerkleTree<>(height).root();
    const std::string text = ok({"vhash", "zero-hash", std::to_string(height)});
    // Only the first line is compared, because the elements follow on the second.
    EXPECT_EQ(text.substr(0, text.find('\n')), "Zero hash for height " + std::to_string(height) + ": " + root.to_string());
  }
}

TEST_F(DevCli, VHashRefusals) {
  // The parser accepts an empty list, so this ends with status 1 from the command and not with the
  // parser's 2. Blank text for many-to-one likewise holds no entries.
  fails_with({"vhash", "hash-many"}, "No values provided to hash");
  fails_with({"vhash", "many-to-one", "   "}, "No hashes provided");
  fails_with({"vhash", "many-to-one", ""}, "No hashes provided");
  fails_with({"vhash", "from-string", std::string(66, '1')}, "too long hexadecimal sequence");
  // Length is judged before the digits: "123" fails for its odd count, while "zz" has an even
  // count and gets as far as the character check. Positions count from 0 here.
  fails_with({"vhash", "from-string", "123"}, "Odd number of digits");
  fails_with({"vhash", "hash", "zz"}, "Invalid character 'z' at position 0");
  // A 16-digit group of p or more is a second spelling of a smaller value.
  Result r = cli({"vhash", "from-string", "ffffffffffffffff"});
  // Sixteen f digits are 2^64 - 1. The prime is 2^64 - 2^32 + 1, so the value would reduce to 2^32
  // - 2, which already has a text of its own. Texts like this are refused, although from-values
  // takes p itself as a number.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("non-canonical"), std::string::npos) << r.err;
  // A bad second text: nothing printed, not even the first result.
  Result two = cli({"vhash", "two-to-one", "01", "0g"});
  // Both texts have to be read before anything is printed, so that a script never picks up half a
  // result.
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "");
}

TEST_F(DevCli, JobDecode) {
  // An id of all zeros is valid: 0 has a name as a topic, as a circuit type and as a data type.
  EXPECT_EQ(ok({"job", "decode", std::string(48, '0')}),
            "Job ID: " + std::string(48, '0') +
                "\n  Topic: GenerateStandardProof\n  Goal ID: 0\n  Circuit Type: AppendUserRegistrationTree\n"
                "  Group ID: 0\n  Sub Group ID: 0\n  Task Index: 0\n  Data Type: InputWitness\n  Data Index: 0\n");
  // topic 4, goal 0x0102, circuit 8, group 3, sub group 0x10000, task 7, OutputProof, index 2
  const std::string id = "04" "0201000000000000" "08" "03000000" "00000100" "07000000" "08" "02";
  // The id is 1 + 8 + 1 + 4 + 4 + 4 + 1 + 1 = 24 bytes, with its numbers stored lowest byte first:
  // 0201... is 0x0102 = 258, and 00000100 is 0x10000 = 65536. The cast to unsigned char is needed
  // because toupper is undefined for negative values.
  std::string up = id;
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the digits are raised to uppercase, as the prefix has to stay "0x". The id is printed in
  // lowercase and without the prefix, whatever was typed.
  EXPECT_EQ(ok({"job", "decode", "0x" + up}),
            "Job ID: " + id +
                "\n  Topic: NotifyRealmComplete\n  Goal ID: 258\n  Circuit Type: GUTATwoGUTA\n"
                "  Group ID: 3\n  Sub Group ID: 65536\n  Task Index: 7\n  Data Type: OutputProof\n  Data Index: 2\n");
  const std::string bytes_msg = "Failed to parse job ID: invalid byte length for proving job data id";
  // Empty text and a bare prefix both decode to zero bytes, so they fail on the length and not as
  // bad hexadecimal.
  fails_with({"job", "decode", ""}, bytes_msg);
  fails_with({"job", "decode", "0x"}, bytes_msg);
  fails_with({"job", "decode", std::string(46, '0')}, bytes_msg);
  // An odd number of digits fails in the hex step, before the length is looked at. An uppercase
  // "0X" is not taken off as a prefix, so its X is reported at position 1.
  fails_with({"job", "decode", std::string(47, '0')}, "Failed to decode hex: Odd number of digits");
  fails_with({"job", "decode", "0X" + std::string(48, '0')}, "Failed to decode hex: Invalid character 'X' at position 1");
  fails_with({"job", "decode", "06" + std::string(46, '0')}, "Failed to parse job ID: Invalid VJobTopic value: 6");
  // 44 zeros fill the first 22 bytes, which puts 02 in the data type byte and 00 in the index. The
  // length is right, so the value itself is what gets refused.
  fails_with({"job", "decode", std::string(44, '0') + "0200"}, "Failed to parse job ID: Invalid ProvingJobDataType value: 2");
}

TEST_F(DevCli, UserIdFromRegistrationId) {
  struct Case {
    uint64_t registration_id;
    int strategy;
    uint64_t user_id;
  };
  // The strategy 1 rows fit a reversal of the low 24 bits: 1 becomes 2^23 = 8388608, and 12345,
  // with bits 0, 3, 4, 5, 12 and 13 set, becomes 10226688. The ids around 16777216 = 2^24 show
  // what each strategy does once a registration id no longer fits in 24 bits.
  const std::vector<Case> cases = {
      {0, 1, 0},           {0, 2, 0},          {0, 3, 0},          {0, 4, 0},
      {1, 1, 8388608},     {1, 2, 8388608},    {1, 3, 1},          {1, 4, 1048576},
      {2, 4, 1024},        {12345, 1, 10226688}, {12345, 2, 9437955}, {12345, 3, 3145785},
      {12345, 4, 1077632}, {16777215, 1, 16777215}, {16777215, 2, 16777215}, {16777215, 3, 16777215},
      {16777215, 4, 16777215}, {16777216, 1, 0}, {16777216, 2, 1048576}, {16777216, 3, 0},
      {16777216, 4, 0},
  };
  for (const auto& c : cases) {
    // A realm holds 2^20 users, so the realm is the user id shifted right by 20: 10226688 gives
    // realm 9.
    std::string expected = "Strategy: " + std::to_string(c.strategy) + "\nRegistration ID: " +
                           std::to_string(c.registration_id) + "\nUser ID: " + std::to_string(c.user_id) +
                           "\nRealm: " + std::to_string(c.user_id >> 20) + "\n";
    // The note appears for strategy 4 alone, so its absence is checked for the other three by
    // comparing the whole output.
    if (c.strategy == 4) expected += "Note: This is the currently active strategy in the system\n";
    EXPECT_EQ(ok({"get-user-id-from-registration-id", std::to_string(c.registration_id), "-s", std::to_string(c.strategy)}),
              expected)
        << c.registration_id << " " << c.strategy;
  }
  // The default strategy is 4.
  EXPECT_NE(ok({"get-user-id-from-registration-id", "1"}).find("User ID: 1048576"), std::string::npos);
  // 0 and 5 fit in one byte and pass the parser, so the command refuses them with status 1. A
  // value such as 256 never gets that far and ends with status 2.
  fails_with({"get-user-id-from-registration-id", "1", "-s", "0"}, "Invalid strategy. Please use 1, 2, 3, or 4");
  fails_with({"get-user-id-from-registration-id", "1", "--strategy", "5"}, "Invalid strategy. Please use 1, 2, 3, or 4");
}

TEST_F(DevCli, GenerateTokenPrintsOnlyTheToken) {
  namespace jwt = vyn_rollup_utils::jwt;
  Result r = cli({"generate-token", "--private-key", "secret key"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  ASSERT_EQ(r.out.back(), '\n');
  // Takes off the line end, which is not part of the token and would spoil the check of its
  // signature.
  const std::string token = r.out.substr(0, r.out.size() - 1);
  // The whole of standard output is the token: no log record carries it.
  EXPECT_EQ(token.find('\n'), std::string::npos);
  // A signed JWT has three parts, joined by two dots.
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
  auto claims = jwt::decrypt_jwt_token("secret key", token);
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->claims.realm_id, 0u);
  EXPECT_EQ(claims->claims.company, jwt::COMPANY);
  // A trailing blank is another key.
  EXPECT_FALSE(jwt::decrypt_jwt_token("secret key ", token));

  // The largest 64-bit id must come back unchanged; a claim stored as a floating number would lose
  // its last digits. PRIVATE_KEY is set too, and decoding with "k" shows that it was not the key
  // used.
  Result max = cli({"generate-token", "--realm-id", "18446744073709551615"}, {{"PRIVATE_JWT_KEY", "k"}, {"PRIVATE_KEY", "other"}});
  ASSERT_EQ(max.status, 0) << max.err;
  auto max_claims = jwt::decrypt_jwt_token("k", max.out.substr(0, max.out.size() - 1));
  ASSERT_TRUE(max_claims);
  EXPECT_EQ(max_claims->claims.realm_id, UINT64_MAX);

  // With PRIVATE_KEY alone the key counts as missing, so the parser refuses the line with status
  // 2.
  Result none = cli({"generate-token"}, {{"PRIVATE_KEY", "other"}});
  EXPECT_EQ(none.status, 2);
}

TEST_F(DevCli, DotenvFromAParentAndTheEnvironmentWins) {
  namespace jwt = vyn_rollup_utils::jwt;
  // The file lies two folders above the one the program is started in, so it is found only by
  // searching upwards.
  write_file(dir / ".env", "PRIVATE_JWT_KEY=from-file\n");
  fs::create_directories(dir / "a" / "b");
  // Drops the line end. It needs output that is not empty, so each run is first asserted to have
  // succeeded.
  const auto token_of = [](const Result& r) { return r.out.substr(0, r.out.size() - 1); };
  Result from_file = run({"generate-token"}, dir / "a" / "b");
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_TRUE(jwt::decrypt_jwt_token("from-file", token_of(from_file)));
  // The file is still there, so both sources offer a key. The token must open with the one from
  // the environment and not with the one from the file.
  Result from_env = run({"generate-token"}, dir / "a" / "b", {{"PRIVATE_JWT_KEY", "from-env"}});
  ASSERT_EQ(from_env.status, 0) << from_env.err;
  EXPECT_TRUE(jwt::decrypt_jwt_token("from-env", token_of(from_env)));
  EXPECT_FALSE(jwt::decrypt_jwt_token("from-file", token_of(from_env)));
}

TEST_F(DevCli, CommandsWithoutARunInThisBuild) {
  // These lines are correct for the parser, and the files they name were never written. The answer
  // must be the same short refusal, not an error about a config.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"generate", "docker-compose"}, "generate"},
      {{"generate", "--config", "d.json", "aws", "--force"}, "generate"},
      {{"launch", "-c", "x.json", "-v"}, "launch"},
      {{"stress-test", "--only-user"}, "stress-test"},
  };
  for (const auto& [args, name] : cases) fails_with(args, name + " is not part of this build");
}

TEST_F(DevCli, RunReadsItsFileThenStopsAtTheLauncher) {
  Result missing = cli({"run", "--config", "nope.json"});
  EXPECT_EQ(missing.status, 1);
  // The error has two parts, what was attempted and the system's reason with its number: 2 for a
  // missing file, and 21 for the folder tried further down.
  EXPECT_EQ(missing.err, "Error: Failed to read config file: nope.json\n\nCaused by:\n    No such file or directory (os error 2)\n");
  // Stopping reads the config as well, so it fails in the same way without one. This has to run
  // before config.json is written below.
  Result missing_stop = cli({"run", "--stop"});
  EXPECT_EQ(missing_stop.status, 1);
  // Searching backwards from position 0 can only match at the start, so this is a check of the
  // prefix.
  EXPECT_EQ(missing_stop.err.rfind("Error: Failed to read config file: config.json\n", 0), 0u);

  fs::create_directories(dir / "folder.json");
  Result folder = cli({"run", "--config", "folder.json"});
  EXPECT_EQ(folder.err, "Error: Failed to read config file: folder.json\n\nCaused by:\n    Is a directory (os error 21)\n");

  // The text breaks off in the middle. The message says config.json whichever file was named, so
  // bad.json does not appear in its first line.
  write_file(dir / "bad.json", "{\"nodes\": ");
  Result bad = cli({"run", "--config", "bad.json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Error: Failed to parse config.json\n\nCaused by:\n    ", 0), 0u) << bad.err;
  // Valid JSON with a number where the list of realms belongs; a wrong shape is reported like a
  // syntax error.
  write_file(dir / "shape.json", R"({"nodes": {"coordinator": {}, "realms": 3}})");
  Result shape = cli({"run", "--config", "shape.json"});
  EXPECT_EQ(shape.err.rfind("Error: Failed to parse config.json\n", 0), 0u) << shape.err;

  // The coordinator is set to scylla but also has an LMDB path, the first realm has a path without
  // a type, and the second realm has no backend at all. That lets one file serve the runs with and
  // without the --backend option.
  const std::string config = R"({"nodes": {"coordinator": {"backend": {"type": "scylla", "lmdbx": {"path": "data/coord"}}},
    "realms": [{"backend": {"lmdbx": {"path": "data/realm0"}}}, {}]}})";
  write_file(dir / "config.json", config);
  fails_with({"run", "--stop"}, "run is not part of this build");
  EXPECT_FALSE(fs::exists(dir / "data"));
  // The coordinator's own backend is scylla: nothing is made.
  fails_with({"run"}, "run is not part of this build");
  EXPECT_FALSE(fs::exists(dir / "data"));
  // Backend names are compared exactly, so uppercase is refused and still no folder is made.
  fails_with({"run", "--backend", "LMDBX"}, "Unsupported database backend: LMDBX");
  // The option wins over the file, and the LMDB folders are made.
  fails_with({"run", "--backend", "lmdbx", "--detach"}, "run is not part of this build");
  // The folders are made before the run stops with its error, and relative paths start from the
  // working folder. The realm without a backend is passed over.
  EXPECT_TRUE(fs::is_directory(dir / "data" / "coord"));
  EXPECT_TRUE(fs::is_directory(dir / "data" / "realm0"));

  // Without any LMDB path there is no folder to make, so the run goes straight on to the
  // launcher's refusal.
  write_file(dir / "plain.json", R"({"nodes": {"coordinator": {}, "realms": []}})");
  fails_with({"run", "--config", "plain.json"}, "run is not part of this build");
  // The log line goes to standard output while the error stays alone on standard error, which the
  // comparison just above relies on.
  Result logged = cli({"run", "--config", "plain.json"});
  EXPECT_NE(logged.out.find("Starting VYN network deployment..."), std::string::npos);

  // A folder that cannot be made: a file stands in its way.
  write_file(dir / "blocked", "x");
  // No type is given here, yet the folder is attempted, so a backend without a type counts as
  // LMDB. The parent "blocked" is a regular file, which makes creating "blocked/db" fail.
  write_file(dir / "blocked.json", R"({"nodes": {"coordinator": {"backend": {"lmdbx": {"path": "blocked/db"}}}, "realms": []}})");
  Result blocked = cli({"run", "--config", "blocked.json"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err.rfind("Error: Failed to create directory: blocked/db\n\nCaused by:\n    ", 0), 0u) << blocked.err;
}

}  // namespace

namespace {

using namespace dev_cli_test;

// A file or folder a user holds is never written over: every command of the tables that
// writes one, run twice (the first run's store stood in by a file there), leaves it as it
// was and names it and the option. The tables name each command once here.
TEST(DevCliUserFiles, EveryCommandThatWritesAUsersFileKeepsWhatIsThere) {
  // Commands that write nothing a user holds: output to the terminal, a network, or Redis;
  // `run` makes missing folders only, and the rest fail as not part of this build.
  const std::set<std::string> writes_no_file = {
      "test-register-v2", "benchmark-full-group1", "benchmark-full-group2", "benchmark-full-group3",
      "benchmark-register-v2", "generate-token", "produce-block", "register-user", "random-register-user-batch",
      "get-user-id-from-registration-id", "generate", "run", "launch", "get-job-proof", "vhash", "stress-test", "job"};
  const std::set<std::string> writers = {"test-full-group1"};
  // The inequality of the two lookups is true only when a name is in exactly one set. A new
  // command is in neither and fails here until someone decides whether it writes a file the user
  // holds.
  for (const auto& c : vyn_dev_cli::command_table())
    EXPECT_TRUE(writers.contains(c.name) != writes_no_file.contains(c.name)) << c.name;

  TempDir dir;
  // No Redis answers here: a run that is not refused stops at its first connection.
  const std::vector<std::string> args = {"test-full-group1", "--db-path", "db", "--redis-url", "redis://127.0.0.1:1"};
  // Shows that the line as such is accepted: it fails for want of Redis and not with a refusal.
  // Without this, the refusals below could have some other cause.
  Result first = run(args, dir.path());
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err.find("Refusing"), std::string::npos) << first.err;
  write_file(dir / "db" / "mdbx.dat", "a store");
  // Two things may stand at the path: a folder that already holds a store, and a plain file. The
  // file is written only when its turn comes.
  for (const auto& held : {dir / "db", dir / "file"}) {
    if (held.filename() == "file") write_file(held, "a file");
    std::vector<std::string> again = args;
    // Index 2 is the value after --db-path; 0 is the command and 1 the option itself.
    again[2] = held.filename().string();
    Result second = run(again, dir.path());
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.err.starts_with("Error: Refusing to write into " + held.filename().string() + ": ")) << second.err;
    EXPECT_NE(second.err.find("--db-path"), std::string::npos) << second.err;
    // No word of Redis in the log means that the refusal came before any connection was tried.
    EXPECT_EQ(second.out.find("redis"), std::string::npos) << second.out;
  }
  // A refusal message alone would not prove that nothing was touched, so the contents are read
  // back once all the runs are over.
  EXPECT_EQ(read_file(dir / "db" / "mdbx.dat"), "a store");
  EXPECT_EQ(read_file(dir / "file"), "a file");
}

}  // namespace
