// fmt rewrites one file in canonical form; complete prints completion scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

// Checks that fmt changes a file only when it can format it, and that the completion scripts work
// in real shells. The fmt tests write a source, run the command and compare the bytes left on
// disk. The completion tests save the printed script in the temporary directory and hand it to
// bash, zsh or fish, so those shells must be installed at the paths used. Each test has its own
// directory, which is also the working directory of the helper's runs.
class FmtComplete : public ::testing::Test {
 protected:
  TempDir dir;
  Result pelko(const std::vector<std::string>& args) { return run(args, dir.path()); }
};

}  // namespace

TEST_F(FmtComplete, FmtRewritesInCanonicalFormKeepingTheMode) {
  const fs::path f = dir / "src/main.vyn";
  write_file(f, "fn   main(x: Felt,y: Felt) {\n  assert(x == y, \"x != y\");\n}\n\n\n");
  ::chmod(f.c_str(), 0640);
  // A broken manifest around it and a program directory elsewhere do not matter.
  write_file(dir / "Pelko.toml", "not toml at all [");
  // The file argument is resolved against the working directory, not against --program-dir, which
  // names a folder that does not exist.
  auto r = pelko({"--program-dir", "/nonexistent", "fmt", "src/main.vyn"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string canonical = read_file(f);
  // Canonical text ends at the last brace: the trailing blank lines go, and so does the final
  // newline.
  EXPECT_EQ(canonical, "fn main(x: Felt, y: Felt) {\n    assert(x == y, \"x != y\");\n}");
  EXPECT_TRUE(r.out.starts_with("formatted:\n")) << r.out;
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ::stat(f.c_str(), &st);
  // The mask drops the file type bits, leaving the permissions. A rewrite that replaced the file
  // without copying its mode would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Already canonical: the same text again; no temporary file is left behind.
  ASSERT_EQ(pelko({"fmt", "src/main.vyn"}).status, 0);
  EXPECT_EQ(read_file(f), canonical);
  // main.vyn must be the one entry in the folder after two rewrites.
  for (const auto& e : fs::directory_iterator(dir / "src")) EXPECT_EQ(e.path().filename(), "main.vyn");
}

// The ordinary multi-file layout: comments before `mod name;`, as before any other item.
// The program compiles and fmt keeps each comment where it stands.
TEST_F(FmtComplete, CommentsBeforeAModuleDeclarationStay) {
  write_file(dir / "app/Pelko.toml", "[package]\nname = \"app\"\ntype = \"bin\"\n");
  // This text is already canonical, without a final newline, so the comparison after fmt can
  // demand identical bytes.
  const std::string main_text =
      "// Helpers for main.\n/* kept in their own file */\nmod util;\n\n// The entry.\nfn main(x: Felt) -> Felt {\n    util::twice(x)\n}";
  write_file(dir / "app/src/main.vyn", main_text);
  write_file(dir / "app/src/util.vyn", "pub fn twice(x: Felt) -> Felt {\n    x + x\n}");
  // Compiling comes first, to show that the comments before mod are accepted by the whole build
  // and not just by the formatter.
  auto compiled = run({"compile"}, dir / "app");
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  auto r = run({"fmt", "src/main.vyn"}, dir / "app");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "app/src/main.vyn"), main_text);
}

