// Golden syntax and action errors: variant, token, expected list, location and display.

#include <functional>

#include "parse_fixture.hpp"

namespace vyn_parser_test {
namespace {

// One row of the table. For errors without a location, start, end and expected are not read and
// are written as 0, 0 and an empty list; token is read only for UnrecognizedToken. An expected
// list of just "*" switches off the comparison of that list.
struct Golden {
  std::string source;
  ErrorKind kind;
  std::string token;  // for UnrecognizedToken
  std::vector<std::string> expected;
  std::uint64_t start, end;
  std::string display;

  // GoogleTest finds this by argument-dependent lookup and prints the source in failure messages
  // instead of the raw bytes of the object.
  friend void PrintTo(const Golden& g, std::ostream* os) { *os << g.source; }
};

class GoldenErrors : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenErrors, Match) {
  const Golden& g = GetParam();
  Parsed p(g.source);
  ASSERT_FALSE(p.module.has_value()) << g.source;
  const Error& e = p.module.error();
  EXPECT_EQ(e.kind, g.kind) << e.debug();
  EXPECT_EQ(e.what(), g.display);
  if (g.kind == ErrorKind::UnrecognizedToken) {
    EXPECT_EQ(e.token, g.token);
  }
  // Kinds without a location, such as a missing function body, must still hold the default
  // Location, so that no leftover span can be taken for a real one.
  if (e.has_location()) {
    // "*": the list is long and beside the point.
    if (g.expected != std::vector<std::string>{"*"}) {
      EXPECT_EQ(e.expected, g.expected) << e.debug();
    }
    EXPECT_EQ(e.location, (Location{FileId{0}, g.start, g.end})) << e.debug();
  } else {
    EXPECT_EQ(e.location, Location{});
  }
}

using K = ErrorKind;
// What may begin an item, in the parser's own order; whole vectors are compared, so the order
// counts. Comments belong to it because they reach the grammar as tokens. After `pub` the list is
// shorter, without IMPL, PUB, "#" and comments.
const std::vector<std::string> kItemStart = {
    "CONST", "FN",     "STRUCT", "ENUM", "IMPL",        "TRAIT",       "MOD",
    "USE",   "PUB",    "TYPE",   "EXTERN", "\"#\"", "LineComment", "BlockComment"};

// Spans are half-open byte offsets, and the end of input lies one byte past the text: 5 to 6 for
// `fn f(`. Nested repeats multiply: 1024 times 1025 is 1049600, above 1048576, though each count
// alone would pass. The integer 18446744073709551616 is 2 to the 64th, one more than 64 unsigned
// bits hold. In the impl with both a misplaced self and a missing body, the missing body is the
// error reported. Cases are named by index, so inserting a row renames the later ones.
INSTANTIATE_TEST_SUITE_P(
    Parser, GoldenErrors,
    ::testing::Values(
        Golden{"fn f(", K::UnrecognizedEof, "", {"MUT", "SELF", "IDENT", "\")\""}, 5, 6,
               "unrecognized eof"},
        Golden{"pub foo", K::UnrecognizedToken, "Ident(\"foo\")",
               {"CONST", "FN", "STRUCT", "ENUM", "TRAIT", "MOD", "USE", "TYPE", "EXTERN"}, 4, 7,
               "unrecognized token"},
        Golden{"fn f() { let x; }", K::UnrecognizedToken, "Semicolon", {"\"=\"", "\":\""}, 14,
               15, "unrecognized token"},
        Golden{"fn f() { for i in v { } }", K::UnrecognizedToken, "LBrace", {"\"..\""}, 20, 21,
               "unrecognized token"},
        Golden{"struct S {} }", K::UnrecognizedToken, "RBrace", kItemStart, 12, 13,
               "unrecognized token"},
        // Comments before `mod name` still leave `{` or `;` to follow.
        Golden{"// note\nmod util}", K::UnrecognizedToken, "RBrace", {"\"{\"", "\";\""}, 16, 17,
               "unrecognized token"},
        Golden{"fn f() { f(,) }", K::UnrecognizedToken, "Comma", {"*"}, 11, 12,
               "unrecognized token"},
        Golden{"fn f(x: [Felt; 4294967296]) {}", K::InvalidToken, "", {}, 15, 25,
               "invalid token"},
        Golden{"fn f() { [0; 1048577] }", K::RepeatTooLarge, "", {}, 9, 21,
               "array repeats exceed 1048576 elements"},
        Golden{"fn f() { [0; 4000000000] }", K::RepeatTooLarge, "", {}, 9, 24,
               "array repeats exceed 1048576 elements"},
        // Nested repeats multiply: about 30 bytes that once asked for some 4 TiB.
        Golden{"fn f() { [[0; 1048576]; 1048576] }", K::RepeatTooLarge, "", {}, 9, 32,
               "array repeats exceed 1048576 elements"},
        Golden{"fn f() { [[0; 1024]; 1025] }", K::RepeatTooLarge, "", {}, 9, 26,
               "array repeats exceed 1048576 elements"},
        Golden{"fn f();", K::FunctionBodyMissing, "", {}, 0, 0, "Missing function body"},
        Golden{"extern fn f(self);", K::FunctionBodyMissing, "", {}, 0, 0,
               "Missing function body"},
        Golden{"fn f(self) {}", K::InvalidSelfParameter, "", {}, 0, 0, "Invalid self parameter"},
        Golden{"fn f(mut self: Felt) {}", K::InvalidSelfParameter, "", {}, 0, 0,
               "Invalid self parameter"},
        Golden{"fn f(x: Self) {}", K::InvalidSelfParameter, "", {}, 0, 0,
               "Invalid self parameter"},
        Golden{"fn g() { fn f(self) {} }", K::InvalidSelfParameter, "", {}, 0, 0,
               "Invalid self parameter"},
        Golden{"impl S { fn f(x: Felt, self) {} }", K::InvalidSelfParameter, "", {}, 0, 0,
               "Invalid self parameter"},
        Golden{"impl S { fn f(x: Felt, self) {} fn g(); }", K::FunctionBodyMissing, "", {}, 0,
               0, "Missing function body"},
        Golden{"impl T for S { fn g(self, mut self) {} }", K::InvalidSelfParameter, "", {}, 0,
               0, "Invalid self parameter"},
        Golden{"fn f() { x @ y }", K::LexicalError, "", {}, 0, 0, "invalid token"},
        Golden{"fn f() { 18446744073709551616 }", K::LexicalError, "", {}, 0, 0,
               "invalid integer: `number too large to fit in target type`"}),
    [](const ::testing::TestParamInfo<Golden>& info) { return "Case" + std::to_string(info.index); });

// Sources that nest deeper than the limit fail with a located error; well below it they
// parse. Definitions inside blocks count the levels they hold.
TEST(Errors, NestingDeeperThanTheLimit) {
  auto times = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    std::function<std::string(std::size_t)> source;
  };
  // The lambdas hold `times` by reference, so the list must not outlive this test body. Each
  // builds complete source with n repetitions of its construct, which leaves depth as the only
  // reason to fail.
  const std::vector<Case> cases = {
      {"parentheses", [&](std::size_t n) { return "fn f(x: Felt) -> Felt { " + times("(", n) + "x" + times(")", n) + " }"; }},
      {"right operands", [&](std::size_t n) { return "fn f(x: Felt) -> Felt { " + times("x + (", n) + "x" + times(")", n) + " }"; }},
      {"prefix operators", [&](std::size_t n) { return "fn f(x: Felt) -> Felt { " + times("-", n) + "x }"; }},
      {"blocks", [&](std::size_t n) { return "fn f(x: Felt) -> Felt { " + times("{ ", n) + "x" + times(" }", n) + " }"; }},
      {"ifs in lets",
       [&](std::size_t n) { return "fn f(x: bool) { " + times("let a = if x { ", n) + "1" + times(" } else { 2 };", n) + " }"; }},
      {"member accesses", [&](std::size_t n) { return "fn f(x: S) -> Felt { x" + times(".a", n) + " }"; }},
      {"functions in blocks", [&](std::size_t n) { return times("fn f() { ", n) + times("}", n); }},
      {"constants in blocks",
       [&](std::size_t n) { return "fn f() -> Felt { " + times("const C: Felt = { ", n) + "1" + times(" }; 1", n) + " }"; }},
      {"impls in blocks",
       [&](std::size_t n) { return "fn f() -> Felt { " + times("impl S { fn g() -> Felt { ", n) + "1" + times(" } } 1", n) + " }"; }},
      {"traits in blocks",
       [&](std::size_t n) { return "fn f() -> Felt { " + times("trait T { fn g() -> Felt { ", n) + "1" + times(" } } 1", n) + " }"; }},
      {"trait impls in blocks",
       [&](std::size_t n) { return "fn f() -> Felt { " + times("impl T for S { fn g() -> Felt { ", n) + "1" + times(" } } 1", n) + " }"; }},
      {"array types", [&](std::size_t n) { return "fn f(x: " + times("[", n) + "Felt" + times("; 1]", n) + ") {}"; }},
      {"generic types", [&](std::size_t n) { return "fn f(x: " + times("A<", n) + "Felt" + times(">", n) + ") {}"; }},
      {"inline modules", [&](std::size_t n) { return times("mod m { ", n) + times("}", n); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One repetition may cost several levels, as an impl with a function and its block does. At 60
    // repetitions, four levels each make 240 and fit under 256; five would make 300 and fail here.
    Parsed ok(c.source(60));
    EXPECT_TRUE(ok.module.has_value()) << (ok.module ? "" : ok.module.error().debug());
    // A count of 300 passes the limit even at one level per repetition. With 20000 the parser must
    // still answer with the error, not recurse as deep as the text goes.
    for (std::size_t n : {300, 20000}) {
      const std::string source = c.source(n);
      Parsed deep(source);
      ASSERT_FALSE(deep.module.has_value()) << n;
      const Error& e = deep.module.error();
      EXPECT_EQ(e.kind, K::NestingTooDeep) << e.debug();
      EXPECT_EQ(e.what(), "nesting deeper than 256 levels");
      EXPECT_TRUE(e.has_location());
      // The span is non-empty and inside the source, unlike that of an unexpected end of input,
      // which reaches one byte past it.
      EXPECT_LT(e.location.start, e.location.end) << e.debug();
      EXPECT_LE(e.location.end, source.size()) << e.debug();
    }
  }
}

// A chain of binary operators is one level however long: its left operands do not nest.
TEST(Errors, OperatorChainsAreNotNesting) {
  // Builds `terms` groups from the first x onward; the loop starts at 1 because that x is already
  // in the head. With the operator "+ x *" each round adds " + x * x", which mixes two precedences
  // in one chain.
  auto chain = [](std::string_view op, std::size_t terms) {
    std::string out = "fn f(x: Felt) -> Felt { x";
    for (std::size_t i = 1; i < terms; ++i) out += std::string(" ") + std::string(op) + " x";
    return out + " }";
  };
  for (std::string_view op : {"+", "*", "-", "&&", "+ x *"}) {
    // With 257 operands the chain would already fail if each operand counted as a level against
    // the limit of 256.
    for (std::size_t terms : {257, 20000}) {
      SCOPED_TRACE(std::string(op) + " " + std::to_string(terms));
      Parsed p(chain(op, terms));
      EXPECT_TRUE(p.module.has_value()) << (p.module ? "" : p.module.error().debug());
    }
  }
}

// The repeats of a whole program, every file of it, copy at most twice the bound of one;
// the limits are settings.
TEST(Errors, RepeatsOfTheWholeProgramAddUp) {
  // With these settings one repeat may make 1000 elements and all repeats of a program together
  // 2000. The number in the message tells which of the two bounds was passed.
  vyn_parser::ParseLimits small;
  small.max_repeat_elements = 1000;
  small.max_nesting = 4;
  // The program is a parameter because the running totals belong to it: texts parsed into the same
  // one share a budget, while the file number only marks their spans.
  auto parse_in = [&](Program& program, const std::string& text, std::uint32_t file) {
    const Identifier name{program.interner.intern_ident("m"), {}};
    return vyn_parser::parse_module_text(program, text, FileId{file}, name, Visibility::Public, small);
  };
  // Takes a new Program for each call, so the checks that use it do not eat into each other's
  // budget. The program is gone on return, and callers look only at success or the error.
  auto parse = [&](const std::string& text) {
    Program program;
    return parse_in(program, text, 0);
  };
  const std::string one = "fn f() { let a = [0; 1000]; }\n";
  // Two repeats of 1000 reach the total of 2000 exactly, which is still allowed; the third goes
  // over.
  EXPECT_TRUE(parse(one + one));
  auto three = parse(one + one + one);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().kind, K::RepeatTooLarge);
  EXPECT_EQ(three.error().what(), "array repeats exceed 2000 elements");
  // Points at the bracket of the third repeat, not at the first one: a line is 30 bytes with the
  // bracket at 17, so the offset is 77.
  EXPECT_EQ(three.error().location.start, 2 * one.size() + one.find('['));
  // Files of one program share the bound: a second module file cannot copy it again.
  {
    Program program;
    ASSERT_TRUE(parse_in(program, one, 0));
    ASSERT_TRUE(parse_in(program, one, 1));
    auto third = parse_in(program, one, 2);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().what(), "array repeats exceed 2000 elements");
    EXPECT_EQ(third.error().location.file_id, FileId{2});
  }
  // A wide element counts the ids each copy takes along.
  auto wide = parse("fn f() { [(1, 2, 3, 4); 600] }");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().what(), "array repeats exceed 2000 elements");
  // Ten times 100 is exactly 1000 and passes; 101 makes 1010 and fails on the bound for a single
  // repeat.
  EXPECT_TRUE(parse("fn f() { [[0; 10]; 100] }"));
  auto nested = parse("fn f() { [[0; 10]; 101] }");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().what(), "array repeats exceed 1000 elements");
  // Two pairs of parentheses in a function body fit into four levels; the third pair goes past
  // them.
  EXPECT_TRUE(parse("fn f() { ((1)) }"));
  auto deep = parse("fn f() { (((1))) }");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().what(), "nesting deeper than 4 levels");
}

