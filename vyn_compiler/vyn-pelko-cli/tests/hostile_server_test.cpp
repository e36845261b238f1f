// Packages and sources that ask pelko for more than it may give, each against the built
// program: a manifest that would take the reader's stack, a module file that leads out of
// the package, a test or method whose circuit no prover would build, and a constant that
// reads a struct's layout.
#include <gtest/gtest.h>

#include <chrono>

#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

constexpr auto kPatience = std::chrono::seconds(120);

const std::string kManifest = "[package]\nname = \"app\"\ntype = \"bin\"\n";

class PelkoBounds : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path app = dir / "app";

  Result pelko(const std::vector<std::string>& args, const fs::path& cwd) {
    return vyn_testing::run(PELKO_BIN, args, cwd,
                            vyn_testing::child_environment(cwd, {"PELKO_STD_PATH", "FILE", "VYN_BACKTRACE"},
                                                           {{"VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR}}),
                            kPatience);
  }
};

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST_F(PelkoBounds, ManifestsAreBoundedBeforeTheyAreRead) {
  const std::string bad = "Pelko.toml is badly formed, could not parse.\n\n ";
  struct Case {
    std::string name;
    std::string toml;
    std::string error;
  };
  // A dotted key of a million segments took the reader's stack (SIGSEGV).
  const Case cases[] = {
      {"two megabytes of key", kManifest + "[x]\n" + times("a.", 1'000'000) + "a = 1\n",
       bad + "the manifest is larger than 1048576 bytes"},
      {"a deep key within the size", kManifest + "[x]\n" + times("a.", 100'000) + "a = 1\n",
       bad + "keys, tables and arrays nest deeper than 64 levels at line 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(app / "Pelko.toml", c.toml);
    write_file(app / "src/main.vyn", "pub fn main(x: Felt) -> Felt {\n    x\n}\n");
    const Result r = pelko({"compile"}, app);
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 500);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err.substr(0, 500);
  }
}

// A function of more operations than a prover builds is refused before its circuit is
// built or proved; a million multiplications took gigabytes and many seconds.
TEST_F(PelkoBounds, CircuitsPastTheProversBoundsAreRefusedBeforeProving) {
  const std::string loop = "    for i in 0..70000 {\n        a = a * a;\n    }\n";
  write_file(dir / "big_test.vyn", "#[test]\nfn big() {\n    let mut a = __ctx_get_user_id();\n" + loop +
                                       "    assert(a != 1, \"a\");\n}\n");
  write_file(app / "Pelko.toml", kManifest);
  write_file(app / "src/main.vyn", "pub fn main(x: Felt) -> Felt {\n    let mut a = x;\n" + loop + "    a\n}\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    fs::path cwd;
    std::string function;
  };
  const Case cases[] = {
      {"test", {"test", "--file", (dir / "big_test.vyn").string()}, dir.path(), "big"},
      {"execute", {"execute", "-m", "main", "-p", "3"}, app, "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = pelko(c.args, c.cwd);
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 500);
    const std::string refusal = "function circuit of '" + c.function + "' cannot be built: it has 700";
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err.substr(0, 500);
    EXPECT_NE(r.err.find(" operations, at most 65536\n"), std::string::npos) << r.err.substr(0, 500);
    EXPECT_EQ(r.out.find("public_inputs:"), std::string::npos);
  }
}

// A module file is read from beside the file that declares it: a link there that leads
// out of the package is refused as an entry that does is; one within the package is not.
TEST_F(PelkoBounds, ModuleFilesStayInTheirPackage) {
  write_file(app / "Pelko.toml", kManifest);
  write_file(app / "src/main.vyn", "mod util;\n\npub fn main(x: Felt) -> Felt {\n    util::f(x)\n}\n");
  write_file(dir / "elsewhere/util.vyn", "pub fn f(x: Felt) -> Felt {\n    x + 1\n}\n");
  write_file(app / "shared/util.vyn", "pub fn f(x: Felt) -> Felt {\n    x + 2\n}\n");
  struct Case {
    std::string name;
    fs::path target;
    bool refused;
  };
  const Case cases[] = {
      {"out of the package", dir / "elsewhere/util.vyn", true},
      {"relative, out of the package", "../../elsewhere/util.vyn", true},
      {"within the package", "../shared/util.vyn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(app / "src/util.vyn");
    fs::create_symlink(c.target, app / "src/util.vyn");
    const Result r = pelko({"compile"}, app);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
      EXPECT_NE(r.err.find("Invalid module path: It must point to a file inside the package"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("x + 1"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

// A module constant read a struct before its fields were known and compiled as 0.
TEST_F(PelkoBounds, AModuleConstantSizesAStructAsAFunctionDoes) {
  write_file(app / "Pelko.toml", kManifest);
  write_file(app / "src/main.vyn",
             "struct P { a: Felt, b: Felt }\n\nconst C: Felt = __mem_size_of#<P>();\n\n"
             "pub fn main(x: Felt) -> Felt {\n    C + x\n}\n");
  const Result r = pelko({"execute", "-m", "main", "-p", "5"}, app);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_NE(r.out.find("result_vm: [7]\n"), std::string::npos) << r.out.substr(0, 500);
}
