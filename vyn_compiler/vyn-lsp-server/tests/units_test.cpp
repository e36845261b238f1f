// The server's pure parts: framing, URIs, positions, error texts and conversions, state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "error.hpp"
#include "framework.hpp"
#include "simple.hpp"
#include "utils.hpp"

using namespace vyn_lsp;
namespace fs = std::filesystem;

namespace {

// Hands the bytes over in chunks and collects the events of all calls. `substr` shortens the last
// chunk by itself. `piece` must not be 0, or the loop would never advance. The reader belongs to
// the caller, who can ask afterwards whether a frame is still open.
std::vector<FrameEvent> feed_in_pieces(std::string_view bytes, std::size_t piece, FrameReader& reader) {
  std::vector<FrameEvent> out;
  for (std::size_t i = 0; i < bytes.size(); i += piece) reader.feed(bytes.substr(i, piece), out);
  return out;
}

// A fresh directory for one test, removed with everything in it when the object goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vyn_lsp_unit_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
    // `canonical` needs an existing path, so it follows the creation. Tests compare paths reported
    // by the checker with the ones built here, and a symbolic link in the temporary path could
    // make them differ.
    path = fs::canonical(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw, which matters in a destructor: a failed
    // clean-up is ignored instead of ending the test program.
    fs::remove_all(path, ec);
  }
  fs::path write(const std::string& rel, const std::string& text) const {
    fs::create_directories((path / rel).parent_path());
    // Binary mode keeps line ends as given. The stream is a temporary that closes at the end of
    // this statement, so the text is written out before the path is returned.
    std::ofstream(path / rel, std::ios::binary) << text;
    return path / rel;
  }
};

}  // namespace

TEST(LspFraming, FramesSurviveAnySplit) {
  // Three frames without gaps: a plain one, one with a lower-case name, no space after the colon
  // and a second header, and one with an empty body.
  const std::string stream = "Content-Length: 2\r\n\r\n{}content-length:3\r\nContent-Type: x\r\n\r\n[1]Content-Length: 0\r\n\r\n";
  // A piece of 1 breaks every line end and every body apart. The stream has 84 bytes, so a piece
  // of 100 delivers all three frames in one call.
  for (std::size_t piece : {1u, 2u, 3u, 5u, 100u}) {
    FrameReader reader;
    auto events = feed_in_pieces(stream, piece, reader);
    ASSERT_EQ(events.size(), 3u) << piece;
    EXPECT_EQ(events[0].body, "{}");
    EXPECT_EQ(events[1].body, "[1]");
    // A length of zero still produces an event, with an empty body.
    EXPECT_EQ(events[2].body, "");
    EXPECT_FALSE(reader.mid_frame());
  }
}

TEST(LspFraming, BadHeadersAndOversizedBodies) {
  struct Case {
    std::string header;
    std::string reason;
  };
  // The number with 20 nines does not fit in 64 bits, whose largest value is 18446744073709551615,
  // and is reported like text that is no number. Two lengths are refused here because they differ.
  for (const Case& c : std::vector<Case>{{"Content-Type: x", "no Content-Length"},
                                         {"Content-Length: 1x", "Content-Length is not a number"},
                                         {"Content-Length:", "Content-Length is not a number"},
                                         {"Content-Length: 99999999999999999999", "Content-Length is not a number"},
                                         {"Content-Length: 1\r\nContent-Length: 2", "two different Content-Length values"},
                                         {"no colon here", "header line without a colon"}}) {
    auto r = content_length_of(c.header);
    ASSERT_FALSE(r) << c.header;
    EXPECT_EQ(r.error(), c.reason);
  }
  // Header names match in any letter case, and blanks around the name and the value are ignored.
  EXPECT_EQ(content_length_of(" content-LENGTH :  17 \r\nX: y"), 17u);

  // This reader accepts bodies of up to four bytes. The frame announces ten and delivers four of
  // them, which is enough for the refusal.
  FrameReader small(4);
  std::vector<FrameEvent> out;
  small.feed("Content-Length: 10\r\n\r\n0123", out);
  // Refused at its header; its body is still read through.
  ASSERT_EQ(out.size(), 1u);
  // Six bytes of the refused body are still to come, so the reader counts as inside a frame.
  EXPECT_TRUE(small.mid_frame());
  // The first six bytes finish the refused body and the rest is a new frame. Were they not
  // skipped, they would be read as the start of a header.
  small.feed("456789Content-Length: 1\r\n\r\nx", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, FrameEvent::Kind::Oversized);
  EXPECT_EQ(out[0].length, 10u);
  EXPECT_EQ(out[1].body, "x");

  // A header block that never ends is dropped without being held.
  FrameReader reader;
  // `feed` appends to the vector, so the earlier events must go before counting again.
  out.clear();
  // Three times the header limit and no blank line, so the limit is passed long before the block
  // could end.
  const std::string junk(FrameReader::kMaxHeaderBlock * 3, 'a');
  reader.feed(junk, out);
  reader.feed("\r\n\r\nContent-Length: 1\r\n\r\nz", out);
  // The oversized block counts as one bad header, however far past the limit it runs, and the
  // frame behind it is read normally.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, FrameEvent::Kind::BadHeader);
  EXPECT_EQ(out[1].body, "z");
}

