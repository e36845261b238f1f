// Packages from anywhere (a cloned repository, a dependency): pelko writes nothing outside
// the package and a few bytes never exhaust the machine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

const std::string kMain = "fn main(x: Felt) -> Felt {\n    x\n}\n";

class Hostile : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path app = dir / "app";

  void package(const std::string& package_table, const std::string& main = kMain, const std::string& deps = "") {
    write_file(app / "Pelko.toml", "[package]\n" + package_table + "\n[dependencies]\n" + deps);
    write_file(app / "src/main.vyn", main);
  }
  Result pelko(const std::vector<std::string>& args, const fs::path& cwd) {
    return vyn_testing::run(PELKO_BIN, args, cwd,
                            vyn_testing::child_environment(cwd, {"PELKO_STD_PATH", "FILE", "VYN_BACKTRACE"},
                                                           {{"VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR}}),
                            kPatience);
  }
  Result compile() { return pelko({"compile"}, app); }
  // Everything under the test's folder, for "nothing else was written".
  std::vector<fs::path> files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (!e.is_directory()) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// The artifact is named after the package: a name that is no identifier could put it
// anywhere, and new and init refuse the names compile would refuse.
TEST_F(Hostile, PackageNamesAreIdentifiers) {
  const std::string settings = (dir / "home/.config/app/settings").string();
  for (const std::string& name : {std::string("../../x"), settings, std::string("a.b"), std::string("a\\\"b")}) {
    SCOPED_TRACE(name);
    package("name = \"" + name + "\"\ntype = \"bin\"");
    auto before = files();
    auto r = compile();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Invalid package name `"), std::string::npos) << r.err;
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(fs::exists(app / "target"));
  }
  EXPECT_FALSE(fs::exists(settings + ".json"));
  EXPECT_FALSE(fs::exists(dir / "x.json"));

  auto quoted = pelko({"new", "a\"b"}, dir.path());
  EXPECT_EQ(quoted.status, 1);
  EXPECT_EQ(quoted.err, "Invalid package name a\"b. Did you mean to use `--name`?\n");
  EXPECT_FALSE(fs::exists(dir / "a\"b"));
  auto named = pelko({"new", "fine", "--name", "../../x"}, dir.path());
  EXPECT_NE(named.status, 0);
  EXPECT_FALSE(fs::exists(dir / "fine"));
  fs::create_directories(dir / "plain");
  auto init = pelko({"init", "--name", "a b", "--program-dir", "plain"}, dir.path());
  EXPECT_NE(init.status, 0);
  EXPECT_TRUE(fs::is_empty(dir / "plain"));
}

// A cloned package may ship its artifact as a link, or its target folder as one.
TEST_F(Hostile, ArtifactsAreNotWrittenThroughLinks) {
  package("name = \"demo\"\ntype = \"bin\"");
  const fs::path victim = dir / "victim.txt";
  write_file(victim, "keep");
  fs::create_directories(app / "target");
  fs::create_symlink(victim, app / "target/demo.json");
  auto r = compile();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(app / "target/demo.json"));
  EXPECT_TRUE(read_file(app / "target/demo.json").starts_with("[{\"name\":\"main\""));

  fs::remove_all(app / "target");
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, app / "target");
  r = compile();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Refusing target directory " + (app / "target").string() + ": it leads out of the package\n");
  auto abi = pelko({"generate-abi", "-c", "Demo"}, app);
  EXPECT_EQ(abi.status, 1);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A link that stays inside the package is fine, and so is a folder the user names.
  fs::remove(app / "target");
  fs::create_directories(app / "build");
  fs::create_directory_symlink("build", app / "target");
  ASSERT_EQ(compile().status, 0);
  EXPECT_TRUE(fs::exists(app / "build/demo.json"));
  ASSERT_EQ(pelko({"--target-dir", elsewhere.string(), "compile"}, app).status, 0);
  EXPECT_TRUE(fs::exists(elsewhere / "demo.json"));
}

// The entry and the source files come from inside the package and are regular files; a
// path dependency names a folder with a manifest of its own.
TEST_F(Hostile, EntriesSourcesAndDependenciesStayInside) {
  package("name = \"demo\"\ntype = \"bin\"\nentry = \"/dev/zero\"");
  auto r = compile();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid entry path /dev/zero in " + (app / "Pelko.toml").string() +
                       ": It must point to a file inside the package\n");

  package("name = \"demo\"\ntype = \"bin\"", kMain, "root = { path = \"/\" }\n");
  r = compile();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot read file /Pelko.toml - does it exist?\n");

  package("name = \"demo\"\ntype = \"bin\"", "mod zero;\n" + kMain);
  fs::create_symlink("/dev/zero", app / "src/zero.vyn");
  r = compile();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Source file " + (app / "src/zero.vyn").string() + " is not a regular file"), std::string::npos)
      << r.err;

  package("name = \"demo\"\ntype = \"bin\"\nentry = \"src/pipe.vyn\"");
  ASSERT_EQ(::mkfifo((app / "src/pipe.vyn").c_str(), 0600), 0);
  r = compile();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
}

// About thirty bytes of source, or a small ladder of manifests, once asked for terabytes,
// overflowed the stack or ran for ever.
TEST_F(Hostile, FewBytesDoNotExhaustTheMachine) {
  package("name = \"demo\"\ntype = \"bin\"", "fn main() -> Felt {\n    let a = [[0; 1048576]; 1048576];\n    1\n}\n");
  auto r = compile();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("array repeats exceed 1048576 elements"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("src/main.vyn:2:13"), std::string::npos) << r.err;

  package("name = \"demo\"\ntype = \"bin\"", "fn main(x: Felt) -> Felt {\n    " + times("(", 20000) + "x" +
                                                 times(")", 20000) + "\n}\n");
  r = compile();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nesting deeper than 256 levels"), std::string::npos) << r.err.substr(0, 2000);

  // Thirty packages, each naming the next twice.
  for (int i = 1; i < 30; ++i) {
    std::string toml = "[package]\nname = \"p" + std::to_string(i) + "\"\ntype = \"lib\"\n";
    if (i + 1 < 30) {
      toml += "[dependencies]\na = { path = \"../p" + std::to_string(i + 1) + "\" }\nb = { path = \"../p" +
              std::to_string(i + 1) + "/.\" }\n";
    }
    write_file(dir / ("p" + std::to_string(i)) / "Pelko.toml", toml);
    write_file(dir / ("p" + std::to_string(i)) / "src/lib.vyn", "pub fn f" + std::to_string(i) + "() {}\n");
  }
  package("name = \"demo\"\ntype = \"bin\"", kMain, "a = { path = \"../p1\" }\nb = { path = \"../p1/.\" }\n");
  const auto start = std::chrono::steady_clock::now();
  r = compile();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}
