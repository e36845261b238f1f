// Parse, format, parse again: the trees match (following ids, ignoring spans), and a
// second formatting changes nothing.

#include <fstream>
#include <list>
#include <sstream>

#include "grammar_cases.hpp"
#include "parse_fixture.hpp"
#include "testing/program_gen.hpp"
#include "vyn_fmt/formatter.hpp"

namespace vyn_parser_test {
namespace {

namespace fs = std::filesystem;

struct FileTree {
  Program program;
  ModuleId root{};
};

// The structure of a module file and everything below it, without ids or spans.
std::string shape(const Program& p, ModuleId id) {
  const vyn_testing::TreeDump dump(p, {false, false, false});
  std::string out = dump.module_node(p.module(id));
  // Recursing through children brings submodules kept in other files into the string, so comparing
  // two roots compares the whole package. Child order counts too.
  for (ModuleId c : p.modules[id].children) out += " | " + shape(p, c);
  return out;
}

// Formats one module with a fresh formatter, whose output buffer therefore holds this file's text
// alone. A formatting error is recorded without stopping, and whatever was written so far is
// returned.
std::string format_file(Program& p, ModuleId id) {
  vyn_ast::DefaultVisitorContext<SymFeltRef> ctx(p);
  vyn_fmt::Formatter<SymFeltRef> f;
  auto r = f.format_module_helper(id, true, ctx);
  EXPECT_TRUE(r.has_value());
  return f.output;
}

// Each parse writes its files into a folder of its own, so the formatted copy never overwrites the
// source it came from. The folders last as long as this object, which lets one instance serve many
// snippets in a loop.
class RoundTrip {
 public:
  // Parses `files` (the first is the entry) below a fresh folder.
  std::expected<ModuleId, Error> parse(Program& p,
                                       const std::vector<std::pair<std::string, std::string>>& files) {
    // The file list must not be empty, since its first element names the entry passed to the
    // parser.
    TempDir& d = dirs_.emplace_back();
    for (const auto& [rel, text] : files) d.write(rel, text);
    return vyn_parser::Parser::parse_inner(p, nullptr, d.path / files.front().first);
  }

  // Every file formatted once more parses to the same shape, and formats the same.
  void check(const std::vector<std::pair<std::string, std::string>>& files, const std::string& what) {
    Program first;
    auto root = parse(first, files);
    // A fatal assertion leaves only this function, so a caller that loops over snippets goes on to
    // the next one.
    ASSERT_TRUE(root) << what << ": " << root.error().debug();
    std::vector<std::pair<std::string, std::string>> formatted;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Files are formatted one at a time and keep their relative paths, so a `mod util;` in the
      // formatted entry still finds its file in the new folder.
      const ModuleId file_root = file_module(first, files[i].first);
      formatted.emplace_back(files[i].first, format_file(first, file_root));
    }
    // A second program starts with its own ids and interner, so nothing from the first parse can
    // leak into the comparison.
    Program second;
    auto root2 = parse(second, formatted);
    ASSERT_TRUE(root2) << what << ": " << root2.error().debug() << "\n" << formatted[0].second;
    EXPECT_EQ(shape(second, *root2), shape(first, *root)) << what << "\n" << formatted[0].second;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The text from the first formatting is now the input, so getting it back unchanged shows
      // that formatting has reached a fixed point.
      EXPECT_EQ(format_file(second, file_module(second, files[i].first)), formatted[i].second)
          << what;
    }
  }

 private:
  // The module parsed from the file of this relative path.
  static ModuleId file_module(const Program& p, const std::string& rel) {
    // An inline module shares its parent's file id and is passed over. In the sample package both
    // the root and `inner` live in app/src/main.vyn, but only the root has no parent in that file.
    // The path is matched by its ending, so no relative path in a package may be the tail of
    // another.
    for (const auto& node : p.modules) {
      const auto path = p.file_resolver.path(node.value.file_id);
      if (path && path->generic_string().ends_with(rel) &&
          (!node.parent || p.module(*node.parent).file_id != node.value.file_id)) {
        return node.id;
      }
    }
    ADD_FAILURE() << "no module for " << rel;
    return ModuleId{0};
  }

  // A list never moves its elements, so the reference taken in parse() stays valid and no TempDir
  // is copied, which would delete its folder twice.
  std::list<TempDir> dirs_;
};