// A bad header block with a body costs that frame only: its body is skipped when the
// length could be read, else reading resumes at the next Content-Length, in any split.
TEST(LspFraming, BadHeadersWithBodiesResynchronise) {
  auto frame = [](std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  struct Case {
    std::string name;
    std::string bad;
    std::string reason;
  };
  // The skipped body holds a header of its own, which must not be read.
  const std::string inner = "Content-Length: 3\r\n\r\nabc";
  // In the first three cases no usable length exists, so the reader must search for the next
  // header. In the last the length is readable, 24 bytes, and the body must be skipped by count: a
  // search would find the header inside it and deliver `abc` as an extra frame.
  const std::vector<Case> cases = {
      {"no length", "Content-Type: x\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1}", "no Content-Length"},
      {"length not a number", "Content-Length: 1x\r\n\r\n[1, 2]", "Content-Length is not a number"},
      {"two lengths", "Content-Length: 1\r\ncontent-length: 2\r\n\r\nxy", "two different Content-Length values"},
      {"a readable length and a bad line",
       "Content-Length: " + std::to_string(inner.size()) + "\r\nno colon\r\n\r\n" + inner,
       "header line without a colon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = c.bad + frame("{}") + frame("[1]");
    // The braces around 1 and 5 give them the type of `stream.size()`; the list needs a single
    // type.
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{5}}) {
      FrameReader reader;
      std::vector<FrameEvent> out;
      for (std::size_t i = 0; i < stream.size(); i += piece) reader.feed(std::string_view(stream).substr(i, piece), out);
      // One event for the bad frame and one for each good frame, whatever the split.
      ASSERT_EQ(out.size(), 3u) << piece;
      EXPECT_EQ(out[0].kind, FrameEvent::Kind::BadHeader);
      EXPECT_EQ(out[0].reason, c.reason);
      EXPECT_EQ(out[1].body, "{}");
      EXPECT_EQ(out[2].body, "[1]");
      EXPECT_FALSE(reader.mid_frame());
    }
  }
}

TEST(LspFraming, EncodedFrames) {
  EXPECT_EQ(encode_frame(json{{"a", 1}}), "Content-Length: 7\r\n\r\n{\"a\":1}");
  // Text that is not UTF-8 is replaced, never a failed write.
  const std::string frame = encode_frame(json{{"m", std::string("\xff")}});
  // These three bytes are U+FFFD, the replacement character. By default the JSON library throws on
  // a byte such as 0xFF when writing.
  EXPECT_NE(frame.find("\xef\xbf\xbd"), std::string::npos);
}

