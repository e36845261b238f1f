// The program as users run it: help and statuses, `.env`, and the key and keystore tools.

#include <gtest/gtest.h>

#include "run_cli.hpp"

namespace {

using namespace user_cli_test;

// A published keystore vector (scrypt) and its key.
const char* kKeystore = R"({"crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"83dbcc02d8ccb40e466191a123791e0e"},"ciphertext":"d172bf743a674da9cdad04534d56926ef8358534d458fffccd4e6ad2fbde479c","kdf":"scrypt","kdfparams":{"dklen":32,"n":262144,"p":8,"r":1,"salt":"ab0c7876052600dd703518d6fc3fe8984592145b591fc8fb5c6d43190334ba19"},"mac":"2103ac29920d71da29f15d75b4a16dbe95cfd7ff8faea1056c33131d846e3097"},"id":"3198bc9c-6672-5ab3-d995-4942343ae5b6","version":3})";
// Loaded directly to obtain the identity that the keystore must also yield, so no expected address
// has to be written down.
const char* kVectorKey = "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";

// Returns what follows the first occurrence of label up to the end of its line: for "A: x\nB: y\n"
// and "A: " it gives "x". A missing label gives an empty string, so a check on the size also shows
// that the label was there. On a last line without a newline the count is oversized, and substr
// cuts it at the end of the text.
std::string line_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return {};
  const auto end = text.find('\n', at);
  return text.substr(at + label.size(), end - at - label.size());
}

TEST(UserCliProgram, HelpAndUsageStatuses) {
  TempDir dir;
  auto r = run({}, dir.path());
  // Running with no command is a usage error: status 2, with the list of commands on the error
  // stream and nothing on standard output.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  const auto first = r.err.find("get-public-key");
  const auto last = r.err.find("get-l2-block-state");
  ASSERT_NE(first, std::string::npos) << r.err;
  // Comparing positions checks that the help keeps the order of the command table.
  EXPECT_LT(first, r.err.find("get-user-id"));
  EXPECT_LT(r.err.find("get-user-id"), last);

  r = run({"wallet"}, dir.path());
  EXPECT_EQ(r.status, 2);
  // The padding between name and description is part of the check, so a change in column width
  // fails here.
  EXPECT_NE(r.err.find("create                      Create a new wallet"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("List accounts in keystore directory"), std::string::npos);

  // Help that was asked for is a success and goes to standard output, the reverse of the bare
  // "wallet" above. The word and the flag both work, at the top level and below wallet.
  for (const std::vector<std::string>& help : std::vector<std::vector<std::string>>{
           {"help", "get-user-id"}, {"get-user-id", "--help"}, {"wallet", "help", "load"}, {"wallet", "load", "-h"}}) {
    r = run(help, dir.path());
    EXPECT_EQ(r.status, 0) << help.back();
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(r.out.find("vyn user cli"), std::string::npos);  // ends in the parser
  }
  // The help has to be that of the command named, so a text found in its own options is looked
  // for.
  EXPECT_NE(run({"help", "get-user-id"}, dir.path()).out.find("--pub-key PUB_KEY"), std::string::npos);
  EXPECT_NE(run({"wallet", "help", "load"}, dir.path()).out.find("Path to keystore file"), std::string::npos);

  // The help names a variable but never shows its value.
  r = run({"get-user-tree-root", "--help"}, dir.path(), {{"CHECKPOINT_ID", "987654321"}});
  EXPECT_NE(r.out.find("CHECKPOINT_ID"), std::string::npos);
  EXPECT_EQ(r.out.find("987654321"), std::string::npos);
  for (const char* command : {"wallet-session", "deploy-contract"}) {
    // Only the tail of the value is searched for, so a print that dropped the leading zeros would
    // be caught as well.
    r = run({command, "--help"}, dir.path(), {{"PRIVATE_KEY", "00000000deadbeef"}});
    EXPECT_NE(r.out.find("PRIVATE_KEY"), std::string::npos) << command;
    EXPECT_EQ(r.out.find("deadbeef"), std::string::npos) << command;
  }

  // Refused while parsing, hence status 2 and an empty standard output; get-user-tree-root is here
  // because it lacks its checkpoint.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--version"}, {"submit-end-cap-proof"}, {"get-user-tree-root"}, {"random-wallet", "--output", "x"}}) {
    r = run(bad, dir.path());
    EXPECT_EQ(r.status, 2) << bad.front();
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
  }
}

