// Packages whose folders are reached through links, as pelko and the language server
// resolve them: a package is one package whatever names lead to it, and an entry is
// checked where it is read from.
#include <gtest/gtest.h>

#include <chrono>

#include "../../vyn-lsp-server/tests/lsp_process.hpp"
#include "run_pelko.hpp"

namespace {

namespace fs = std::filesystem;
using pelko_test::write_file;

// Levels 0..n-1, each naming the next twice through two links; level 0 is the program.
void ladder(const fs::path& root, int n) {
  for (int i = 0; i < n; ++i) {
    const fs::path p = root / ("p" + std::to_string(i));
    std::string toml = "[package]\nname = \"p" + std::to_string(i) + "\"\ntype = \"" + (i == 0 ? "bin" : "lib") + "\"\n";
    if (i + 1 < n) {
      toml += "[dependencies]\na = { path = \"la\" }\nb = { path = \"lb\" }\n";
      fs::create_directories(p);
      fs::create_directory_symlink("../p" + std::to_string(i + 1), p / "la");
      fs::create_directory_symlink("../p" + std::to_string(i + 1), p / "lb");
    }
    write_file(p / "Pelko.toml", toml);
    write_file(p / (i == 0 ? "src/main.vyn" : "src/lib.vyn"),
               i == 0 ? "fn main(x: Felt) -> Felt {\n    x\n}\n" : "pub fn f" + std::to_string(i) + "() {}\n");
  }
}

}  // namespace

// Sixteen levels once meant 2^16 resolutions: 20 s in compile, 24 s to answer initialize.
TEST(LinkedWorkspace, ALadderOfLinksResolvesEachPackageOnce) {
  pelko_test::TempDir dir;
  ladder(dir.path(), 17);
  const fs::path app = dir / "p0";
  auto start = std::chrono::steady_clock::now();
  const auto r = pelko_test::run({"compile"}, app);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  lsp_test::ServerProcess server(dir.path());
  start = std::chrono::steady_clock::now();
  const auto init = server.request("initialize", lsp_test::initialize_params(lsp_test::file_uri(fs::canonical(app))));
  EXPECT_TRUE(init["result"].contains("capabilities")) << init.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(server.request("shutdown", nullptr).contains("result"));
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(), 0);
}

// `..` after a link leaves the link's target: the entry is read outside the package.
TEST(LinkedWorkspace, AnEntryThatLeavesThroughALinkIsRefused) {
  pelko_test::TempDir dir;
  const fs::path app = dir / "app";
  write_file(app / "Pelko.toml", "[package]\nname = \"app\"\ntype = \"bin\"\nentry = \"src/l/../secret.vyn\"\n");
  write_file(app / "src/secret.vyn", "fn main(x: Felt) -> Felt {\n    x\n}\n");
  write_file(dir / "away/secret.vyn", "fn main(x: Felt) -> Felt {\n    x + 1\n}\n");
  fs::create_directories(dir / "away/inner");
  fs::create_directory_symlink(dir / "away/inner", app / "src/l");
  const auto r = pelko_test::run({"compile"}, app);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid entry path src/l/../secret.vyn in " + (app / "Pelko.toml").string() +
                       ": It must point to a file inside the package\n");
  EXPECT_FALSE(fs::exists(app / "target"));
}