TEST(LspRpc, Classification) {
  auto c = classify(json::parse(R"({"jsonrpc":"2.0","id":"x","method":"m","params":[1]})"));
  EXPECT_EQ(c.kind, Incoming::Kind::Request);
  EXPECT_EQ(c.id, "x");
  c = classify(json::parse(R"({"jsonrpc":"2.0","method":"n","params":null})"));
  EXPECT_EQ(c.kind, Incoming::Kind::Notification);
  EXPECT_TRUE(c.params.is_null());
  // In turn: a null id, a fractional id, no `jsonrpc` member, a method that is not a string, a
  // response instead of a request, and a value that is no object.
  for (const char* bad : {R"({"jsonrpc":"2.0","id":null,"method":"m"})", R"({"jsonrpc":"2.0","id":1.5,"method":"m"})",
                          R"({"id":1,"method":"m"})", R"({"jsonrpc":"2.0","id":1,"method":3})",
                          R"({"jsonrpc":"2.0","id":1,"result":null})", R"("text")"}) {
    EXPECT_EQ(classify(json::parse(bad)).kind, Incoming::Kind::Invalid) << bad;
  }
}

TEST(LspUris, FileUrisAndPaths) {
  // An empty `path` means that the URI must be refused.
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  // Escapes are decoded, dot segments resolved, and query and fragment dropped. A lone `%` stays
  // as it is. Refused are hosts other than localhost, other schemes, an encoded NUL, which would
  // cut a C path short, and a space that is not escaped.
  for (const Case& c : std::vector<Case>{
           {"file:///tmp/a.vyn", "/tmp/a.vyn"},
           {"file://localhost/tmp/a.vyn", "/tmp/a.vyn"},
           {"FILE://LOCALHOST/tmp/a.vyn", "/tmp/a.vyn"},
           {"file:///tmp/with%20space/%C3%A9.vyn", "/tmp/with space/\xc3\xa9.vyn"},
           {"file:///tmp/x/../y/./z.vyn", "/tmp/y/z.vyn"},
           {"file:///tmp/a.vyn?query#frag", "/tmp/a.vyn"},
           {"file:///tmp/100%", "/tmp/100%"},
           {"file://server/share/a.vyn", std::nullopt},
           {"untitled:Untitled-1", std::nullopt},
           {"https://example.org/a.vyn", std::nullopt},
           {"file:///tmp/nul%00.vyn", std::nullopt},
           {"file:///tmp/a b.vyn", std::nullopt},
           {"no scheme", std::nullopt},
           {"", std::nullopt},
       }) {
    auto p = uri_to_path(c.uri);
    // Stops the test on a mismatch, so the expected path is not read when there is none.
    ASSERT_EQ(p.has_value(), c.path.has_value()) << c.uri;
    if (p) {
      EXPECT_EQ(p->string(), *c.path) << c.uri;
    }
  }
  // `#`, `?` and `%` have meanings of their own in a URI and must be escaped, or the path would
  // end early or decode to something else. Slashes stay.
  EXPECT_EQ(path_to_uri("/tmp/a b/#1?%.vyn"), "file:///tmp/a%20b/%231%3F%25.vyn");
  EXPECT_EQ(path_to_uri("/tmp/\xc3\xa9"), "file:///tmp/%C3%A9");
  EXPECT_EQ(path_to_uri("relative/a.vyn"), std::nullopt);
  for (const char* p : {"/tmp/a b/#1?%.vyn", "/x/\xc3\xa9/y", "/"}) EXPECT_EQ(uri_to_path(*path_to_uri(p)), fs::path(p));
  // `%61` is the letter a, so both spellings must normalise to the same text.
  EXPECT_EQ(normalize_uri("file:///tmp/%61.vyn"), normalize_uri("file:///tmp/a.vyn"));
  // The host is present but empty, since nothing stands between the second and the third slash.
  EXPECT_EQ(uri_debug("file:///a"), "Url { scheme: \"file\", host: Some(\"\"), path: \"/a\", query: None, fragment: None }");
}

