// Malformed input against the real process: each case is answered or skipped, and the
// request after it still gets its answer.
#include <gtest/gtest.h>

#include "lsp_process.hpp"

using namespace lsp_test;

namespace {

// A small package with a manifest and one source file, removed again with its directory.
struct Workspace {
  TempDir dir;
  Workspace() {
    dir.write("Pelko.toml", "[package]\nname = \"demo\"\ntype = \"bin\"\n");
    dir.write("src/main.vyn", "pub fn main(a: Felt) -> Felt {\n    a\n}\n");
  }
};

// Only builds the bytes, so that a test can join several frames or put them beside broken ones.
// The length counts bytes: "42" becomes "Content-Length: 2", a blank line and 42.
std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The probe: a request every serving state answers with null.
void expect_probe_answered(ServerProcess& server) {
  json r = server.request("textDocument/completion", position_params("file:///nowhere.vyn", 0, 0));
  // The key is tested first, because r["result"] on a missing key would insert a null and look
  // like the right answer.
  EXPECT_TRUE(r.contains("result") && r["result"].is_null()) << r.dump();
}

}  // namespace

TEST(LspMalformed, RequestsBeforeInitialize) {
  Workspace ws;
  ServerProcess server(ws.dir.path);
  json r = server.request("textDocument/hover", position_params("file:///x.vyn", 0, 0));
  // -32002 is the protocol's code for a server not yet initialized. Shutdown gets it too, and the
  // initialize below must still succeed after these refusals.
  EXPECT_EQ(r["error"]["code"], -32002);
  r = server.request("shutdown", nullptr);
  EXPECT_EQ(r["error"]["code"], -32002);
  server.notify("initialized", json::object());  // dropped
  r = server.request("initialize", initialize_params(file_uri(ws.dir.path)));
  EXPECT_TRUE(r["result"].contains("capabilities"));
  r = server.request("initialize", initialize_params(file_uri(ws.dir.path)));
  // A second initialize is an invalid request, -32600, and not a fresh start.
  EXPECT_EQ(r["error"]["code"], -32600);
  // No shutdown was accepted here, yet the end of input alone must lead to status 0.
  server.close_input();
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_TRUE(server.stdout_clean());
}

