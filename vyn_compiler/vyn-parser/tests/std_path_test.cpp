// The standard-library search: the explicit variable, the checkout-relative path, the
// development folder, and nothing found.

#include "parse_fixture.hpp"
#include "vyn_parser/std_path.hpp"

namespace vyn_parser_test {
namespace {

namespace fs = std::filesystem;

// Sets or clears variables and the working folder for one test, then puts them back.
class Environment {
 public:
  // Starts each test with both variables unset. The fixture header sets VYN_PARSER_MANIFEST_DIR at
  // start-up, which would otherwise let the development folder answer every search.
  Environment() : cwd_(fs::current_path()) {
    for (const char* name : {"PELKO_STD_PATH", "VYN_PARSER_MANIFEST_DIR"}) {
      const char* v = std::getenv(name);
      // The value is copied before the variable is cleared, and nullopt keeps "was unset" apart
      // from "was set to an empty string".
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  // The tests declare this object before their TempDir, so it is destroyed after it, and the
  // working folder goes back once the temporary one has been removed.
  ~Environment() {
    fs::current_path(cwd_);
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
  }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  fs::path cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(StdPath, ExplicitPathIsReturnedUnchecked) {
  Environment env;
  TempDir dir;
  fs::current_path(dir.path);
  Environment::set("PELKO_STD_PATH", "does/not/exist.vyn");
  auto p = vyn_parser::std_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fs::path("does/not/exist.vyn"));
  // Reading it fails later, in the driver.
  Program program;
  // The entry exists, if empty, so the IoError below comes from the standard library path.
  const fs::path entry = dir.write("app/src/app.vyn", "");
  vyn_parser::CrateGraph g;
  g.add_node(entry);
  auto r = vyn_parser::Parser(program, g).parse();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::IoError);
}

TEST(StdPath, RelativeToACheckout) {
  Environment env;
  fs::current_path(VYN_SOURCE_ROOT);
  auto p = vyn_parser::std_path();
  ASSERT_TRUE(p);
  // The path stays relative to the working folder, unlike the canonical one the development folder
  // gives.
  EXPECT_EQ(*p, fs::path("vyn_compiler/vyn-std/std.vyn"));
}

TEST(StdPath, DevelopmentFolderGivesTheCanonicalPath) {
  Environment env;
  TempDir dir;
  // An empty working folder keeps the checkout-relative candidate from being found first.
  fs::current_path(dir.path);
  Environment::set("VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR);
  auto p = vyn_parser::std_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fs::canonical(fs::path(VYN_SOURCE_ROOT) / "vyn_compiler/vyn-std/std.vyn"));

  // The later candidates: a folder two levels below the one holding vyn-std.
  dir.write("tools/vyn-std/std.vyn", "");
  // Two levels up from tools/a/b is tools, which holds vyn-std/std.vyn. An empty file is enough,
  // as the search does not parse it.
  fs::create_directories(dir.path / "tools/a/b");
  Environment::set("VYN_PARSER_MANIFEST_DIR", (dir.path / "tools/a/b").string());
  auto q = vyn_parser::std_path();
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, fs::canonical(dir.path / "tools/vyn-std/std.vyn"));
}

TEST(StdPath, NothingFoundIsAnError) {
  Environment env;
  TempDir dir;
  fs::current_path(dir.path);
  auto p = vyn_parser::std_path();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, ErrorKind::StdNotFound);
  EXPECT_EQ(p.error().what(),
            "Cannot find vyn-std/std.vyn. Please set PELKO_STD_PATH environment variable or "
            "ensure vyn-std is in the expected location relative to vyn-parser.");
  // A folder variable that leads nowhere changes nothing.
  Environment::set("VYN_PARSER_MANIFEST_DIR", (dir.path / "x").string());
  EXPECT_FALSE(vyn_parser::std_path());
  // The driver hands the error back instead of stopping the process.
  Program program;
  vyn_parser::CrateGraph g;
  g.add_node(dir.write("app/src/app.vyn", ""));
  auto r = vyn_parser::Parser(program, g).parse();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::StdNotFound);
}

TEST(StdPath, TextThatIsNotUtf8CountsAsUnset) {
  Environment env;
  TempDir dir;
  fs::current_path(dir.path);
  // The bytes 0xff and 0xfe never occur in UTF-8. Unlike the missing path in the first test, this
  // value is not handed back, and the search goes on to find nothing.
  Environment::set("PELKO_STD_PATH", "\xff\xfe.vyn");
  auto p = vyn_parser::std_path();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, ErrorKind::StdNotFound);
}

TEST(StdPath, OverrideWinsOverTheEnvironmentUntilCleared) {
  Environment env;
  TempDir dir;
  fs::current_path(dir.path);
  Environment::set("PELKO_STD_PATH", "from/env.vyn");
  vyn_parser::set_std_path_override(fs::path("/set/std.vyn"));
  EXPECT_EQ(vyn_parser::std_path_override(), fs::path("/set/std.vyn"));
  auto set = vyn_parser::std_path();
  // The override is global and Environment does not restore it. It is cleared before the
  // assertions because a failing ASSERT_TRUE returns at once and would leave it set for later
  // tests.
  vyn_parser::set_std_path_override(std::nullopt);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, fs::path("/set/std.vyn"));
  auto cleared = vyn_parser::std_path();
  ASSERT_TRUE(cleared);
  // Clearing the override uncovers the variable again, whose value was never touched.
  EXPECT_EQ(*cleared, fs::path("from/env.vyn"));
}

}  // namespace
}  // namespace vyn_parser_test