TEST(LspPositions, OffsetsAndPositions) {
  struct Case {
    std::string text;
    std::uint64_t offset;
    LspPosition pos;
  };
  // Columns count bytes: `é` takes two, so the `x` after it is at column 2. A line end counts as
  // one byte even when it is `\r\n`: in `ab\r\ncd` offset 3 is already 1:0 and the `c` at offset 4
  // is 1:1. An offset behind the end falls on the line after the last: offset 6 in the five bytes
  // of `ab\ncd` gives 2:0.
  for (const Case& c : std::vector<Case>{{"ab\ncd", 0, {0, 0}},   {"ab\ncd", 2, {0, 2}},   {"ab\ncd", 3, {1, 0}},
                                         {"ab\ncd", 5, {1, 2}},   {"ab\ncd", 6, {2, 0}},   {"ab\n", 3, {1, 0}},
                                         {"ab", 2, {0, 2}},       {"ab", 3, {1, 0}},       {"ab\r\ncd", 2, {0, 2}},
                                         {"ab\r\ncd", 3, {1, 0}}, {"ab\r\ncd", 4, {1, 1}}, {"ab\r\ncd", 6, {2, 0}},
                                         {"", 7, {0, 0}},         {"\xc3\xa9x", 2, {0, 2}}}) {
    EXPECT_EQ(offset_to_position(c.offset, c.text), c.pos) << c.text << " @" << c.offset;
    EXPECT_EQ(LineIndex(c.text).position(c.offset), c.pos) << c.text << " @" << c.offset;
  }
  // The index a references answer uses places every offset as the scan does.
  for (const std::string text : {"", "\n", "\n\n", "ab\r\ncd\r\n", "x\ny\r\n\nz", "\r\n\r"}) {
    const LineIndex index(text);
    // Runs past the end of each text as well, where the rule for offsets behind the end applies.
    for (std::uint64_t o = 0; o < text.size() + 3; ++o) EXPECT_EQ(index.position(o), offset_to_position(o, text)) << o;
  }
  EXPECT_EQ(span_to_range(Location{{}, 2, 3}, "ab"), (LspRange{{0, 2}, {1, 0}}));
  EXPECT_EQ(span_to_range(Location{{}, 1, 2}, "ab"), (LspRange{{0, 1}, {0, 2}}));

  struct Back {
    std::string text;
    std::size_t line, column;
    std::uint64_t offset;
  };
  for (const Back& b : std::vector<Back>{{"ab\ncd", 1, 1, 4}, {"ab\ncd", 9, 0, 5}, {"ab\ncd", 0, 99, 2},
                                         {"\xc3\xa9x\n", 0, 2, 2}, {"ab\r\ncd\r\n", 1, 1, 4}, {"", 0, 0, 0}}) {
    EXPECT_EQ(offset_from_position(b.text, Position{{}, b.line, b.column}), b.offset) << b.text;
  }
  // Both directions count a line end as one byte, so they agree.
  const std::string text = "fn a() {\r\n    x\r\n}\n";
  for (std::uint64_t o = 0; o < 15; ++o) {
    const LspPosition p = offset_to_position(o, text);
    EXPECT_EQ(offset_from_position(text, Position{{}, p.line, p.character}), o) << o;
  }
  EXPECT_EQ(debug_string(Position{vyn_common::FileId{2}, 3, 4}), "Position { file_id: FileId(2), line: 3, column: 4 }");
}

TEST(LspDiagnostics, ExpectedTokenLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(format_expected_pretty(V{}), "(no expected tokens)");
  // Quotes around a token name are removed, since the reader of the message needs the bare token.
  EXPECT_EQ(format_expected_pretty(V{"\"fn\""}), "fn");
  EXPECT_EQ(format_expected_pretty(V{"a", "b"}), "a or b");
  EXPECT_EQ(format_expected_pretty(V{"a", "b", "c"}), "a, b or c");
  // The doubled outer quotes all go, while the escaped quote inside the token is kept and loses
  // its backslash.
  EXPECT_EQ(format_expected_pretty(V{"\"\"q\\\"x\"\""}), "q\"x");
  EXPECT_EQ(make_diagnostic(LspRange{{1, 2}, {3, 4}}, "m"),
            json::parse(R"({"range":{"start":{"line":1,"character":2},"end":{"line":3,"character":4}},"severity":1,"source":"vyn-lsp","message":"m"})"));
}