TEST_F(FmtComplete, FmtLeavesBrokenFilesAlone) {
  // This parses but returns a Felt where bool is declared. fmt refuses it all the same, so
  // well-formed syntax alone is not enough.
  const std::string type_error = "fn main(x: Felt) -> bool {\n    x\n}\n";
  const std::string syntax_error = "fn main( {\n";
  for (const std::string& text : {type_error, syntax_error}) {
    write_file(dir / "bad.vyn", text);
    auto r = pelko({"fmt", "bad.vyn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    // Compared byte for byte, so a file that was truncated or partly written before the error
    // would be caught.
    EXPECT_EQ(read_file(dir / "bad.vyn"), text);
  }
  auto missing = pelko({"fmt", "missing.vyn"});
  EXPECT_EQ(missing.status, 1);
  // A failed fmt must not create the file it was asked to format.
  EXPECT_FALSE(fs::exists(dir / "missing.vyn"));
}

TEST_F(FmtComplete, CompletionScripts) {
  // Shell names are matched without regard to case, and each spelling must give the same script.
  auto upper = pelko({"complete", "ZSH"});
  auto mixed = pelko({"complete", "Zsh"});
  auto lower = pelko({"complete", "zsh"});
  EXPECT_EQ(lower.status, 0);
  EXPECT_EQ(upper.out, lower.out);
  EXPECT_EQ(mixed.out, lower.out);
  for (const char* shell : {"bash", "elvish", "fish", "powershell", "zsh"}) {
    auto r = pelko({"complete", shell});
    EXPECT_EQ(r.status, 0) << shell;
    for (const char* sub : {"new", "init", "compile", "execute", "test", "fmt", "complete", "generate-abi"}) {
      EXPECT_NE(r.out.find(sub), std::string::npos) << shell << " " << sub;
    }
    EXPECT_NE(r.out.find("pelko"), std::string::npos);
  }
  auto bad = pelko({"complete", "tcsh"});
  // Status 1 and not 2: the parser takes any name, and the command refuses it. Standard output
  // stays empty, so a redirected script would hold no error text.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Invalid shell. Supported shells are: bash, elvish, fish, powershell, zsh\n");
}

TEST_F(FmtComplete, BashScriptCompletesInBash) {
  auto r = pelko({"complete", "bash"});
  ASSERT_EQ(r.status, 0);
  write_file(dir / "pelko.bash", r.out);
  // probe imitates what bash does on a completion request: it fills COMP_WORDS, points COMP_CWORD
  // at the last word, calls _pelko and prints the replies on one line. For "pelko ge" the index is
  // 1, and the '' probe asks for an empty second word.
  write_file(dir / "probe.sh",
             "source ./pelko.bash\n"
             "probe() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _pelko; "
             "echo \"${COMPREPLY[*]}\"; }\n"
             "probe pelko ge\n"
             "probe pelko ''\n"
             "probe pelko new --l\n"
             "probe pelko build --me\n"
             "probe pelko generate-abi --\n"
             "complete -p pelko\n");
  // The last argument replaces pelko as the program to start, so bash runs the probe script.
  auto probe = run({"probe.sh"}, dir.path(), {}, "/bin/bash");
  ASSERT_EQ(probe.status, 0) << probe.err;
  std::istringstream lines(probe.out);
  std::string ge, all, lib, methods, abi, registered;
  // One line is read for each probe, in the script's order. A probe added or moved there must be
  // moved here as well.
  std::getline(lines, ge);
  std::getline(lines, all);
  std::getline(lines, lib);
  std::getline(lines, methods);
  std::getline(lines, abi);
  std::getline(lines, registered);
  EXPECT_EQ(ge, "generate-abi");
  for (const char* sub : {"new", "init", "compile", "execute", "test", "fmt", "complete", "generate-abi", "help"}) {
    // The spaces on both sides force whole-word matches, so a longer word that merely contains a
    // subcommand does not count.
    EXPECT_NE((" " + all + " ").find(std::string(" ") + sub + " "), std::string::npos) << sub << " in " << all;
  }
  // build is not offered as a completion, yet its options are completed once it is typed, as the
  // --method-names reply shows.
  EXPECT_EQ((" " + all + " ").find(" build "), std::string::npos);
  EXPECT_EQ(lib, "--lib");
  EXPECT_EQ(methods, "--method-names");
  EXPECT_NE(abi.find("--contract-name"), std::string::npos);
  EXPECT_NE(abi.find("--output-dir"), std::string::npos);
  EXPECT_NE(registered.find("_pelko"), std::string::npos);
}

TEST_F(FmtComplete, ZshAndFishScriptsParseAndFishCompletes) {
  auto zsh = pelko({"complete", "zsh"});
  ASSERT_EQ(zsh.status, 0);
  write_file(dir / "_pelko", zsh.out);
  // With -n zsh reads the script and checks its syntax without running it. fish's --no-execute
  // does the same below.
  auto zcheck = run({"-n", "_pelko"}, dir.path(), {}, "/usr/bin/zsh");
  EXPECT_EQ(zcheck.status, 0) << zcheck.err;

  auto fish = pelko({"complete", "fish"});
  ASSERT_EQ(fish.status, 0);
  write_file(dir / "pelko.fish", fish.out);
  auto fcheck = run({"--no-execute", "pelko.fish"}, dir.path(), {}, "/usr/bin/fish");
  EXPECT_EQ(fcheck.status, 0) << fcheck.err;
  // fish answers a completion request from the loaded script.
  auto probe = run({"--no-config", "-c", "source pelko.fish; complete -C 'pelko ge'; complete -C 'pelko new --l'"},
                   dir.path(), {}, "/usr/bin/fish");
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_NE(probe.out.find("generate-abi"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("--lib"), std::string::npos) << probe.out;
}
