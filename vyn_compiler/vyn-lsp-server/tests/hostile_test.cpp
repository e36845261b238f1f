// Workspaces from anywhere against the real server: a few bytes of source or manifest
// neither crash it nor stall it, and it keeps answering.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "../../../vyn_core/tests/support/machine_load.hpp"
#include "../../vyn_package/tests/silent_host.hpp"
#include "lsp_process.hpp"

using namespace lsp_test;

namespace {

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Initializes on the folder, opens its main file and returns the diagnostics published
// for it.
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
  // A dotted key of a million segments took the manifest reader's stack (SIGSEGV): refused
  // by size, and a deep one within the size by its nesting; initialize answers either way.
  for (const auto& [segments, refusal] :
       {std::pair<std::size_t, std::string>{1'000'000, "the manifest is larger than 1048576 bytes"},
        {100'000, "keys, tables and arrays nest deeper than 64 levels at line 5"}}) {
    SCOPED_TRACE(refusal);
    TempDir dir;
    dir.write("Pelko.toml", kManifest + "[x]\n" + times("a.", segments) + "a = 1\n");
    dir.write("src/main.vyn", "pub fn main() {}\n");
    ServerProcess server(dir.path);
    json r = server.request("initialize", initialize_params(file_uri(dir.path)));
    EXPECT_TRUE(r["result"].contains("capabilities")) << r.dump();
    bool logged = false;
    for (const json& m : server.received()) {
      if (m.value("method", "") == "window/logMessage") {
        logged = logged || m["params"]["message"].get<std::string>().find(refusal) != std::string::npos;
      }
    }
    EXPECT_TRUE(logged) << server.stderr_text().substr(0, 1000);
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

// The first check's refusal has no place in a file: it goes to the root folder, right
// after the initialize answer, without waiting for a document to open.
TEST(LspHostile, ARefusalWithoutALocationReachesTheClient) {
  TempDir dir;
  dir.write("Pelko.toml", kManifest);
  dir.write("src/main.vyn", "#[derive(Storage)]\nstruct S { }\npub fn main() -> Felt {\n    1\n}\n");
  ServerProcess server(dir.path);
  json r = server.request("initialize", initialize_params(file_uri(dir.path)));
  ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
  server.notify("initialized", json::object());
  EXPECT_TRUE(server.request("shutdown", nullptr).contains("result"));
  const std::vector<json> all = server.received();
  std::size_t answer = all.size(), published = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].value("id", json()) == json(1)) answer = i;
    if (all[i].value("method", "") == "textDocument/publishDiagnostics" && published == all.size()) published = i;
  }
  ASSERT_LT(published, all.size()) << "nothing published; stderr:\n" << server.stderr_text();
  EXPECT_GT(published, answer);
  const json& p = all[published]["params"];
  EXPECT_EQ(p["uri"], file_uri(dir.path));
  ASSERT_EQ(p["diagnostics"].size(), 1u) << p.dump();
  EXPECT_EQ(p["diagnostics"][0]["message"], "Storage analysis error: #[derive(Storage)] needs a struct with fields");
  EXPECT_EQ(p["diagnostics"][0]["range"], (json{{"start", {{"line", 0}, {"character", 0}}},
                                                {"end", {{"line", 0}, {"character", 1}}}}));
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(), 0);
}

namespace {

// The address space the process has mapped, from /proc.
std::uint64_t mapped_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

}  // namespace