TEST(LspErrors, TextsAndCodes) {
  // One error with its three outward forms: the message for the editor, the JSON-RPC code and the
  // debug text.
  struct Case {
    VLspError error;
    std::string text;
    int code;
    std::string debug;
  };
  // Errors about a URI or path from the request carry -32602, the rest -32603. A quote and a
  // backslash in a path come out escaped in both texts. The I/O case expects the system's own
  // wording and number for a missing file.
  for (const Case& c : std::vector<Case>{
           {VLspError::invalid_uri("Invalid target file path"), "Invalid URI: Invalid target file path", -32602,
            "InvalidUri(\"Invalid target file path\")"},
           {VLspError::uri_to_path("untitled:Untitled-1"), "Failed to convert URI to file path: untitled:Untitled-1", -32602,
            "UriToPathError(\"untitled:Untitled-1\")"},
           {VLspError::file_id_not_found("/tmp/x.vyn"), "Failed to resolve file_id for path: \"/tmp/x.vyn\"", -32602,
            "FileIdNotFound(\"/tmp/x.vyn\")"},
           {VLspError::file_id_not_found("/tmp/q\"\\.vyn"), "Failed to resolve file_id for path: \"/tmp/q\\\"\\\\.vyn\"", -32602,
            "FileIdNotFound(\"/tmp/q\\\"\\\\.vyn\")"},
           {VLspError::internal(""), "Internal error: ", -32603, "Internal(\"\")"},
           {VLspError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "I/O error: No such file or directory",
            -32603, "Io(Os { code: 2, message: \"No such file or directory\" })"},
           {VLspError::other(OtherError{"boom", "Boom"}), "Other error: boom", -32603, "Other(Boom)"},
       }) {
    EXPECT_EQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.to_rpc().message, c.text);
  }
}

TEST(LspState, AccessorsAndLocks) {
  auto s = VLspSimple::create(nullptr);
  EXPECT_EQ(s->get_root_path(), fs::path());
  EXPECT_FALSE(s->get_last_diagnostics());
  EXPECT_FALSE(s->get_cached_crate_path_graph("/any"));
  // The guard is a temporary, so its lock is given back at the end of this statement and cannot
  // block the calls that follow.
  EXPECT_FALSE(is_populated(**s->get_ctx_write()));

  CratePathGraph a, b;
  a.add_node("/w/a.vyn");
  b.add_node("/w/b.vyn");
  s->set_crate_path_graph_cache("/w", a);
  // A second graph under the same root replaces the first; the two are not merged, so `/w/a.vyn`
  // is gone below.
  s->set_crate_path_graph_cache("/w", b);
  auto got = s->get_cached_crate_path_graph("/w");
  // The lookup wants the exact root: a directory below `/w` does not find the graph of `/w`.
  EXPECT_FALSE(s->get_cached_crate_path_graph("/w/x"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->contains("/w/b.vyn"));
  EXPECT_FALSE(got->contains("/w/a.vyn"));

  auto missing = s->resolve_file_id("/does/not/exist.vyn");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "Failed to resolve file_id for path: \"/does/not/exist.vyn\"");

  // A write guard left by an exception poisons its lock.
  try {
    auto guard = s->root_path->write();
    // The guard is destroyed while this exception unwinds, and that marks the lock as poisoned. A
    // guard released normally would not do so.
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  // The setter reports a poisoned lock as an error value instead of throwing.
  auto set = s->set_root_path("/w");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().what(), "Internal error: Failed to lock root_path (poisoned): poisoned lock: another task failed inside");
  s->last_diagnostics->poison();
  // A poisoned lock reads here like diagnostics that were never set.
  EXPECT_FALSE(s->get_last_diagnostics());
}

