// Creating packages: new and init with their templates and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

// Compared byte for byte with the written source, so the blank line at the end counts. kLib ends
// in a single newline.
const std::string kBin =
    "fn main(x: Felt, y: Felt) {\n    assert(x == y, \"x != y\");\n}\n\n#[test]\nfn test_main() {\n"
    "    main(1, 1);\n\n    // Uncomment to make test fail\n    // main(1, 2);\n}\n\n";
const std::string kLib =
    "fn not_equal(x: Felt, y: Felt) -> bool {\n    x != y\n}\n\n#[test]\nfn test_not_equal() {\n"
    "    assert(not_equal(1, 2), \"1 != 2\");\n}\n";

// The text stops right after "[dependencies]" with no final newline, and authors holds one empty
// string; the comparisons are exact, so both details matter.
std::string manifest(const std::string& name, const std::string& type) {
  return "[package]\nname = \"" + name + "\"\ntype = \"" + type + "\"\nauthors = [\"\"]\n\n[dependencies]";
}

// Googletest builds a new fixture object for each test, so no test sees packages made by another.
// Commands run inside dir, which is why the expected messages can use relative paths.
class NewInit : public ::testing::Test {
 protected:
  TempDir dir;
  Result pelko(const std::vector<std::string>& args) { return run(args, dir.path()); }
};

}  // namespace