// Formatting a file whose canonical text (about 50 MB) does not fit in the memory left
// fails that request alone, whether the formatting or the writing of its answer runs out:
// it is answered with the error, and the next request from the same checked context.
TEST(LspHostile, AFormattingThatRunsOutOfMemoryLeavesTheServerServing) {
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "an address-space cap does not fit the sanitizers' shadow";
  // 120 levels of blocks around 100,000 statements.
  const std::string source = "pub fn main(x: Felt) -> Felt {\n" + times("{\n", 120) + times("x;\n", 100000) +
                             times("};\n", 120) + "    x\n}\n";
  // Above what the server holds after the check: less than the text takes, then less than
  // its answer takes (the text, the encoded message and the frame).
  for (const std::uint64_t margin : {std::uint64_t{16} << 20, std::uint64_t{128} << 20}) {
    SCOPED_TRACE(margin);
    TempDir dir;
    dir.write("Pelko.toml", kManifest);
    const fs::path main = dir.write("src/main.vyn", source);
    ServerProcess server(dir.path);
    json r = server.request("initialize", initialize_params(file_uri(dir.path)));
    ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
    server.notify("initialized", json::object());
    ASSERT_NE(server.stderr_text().find("typecheck_lsp success"), std::string::npos) << server.stderr_text();
    const std::uint64_t mapped = mapped_bytes(server.pid());
    ASSERT_GT(mapped, 0u);
    rlimit before{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, nullptr, &before), 0);
    const rlimit cap{mapped + margin, before.rlim_max};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &cap, nullptr), 0);
    const std::string uri = file_uri(main);
    r = server.request("textDocument/formatting", json{{"textDocument", text_document(uri)}});
    ASSERT_TRUE(r.contains("error")) << r.dump().substr(0, 200);
    EXPECT_EQ(r["error"]["code"], -32603);
    for (int i = 0; i < 2; ++i) {
      r = server.request("textDocument/hover", position_params(uri, 0, 12));
      ASSERT_TRUE(r.contains("result")) << r.dump() << server.stderr_text().substr(0, 2000);
      EXPECT_TRUE(r["result"]["contents"]["value"].get<std::string>().starts_with("**Type**: `x : ")) << r.dump();
    }
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &before, nullptr), 0);
    expect_serving_ends_cleanly(server);
  }
}

// A use inside a repeat is recorded once per copy: the answer lists each place once, and
// never more places than the setting allows.
TEST(LspHostile, ReferencesAreListedOnceAndCapped) {
  TempDir dir;
  dir.write("Pelko.toml", kManifest);
  const fs::path main =
      dir.write("src/main.vyn", "pub fn main(x: Felt) -> Felt {\n    let a = [x; 1048576];\n    let b = x + x;\n    x\n}\n");
  const std::string uri = file_uri(main);
  const auto at = [](int line, int character) {
    return json{{"start", {{"line", line}, {"character", character}}}, {"end", {{"line", line}, {"character", character + 1}}}};
  };
  // The declaration is the whole parameter.
  const json declaration = {{"start", {{"line", 0}, {"character", 12}}}, {"end", {{"line", 0}, {"character", 19}}}};
  const std::vector<json> all = {declaration, at(1, 13), at(2, 12), at(2, 16), at(3, 4)};
  for (const auto& [setting, count] : {std::pair<std::string, std::size_t>{"", 5}, {"PELKO_MAX_REFERENCES=2", 2}}) {
    SCOPED_TRACE(setting);
    ServerProcess server(dir.path, true, setting.empty() ? std::vector<std::string>{} : std::vector<std::string>{setting});
    json r = server.request("initialize", initialize_params(file_uri(dir.path)));
    ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
    ASSERT_NE(server.stderr_text().find("typecheck_lsp success"), std::string::npos) << server.stderr_text();
    r = server.request("textDocument/references",
                       json{{"textDocument", text_document(uri)}, {"position", {{"line", 0}, {"character", 12}}},
                            {"context", {{"includeDeclaration", true}}}});
    ASSERT_TRUE(r["result"].is_array()) << r.dump().substr(0, 300);
    ASSERT_EQ(r["result"].size(), count) << r.dump().substr(0, 300);
    std::set<std::string> listed;
    for (const json& l : r["result"]) {
      EXPECT_EQ(l["uri"], uri);
      EXPECT_NE(std::find(all.begin(), all.end(), l["range"]), all.end()) << l.dump();
      listed.insert(l["range"].dump());
    }
    EXPECT_EQ(listed.size(), count) << r.dump();
    expect_serving_ends_cleanly(server);
  }
}

namespace {

// Constants whose folding takes the checker many seconds with little memory, under budgets
// raised far enough to let it.
std::string slow_constants(int count) {
  std::string src;
  for (int i = 0; i < count; ++i) {
    src += "const C" + std::to_string(i) + ": Felt = { let mut s = 0; for i in 0..1000000 { s = s + 1; } s };\n";
  }
  return src + "pub fn main(x: Felt) -> Felt {\n    x\n}\n";
}

const std::vector<std::string> kRaisedBudgets = {"PELKO_MAX_STEPS=1000000000000", "PELKO_MAX_ELEMENTS=1000000000000"};

}  // namespace