TEST(LspCheck, ErrorsBecomeDiagnosticsWhereTheyStand) {
  ::setenv("PELKO_STD_PATH", VYN_STD_FILE, 1);
  struct Case {
    std::string source;
    LspCheckError::Kind kind;
    std::string message_start;
    std::optional<LspRange> range;  // none: no file of its own
  };
  // Ranges follow the kind of error. An unknown type covers its name, `Nope` at 11 to 15; a
  // mismatch covers the whole `let`, 4 to 20; a bad call covers `f(1, 2)`, 4 to 11. At an
  // unexpected end the range runs from behind the `1` to the end of the text.
  for (const Case& c : std::vector<Case>{
           {"pub fn main() -> Felt {\n    1 +\n}\n", LspCheckError::Kind::Parse, "Unrecognized token 'RBrace'", LspRange{{2, 0}, {2, 1}}},
           {"pub fn main() -> Felt {\n    1\n", LspCheckError::Kind::Parse, "Unexpected EOF. Expected one of: ", LspRange{{1, 5}, {2, 0}}},
           {"pub fn main() -> Felt {\n    \x01\n}\n", LspCheckError::Kind::Parse, "invalid token", std::nullopt},
           {"pub fn main() -> Felt {\n    let v: Nope = 1;\n    v\n}\n", LspCheckError::Kind::Type, "Unresolved type: Nope", LspRange{{1, 11}, {1, 15}}},
           {"pub fn main() -> Felt {\n    let v: bool = 1;\n    1\n}\n", LspCheckError::Kind::Type, "Type mismatch. Expected pub Bool (TypeId(2)), found ", LspRange{{1, 4}, {1, 20}}},
           {"pub fn main() -> Felt {\n    nope(1)\n}\n", LspCheckError::Kind::Type, "Unresolved type: nope", LspRange{{1, 4}, {1, 8}}},
           // An error shown by its display text still carries its place: not a clean file.
           {"pub fn f(a: Felt) -> Felt {\n    a\n}\npub fn main() -> Felt {\n    f(1, 2)\n}\n", LspCheckError::Kind::Type,
            "invalid function arguments", LspRange{{4, 4}, {4, 11}}},
       }) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    const fs::path entry = dir.write("src/main.vyn", c.source);
    CratePathGraph g;
    g.add_node(entry);
    auto r = typecheck_lsp(g);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    const ErrorDiagnostic& d = r.error().diagnostic;
    EXPECT_TRUE(d.message.starts_with(c.message_start)) << d.message;
    // Neither a file nor a range may be set in this case; a range without its file could not be
    // shown anywhere.
    if (!c.range) {
      EXPECT_FALSE(d.path);
      EXPECT_FALSE(d.range);
      continue;
    }
    // Equal only if the checker and the test spell the path alike, which is why TempDir makes its
    // path canonical.
    EXPECT_EQ(d.path, entry);
    ASSERT_TRUE(d.range);
    EXPECT_EQ(d.range->start, c.range->start) << d.message << " " << d.range->start.line << ":" << d.range->start.character;
    EXPECT_EQ(d.range->end, c.range->end) << d.message << " " << d.range->end.line << ":" << d.range->end.character;
  }
}

// Comments before `mod name;`, as before any other item: the usual two-file layout checks clean.
TEST(LspCheck, CommentsBeforeAModuleDeclaration) {
  ::setenv("PELKO_STD_PATH", VYN_STD_FILE, 1);
  TempDir dir;
  const fs::path entry =
      dir.write("src/main.vyn", "// Helpers.\nmod util;\n\npub fn main(x: Felt) -> Felt {\n    util::twice(x)\n}\n");
  dir.write("src/util.vyn", "pub fn twice(x: Felt) -> Felt {\n    x + x\n}\n");
  CratePathGraph g;
  g.add_node(entry);
  auto r = typecheck_lsp(g);
  // The text after `<<` is evaluated only when the check fails, so `error()` is not called on a
  // successful result.
  EXPECT_TRUE(r) << r.error().diagnostic.message;
}