// A misspelt command is named, at whatever level it stands; not taken for a missing one.
TEST(UserCliProgram, AMisspeltCommandIsNamed) {
  TempDir dir;
  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"get-usr-id"}, {"submit-end-cap-proof", "-p", "x"}, {"wallet", "lod"}, {"wallet", "lod", "--private-key", "x"}}) {
    // The wrong word is the second one below wallet and the first one elsewhere. Options that
    // follow it must not change which word is blamed.
    const std::string word = line[0] == "wallet" ? line[1] : line[0];
    const auto r = run(line, dir.path());
    EXPECT_EQ(r.status, 2) << word;
    // The error has to be the very first output, and the newline straight after the quote leaves
    // no room for a suggestion on that line.
    EXPECT_TRUE(r.err.starts_with("error: unrecognized subcommand '" + word + "'\n")) << r.err;
    EXPECT_EQ(r.err.find("A subcommand is required"), std::string::npos) << r.err;
  }
}

TEST(UserCliProgram, DotenvNearestFirstEnvironmentWinsBadLineStops) {
  TempDir dir;
  fs::create_directories(dir / "a/b/c");
  // The log level is the probe in this test: at warn the "vyn user cli" line is missing from the
  // output, at info it is there. That shows which setting took effect.
  write_file(dir / ".env", "SPDLOG_LEVEL=warn\n");
  // Two levels up, found; the environment's value beats it.
  auto r = run({"wallet", "list", "--keystore-dir", "none"}, dir / "a/b");
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as a whole, because any log line in front would mean the file two levels up was not
  // applied.
  EXPECT_EQ(r.out, "No wallets found\n");
  r = run({"wallet", "list", "--keystore-dir", "none"}, dir / "a/b", {{"SPDLOG_LEVEL", "info"}});
  EXPECT_NE(r.out.find("vyn user cli"), std::string::npos);
  // A nearer file hides it; its third line is malformed, the first two still apply.
  write_file(dir / "a/b/.env", "# a comment\nSPDLOG_LEVEL=info\nnot a line\nRPC_CONFIG=x\n");
  // Run from a/b/c, so the search meets a/b/.env before the outer file. Had the outer file's warn
  // won, the log line would be missing.
  r = run({"wallet", "list", "--keystore-dir", "none"}, dir / "a/b/c");
  EXPECT_NE(r.out.find("vyn user cli"), std::string::npos) << r.out;
  r = run({"get-latest-l2-block-state"}, dir / "a/b/c");
  // The command line itself is valid, so this is a failure at run time, status 1 and not 2. No
  // configuration file exists in this directory, and the message names the path that was tried.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("config.json"), std::string::npos) << r.err;  // RPC_CONFIG=x was never read
}

