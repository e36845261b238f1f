// The real server driven through one editor session over a temporary workspace.
#include "frontend.hpp"
#include <gtest/gtest.h>

#include "lsp_process.hpp"

using namespace lsp_test;

namespace {

const std::string kMain =
    "mod util;\n"
    "\n"
    "pub fn main(a: Felt) -> Felt {\n"
    "    let total: Felt = util::double(a);\n"
    "    let y: Felt = total + total;\n"
    "    y\n"
    "}\n";
const std::string kUtilBad =
    "pub fn double(v: Felt) -> Felt {\n"
    "    let w: bool = v;\n"
    "    v + v\n"
    "}\n";
const std::string kUtilGood =
    "pub fn double(v: Felt) -> Felt {\n"
    "    v + v\n"
    "}\n";

// Builds an LSP range as JSON: zero-based lines and columns, the end lying just behind the last
// character. The `=` in `    let = 3;` is therefore 3:8 to 3:9.
json range_of(int l0, int c0, int l1, int c1) {
  return json{{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
}

// A request answered after the notifications before it were handled, none of them publishing.
void expect_no_publication(ServerProcess& server) {
  server.request("textDocument/completion", position_params("file:///x.vyn", 0, 0));
  // One failure is added per leftover message, so a broken run shows each message in full and not
  // just a count.
  for (const json& m : server.take_pending()) ADD_FAILURE() << "unexpected " << m.dump();
}

// Gets the expected formatting by running the checker inside the test process, not through the
// server. Only the entry file goes into the graph; other modules have to be found through its
// `mod` lines. A failed check or format records a test failure and yields an empty string, so the
// caller's comparison still runs.
std::string canonical_text(const fs::path& entry, const fs::path& file) {
  vyn_lsp::frontend::CratePathGraph graph;
  graph.add_node(entry);
  auto checked = vyn_lsp::frontend::check_workspace(graph);
  EXPECT_TRUE(checked.has_value());
  if (!checked) return {};
  auto text = checked->ctx->format_file(file);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

}  // namespace

// One server and one workspace serve the whole test, and each step builds on the ones before it.
// The hover text read after the good check, for example, is compared again after later saves have
// broken the program. Moving a step can change what the server holds when a later request arrives.
TEST(LspSession, EditorSession) {
  ::setenv("PELKO_STD_PATH", VYN_STD_FILE, 1);
  // Declared ahead of the server, so it is destroyed after it: the files outlast the process that
  // reads them.
  TempDir dir;
  dir.write("Pelko.toml", "[package]\nname = \"demo\"\ntype = \"bin\"\n");
  const fs::path main_path = dir.write("src/main.vyn", kMain);
  const fs::path util_path = dir.write("src/util.vyn", kUtilBad);
  const std::string main_uri = file_uri(main_path), util_uri = file_uri(util_path);
  ServerProcess server(dir.path);

  // A failed initialize leaves the server waiting for a good one.
  json r = server.request("initialize", json{{"rootUri", nullptr}, {"capabilities", json::object()}});
  // -32602 is JSON-RPC's code for invalid parameters.
  EXPECT_EQ(r["error"]["code"], -32602);
  EXPECT_EQ(r["error"]["message"], "Missing root_uri in InitializeParams");
  EXPECT_FALSE(r["error"].contains("data"));
  // A well-formed URI whose scheme names no file has to be refused like the missing root, with a
  // message of its own.
  r = server.request("initialize", initialize_params("untitled:Untitled-1"));
  EXPECT_EQ(r["error"]["code"], -32602);
  const std::string untitled = r["error"]["message"];
  // Just the two ends are fixed; the middle is the server's rendering of the URI, which is
  // streamed out if the check fails.
  EXPECT_TRUE(untitled.starts_with("Failed to convert root_uri ") && untitled.ends_with(" to file path")) << untitled;

  r = server.request("initialize", initialize_params(file_uri(dir.path)));
  ASSERT_TRUE(r.contains("result")) << r.dump();
  // The whole object is compared, so a capability added to or dropped from the server must be
  // changed here too. A `change` of 2 means incremental sync. Completion and rename are not
  // announced, though both requests get a null answer further down.
  EXPECT_EQ(r["result"], (json{{"capabilities",
                                {{"textDocumentSync",
                                  {{"openClose", true}, {"change", 2}, {"willSave", false}, {"willSaveWaitUntil", false}, {"save", true}}},
                                 {"hoverProvider", true},
                                 {"definitionProvider", true},
                                 {"referencesProvider", true},
                                 {"documentFormattingProvider", true}}}}));
  server.notify("initialized", json::object());

  // The diagnostic of initialize follows its answer, and again when its document opens.
  json d = server.wait_notification("textDocument/publishDiagnostics");
  server.notify("textDocument/didOpen", json{{"textDocument", {{"uri", main_uri}, {"languageId", "vynlang"}, {"version", 1}, {"text", kMain}}}});
  server.notify("textDocument/didOpen", json{{"textDocument", {{"uri", util_uri}, {"languageId", "vynlang"}, {"version", 1}, {"text", kUtilBad}}}});
  // Opening util.vyn must send the same notification as initialize did, equal in every member. Its
  // text has not changed since then.
  EXPECT_EQ(server.wait_notification("textDocument/publishDiagnostics"), d);
  EXPECT_EQ(d["params"]["uri"], util_uri);
  // An ASSERT, because the lines below index the first entry and must not run on an empty list.
  ASSERT_EQ(d["params"]["diagnostics"].size(), 1u);
  // A reference into `d`, so it must not be used once `d` is assigned again after the save below.
  const json& diag = d["params"]["diagnostics"][0];
  EXPECT_EQ(diag["range"], range_of(1, 4, 1, 20)) << diag.dump();
  EXPECT_EQ(diag["severity"], 1);
  EXPECT_EQ(diag["source"], "vyn-lsp");
  // The comparison stops before the TypeId number, so the test does not depend on how types are
  // numbered.
  EXPECT_TRUE(diag["message"].get<std::string>().starts_with("Type mismatch. Expected pub Bool (TypeId(")) << diag.dump();
  // Four members were checked above: range, severity, source and message. A fifth would fail here.
  EXPECT_EQ(diag.size(), 4u);
  for (const json& m : server.received()) {
    // Answers carry no method, so `value` with a default is used where a plain lookup would throw
    // on them. Each publication so far must equal `d`; an empty list sent for main.vyn would fail.
    if (m.value("method", "") == "textDocument/publishDiagnostics") {
      EXPECT_EQ(m, d);  // initialize's and the open's, nothing else
    }
  }

  // The fix withdraws it.
  dir.write("src/util.vyn", kUtilGood);
  // The notification names the document and carries no text, so the repaired file has to be on
  // disk before it is sent.
  server.notify("textDocument/didSave", json{{"textDocument", text_document(util_uri)}});
  d = server.wait_notification("textDocument/publishDiagnostics");
  // An empty list is how LSP clears a file's diagnostics. Sending nothing would leave the old
  // error on the editor's screen.
  EXPECT_EQ(d["params"], (json{{"uri", util_uri}, {"diagnostics", json::array()}}));

  // Definition: a variable in the same file answers with the request's own URI spelling.
  const std::string localhost_uri = "file://localhost" + main_path.string();
  r = server.request("textDocument/definition", position_params(localhost_uri, 4, 19));
  EXPECT_EQ(r["result"], (json{{"uri", localhost_uri}, {"range", range_of(3, 4, 3, 38)}})) << r.dump();
  // Column 28 is the first letter of `double`: four spaces, 18 characters for `let total: Felt = `
  // and six for `util::`.
  r = server.request("textDocument/definition", position_params(main_uri, 3, 28));
  // The target lies in another file, so there is no spelling from the request to repeat. The URI
  // is built from the canonical path instead, with symbolic links resolved.
  EXPECT_EQ(r["result"]["uri"], file_uri(fs::canonical(util_path))) << r.dump();
  EXPECT_EQ(r["result"]["range"]["start"]["line"], 0);
  r = server.request("textDocument/definition", position_params(main_uri, 1, 0));
  EXPECT_TRUE(r["result"].is_null());

  // References: the declaration (the whole let), then the sites most recent first.
  r = server.request("textDocument/references",
                     json{{"textDocument", text_document(main_uri)}, {"position", {{"line", 4}, {"character", 19}}},
                          {"context", {{"includeDeclaration", false}}}});
  ASSERT_TRUE(r["result"].is_array()) << r.dump();
  std::vector<json> ranges;
  for (const json& l : r["result"]) {
    EXPECT_EQ(l["uri"], main_uri);
    ranges.push_back(l["range"]);
  }
  EXPECT_EQ(ranges, (std::vector<json>{range_of(3, 4, 3, 38), range_of(4, 26, 4, 31), range_of(4, 18, 4, 23),
                                       range_of(3, 8, 3, 13)}));
  r = server.request("textDocument/references", position_params(main_uri, 1, 0));
  EXPECT_TRUE(r["result"].is_null());

  // Hover names the variable and its type.
  r = server.request("textDocument/hover", position_params(main_uri, 4, 20));
  // Kept for the rest of the session: hovers after the failed checks and after didChange must
  // return this same text.
  const std::string shown = r["result"]["contents"]["value"];
  EXPECT_EQ(r["result"]["contents"]["kind"], "markdown");
  EXPECT_TRUE(shown.starts_with("**Type**: `total : pub Felt (TypeId(") && shown.ends_with(")`")) << shown;
  EXPECT_FALSE(r["result"].contains("range"));
  r = server.request("textDocument/hover", position_params(main_uri, 1, 0));
  EXPECT_TRUE(r["result"].is_null());

  // Formatting: one edit with the canonical text of the checked file.
  r = server.request("textDocument/formatting",
                     json{{"textDocument", text_document(main_uri)}, {"options", {{"tabSize", 2}, {"insertSpaces", false}}}});
  ASSERT_TRUE(r["result"].is_array()) << r.dump();
  ASSERT_EQ(r["result"].size(), 1u);
  // The fixed end lies far behind this seven-line file, so the edit replaces all of it.
  // FormattingCoversLongFiles covers texts that reach past that line.
  EXPECT_EQ(r["result"][0]["range"], range_of(0, 0, 100000, 1000));
  // The request asked for a tab size of 2, yet the expected text comes from a formatter call that
  // takes no options: the options have no influence.
  EXPECT_EQ(r["result"][0]["newText"], canonical_text(main_path, main_path));
  // Lies in the workspace, but no `mod` line leads to it, so the checked program does not contain
  // it.
  const fs::path stray = dir.write("other.vyn", "pub fn f() {}\n");
  r = server.request("textDocument/formatting", json{{"textDocument", text_document(file_uri(stray))}});
  // The same unknown file gives -32603, internal error, for formatting and -32602 for hover.
  EXPECT_EQ(r["error"]["code"], -32603);
  EXPECT_EQ(r["error"]["message"], "Internal error: format_file failed: cant resolve file `" + stray.string() + "`");
  r = server.request("textDocument/hover", position_params(file_uri(stray), 0, 0));
  EXPECT_EQ(r["error"]["code"], -32602);
  EXPECT_EQ(r["error"]["message"], "Failed to resolve file_id for path: \"" + stray.string() + "\"");
  r = server.request("textDocument/hover", position_params("untitled:Untitled-1", 0, 0));
  EXPECT_EQ(r["error"], (json{{"code", -32602}, {"message", "Failed to convert URI to file path: untitled:Untitled-1"}}));

  // Saves that run no check: a file outside the program, a URI that is no file.
  server.notify("textDocument/didSave", json{{"textDocument", text_document(file_uri(stray))}});
  server.notify("textDocument/didSave", json{{"textDocument", text_document("untitled:Untitled-1")}});
  expect_no_publication(server);

  // A new error: its diagnostic, while navigation answers from the last good check. The
  // crate graph of the root is kept, so the manifest is not read again.
  fs::remove(dir.path / "Pelko.toml");
  dir.write("src/main.vyn", "mod util;\n\npub fn main(a: Felt) -> Felt {\n    let total: Felt = util::nope(a);\n    total\n}\n");
  server.notify("textDocument/didSave", json{{"textDocument", text_document(main_uri)}});
  d = server.wait_notification("textDocument/publishDiagnostics");
  EXPECT_EQ(d["params"]["uri"], main_uri);
  ASSERT_EQ(d["params"]["diagnostics"].size(), 1u);
  EXPECT_EQ(d["params"]["diagnostics"][0]["range"]["start"]["line"], 3) << d.dump();
  r = server.request("textDocument/hover", position_params(main_uri, 4, 20));
  EXPECT_EQ(r["result"]["contents"]["value"], shown);

  // A syntax error is shown where it stands.
  dir.write("src/main.vyn", "mod util;\n\npub fn main(a: Felt) -> Felt {\n    let = 3;\n}\n");
  server.notify("textDocument/didSave", json{{"textDocument", text_document(main_uri)}});
  d = server.wait_notification("textDocument/publishDiagnostics");
  ASSERT_EQ(d["params"]["diagnostics"].size(), 1u);
  const std::string syntax = d["params"]["diagnostics"][0]["message"];
  EXPECT_EQ(syntax, "Unrecognized token 'Assign', expected one of: MUT or IDENT");
  // In `    let = 3;` the `=` stands at column 8 and is one character wide.
  EXPECT_EQ(d["params"]["diagnostics"][0]["range"], range_of(3, 8, 3, 9));

  // didChange, completion and rename change nothing.
  server.notify("textDocument/didChange", json{{"textDocument", {{"uri", main_uri}, {"version", 2}},},
                                               {"contentChanges", json::array({json{{"text", "garbage"}}})}});
  r = server.request("textDocument/hover", position_params(main_uri, 4, 20));
  EXPECT_EQ(r["result"]["contents"]["value"], shown);
  r = server.request("textDocument/completion", position_params(main_uri, 0, 0));
  // `contains` has to come first. On a JSON object that is not const, `[]` inserts a null for a
  // missing key, so an error answer would otherwise look like a null result.
  EXPECT_TRUE(r.contains("result") && r["result"].is_null());
  r = server.request("textDocument/rename", json{{"textDocument", text_document(main_uri)},
                                                  {"position", {{"line", 0}, {"character", 0}}}, {"newName", "x"}});
  EXPECT_TRUE(r.contains("result") && r["result"].is_null());
  server.notify("textDocument/didClose", json{{"textDocument", text_document(main_uri)}});

  r = server.request("shutdown", nullptr);
  EXPECT_TRUE(r.contains("result") && r["result"].is_null());
  r = server.request("textDocument/hover", position_params(main_uri, 4, 20));
  // Between shutdown and exit a request is refused with -32600, invalid request, even one that was
  // answered before.
  EXPECT_EQ(r["error"]["code"], -32600);
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_TRUE(server.stdout_clean());

  // Read after the process has ended, so late log lines are included.
  const std::string err = server.stderr_text();
  EXPECT_NE(err.find("Starting VYN LSP server...\n"), std::string::npos);
  EXPECT_NE(err.find("Missing root_uri in InitializeParams\n"), std::string::npos);
  EXPECT_NE(err.find(" = \"initialized!\"\n"), std::string::npos);
  EXPECT_NE(err.find(" = \"shutdown!\"\n"), std::string::npos);
  EXPECT_NE(err.find(" = \"did_close: "), std::string::npos);
  EXPECT_NE(err.find("[diagnostics] Re-publishing cached diagnostics for "), std::string::npos);
  // Shows that the check after the manifest was removed took the kept graph.
  EXPECT_NE(err.find(" = \"Using cached crate graph\"\n"), std::string::npos);
  EXPECT_NE(err.find("other.vyn\", query: None, fragment: None } not found in file_resolver\n"), std::string::npos);
  EXPECT_NE(err.find("path: \\\"Untitled-1\\\", query: None, fragment: None } to_file_path error\"\n"), std::string::npos);
  EXPECT_NE(err.find("path: \"Untitled-1\", query: None, fragment: None } to_file_path error\n"), std::string::npos);
  EXPECT_NE(err.find("typecheck_lsp success\n"), std::string::npos);
}

// Workspace problems are reported to the editor and initialize still succeeds.
TEST(LspSession, WorkspaceFailuresAreLogged) {
  // One broken workspace and the start of the message the editor should see for it.
  struct Case {
    std::string manifest;  // empty: no manifest at all
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"", "Context error: Internal error: Failed to find manifest root: cannot find a Pelko.toml for "},
      {"[package\nname=", "Context error: Internal error: Failed to resolve workspace: Pelko.toml is badly formed"},
      {"[package]\ntype = \"bin\"\n", "Context error: Internal error: Failed to resolve workspace: Missing `name` field in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    TempDir dir;
    if (!c.manifest.empty()) dir.write("Pelko.toml", c.manifest);
    dir.write("src/main.vyn", "pub fn main() {}\n");
    ServerProcess server(dir.path);
    json r = server.request("initialize", initialize_params(file_uri(dir.path)));
    EXPECT_TRUE(r["result"].contains("capabilities"));
    json log;
    // This scan of what has arrived comes straight after the answer, so the log message must be
    // sent before initialize is answered.
    for (const json& m : server.received()) {
      if (m.value("method", "") == "window/logMessage") log = m;
    }
    ASSERT_FALSE(log.is_null());
    // Type 1 is LSP's error level.
    EXPECT_EQ(log["params"]["type"], 1);
    EXPECT_TRUE(log["params"]["message"].get<std::string>().starts_with(c.message_start)) << log.dump();
    // No check has succeeded in this workspace, and hover still answers null instead of failing.
    r = server.request("textDocument/hover", position_params(file_uri(dir.path / "src/main.vyn"), 0, 0));
    EXPECT_TRUE(r["result"].is_null());
    // Here the session ends with its input, without shutdown or exit, and the exit code must be 0
    // as well.
    server.close_input();
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_TRUE(server.stdout_clean());
    EXPECT_NE(server.stderr_text().find("[diagnostics] Failed to collect diagnostics: Internal("), std::string::npos);
  }
}

// Past 100,000 lines the edit ends behind the checked text's last line.
TEST(LspSession, FormattingCoversLongFiles) {
  struct Case {
    std::size_t blank_lines;
    json end;
  };
  for (const Case& c : std::vector<Case>{{10, json{{"line", 100000}, {"character", 1000}}},
                                         {100005, json{{"line", 100009}, {"character", 0}}}}) {
    TempDir dir;
    dir.write("Pelko.toml", "[package]\nname = \"demo\"\ntype = \"bin\"\n");
    const fs::path main_path = dir.write("src/main.vyn", "pub fn main() -> Felt {\n    1\n}\n" + std::string(c.blank_lines, '\n'));
    ServerProcess server(dir.path);
    ASSERT_TRUE(server.request("initialize", initialize_params(file_uri(dir.path)))["result"].is_object());
    server.notify("initialized", json::object());
    json r = server.request("textDocument/formatting", json{{"textDocument", text_document(file_uri(main_path))}});
    ASSERT_TRUE(r["result"].is_array()) << r.dump();
    EXPECT_EQ(r["result"][0]["range"]["end"], c.end);
    // The trailing blank lines and the last line end are gone from the formatted text, so both
    // cases give the same result.
    EXPECT_EQ(r["result"][0]["newText"], "pub fn main() -> Felt {\n    1\n}");
    server.close_input();
    EXPECT_EQ(server.wait_exit(), 0);
  }
}

// Without PELKO_STD_PATH the standard library shipped beside the program is used.
TEST(LspSession, ShippedStandardLibrary) {
  TempDir dir;
  dir.write("Pelko.toml", "[package]\nname = \"demo\"\ntype = \"lib\"\n");
  const fs::path lib = dir.write("src/lib.vyn", "pub fn id(v: Felt) -> Felt {\n    v\n}\n");
  // EditorSession sets PELKO_STD_PATH in this process, where a child could inherit it. The `false`
  // starts this server without it.
  ServerProcess server(dir.path, false);
  ASSERT_TRUE(server.request("initialize", initialize_params(file_uri(dir.path)))["result"].is_object());
  server.notify("initialized", json::object());
  json r = server.request("textDocument/hover", position_params(file_uri(lib), 1, 4));
  ASSERT_TRUE(r["result"].is_object()) << r.dump() << server.stderr_text();
  EXPECT_TRUE(r["result"]["contents"]["value"].get<std::string>().starts_with("**Type**: `v : pub Felt"));
  server.close_input();
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_NE(server.stderr_text().find("typecheck_lsp success"), std::string::npos);
}

// A git dependency is cloned during initialize; git's own output never reaches the
// protocol stream, and the dependency's error is published at its checked-out file.
TEST(LspSession, GitDependencyClonedQuietly) {
  // The real git is located before the wrapper below is written, because the wrapper must call it
  // by full path. A plain `git` there would find the wrapper again through PATH and never end.
  fs::path real_git;
  for (std::string_view rest = std::getenv("PATH") ? std::getenv("PATH") : ""; real_git.empty();) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "git";
    std::error_code ec;
    // An empty PATH entry gives the bare name `git` with no parent directory and is passed over.
    // The error code overload keeps an unreadable directory from throwing.
    if (!candidate.parent_path().empty() && fs::exists(candidate, ec)) real_git = candidate;
    // This exit must precede the removal: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would repeat the last entry forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (real_git.empty()) GTEST_SKIP() << "git is not installed";

  TempDir dir;
  const fs::path home = dir.path / "home";
  fs::create_directories(home);
  const std::string gitconfig = dir.write("gitconfig", "[init]\n\tdefaultBranch = main\n").string();
  // Keeps the machine's own git settings out of the test. Assignments before a shell command hold
  // for that command alone, so the prefix is repeated for each git call.
  const std::string git_env = "HOME='" + home.string() + "' GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL='" + gitconfig + "' ";
  dir.write("work/Pelko.toml", "[package]\nname = \"dep\"\ntype = \"lib\"\n");
  dir.write("work/src/lib.vyn", kUtilBad);
  const std::string work = "cd '" + (dir.path / "work").string() + "' && " + git_env;
  // The author is given on the command line because the test's config names none, and commit would
  // refuse. `v1` is made as a branch, while the manifest below asks for it as a tag; the clone has
  // to find it by name.
  ASSERT_EQ(std::system((work + "git init -q && " + work + "git add -A && " + work +
                         "git -c user.name=t -c user.email=t@example.com commit -qm one && " + work + "git branch v1")
                            .c_str()),
            0);
  const fs::path bare = dir.path / "srv/dep.git";
  ASSERT_EQ(std::system((git_env + "git clone -q --bare '" + (dir.path / "work").string() + "' '" + bare.string() + "'").c_str()), 0);
  // A git that talks on standard output, as a prompt or a hook might, and says what its
  // standard input is: never the protocol stream.
  dir.write("bin/git", "#!/bin/sh\necho 'git chatter on stdout'\n"
                       "echo \"git stdin: $(readlink /proc/$$/fd/0), prompt: $GIT_TERMINAL_PROMPT\" >&2\n"
                       "exec '" + real_git.string() + "' \"$@\"\n");
  // Without execute permission the PATH search would pass over the wrapper and run the real git,
  // and the chatter checked at the end would be missing.
  fs::permissions(dir.path / "bin/git", fs::perms::owner_all);

  const fs::path app = dir.path / "app";
  dir.write("app/Pelko.toml", "[package]\nname = \"app\"\ntype = \"bin\"\n[dependencies]\n"
                              "dep = { git = \"file://" + bare.string() + "\", tag = \"v1\" }\n");
  dir.write("app/src/main.vyn", "pub fn main(a: Felt) -> Felt {\n    a\n}\n");
  // The wrapper's directory comes first so that it is found before the real git.
  const std::string path_env = (dir.path / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ServerProcess server(home, true,
                       {"PATH=" + path_env, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=" + gitconfig,
                        "PELKO_STD_GIT_HTTPS=", "PELKO_STD_GIT_SSH="});
  json r = server.request("initialize", initialize_params(file_uri(app)));
  ASSERT_TRUE(r["result"].is_object()) << r.dump() << server.stderr_text();
  server.notify("initialized", json::object());

  // The clone lands under the host, the repository's path and the tag, with `localhost` standing
  // for a file URL without a host. `relative_path` drops the leading slash; joining an absolute
  // path would discard everything to its left.
  const fs::path checkout = home / "pelko/localhost" / bare.relative_path() / "v1";
  const fs::path dep_lib = checkout / "src/lib.vyn";
  ASSERT_TRUE(fs::exists(dep_lib)) << server.stderr_text();
  server.notify("textDocument/didOpen",
                json{{"textDocument", {{"uri", file_uri(dep_lib)}, {"languageId", "vynlang"}, {"version", 1}, {"text", kUtilBad}}}});
  json d = server.wait_notification("textDocument/publishDiagnostics");
  EXPECT_EQ(d["params"]["uri"], file_uri(dep_lib));
  ASSERT_EQ(d["params"]["diagnostics"].size(), 1u) << d.dump();
  // main.vyn never mentions `dep`, and the error in the dependency is still found. The range is
  // that of kUtilBad in the first test.
  EXPECT_EQ(d["params"]["diagnostics"][0]["range"], range_of(1, 4, 1, 20));

  EXPECT_TRUE(server.request("shutdown", nullptr)["result"].is_null());
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_TRUE(server.stdout_clean());
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("git chatter on stdout"), std::string::npos) << log;
  // With /dev/null as its input, git cannot consume bytes meant for the server, and a prompt
  // setting of 0 makes it fail instead of waiting for credentials.
  EXPECT_NE(log.find("git stdin: /dev/null, prompt: 0\n"), std::string::npos) << log;
}