// The storage pass and the interpreter's constant folding end the check with an error
// value, never a crash.
TEST(LspCheck, StorageRefusalsAndFailingConstants) {
  ::setenv("PELKO_STD_PATH", VYN_STD_FILE, 1);
  struct Case {
    std::string source;
    LspCheckError::Kind kind;
    std::string message_start;
  };
  // The constants fail when evaluated: index 5 in an array of two, and 4294967296, one more than
  // the largest u32.
  for (const Case& c : std::vector<Case>{
           {"#[storage]\nstruct S { a: StorageRef<Felt> }\npub fn main() -> Felt {\n    1\n}\n", LspCheckError::Kind::Message,
            "Storage analysis error: StorageRef must have exactly two generic parameters"},
           {"#[derive(Storage)]\nstruct S { }\npub fn main() -> Felt {\n    1\n}\n", LspCheckError::Kind::Message,
            "Storage analysis error: #[derive(Storage)] needs a struct with fields"},
           {"const A: Felt = [1, 2][5];\npub fn main() -> Felt {\n    A\n}\n", LspCheckError::Kind::Type, "index out of bounds"},
           {"const A: u32 = 4294967296 as u32;\npub fn main() -> u32 {\n    A\n}\n", LspCheckError::Kind::Type, "invalid cast"},
       }) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    CratePathGraph g;
    g.add_node(dir.write("src/main.vyn", c.source));
    auto r = typecheck_lsp(g);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    // The two kinds keep their text in different places: a storage refusal in the result's own
    // message, a type error in its diagnostic.
    const std::string& text = c.kind == LspCheckError::Kind::Message ? r.error().message : r.error().diagnostic.message;
    EXPECT_TRUE(text.starts_with(c.message_start)) << text;
    // A constant's error is shown where the evaluation raised it.
    if (c.kind == LspCheckError::Kind::Type) {
      ASSERT_TRUE(r.error().diagnostic.range) << text;
      EXPECT_EQ(r.error().diagnostic.range->start.line, 0u) << text;
      // The declaration starts at column 0, so a larger column shows that the error points into it
      // and not just at its beginning.
      EXPECT_GT(r.error().diagnostic.range->start.character, 0u) << text;
    }
  }
}

// Texts of answers that grow with the source are cut, never inside a character.
TEST(LspBounds, LongTextsAreCutAtACharacter) {
  const std::string ellipsis = "\u2026";
  EXPECT_EQ(vyn_lsp::bounded_text("abc", 3), "abc");
  // The limit counts the kept text; the ellipsis, three bytes in UTF-8, comes on top. A text
  // exactly as long as the limit, as above, stays whole.
  EXPECT_EQ(vyn_lsp::bounded_text("abcdef", 3), "abc" + ellipsis);
  // "é" is two bytes: a cut after its first falls back before it.
  EXPECT_EQ(vyn_lsp::bounded_text("a\xC3\xA9" "b", 2), "a" + ellipsis);
  // Twice the limit, so that the message has to be cut.
  const json d = vyn_lsp::make_diagnostic({{0, 0}, {0, 1}}, std::string(vyn_lsp::kMaxAnswerText * 2, 'm'));
  EXPECT_EQ(d["message"].get<std::string>().size(), vyn_lsp::kMaxAnswerText + ellipsis.size());
}

// A trace line holds what came before a long key plus at most the bound, wherever the key
// falls: first, or met one or two bytes short of the bound, after the ", " and the pad that
// go before it.
TEST(LspBounds, ALongKeyIsCutWhereverItFalls) {
  const std::string record = "Params";
  // The record's name, one byte to separate it, and the bound for the parameters.
  const std::size_t limit = record.size() + 1 + vyn_lsp::kTraceBound;
  // One mebibyte, so large that a key which slips through uncut cannot hide in the 64 bytes of
  // slack allowed below.
  const std::string key(1u << 20, 'z');
  for (bool pretty : {false, true}) {
    EXPECT_LE(vyn_lsp::debug_params(record, json{{key, 1}}, pretty).size(), limit + 64) << pretty;
    // "a" sorts before the long key; its value's length moves the key to each byte near the bound.
    for (std::size_t n = vyn_lsp::kTraceBound - 32; n < vyn_lsp::kTraceBound + 8; ++n) {
      // The value of `a` grows from 32 bytes under the bound to 7 over it, one byte at a time, so
      // the long key is met at every distance near the limit, in both layouts.
      const std::string line = vyn_lsp::debug_params(record, json{{"a", std::string(n, 'v')}, {key, 1}}, pretty);
      EXPECT_LE(line.size(), limit + 64) << "pretty " << pretty << ", value of " << n << " bytes";
    }
  }
}
