// Workspaces from anywhere against the real server: a few bytes of source or manifest
// neither crash it nor stall it, and it keeps answering.
#include <gtest/gtest.h>

#include "lsp_process.hpp"

using namespace lsp_test;

namespace {

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Initializes on the folder, opens its main file and returns the diagnostics published
// for it (held back from initialize until the open).
json diagnostics_of(ServerProcess& server, const TempDir& dir) {
  json r = server.request("initialize", initialize_params(file_uri(dir.path)));
  EXPECT_TRUE(r["result"].contains("capabilities")) << r.dump();
  server.notify("initialized", json::object());
  const std::string uri = file_uri(dir.path / "src/main.vyn");
  server.notify("textDocument/didOpen",
                json{{"textDocument", {{"uri", uri}, {"languageId", "vynlang"}, {"version", 1}, {"text", ""}}}});
  json d = server.wait_notification("textDocument/publishDiagnostics");
  EXPECT_EQ(d["params"]["uri"], uri);
  return d["params"]["diagnostics"];
}

void expect_serving_ends_cleanly(ServerProcess& server) {
  EXPECT_TRUE(server.request("shutdown", nullptr).contains("result"));
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_TRUE(server.stdout_clean());
}

const std::string kManifest = "[package]\nname = \"demo\"\ntype = \"bin\"\n";

}  // namespace

TEST(LspHostile, SourcesThatAskForTooMuchAreDiagnosed) {
  struct Case {
    std::string name;
    std::string source;
    std::string message;
    int line;
  };
  const std::vector<Case> cases = {
      {"deep nesting", "pub fn main(x: Felt) -> Felt {\n    " + times("(", 20000) + "x" + times(")", 20000) + "\n}\n",
       "nesting deeper than 256 levels", 1},
      {"nested repeats", "pub fn main() -> Felt {\n    let a = [[0; 1048576]; 1048576];\n    1\n}\n",
       "array repeats exceed 1048576 elements", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Pelko.toml", kManifest);
    dir.write("src/main.vyn", c.source);
    ServerProcess server(dir.path);
    json d = diagnostics_of(server, dir);
    ASSERT_EQ(d.size(), 1u) << d.dump();
    EXPECT_EQ(d[0]["message"], c.message);
    EXPECT_EQ(d[0]["range"]["start"]["line"], c.line) << d.dump();
    expect_serving_ends_cleanly(server);
  }
}

TEST(LspHostile, ManifestsThatLeadOutOrFanOutAreHandled) {
  // An entry outside the package: reported, and initialize still answers.
  {
    TempDir dir;
    dir.write("Pelko.toml", kManifest + "entry = \"/dev/zero\"\n");
    dir.write("src/main.vyn", "pub fn main() {}\n");
    ServerProcess server(dir.path);
    json r = server.request("initialize", initialize_params(file_uri(dir.path)));
    EXPECT_TRUE(r["result"].contains("capabilities")) << r.dump();
    bool logged = false;
    for (const json& m : server.received()) {
      if (m.value("method", "") == "window/logMessage") {
        logged = m["params"]["message"].get<std::string>().find("Invalid entry path /dev/zero in ") != std::string::npos;
      }
    }
    EXPECT_TRUE(logged);
    expect_serving_ends_cleanly(server);
  }
  // Thirty packages, each naming the next twice: resolved once each.
  TempDir dir;
  for (int i = 0; i < 30; ++i) {
    const std::string here = i == 0 ? "app" : "p" + std::to_string(i);
    std::string toml = "[package]\nname = \"" + (i == 0 ? std::string("app") : here) + "\"\ntype = \"" +
                       (i == 0 ? "bin" : "lib") + "\"\n";
    if (i + 1 < 30) {
      const std::string next = "../p" + std::to_string(i + 1);
      toml += "[dependencies]\na = { path = \"" + next + "\" }\nb = { path = \"" + next + "/.\" }\n";
    }
    dir.write(here + "/Pelko.toml", toml);
    dir.write(here + (i == 0 ? "/src/main.vyn" : "/src/lib.vyn"), "pub fn f() {}\n");
  }
  ServerProcess server(dir.path / "app");
  json r = server.request("initialize", initialize_params(file_uri(dir.path / "app")));
  EXPECT_TRUE(r["result"].contains("capabilities")) << r.dump();
  EXPECT_NE(server.stderr_text().find("typecheck_lsp success"), std::string::npos);
  expect_serving_ends_cleanly(server);
}