// A save starts a check that runs long: requests that come meanwhile are answered from the
// last good check at once, and shutdown and exit end the server without waiting for it.
TEST(LspHostile, RequestsAreAnsweredWhileACheckRuns) {
  TempDir dir;
  dir.write("Pelko.toml", kManifest);
  const fs::path main = dir.write("src/main.vyn", "pub fn main(x: Felt) -> Felt {\n    x\n}\n");
  ServerProcess server(dir.path, true, kRaisedBudgets);
  json r = server.request("initialize", initialize_params(file_uri(dir.path)));
  ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
  server.notify("initialized", json::object());
  dir.write("src/main.vyn", slow_constants(40));
  const std::string uri = file_uri(main);
  server.notify("textDocument/didSave", json{{"textDocument", text_document(uri)}});
  // Another save while it runs asks for no second check of its own at once.
  server.notify("textDocument/didSave", json{{"textDocument", text_document(uri)}});
  const auto prompt = vyn_testing::under_load(std::chrono::seconds(3));
  auto hover = server.request_within("textDocument/hover", position_params(uri, 0, 12), prompt);
  ASSERT_TRUE(hover.has_value()) << "no hover answer during the check";
  EXPECT_TRUE((*hover)["result"]["contents"]["value"].get<std::string>().starts_with("**Type**: `x : ")) << hover->dump();
  auto formatted = server.request_within("textDocument/formatting", json{{"textDocument", text_document(uri)}}, prompt);
  ASSERT_TRUE(formatted.has_value()) << "no formatting answer during the check";
  EXPECT_EQ((*formatted)["result"][0]["newText"], "pub fn main(x: Felt) -> Felt {\n    x\n}") << formatted->dump();
  auto down = server.request_within("shutdown", nullptr, prompt);
  ASSERT_TRUE(down.has_value()) << "no shutdown answer during the check";
  EXPECT_TRUE(down->contains("result"));
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(prompt), 0);
  EXPECT_TRUE(server.stdout_clean());
}


// The check's memory is charged to an account of its own: past PELKO_MAX_MEMORY it ends with
// one budget diagnostic naming the setting, and the server serves on.
TEST(LspHostile, ACheckPastItsMemoryBudgetIsDiagnosed) {
  TempDir dir;
  dir.write("Pelko.toml", kManifest);
  // Within every count the meter keeps; the array's values alone take some 30 MB.
  const fs::path main = dir.write("src/main.vyn",
                                  "const A: Felt = { let a = [0; 1000000]; a[0] };\n"
                                  "pub fn main(x: Felt) -> Felt {\n    x\n}\n");
  ServerProcess server(dir.path, true, {"PELKO_MAX_MEMORY=2000000"});
  // One block past the account's margin has no place of its own: it is shown at the root.
  json r = server.request("initialize", initialize_params(file_uri(dir.path)));
  ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
  server.notify("initialized", json::object());
  json d = server.wait_notification("textDocument/publishDiagnostics")["params"]["diagnostics"];
  ASSERT_EQ(d.size(), 1u) << d.dump();
  const std::string message = d[0]["message"].get<std::string>();
  EXPECT_NE(message.find("error[BudgetExceeded]"), std::string::npos) << message;
  EXPECT_NE(message.find("PELKO_MAX_MEMORY"), std::string::npos) << message;
  auto formatted = server.request_within("textDocument/formatting",
                                         json{{"textDocument", text_document(file_uri(main))}},
                                         vyn_testing::under_load(std::chrono::seconds(10)));
  ASSERT_TRUE(formatted.has_value()) << "no formatting answer after the check";
  EXPECT_TRUE(formatted->contains("result")) << formatted->dump();
  expect_serving_ends_cleanly(server);
}