TEST(UserCliProgram, KeyToolsPrintTheirLines) {
  TempDir dir;
  const std::string key = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  auto a = run({"get-public-key", "-p", key}, dir.path());
  // Same key with the prefix and with the default sign type spelled out; neither may change what
  // is printed from the title on.
  auto b = run({"get-public-key", "-p", "0x" + key, "-s", "secp256k1"}, dir.path());
  ASSERT_EQ(a.status, 0) << a.err;
  // The capitals in the address carry its checksum, so the comparison must stay case-sensitive.
  EXPECT_EQ(line_after(a.out, "  ETH Address: "), "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23");
  // Cut at the title so that anything printed before it does not count. A missing title makes
  // substr throw, which also fails the test.
  const auto body = a.out.substr(a.out.find("Secp256k1 Signature Public Key:"));
  EXPECT_EQ(body, b.out.substr(b.out.find("Secp256k1 Signature Public Key:")));
  // 64 bytes, the two 32-byte coordinates without the leading format byte of an uncompressed key.
  EXPECT_EQ(line_after(a.out, "  Secp256k1 Public Key: ").size(), 128u);
  const std::string key_hash = line_after(a.out, "  public_key_hash: ");
  EXPECT_EQ(key_hash.size(), 64u);

  // The same key in a keystore-less wallet load: the same public-key hash.
  auto load = run({"wallet", "load", "--private-key", key}, dir.path());
  ASSERT_EQ(load.status, 0) << load.err;
  // Matched as one block, so the heading, the address and the hash must follow each other with
  // nothing between.
  EXPECT_NE(load.out.find("✅ Wallet loaded:\nETH Address: 0x2c7536E3605D9C16a7a3D7b1898e529396a65c23\nPublic Key Hash: " +
                          key_hash + "\n"),
            std::string::npos);

  // The first of these is 64 characters long only if the prefix is counted; it has 62 digits, so
  // the length has to be taken after 0x.
  for (const std::string& bad : {std::string("0x") + key.substr(2), std::string("zz"), std::string(64, '0')}) {
    auto r = run({"get-public-key", "-p", bad}, dir.path());
    // The parser lets these through and the key tool refuses them, so the status is 1. The title
    // must not appear before the key has been checked.
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out.find("Secp256k1 Signature"), std::string::npos);
  }
  // Characters are counted from one: the first z is character 1.
  EXPECT_NE(run({"get-public-key", "-p", "zz"}, dir.path())
                .err.find("--private-key takes a private key of 64 hexadecimal digits, with or without 0x; character 1 is not "
                          "a hexadecimal digit"),
            std::string::npos);

  // This sign type ends with a notice before the key is looked at, so even text that is no key
  // gives status 0.
  auto sd = run({"get-public-key", "-p", "not a key", "-s", "software-defined"}, dir.path());
  EXPECT_EQ(sd.status, 0);
  EXPECT_NE(sd.out.find("Software Defined signature type not supported for public key display\n"), std::string::npos);
  // For zk the key is read first, and a bad one leaves no half-printed section behind.
  auto zk = run({"get-public-key", "-p", "0xzz", "-s", "zk"}, dir.path());
  EXPECT_EQ(zk.status, 1);
  EXPECT_EQ(zk.out.find("ZK Signature"), std::string::npos);
}