TEST_F(NewInit, NewCreatesTemplates) {
  auto r = pelko({"new", "foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Project successfully created! It is located at ./foo\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "foo/Pelko.toml"), manifest("foo", "bin"));
  EXPECT_EQ(read_file(dir / "foo/src/main.vyn"), kBin);
  EXPECT_FALSE(fs::exists(dir / "foo/src/lib.vyn"));
  // Nothing but the two files.
  int entries = 0;
  // Each entry adds 1 if it is a regular file and 0 otherwise, so the src folder adds nothing and
  // the two files give 2.
  for (const auto& e : fs::recursive_directory_iterator(dir / "foo")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2);

  ASSERT_EQ(pelko({"new", "l", "--lib"}).status, 0);
  EXPECT_EQ(read_file(dir / "l/Pelko.toml"), manifest("l", "lib"));
  EXPECT_EQ(read_file(dir / "l/src/lib.vyn"), kLib);
  EXPECT_FALSE(fs::exists(dir / "l/src/main.vyn"));

  // --contract yields the same manifest type and source as the default template.
  ASSERT_EQ(pelko({"new", "c", "--contract"}).status, 0);
  EXPECT_EQ(read_file(dir / "c/Pelko.toml"), manifest("c", "bin"));
  EXPECT_EQ(read_file(dir / "c/src/main.vyn"), kBin);

  // Missing parent folders are created on the way, and the package takes its name from the last
  // component, c.
  auto nested = pelko({"new", "a/b/c"});
  EXPECT_EQ(nested.status, 0);
  EXPECT_EQ(nested.out, "Project successfully created! It is located at ./a/b/c\n");
  EXPECT_EQ(read_file(dir / "a/b/c/Pelko.toml"), manifest("c", "bin"));

  // The folder keeps its hyphen while the manifest takes the name from --name. Without that option
  // the same destination is refused, as NewRefusals shows.
  auto named = pelko({"new", "my-app", "--name", "my_app"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(read_file(dir / "my-app/Pelko.toml"), manifest("my_app", "bin"));

  // An absolute destination is printed as given, with neither a ./ prefix nor the --program-dir
  // value in front.
  auto abs = pelko({"--program-dir", "ignored", "new", (dir / "abs").string()});
  EXPECT_EQ(abs.out, "Project successfully created! It is located at " + (dir / "abs").string() + "\n");
}

TEST_F(NewInit, NewRefusals) {
  write_file(dir / "file", "keep");
  fs::create_directories(dir / "d");
  // An empty folder counts as existing just as a file does, and both must be left as they were.
  for (const char* existing : {"file", "d"}) {
    auto r = pelko({"new", existing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error: destination ./") + existing + " already exists\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(dir / "file"), "keep");
  EXPECT_TRUE(fs::is_empty(dir / "d"));
  auto hyphen = pelko({"new", "my-app"});
  EXPECT_EQ(hyphen.status, 1);
  EXPECT_EQ(hyphen.err, "Invalid package name my-app. Did you mean to use `--name`?\n");
  EXPECT_FALSE(fs::exists(dir / "my-app"));
  // The existence check comes first.
  fs::create_directories(dir / "x-y");
  // x-y is both present and badly named, and the exact match shows that only the first refusal is
  // printed.
  EXPECT_EQ(pelko({"new", "x-y"}).err, "Error: destination ./x-y already exists\n");
}

// The folder d does not exist beforehand, so init has to create it. Its message repeats the
// directory as typed, without the ./ that new puts before a relative path.
TEST_F(NewInit, InitWritesIntoTheProgramDirectory) {
  auto r = pelko({"init", "--name", "x", "--program-dir", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Project successfully created! It is located at d\n");
  EXPECT_EQ(read_file(dir / "d/Pelko.toml"), manifest("x", "bin"));
  EXPECT_EQ(read_file(dir / "d/src/main.vyn"), kBin);

  // Without --name: the last component as typed, or for "./" the directory's own name.
  fs::create_directories(dir / "work/proj_a");
  // Calls run directly because the working folder is work, not dir. The trailing slash must not
  // leave an empty name: proj_a/ gives proj_a.
  auto typed = run({"init", "--lib", "--program-dir", "proj_a/"}, dir / "work");
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(read_file(dir / "work/proj_a/Pelko.toml"), manifest("proj_a", "lib"));
  fs::create_directories(dir / "work/here_b");
  // With no --program-dir the message shows ./, which holds no usable name, so here_b has to come
  // from the real working folder.
  auto here = run({"init"}, dir / "work/here_b");
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.out, "Project successfully created! It is located at ./\n");
  EXPECT_EQ(read_file(dir / "work/here_b/Pelko.toml"), manifest("here_b", "bin"));
  fs::create_directories(dir / "work/bad-name");
  auto bad = run({"init"}, dir / "work/bad-name");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Invalid package name bad-name. Did you mean to use `--name`?\n");
}

// A refusal leaves nothing half written: whichever of the manifest and the source is already
// there, the other must not appear.
TEST_F(NewInit, InitNeverReplacesTheUsersFiles) {
  write_file(dir / "p/Pelko.toml", "mine");
  auto r = pelko({"init", "--name", "p", "--program-dir", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: destination p/Pelko.toml already exists\n");
  EXPECT_EQ(read_file(dir / "p/Pelko.toml"), "mine");
  EXPECT_FALSE(fs::exists(dir / "p/src"));

  write_file(dir / "q/src/main.vyn", "fn main() {}\n");
  r = pelko({"init", "--name", "q", "--program-dir", "q"});
  EXPECT_EQ(r.err, "Error: destination q/src/main.vyn already exists\n");
  EXPECT_FALSE(fs::exists(dir / "q/Pelko.toml"));
  // A library package only minds its own source file.
  r = pelko({"init", "--name", "q", "--lib", "--program-dir", "q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "q/src/main.vyn"), "fn main() {}\n");
}

// A regular file named src makes src/main.vyn impossible to create, whatever the permissions, so
// the test also holds when run as root. Only the "(os error " part is matched, leaving the
// system's wording and number free.
TEST_F(NewInit, WriteFailureIsAnIoError) {
  fs::create_directories(dir / "ro");
  write_file(dir / "ro/src", "a file where the directory should be");
  auto r = pelko({"init", "--name", "x", "--program-dir", "ro"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(os error "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(NewInit, AloneWithoutAStandardLibrary) {
  // The program copied alone: new works; a command that parses finds no standard library.
  const fs::path alone = dir / "bin/pelko";
  fs::create_directories(alone.parent_path());
  fs::copy_file(PELKO_BIN, alone);
  fs::permissions(alone, fs::perms::owner_all);
  const Env bare = {{"VYN_PARSER_MANIFEST_DIR", std::nullopt}, {"PELKO_STD_PATH", std::nullopt}};
  auto created = run({"new", "foo"}, dir.path(), bare, alone.string());
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "Project successfully created! It is located at ./foo\n");
  // Runs in the package that new has just made, so the missing library is what stops it. Only the
  // start of the message is compared, and target must not be left behind.
  auto abi = run({"generate-abi", "-c", "Foo"}, dir / "foo", bare, alone.string());
  EXPECT_EQ(abi.status, 1);
  EXPECT_TRUE(abi.err.starts_with("Cannot find vyn-std/std.vyn. Please set PELKO_STD_PATH environment variable")) << abi.err;
  EXPECT_FALSE(fs::exists(dir / "foo/target"));
}