// Every request the server serves, sent together while a long check runs: each is answered
// from the last good check before that check ends (its diagnostics are not out yet).
TEST(LspHostile, EveryMethodIsAnsweredBeforeALongCheckEnds) {
  TempDir dir;
  dir.write("Pelko.toml", kManifest);
  const fs::path main = dir.write("src/main.vyn", "pub fn main(x: Felt) -> Felt {\n    x\n}\n");
  ServerProcess server(dir.path, true, kRaisedBudgets);
  json r = server.request("initialize", initialize_params(file_uri(dir.path)));
  ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
  server.notify("initialized", json::object());
  // The check ends with a refusal after the slow constants: its diagnostics mark its end.
  dir.write("src/main.vyn", slow_constants(40) + "fn late() -> Felt { true }\n");
  const std::string uri = file_uri(main);
  struct Case {
    std::string method;
    json params;
    std::function<bool(const json&)> good;
  };
  const std::vector<Case> cases = {
      {"textDocument/hover", position_params(uri, 0, 12),
       [](const json& a) { return a["contents"]["value"].get<std::string>().starts_with("**Type**: `x : "); }},
      {"textDocument/definition", position_params(uri, 1, 4), [](const json& a) { return a.contains("range"); }},
      {"textDocument/references",
       json{{"textDocument", text_document(uri)}, {"position", {{"line", 0}, {"character", 12}}},
            {"context", {{"includeDeclaration", true}}}},
       [](const json& a) { return a.is_array() && a.size() == 2; }},
      {"textDocument/formatting", json{{"textDocument", text_document(uri)}},
       [](const json& a) { return a[0]["newText"] == "pub fn main(x: Felt) -> Felt {\n    x\n}"; }},
      {"textDocument/completion", position_params(uri, 1, 4), [](const json& a) { return a.is_null(); }},
      {"textDocument/rename", json{{"textDocument", text_document(uri)}, {"position", {{"line", 0}, {"character", 12}}},
                                   {"newName", "y"}},
       [](const json& a) { return a.is_null(); }},
  };
  server.notify("textDocument/didSave", json{{"textDocument", text_document(uri)}});
  const int first = 2;  // initialize took id 1
  for (std::size_t i = 0; i < cases.size(); ++i) {
    server.send(json{{"jsonrpc", "2.0"}, {"id", first + static_cast<int>(i)}, {"method", cases[i].method},
                     {"params", cases[i].params}});
  }
  // Answers may come in any order.
  const auto prompt = vyn_testing::under_load(std::chrono::seconds(5));
  std::map<int, json> answers;
  const auto until = std::chrono::steady_clock::now() + prompt;
  while (answers.size() < cases.size() && std::chrono::steady_clock::now() < until) {
    auto a = server.wait_for(
        [&](const json& m) {
          if (m.contains("method") || !m.value("id", json()).is_number_integer()) return false;
          const int id = m["id"].get<int>();
          return id >= first && id < first + static_cast<int>(cases.size());
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (a) answers[(*a)["id"].get<int>()] = *a;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].method);
    const auto a = answers.find(first + static_cast<int>(i));
    ASSERT_NE(a, answers.end()) << "no answer during the check";
    ASSERT_TRUE(a->second.contains("result")) << a->second.dump();
    EXPECT_TRUE(cases[i].good(a->second["result"])) << a->second.dump();
  }
  for (const json& m : server.received()) {
    EXPECT_NE(m.value("method", ""), "textDocument/publishDiagnostics") << "the check ended before the answers";
  }
  auto down = server.request_within("shutdown", nullptr, prompt);
  ASSERT_TRUE(down.has_value()) << "no shutdown answer during the check";
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(prompt), 0);
  EXPECT_TRUE(server.stdout_clean());
}

// A references answer of many places is made in a moment: each place was found by reading
// its file from the start (about 76 s for 100,000 uses on a quiet machine).
TEST(LspHostile, AReferencesAnswerOfManyPlacesIsPrompt) {
  TempDir dir;
  dir.write("Pelko.toml", kManifest);
  const fs::path main = dir.write("src/main.vyn", "pub fn main(x: Felt) -> Felt {\n" + times("    x;\n", 100000) + "    x\n}\n");
  ServerProcess server(dir.path, true, {"PELKO_MAX_REFERENCES=1000000"});
  json r = server.request("initialize", initialize_params(file_uri(dir.path)));
  ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
  ASSERT_NE(server.stderr_text().find("typecheck_lsp success"), std::string::npos) << server.stderr_text();
  const std::string uri = file_uri(main);
  auto a = server.request_within("textDocument/references",
                                 json{{"textDocument", text_document(uri)}, {"position", {{"line", 0}, {"character", 12}}},
                                      {"context", {{"includeDeclaration", true}}}},
                                 vyn_testing::under_load(std::chrono::seconds(10)));
  ASSERT_TRUE(a.has_value()) << "no references answer in time";
  ASSERT_TRUE((*a)["result"].is_array()) << a->dump().substr(0, 300);
  ASSERT_EQ((*a)["result"].size(), 100002u);
  EXPECT_EQ((*a)["result"][100001]["range"]["start"], (json{{"line", 1}, {"character", 4}}));
  EXPECT_EQ((*a)["result"][1]["range"]["start"], (json{{"line", 100001}, {"character", 4}}));
  expect_serving_ends_cleanly(server);
}