// The syntax nodes of all the program's files are bounded as the run's meter bounds the
// checker's: a repeat that would pass the bound is refused before it copies anything,
// other code at the node that passes it.
TEST(Errors, SyntaxNodesOfTheWholeProgramAreBounded) {
  vyn_parser::ParseLimits small;
  small.max_nodes = 500;
  auto parse_in = [&](Program& program, const std::string& text, std::uint32_t file) {
    const Identifier name{program.interner.intern_ident("m"), {}};
    return vyn_parser::parse_module_text(program, text, FileId{file}, name, Visibility::Public, small);
  };
  Program program;
  ASSERT_TRUE(parse_in(program, "fn f() { let a = [0; 400]; }\n", 0));
  const std::string repeat = "fn g() { let b = [0; 400]; }\n";
  // The first file's 400 elements fit under 500, and another 400 in the same program cannot. The
  // error carries the second file's id and the offset of the repeat's bracket.
  auto again = parse_in(program, repeat, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, K::TooManyNodes);
  EXPECT_EQ(again.error().what(), "the program makes more than 500 syntax nodes (a budget set by PELKO_MAX_NODES)");
  EXPECT_EQ(again.error().location.file_id, FileId{1});
  EXPECT_EQ(again.error().location.start, repeat.find('['));
  EXPECT_LT(program.expressions.size(), std::size_t{500});

  // Statements count with their expressions: 400 of `1;` are 800 nodes.
  Program statements;
  std::string text = "fn f() {";
  for (int i = 0; i < 400; ++i) text += " 1;";
  // Counting expressions alone would give 400 and pass, so the refusal shows that statements are
  // charged as well.
  auto refused = parse_in(statements, text + " }", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::TooManyNodes);
}