TEST(UserCliProgram, WalletCreateLoadList) {
  TempDir dir;
  // Unsaved: four lines, no prompt, even with a password.
  auto r = run({"wallet", "create", "--password", "pw"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("✅ Wallet created:\n");
  ASSERT_NE(at, std::string::npos);
  // 0x and 64 digits. The prefix is part of what is printed.
  EXPECT_EQ(line_after(r.out, "Private Key: ").size(), 66u);
  EXPECT_EQ(r.out.find("Enter password"), std::string::npos);

  // Saved into an existing directory with an empty password: a file inside, the line names
  // the directory, and load with that password gives the same identity.
  fs::create_directories(dir / "ks");
  r = run({"wallet", "create", "--output", "ks", "--password", ""}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("✅ Wallet created and saved to: ks\n"), std::string::npos);
  // Kept now because r is reused below, and the loaded wallet must show the same address.
  const std::string address = line_after(r.out, "ETH Address: ");
  std::vector<std::string> files;
  // The program chooses the file name itself, so the test has to look it up. Exactly one file may
  // have been written.
  for (const auto& e : fs::directory_iterator(dir / "ks")) files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  auto load = run({"wallet", "load", "--keystore-path", "ks/" + files[0], "--password", ""}, dir.path());
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(line_after(load.out, "ETH Address: "), address);
  // Loading shows the identity only; create without an output file is what prints the private key.
  EXPECT_EQ(load.out.find("Private Key"), std::string::npos);
  auto wrong = run({"wallet", "load", "--keystore-path", "ks/" + files[0], "--password", "nope"}, dir.path());
  EXPECT_EQ(wrong.status, 1);
  // Searching backwards from position 0 can match only at the start, so the error output must
  // begin with this prefix.
  EXPECT_EQ(wrong.err.rfind("Error: ", 0), 0u);

  auto list = run({"wallet", "list", "--keystore-dir", "ks"}, dir.path());
  EXPECT_NE(list.out.find("Found 1 wallet(s):\n  " + files[0] + "\n"), std::string::npos) << list.out;
  // Without the option the default directory is searched, not the ks directory beside it.
  EXPECT_NE(run({"wallet", "list"}, dir.path()).out.find("No wallets found\n"), std::string::npos);

  // No terminal: the prompt fails at once and nothing is saved or shown.
  r = run({"wallet", "create", "--output", "other.json"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Enter password for wallet: "), std::string::npos);
  EXPECT_EQ(r.out.find("Private Key"), std::string::npos);
  // The password is needed before anything is written, so a failed prompt leaves no file.
  EXPECT_FALSE(fs::exists(dir / "other.json"));
  // Shared by create and load, which must fail with the same words.
  const std::string no_terminal = "Error: Failed to read password: none was given and there is no terminal to type it on\n";
  EXPECT_TRUE(r.err.starts_with(no_terminal)) << r.err;
  // The file does not exist, yet the error is about the password: load asks for it before it opens
  // the keystore.
  r = run({"wallet", "load", "--keystore-path", "missing.json"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Enter password for keystore: "), std::string::npos);
  EXPECT_TRUE(r.err.starts_with(no_terminal)) << r.err;

  // No default keystore directory: the hint, no prompt.
  r = run({"wallet", "load"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No wallet found in default keystore directory: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Enter password"), std::string::npos);
}

// The password typed on a terminal: a pseudo-terminal made by `script`.
TEST(UserCliProgram, PasswordTypedOnATerminal) {
  // Without this tool there is no terminal to type on, so the test is skipped and does not fail.
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) here";
  TempDir dir;
  // The line from printf goes through the pipe to script, which hands it to the program as typed
  // input. With -e, script returns the program's own status, and its transcript goes to /dev/null.
  // The timeout ends a prompt that never returns, and the cd places c.json and typed.log in the
  // temporary directory.
  const std::string cmd = "cd '" + dir.path().string() + "' && printf 'typed\\n' | HOME='" + (dir / ".home").string() +
                          "' timeout 120 /usr/bin/script -qec '" + VYN_USER_CLI_BIN +
                          " wallet create --output c.json' /dev/null > typed.log 2>&1";
  // A pipeline's status is that of its last command, so zero here means the wallet was created.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(fs::exists(dir / "c.json"));
  // The password is the typed word alone; the newline that ended it must not have become part of
  // it.
  auto load = run({"wallet", "load", "--keystore-path", "c.json", "--password", "typed"}, dir.path());
  EXPECT_EQ(load.status, 0) << load.err;
  // Shows that the password matters; otherwise the load above would prove little.
  EXPECT_NE(run({"wallet", "load", "--keystore-path", "c.json", "--password", "other"}, dir.path()).status, 0);
}

TEST(UserCliProgram, PublishedKeystoreVectorLoads) {
  TempDir dir;
  // Placed in the default keystore directory below the home that the program runs with. The load
  // gets no path, so this also covers finding the file there.
  write_file(dir / ".home/.vyn/keystore/UTC--vector", kKeystore);
  auto r = run({"wallet", "load", "--password", "testpassword"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto key = run({"wallet", "load", "--private-key", kVectorKey}, dir.path());
  ASSERT_EQ(key.status, 0) << key.err;
  // Both identities must agree, which shows that decrypting the keystore gave back the very key it
  // was published with.
  EXPECT_EQ(line_after(r.out, "ETH Address: "), line_after(key.out, "ETH Address: "));
  EXPECT_EQ(line_after(r.out, "Public Key Hash: "), line_after(key.out, "Public Key Hash: "));
}

}  // namespace