// Each request is charged to an account of its own under PELKO_MAX_MEMORY, beside the
// check's: a request past it is refused alone, naming the setting, and the server serves on.
// Every method the server serves, each with the most its source lets it make; the check of
// each source fits the budget.
TEST(LspHostile, EachRequestIsRefusedPastItsOwnMemoryBudget) {
  struct Case {
    std::string method;
    std::string source;
    std::function<json(const std::string& uri)> params;
    std::string refusal;  // empty: answered
  };
  // Ten uses a line: an answer of 200,000 places takes more than the check of its source.
  const std::string uses = "pub fn main(x: Felt) -> Felt {\n" + times("    x + x + x + x + x + x + x + x + x + x;\n", 20000) + "    x\n}\n";
  const std::string wide = "pub fn main(x: Felt) -> Felt {\n    let t = (" + times("x, ", 20000) + "x);\n    x\n}\n";
  const auto at = [](int line, int character) {
    return [line, character](const std::string& uri) { return position_params(uri, line, character); };
  };
  const std::vector<Case> cases = {
      {"textDocument/references", uses,
       [](const std::string& uri) {
         return json{{"textDocument", text_document(uri)}, {"position", {{"line", 0}, {"character", 12}}},
                     {"context", {{"includeDeclaration", true}}}};
       },
       "PELKO_MAX_MEMORY"},
      // A block of 125 levels around many statements: the text is cut by its budget, or the
      // memory it takes beside the context kept is.
      {"textDocument/formatting",
       "pub fn main(x: Felt) -> Felt {\n" + times("{\n", 125) + times("x;\n", 150000) + times("};\n", 125) + "    x\n}\n",
       [](const std::string& uri) { return json{{"textDocument", text_document(uri)}}; }, "PELKO_MAX_TEXT_BYTES|PELKO_MAX_MEMORY"},
      // A hover shows one level of a type: a wide tuple's is cut at its answer bound.
      {"textDocument/hover", wide, at(1, 8), ""},
      {"textDocument/definition", uses, at(1, 4), ""},
      {"textDocument/completion", uses, at(1, 4), ""},
      {"textDocument/rename", uses,
       [](const std::string& uri) {
         return json{{"textDocument", text_document(uri)}, {"position", {{"line", 0}, {"character", 12}}}, {"newName", "y"}};
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    TempDir dir;
    dir.write("Pelko.toml", kManifest);
    const fs::path main = dir.write("src/main.vyn", c.source);
    ServerProcess server(dir.path, true, {"PELKO_MAX_MEMORY=220000000", "PELKO_MAX_REFERENCES=100000000"});
    json r = server.request("initialize", initialize_params(file_uri(dir.path)));
    ASSERT_TRUE(r["result"].contains("capabilities")) << r.dump();
    ASSERT_NE(server.stderr_text().find("typecheck_lsp success"), std::string::npos) << server.stderr_text();
    const std::string uri = file_uri(main);
    // Twice: a refused request leaves nothing behind that changes the next one.
    for (int i = 0; i < 2; ++i) {
      r = server.request(c.method, c.params(uri));
      if (c.refusal.empty()) {
        EXPECT_TRUE(r.contains("result")) << r.dump().substr(0, 300);
      } else {
        ASSERT_TRUE(r.contains("error")) << r.dump().substr(0, 300);
        EXPECT_EQ(r["error"]["code"], -32603);
        const std::string message = r["error"]["message"].get<std::string>();
        const std::string first = c.refusal.substr(0, c.refusal.find('|'));
        const std::string second = c.refusal.find('|') == std::string::npos ? first : c.refusal.substr(c.refusal.find('|') + 1);
        EXPECT_TRUE(message.find(first) != std::string::npos || message.find(second) != std::string::npos) << r.dump();
      }
      r = server.request("textDocument/hover", position_params(uri, 0, 12));
      ASSERT_TRUE(r.contains("result")) << r.dump();
      EXPECT_TRUE(r["result"]["contents"]["value"].get<std::string>().starts_with("**Type**: `x : ")) << r.dump();
    }
    expect_serving_ends_cleanly(server);
  }
}

// An error the checker's evaluation of a constant meets while it runs is shown where it was
// raised, not at the root folder's first character.
TEST(LspHostile, ARunTimeErrorOfAConstantIsShownWhereItWasRaised) {
  TempDir dir;
  dir.write("Pelko.toml", kManifest);
  dir.write("src/main.vyn",
            "const C: Felt = { let f = |y: Felt| -> Felt { __storage_read_range(0, 0, 0, 0, 2) }; f(1) };\n"
            "pub fn main(x: Felt) -> Felt {\n    x + C\n}\n");
  ServerProcess server(dir.path);
  json d = diagnostics_of(server, dir);
  ASSERT_EQ(d.size(), 1u) << d.dump();
  EXPECT_NE(d[0]["message"].get<std::string>().find("an array of 2 where a Felt is declared"), std::string::npos) << d.dump();
  EXPECT_EQ(d[0]["range"]["start"]["line"], 0) << d.dump();
  EXPECT_GT(d[0]["range"]["start"]["character"].get<int>(), 0) << d.dump();
  expect_serving_ends_cleanly(server);
}

namespace {

// The most the process has held resident, from /proc.
std::uint64_t peak_resident(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Shutdown is answered, the process held no more than the budget and what it held at rest
// besides its heap (with a margin), and it exits cleanly with a bounded standard error.
void ends_within(ServerProcess& server, std::uint64_t budget, std::uint64_t at_rest) {
  auto down = server.request_within("shutdown", nullptr, kDeadline);
  ASSERT_TRUE(down.has_value());
  EXPECT_TRUE(down->contains("result")) << down->dump();
  const std::uint64_t peak = peak_resident(server.pid());
  // An instrumented build keeps freed memory resident (its quarantine): its peak says
  // nothing of the budget, the rest of the row still holds.
  if (std::getenv("VYN_SANITIZED") == nullptr) EXPECT_LE(peak, budget + at_rest + (32u << 20)) << "at rest " << at_rest;
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_LT(server.stderr_text().size(), 1u << 20);
}

bool has_git() {
  for (std::string_view rest = std::getenv("PATH") ? std::getenv("PATH") : "";;) {
    const std::size_t colon = rest.find(':');
    std::error_code ec;
    if (fs::exists(fs::path(rest.substr(0, colon)) / "git", ec)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

// Everything the server reads or builds is charged to its one budget before it is held:
// messages that arrive while initialize runs (initialize held by a git fetch from a host
// that never answers, until the test closes it) and a notification's trace. Each row stays
// within the budget and what the idle process holds besides its heap, and shutdown is answered.
TEST(LspHostile, WhatArrivesOrIsTracedStaysWithinTheMemorySetting) {
  if (!has_git()) GTEST_SKIP() << "git is not installed";
  constexpr std::uint64_t kBudget = 268435456;
  struct Row {
    std::string name;
    std::string during_initialize;  // bytes sent while initialize runs
    std::string after;              // bytes sent once it is answered
  };
  std::string exit_body = R"({"jsonrpc":"2.0","method":"exit","params":[)";
  for (std::size_t i = 0; i < (24u << 20) / 3; ++i) exit_body += "[],";
  exit_body += "[]]}";
  std::string headers;
  for (std::size_t i = 0; i < (64u << 20) / 21; ++i) headers += "Content-Length: x\r\n\r\n";
  const std::string quotes = json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                                  {"params", {{"textDocument", {{"uri", "file:///x.vyn"}, {"languageId", "vynlang"},
                                                                {"version", 1}, {"text", std::string(40u << 20, '"')}}}}}}
                                 .dump();
  const std::vector<Row> rows = {
      {"an exit whose tree passes the room", "Content-Length: " + std::to_string(exit_body.size()) + "\r\n\r\n" + exit_body, ""},
      {"unusable header blocks", headers, ""},
      {"a didOpen of quotes", "", "Content-Length: " + std::to_string(quotes.size()) + "\r\n\r\n" + quotes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    vyn_package_test::SilentHost host;
    dir.write("Pelko.toml", kManifest + "[dependencies]\nd = { git = \"http://127.0.0.1:" + std::to_string(host.port()) +
                                "/o/r.git\", tag = \"v1\" }\n");
    dir.write("src/main.vyn", "pub fn main(x: Felt) -> Felt {\n    x\n}\n");
    ServerProcess server(dir.path, true, {"PELKO_MAX_MEMORY=" + std::to_string(kBudget), "GIT_CONFIG_NOSYSTEM=1"});
    // What the process holds at rest besides its heap: the reference of the margin.
    json before = server.request("textDocument/hover", position_params(file_uri(dir.path / "src/main.vyn"), 0, 0));
    ASSERT_EQ(before["error"]["code"], -32002) << before.dump();
    const std::uint64_t at_rest = peak_resident(server.pid());
    server.send(json{{"jsonrpc", "2.0"}, {"id", 1000}, {"method", "initialize"},
                     {"params", initialize_params(file_uri(dir.path))}});
    server.send_raw(row.during_initialize);
    // Read while initialize was still running: its fetch waits on the host.
    ASSERT_FALSE(server.wait_for([](const json& m) { return m.value("id", json()) == json(1000); },
                                 std::chrono::milliseconds(0)))
        << "initialize ended before the test's bytes were read";
    host.close();
    json init = server.wait_response(json(1000));
    ASSERT_TRUE(init.contains("result")) << init.dump();
    server.notify("initialized", json::object());
    server.send_raw(row.after);
    ends_within(server, kBudget, at_rest);
  }
}

// What a notification or initialize carries is bounded where it is read: an object key is cut
// in the trace as a value is, and a URI longer than a file's can be is refused before it is
// copied, parsed or quoted. Each row stays within the budget and what the idle process holds
// besides its heap, and shutdown is answered.
TEST(LspHostile, LongKeysAndUrisStayWithinTheMemorySetting) {
  constexpr std::uint64_t kBudget = 268435456;
  const std::string long_text(40u << 20, 'A');
  const std::string long_uri = "file:///" + std::string(40u << 20, 'a') + ".vyn";
  struct Row {
    std::string name;
    bool long_root;
    std::string notification;  // a whole message sent once initialize is answered
    std::string said = {};     // what standard error says of it
  };
  auto message = [](const json& m) {
    const std::string body = m.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::vector<Row> rows = {
      {"a long key in didClose", false,
       message(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didClose"},
                    {"params", {{"textDocument", {{"uri", "file:///x.vyn"}}}, {long_text, 1}}}})},
      {"a long URI in didSave", false,
       message(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didSave"}, {"params", {{"textDocument", {{"uri", long_uri}}}}}}),
       "textDocument/didSave dropped: Invalid params: textDocument.uri of " + std::to_string(long_uri.size()) + " bytes"},
      {"a long URI in didOpen", false,
       message(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                    {"params", {{"textDocument", {{"uri", long_uri}, {"languageId", "vynlang"}, {"version", 1}, {"text", ""}}}}}}),
       "textDocument/didOpen dropped: Invalid params: textDocument.uri of " + std::to_string(long_uri.size()) + " bytes"},
      {"a long rootUri", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.write("Pelko.toml", kManifest);
    dir.write("src/main.vyn", "pub fn main(x: Felt) -> Felt {\n    x\n}\n");
    ServerProcess server(dir.path, true, {"PELKO_MAX_MEMORY=" + std::to_string(kBudget)});
    // What the process holds at rest besides its heap: the reference of the margin.
    json before = server.request("textDocument/hover", position_params(file_uri(dir.path / "src/main.vyn"), 0, 0));
    ASSERT_EQ(before["error"]["code"], -32002) << before.dump();
    const std::uint64_t at_rest = peak_resident(server.pid());
    if (row.long_root) {
      auto init = server.request_within("initialize", initialize_params(long_uri), kDeadline);
      ASSERT_TRUE(init.has_value());
      ASSERT_TRUE(init->contains("error")) << init->dump().substr(0, 300);
      EXPECT_EQ((*init)["error"]["code"], -32602);
      EXPECT_NE((*init)["error"]["message"].get<std::string>().find("longer than a file's URI can be"), std::string::npos);
      // Refused, not lost: a usable root still initializes.
      auto again = server.request_within("initialize", initialize_params(file_uri(dir.path)), kDeadline);
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->contains("result")) << again->dump();
    } else {
      auto init = server.request_within("initialize", initialize_params(file_uri(dir.path)), kDeadline);
      ASSERT_TRUE(init.has_value());
      ASSERT_TRUE(init->contains("result")) << init->dump();
      server.notify("initialized", json::object());
      server.send_raw(row.notification);
    }
    ends_within(server, kBudget, at_rest);
    if (!row.said.empty()) EXPECT_NE(server.stderr_text().find(row.said), std::string::npos) << server.stderr_text().substr(0, 2000);
  }
}