// Forms the formatter prints as equivalent source of another shape: `Foo<>` comes back as
// `Foo`, and an assertion without a message with an empty one.
bool formatter_changes(std::string_view source) {
  // This is a plain text search, so spacing matters. `assert(x,)` is not contained in
  // `assert(x,,)`, hence both are listed.
  for (std::string_view form : {"Foo<>", "assert(x,)", "assert(x,,)", "assert(c,)", "assert_eq(a, b,)"}) {
    if (source.find(form) != std::string_view::npos) return true;
  }
  return false;
}

TEST(RoundTrip, GrammarSnippets) {
  RoundTrip rt;
  std::size_t checked = 0;
  for (const auto* cases : kAllGrammarCases) {
    for (const GrammarCase& c : *cases) {
      if (formatter_changes(c.source)) continue;
      // Module declarations name a file beside the snippet.
      std::vector<std::pair<std::string, std::string>> files = {{"x/src/snippet.vyn", c.source}};
      // The search also matches `pub mod m;`. Without this second file the declaration would have
      // nothing to load.
      if (std::string_view(c.source).find("mod m;") != std::string_view::npos) {
        files.emplace_back("x/src/m.vyn", "fn in_m() {}");
      }
      rt.check(files, c.source);
      ++checked;
    }
  }
  // Guards against an empty table or an overly broad skip list, either of which would let the loop
  // pass while checking little.
  EXPECT_GT(checked, 140u);
}

// Combines a module in its own file, an inline module, and comments before items, statements and a
// closing brace with no tail expression after it.
TEST(RoundTrip, Samples) {
  RoundTrip rt;
  rt.check({{"app/src/main.vyn",
             "mod util;\n"
             "// The inline module.\n"
             "pub mod inner {\n"
             "    /* inside */\n"
             "    pub fn g(x: u32) -> u32 { x * 2u32 }\n"
             "}\n"
             "#[test]\n"
             "fn t() {\n"
             "    // leading\n"
             "    let v = util::twice(3);\n"
             "    // before a call\n"
             "    util::noop();\n"
             "    assert_eq(v, 6, \"twice\");\n"
             "    // before the tail\n"
             "}\n"},
            {"app/src/util.vyn",
             "pub fn twice(x: Felt) -> Felt { x + x }\n"
             "pub fn noop() { }\n"
             "pub enum E { A, B(Felt), C { x: Felt } }\n"
             "pub trait T { type Out; fn f(self) -> Felt; }\n"
             "impl T for E { type Out = <Self::X>; fn f(self) -> Felt { match 1 { 1 => 2, _ => 3 } } }\n"}},
           "sample package");
}

TEST(RoundTrip, StandardLibrary) {
  std::ifstream in(std::string(VYN_SOURCE_ROOT) + "/vyn_compiler/vyn-std/std.vyn");
  std::stringstream ss;
  ss << in.rdbuf();
  RoundTrip rt;
  // The text is copied into a temporary folder, so the checkout's own file is only read.
  rt.check({{"lib/std.vyn", ss.str()}}, "std.vyn");
}

TEST(RoundTrip, GeneratedProgram) {
  const vyn_testing::GeneratedPackage pkg = vyn_testing::generate_package(800, 3);
  EXPECT_GE(pkg.lines, 800u);
  RoundTrip rt;
  rt.check(pkg.files, "generated package");
}

// Comments before an expression statement survive formatting.
TEST(RoundTrip, ExpressionStatementCommentsAreKept) {
  Parsed p("fn f() {\n    // call it\n    /* twice */\n    g();\n}\n");
  const ModuleNode& m = p.ok();
  const auto& f = *p.def(m.definitions[0].index()).get_if<FunctionNode>();
  const auto& block = *p.program.expressions[*f.body].get_if<BlockExprNode>();
  ASSERT_EQ(block.stmts.size(), 1u);
  const StmtNode& s = p.program.statements[block.stmts[0]];
  // The semicolon makes the call a statement holding an expression id, and both comments hang on
  // that statement in source order, with their markers kept in the text.
  ASSERT_NE(s.get_if<ExprId>(), nullptr);
  ASSERT_EQ(s.comments.size(), 2u);
  EXPECT_EQ(s.comments[0].text, "// call it");
  EXPECT_EQ(s.comments[1].kind, CommentKind::Block);
  RoundTrip rt;
  rt.check({{"x/src/c.vyn", "fn f() {\n    // call it\n    /* twice */\n    g();\n}\n"}},
           "comments");
}

}  // namespace
}  // namespace vyn_parser_test