TEST(Errors, EofExpectedListAndPositions) {
  // An empty production reduced at the end of input sits at the last symbol's end.
  Parsed p("struct S");
  ASSERT_FALSE(p.module);
  EXPECT_EQ(p.module.error().kind, K::UnrecognizedEof);
  EXPECT_EQ(p.module.error().expected, (std::vector<std::string>{"\"{\"", "\"<\""}));
  // The text is 8 bytes long, so this span lies wholly past it. Code that cuts the source by an
  // error's span has to bound it first.
  EXPECT_EQ(p.module.error().location, (Location{FileId{0}, 8, 9}));
}

TEST(Errors, SpansAreInTheFilesOwnId) {
  Program program;
  // The id is just stamped on the spans; no file 7 is registered in this program. The expected
  // list shows that NEW is accepted as a function name besides IDENT.
  auto r = vyn_parser::parse_module_text(program, "fn", FileId{7}, Identifier{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().location, (Location{FileId{7}, 2, 3}));
  EXPECT_EQ(r.error().expected, (std::vector<std::string>{"IDENT", "NEW"}));
}

TEST(Errors, DebugForms) {
  // Token and list are filled in by hand, as the factory sets only kind and location. Their quotes
  // are part of the names, so the debug form escapes them once more: "(" with its quotes becomes
  // \"(\".
  Error e = Error::located(K::UnrecognizedToken, Location{FileId{1}, 4, 7});
  e.token = "Ident(\"foo\")";
  e.expected = {"IDENT", "\"(\""};
  EXPECT_EQ(e.debug(),
            "UnrecognizedToken { token: \"Ident(\\\"foo\\\")\", expected: [\"IDENT\", "
            "\"\\\"(\\\"\"], location: Location { file_id: FileId(1), start: 4, end: 7 } }");
  EXPECT_EQ(Error::of(K::FunctionBodyMissing).debug(), "FunctionBodyMissing");
  const Error many = Error::with_path(K::FileParsedMultipleTimes, "src/a.vyn");
  EXPECT_EQ(many.what(), "File parsed multiple times: src/a.vyn");
  EXPECT_EQ(many.debug(), "FileParsedMultipleTimes(\"src/a.vyn\")");
  EXPECT_EQ(Error::with_path(K::NoEntryModule, "x.vyn").what(), "No entry module found in x.vyn");
  // Wraps an error of the common library: the display text is passed through unchanged, the debug
  // form names the wrapper, and source() gives a cause. Kinds that wrap nothing, such as
  // FileUnresolved below, have no source.
  const Error cycle = Error::common_error(vyn_common::Error::cycle_graph());
  EXPECT_EQ(cycle.what(), "graph has cycle");
  EXPECT_EQ(cycle.debug(), "CommonError(CycleGraph)");
  ASSERT_TRUE(cycle.source().has_value());
  const Error io = Error::io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  ASSERT_TRUE(io.source().has_value());
  EXPECT_EQ(std::get<std::error_code>(*io.source()),
            std::make_error_code(std::errc::no_such_file_or_directory));
  // The wording comes from the platform, so it is compared with message() and not with a fixed
  // string.
  EXPECT_EQ(io.what(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(Error::of(K::FileUnresolved).source().has_value());
  EXPECT_EQ(Error::of(K::FileUnresolved).what(), "File could not be resolved");
  EXPECT_EQ(Error::of(K::InvalidModuleName).what(), "Invalid module name");
  EXPECT_EQ(Error::of(K::ExternFnNotInStd).what(), "Extern function can only be defined in std");
  EXPECT_EQ(Error::of(K::StdNotFound).what(), vyn_parser::kStdNotFoundMessage);
}

TEST(Errors, MachineErrorConversion) {
  vyn_parser::MachineError m;
  m.kind = vyn_parser::MachineErrorKind::InvalidToken;
  m.location = 9;
  // A machine error for an invalid token knows only the point 9; the conversion widens it to the
  // one-byte span 9 to 10 and adds the file id, which the machine does not carry.
  EXPECT_EQ(Error::from_machine_error(m, FileId{2}).location, (Location{FileId{2}, 9, 10}));
  m.kind = vyn_parser::MachineErrorKind::ExtraToken;
  m.token = vyn_lexer::Spanned{3, vyn_lexer::Token(vyn_lexer::TokenKind::Semicolon), 4};
  const Error extra = Error::from_machine_error(m, FileId{2});
  EXPECT_EQ(extra.kind, K::ExtraToken);
  EXPECT_EQ(extra.token, "Semicolon");
  EXPECT_EQ(extra.what(), "extra token");
  // The same object is reused with its location and token still set. The kind decides what is
  // read, and for User the result takes its kind from the nested action error.
  m.kind = vyn_parser::MachineErrorKind::User;
  m.user.kind = vyn_parser::ActionErrorKind::ExternFnNotInStd;
  EXPECT_EQ(Error::from_machine_error(m, FileId{2}).kind, K::ExternFnNotInStd);
}

TEST(Errors, TerminalNames) {
  const auto& names = vyn_parser::terminal_names();
  // Pins positions as well as names: a terminal inserted in the middle shifts those after it and
  // breaks the checks on the later indices. Quoted entries are spelled with their quotes, the way
  // the expected lists in these tests show them.
  ASSERT_EQ(names.size(), 121u);
  EXPECT_EQ(names.front(), "CONST");
  EXPECT_EQ(names[9], "MATCH");
  EXPECT_EQ(names[10], "IF");
  EXPECT_EQ(names[72], "\"#\"");
  EXPECT_EQ(names[118], "\">>=\"");
  EXPECT_EQ(names.back(), "BlockComment");
}

}  // namespace
}  // namespace vyn_parser_test

namespace vyn_parser_test {
namespace {

// The function head: visibility before the qualifier, "const" before "extern", and a
// name that is not the receiver keyword.
TEST(FunctionHeadErrors, MisorderedQualifiersAndSelfAsANameAreSyntaxErrors) {
  struct Case {
    std::string source;
    std::string token;
    std::vector<std::string> expected;
    std::uint64_t start, end;
  };
  // The error sits on the first token that cannot follow, for instance `const` at bytes 7 to 12
  // after `extern `. After `const` the list is longer than after `extern`, because IDENT can
  // follow too, as in a constant's definition. The two spellings of self are separate tokens,
  // KeywordSelf and TypeSelf, and neither can name a function, not even inside an impl.
  const Case cases[] = {
      {"extern const fn f() {}", "KeywordConst", {"FN"}, 7, 12},
      {"const pub fn f() {}", "KeywordPub", {"FN", "IDENT", "EXTERN"}, 6, 9},
      {"extern pub fn f() {}", "KeywordPub", {"FN"}, 7, 10},
      {"fn self() {}", "KeywordSelf", {"IDENT", "NEW"}, 3, 7},
      {"fn Self() {}", "TypeSelf", {"IDENT", "NEW"}, 3, 7},
      {"impl S { fn self() {} }", "KeywordSelf", {"IDENT", "NEW"}, 12, 16},
  };
  for (const auto& c : cases) {
    Parsed p(c.source);
    ASSERT_FALSE(p.module.has_value()) << c.source;
    const Error& e = p.module.error();
    EXPECT_EQ(e.kind, ErrorKind::UnrecognizedToken) << c.source << ": " << e.debug();
    EXPECT_EQ(e.token, c.token) << c.source << ": " << e.debug();
    EXPECT_EQ(e.expected, c.expected) << c.source << ": " << e.debug();
    EXPECT_EQ(e.location, (Location{FileId{0}, c.start, c.end})) << c.source << ": " << e.debug();
    EXPECT_EQ(e.what(), "unrecognized token");
  }
  // Both qualifiers in their order, after the visibility, are a function head.
  Parsed ok("pub const extern fn f() {}");
  EXPECT_TRUE(ok.module.has_value()) << (ok.module ? "" : ok.module.error().debug());
}

}  // namespace
}  // namespace vyn_parser_test