TEST(LspMalformed, EveryCaseIsAnsweredAndServingGoesOn) {
  Workspace ws;
  // All the server holds within 64 MiB: a body larger than that cannot be read.
  ServerProcess server(ws.dir.path, true, {"PELKO_MAX_MEMORY=67108864"});
  ASSERT_TRUE(server.request("initialize", initialize_params(file_uri(ws.dir.path)))["result"].is_object());
  server.notify("initialized", json::object());

  struct Case {
    std::string name;
    std::string bytes;
    json answer;  // null: nothing is answered
  };
  // Holds just the id and the code to compare, which leaves the wording of the error message free.
  auto error = [](json id, int code) { return json{{"id", id}, {"code", code}}; };
  // An error carries the request's id where a usable one could be read, as with 7 for the missing
  // method. Otherwise it is null: the cut-off body shows an id of 4, but it never parsed.
  const std::vector<Case> cases = {
      {"header without Content-Length", "Content-Type: application/json\r\n\r\n", nullptr},
      {"Content-Length not a number", "Content-Length: 12abc\r\n\r\n", nullptr},
      {"negative Content-Length", "Content-Length: -5\r\n\r\n", nullptr},
      {"a header line without colon", "garbage\r\n\r\n", nullptr},
      {"body no JSON", frame("{\"jsonrpc\": \"2.0\", \"id\": 4,"), error(nullptr, -32700)},
      {"body not UTF-8", frame("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\xfe\"}"), error(nullptr, -32700)},
      {"an array", frame("[1, 2]"), error(nullptr, -32600)},
      {"a number", frame("42"), error(nullptr, -32600)},
      {"no method", frame(R"({"jsonrpc":"2.0","id":7})"), error(7, -32600)},
      {"wrong version", frame(R"({"jsonrpc":"1.0","id":8,"method":"shutdown"})"), error(8, -32600)},
      {"params a string", frame(R"({"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":"x"})"), error(9, -32600)},
      {"id an object", frame(R"({"jsonrpc":"2.0","id":{},"method":"shutdown"})"), error(nullptr, -32600)},
      {"nested too deeply", frame(std::string(100000, '[') + std::string(100000, ']')), error(nullptr, -32600)},
      {"unknown request", frame(R"({"jsonrpc":"2.0","id":10,"method":"textDocument/codeLens","params":{}})"), error(10, -32601)},
      {"unknown notification", frame(R"({"jsonrpc":"2.0","method":"$/setTrace","params":{"value":"off"}})"), nullptr},
      {"hover params of the wrong shape",
       frame(R"({"jsonrpc":"2.0","id":11,"method":"textDocument/hover","params":{"textDocument":5}})"), error(11, -32602)},
      {"position negative",
       frame(R"({"jsonrpc":"2.0","id":12,"method":"textDocument/definition","params":{"textDocument":{"uri":"file:///a"},"position":{"line":-1,"character":0}}})"),
       error(12, -32602)},
      {"references without params", frame(R"({"jsonrpc":"2.0","id":13,"method":"textDocument/references"})"), error(13, -32602)},
      {"didSave without document", frame(R"({"jsonrpc":"2.0","method":"textDocument/didSave","params":{}})"), nullptr},
      {"initialize again", frame(R"({"jsonrpc":"2.0","id":14,"method":"initialize","params":{"rootUri":null}})"), error(14, -32600)},
      {"stray blank lines between frames", "\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent raw, because send() would wrap the bytes in a correct frame.
    server.send_raw(c.bytes);
    if (!c.answer.is_null()) {
      // Takes the first response whatever its id, so a wrong id shows up as a mismatch below and
      // not as a timeout.
      json r = server.wait_for([](const json& m) { return !m.contains("method"); });
      EXPECT_EQ(r["id"], c.answer["id"]) << r.dump();
      EXPECT_EQ(r["error"]["code"], c.answer["code"]) << r.dump();
      EXPECT_FALSE(r.contains("result"));
    }
    // Shows that the server found the start of the next frame again after the malformed bytes.
    expect_probe_answered(server);
    // Whatever is queued behind the probe's answer belongs to no request and fails the case.
    for (const json& m : server.take_pending()) ADD_FAILURE() << "unexpected message " << m.dump();
  }

  // A body above the server's room is refused from its header, then read through.
  const std::size_t big = (64u << 20) + 1;
  server.send_raw("Content-Length: " + std::to_string(big) + "\r\n\r\n");
  const std::string chunk(1 << 20, ' ');
  // Sends 64 chunks of 1 MiB and then a single byte. The announced length has to be sent in full,
  // or the probe's frame would be counted as part of the body. Writes block while the pipe is
  // full, so the loop ends only if the server keeps reading.
  for (std::size_t sent = 0; sent < big;) {
    const std::size_t n = std::min(chunk.size(), big - sent);
    server.send_raw(std::string_view(chunk).substr(0, n));
    sent += n;
  }
  json r = server.wait_for([](const json& m) { return !m.contains("method"); });
  // The refusal rests on the header alone, so there is no id to give back.
  EXPECT_EQ(r["id"], nullptr);
  EXPECT_EQ(r["error"]["code"], -32600);
  expect_probe_answered(server);

  // The file holds everything written since the start, so the lines for the early header cases are
  // looked for here too.
  const std::string err = server.stderr_text();
  EXPECT_NE(err.find("[lsp] skipped a header block: no Content-Length"), std::string::npos);
  EXPECT_NE(err.find("[lsp] skipped a header block: Content-Length is not a number"), std::string::npos);
  EXPECT_NE(err.find("[lsp] refused a message of 67108865 bytes"), std::string::npos);

  // Checks only that the key is present, since the result of a shutdown is null.
  ASSERT_TRUE(server.request("shutdown", nullptr).contains("result"));
  json after = server.request("textDocument/completion", position_params("file:///x.vyn", 0, 0));
  // After shutdown a request is invalid, -32600, unlike the -32002 given before initialize.
  EXPECT_EQ(after["error"]["code"], -32600);
  // Input is still open at this point, so it is the exit notification that has to end the process.
  server.notify("exit", nullptr);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_TRUE(server.stdout_clean());
}

// The frame after a bad header block with a body is read and answered.
TEST(LspMalformed, RequestAfterABadHeaderWithABodyIsAnswered) {
  Workspace ws;
  ServerProcess server(ws.dir.path);
  ASSERT_TRUE(server.request("initialize", initialize_params(file_uri(ws.dir.path)))["result"].is_object());
  // A shutdown makes a misread visible: if the server took this body for a message, it would
  // answer id 70 and then refuse the probe.
  const std::string body = R"({"jsonrpc":"2.0","id":70,"method":"shutdown"})";
  // The first block has no length at all. The second has the right length but also a line without
  // a colon, which spoils the whole block.
  for (const std::string& bad : {"Content-Type: application/json\r\n\r\n" + body,
                                 "Content-Length: " + std::to_string(body.size()) + "\r\nbroken\r\n\r\n" + body}) {
    // No line break follows the body, so the probe's header starts directly after its closing
    // brace and has to be found there.
    server.send_raw(bad);
    expect_probe_answered(server);
    for (const json& m : server.take_pending()) ADD_FAILURE() << "unexpected message " << m.dump();
  }
  server.close_input();
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_TRUE(server.stdout_clean());
}

// A client that writes initialize and what follows it at once gets the initialize answer
// first, then the others', also when the check of initialize sends a log message.
TEST(LspMalformed, MessagesAfterInitializeWaitForItsAnswer) {
  struct Case {
    std::string name;
    std::string manifest;  // empty: none
    std::string source;
  };
  const std::vector<Case> cases = {
      {"no manifest", "", "pub fn main() {}\n"},
      {"sources that do not parse", "[package]\nname = \"demo\"\ntype = \"bin\"\n", "pub fn main( {\n"},
      {"a valid package", "[package]\nname = \"demo\"\ntype = \"bin\"\n", "pub fn main() {}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.manifest.empty()) dir.write("Pelko.toml", c.manifest);
    dir.write("src/main.vyn", c.source);
    ServerProcess server(dir.path);
    auto message = [](json m) { return frame(m.dump()); };
    // All four frames go out in one string, so the later ones can be waiting while initialize is
    // still being worked on. The ids are written by hand; request() is not used here, so its own
    // counter cannot clash with them.
    server.send_raw(message({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", initialize_params(file_uri(dir.path))}}) +
                    message({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}}) +
                    message({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}}) +
                    message({{"jsonrpc", "2.0"}, {"method", "exit"}}));
    // Passes over the answer to id 1, which is gone from the queue but is still in received().
    server.wait_response(json(2));
    EXPECT_EQ(server.wait_exit(), 0);
    std::vector<json> answers;
    // The log keeps the order of arrival, which is what this test checks. Messages with a method,
    // such as log notifications, may come between the answers and are left out.
    for (const json& m : server.received()) {
      if (!m.contains("method")) answers.push_back(m);
    }
    // Has to stop the test on failure, because the next lines index both answers.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_TRUE(answers[0]["result"].contains("capabilities")) << answers[0].dump();
    // Compares the whole object, so the null result must be present and no further key may be.
    EXPECT_EQ(answers[1], (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", nullptr}}));
    EXPECT_TRUE(server.stdout_clean());
  }
}

TEST(LspMalformed, EndOfInputEndsServing) {
  // Input ends between frames, inside a header, and inside a body that has 10 of its 50 announced
  // bytes. Each must end in status 0 with no partial output.
  const std::vector<std::string> tails = {"", "Content-Len", "Content-Length: 50\r\n\r\n{\"jsonrpc\""};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail);
    Workspace ws;
    ServerProcess server(ws.dir.path);
    ASSERT_TRUE(server.request("initialize", initialize_params(file_uri(ws.dir.path)))["result"].is_object());
    server.send_raw(tail);
    server.close_input();
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_TRUE(server.stdout_clean());
  }
}

// A message within the frame bound whose tree passes the memory setting is refused with it,
// and the server serves the next one.
TEST(LspMalformed, AMessageWhoseTreePassesTheMemorySettingIsRefused) {
  TempDir dir;
  ServerProcess server(dir.path, true, {"PELKO_MAX_MEMORY=67108864"});
  // Four megabytes of empty arrays: some two hundred megabytes as a tree.
  std::string body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":[";
  // 4194304 / 3 gives 1398101 rounds of three bytes, about 4 MiB. That is far below the 64 MiB
  // setting, so the length alone is no reason to refuse; the parsed tree is.
  for (int i = 0; i < (4 << 20) / 3; ++i) body += "[],";
  body += "[]]}";
  server.send_raw(frame(body));
  // The body names id 1, but the answer is expected under null.
  json r = server.wait_response(json(nullptr));
  // rfind from position 0 compared with 0 is a prefix test, so the text after the number may vary.
  EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("error[BudgetExceeded]: the program holds more than 67108864", 0), 0u)
      << r.dump();
  // This server was never initialized, so -32002 is the regular answer and shows that it still
  // serves.
  r = server.request("shutdown", json(nullptr));
  EXPECT_EQ(r["error"]["code"], -32002) << r.dump();
}
