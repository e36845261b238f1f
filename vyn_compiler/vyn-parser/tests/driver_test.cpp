// The driver over package folders: module files, names, ids, the standard library, the
// crate graph and the prelude import.

#include <algorithm>

#include "parse_fixture.hpp"
#include "vyn_parser/std_path.hpp"

namespace vyn_parser_test {
namespace {

namespace fs = std::filesystem;
using vyn_parser::CrateGraph;
using vyn_parser::Parser;

std::string module_name(const Program& p, ModuleId id) {
  return p.interner[p.module(id).name.id].str();
}

// Every module's name with its parent's, in id order: "pkg", "a<pkg", ...
std::vector<std::string> tree(const Program& p) {
  std::vector<std::string> out;
  for (const auto& node : p.modules) {
    std::string s = module_name(p, node.id);
    // Crate roots have no parent and print bare, so a name without "<" shows where a new crate
    // begins.
    if (node.parent) s += "<" + module_name(p, *node.parent);
    out.push_back(s);
  }
  return out;
}

// Goes by the is_implicit flag of a use definition and not by its path, so only an import carrying
// that flag counts.
bool has_prelude(const Program& p, ModuleId id) {
  for (DefId d : p.module(id).definitions) {
    const auto* use = p.definitions[d].get_if<UseNode>();
    if (use != nullptr && use->is_implicit) return true;
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so ids start from 0 there. Within one test,
// further parses into `program` add to what it already holds.
struct DriverTest : ::testing::Test {
  TempDir dir;
  Program program;

  std::expected<void, Error> parse(const std::vector<std::pair<fs::path, std::vector<fs::path>>>& crates) {
    CrateGraph graph;
    for (const auto& [crate, deps] : crates) {
      // The node is added apart from the edges, since a crate without dependencies, such as {lib,
      // {}}, has no edge to bring it into the graph.
      graph.add_node(crate);
      for (const fs::path& d : deps) graph.add_edge(crate, d);
    }
    Parser parser(program, graph);
    return parser.parse();
  }
};

// Ids come out as pkg 0, a 1, i 2, c 3, b 4, std 5: the inline module i and the c it declares are
// placed before b, although b is written first. Declared inside i, c is still found at
// pkg/src/c.vyn, directly in the source folder and not in one named after a or i. Adding a module
// to these sources shifts the id of std used below.
TEST_F(DriverTest, ModuleFilesNamesAndIds) {
  const fs::path lib = dir.write("pkg/src/lib.vyn", "mod a; fn top() {}");
  dir.write("pkg/src/a.vyn", "mod b; mod i { mod c; } struct A {}");
  dir.write("pkg/src/b.vyn", "");
  dir.write("pkg/src/c.vyn", "fn c() {}");
  ASSERT_TRUE(parse({{lib, {}}})) ;
  // Crates first, then the standard library; inline modules before file modules.
  const std::vector<std::string> t = tree(program);
  ASSERT_GE(t.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 5),
            (std::vector<std::string>{"pkg", "a<pkg", "i<a", "c<i", "b<a"}));
  EXPECT_EQ(t[5], "std");
  EXPECT_EQ(program.modules[ModuleId{1}].children, (std::vector<ModuleId>{ModuleId{2}, ModuleId{4}}));
  // The inline module lives in its parent's file.
  EXPECT_EQ(program.module(ModuleId{2}).file_id, program.module(ModuleId{1}).file_id);
  // The name of a file module is located at its declaration in the parent's file.
  const Location name_at = program.module(ModuleId{1}).name.location;
  EXPECT_EQ(name_at.file_id, program.module(ModuleId{1}).file_id);
  EXPECT_EQ(name_at.start, 4u);
  EXPECT_EQ(name_at.end, 5u);

  // Every module outside std gets the prelude, std's modules do not.
  for (const auto& node : program.modules) {
    bool in_std = false;
    // The walk starts at the module itself and climbs the parent links to a root, so modules
    // nested in std count as std too.
    for (std::optional<ModuleId> m = node.id; m; m = program.modules[*m].parent) {
      in_std = in_std || module_name(program, *m) == "std";
    }
    EXPECT_EQ(has_prelude(program, node.id), !in_std) << module_name(program, node.id);
  }
  // The crate graph: the package depends on std.
  const ModuleId std_root{5};
  ASSERT_TRUE(program.crate_graph.contains(ModuleId{0}));
  EXPECT_TRUE(program.crate_graph.successors(ModuleId{0})->contains(std_root));
  EXPECT_EQ(program.crate_graph.node_count(), 2u);
}

// An entry file is named after its stem, as util is, but main.vyn takes the name of the folder
// above src, here pkg.
TEST_F(DriverTest, EntryNames) {
  const fs::path util = dir.write("p/src/util.vyn", "");
  ASSERT_TRUE(parse({{util, {}}}));
  EXPECT_EQ(module_name(program, ModuleId{0}), "util");
  Program second;
  const fs::path main = dir.write("pkg/src/main.vyn", "");
  ASSERT_TRUE(Parser(second, [&] { CrateGraph g; g.add_node(main); return g; }()).parse());
  EXPECT_EQ(second.interner[second.module(ModuleId{0}).name.id].str(), "pkg");
}

// Definitions are regrouped: the implicit prelude import, then the written uses, then the rest,
// each group in source order. The function f stands first in the text and ends up fourth.
TEST_F(DriverTest, PreludeOrderAndImplicitImport) {
  const fs::path f = dir.write("x/m.vyn", "fn f() {} use a::b; struct S {} use c::d;");
  ASSERT_TRUE(parse({{f, {}}}));
  std::vector<std::string> order;
  for (DefId d : program.module(ModuleId{0}).definitions) {
    order.push_back(vyn_testing::TreeDump(program, {false, false}).definition(d));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"implicit use std::prelude::*;", "use a::b;",
                                             "use c::d;", "fn f() { }", "struct S { }"}));
  const DefId prelude = program.module(ModuleId{0}).definitions.front();
  const UseNode& use = *program.definitions[prelude].get_if<UseNode>();
  // The import `std::prelude::*` is stored in parts: std is the first segment, the path holds only
  // what follows it, and an absent item stands for the star.
  EXPECT_EQ(use.first_segment.id, predeclared::STD);
  EXPECT_EQ(use.path, (std::vector<Identifier>{Identifier{predeclared::PRELUDE, {}}}));
  EXPECT_FALSE(use.item.has_value());
  EXPECT_EQ(use.visibility, Visibility::Private);
  // No source text stands behind the import, so it gets the empty span at byte 0 of the module's
  // own file.
  EXPECT_EQ(use.location, (Location{program.module(ModuleId{0}).file_id, 0, 0}));
}

TEST_F(DriverTest, OneFileCrateRootIdIsTheArenaLength) {
  const fs::path f = dir.write("x/only.vyn", "struct S {}");
  // Read before the parse, which grows the arena. For this empty program it is 0, the id the root
  // then gets.
  const ModuleId before = ModuleId::from_index(program.modules.size());
  auto root = Parser::parse_inner(program, nullptr, f);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, before);
  EXPECT_TRUE(program.modules[*root].children.empty());
  EXPECT_EQ(program.modules.size(), 1u);
  // parse_inner alone adds no prelude.
  EXPECT_FALSE(has_prelude(program, *root));
}

// No std.vyn is written beside app.vyn, yet `mod std;` resolves. The module named std and its
// children go without the prelude even under a user crate, while the root app gets it.
TEST_F(DriverTest, StdDeclaredInAUserCrate) {
  const fs::path f = dir.write("x/src/app.vyn", "mod std; fn f() {}");
  ASSERT_TRUE(parse({{f, {}}}));
  const auto& children = program.modules[ModuleId{0}].children;
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(module_name(program, children[0]), "std");
  EXPECT_FALSE(has_prelude(program, children[0]));
  for (ModuleId sub : program.modules[children[0]].children) {
    EXPECT_FALSE(has_prelude(program, sub)) << module_name(program, sub);
  }
  EXPECT_TRUE(has_prelude(program, ModuleId{0}));
}

TEST_F(DriverTest, FileParsedTwice) {
  // The declaration `mod a;` inside a.vyn leads back to a.vyn itself; without a check the file
  // would contain itself without end.
  const fs::path a = dir.write("x/src/a.vyn", "mod a;");
  auto r = parse({{a, {}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::FileParsedMultipleTimes);
  EXPECT_EQ(r.error().path, a);
  EXPECT_EQ(r.error().what(), "File parsed multiple times: " + a.string());

  Program other;
  // Two modules named x under one parent clash. The same error kind covers this, although x.vyn is
  // not a second reading of one file, and the path reported is that of the file module.
  const fs::path both = dir.write("y/src/b.vyn", "mod x; mod x { }");
  dir.write("y/src/x.vyn", "");
  auto r2 = Parser::parse_inner(other, nullptr, both);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, ErrorKind::FileParsedMultipleTimes);
  EXPECT_EQ(r2.error().path, dir.path / "y/src/x.vyn");
  // The inline one was placed first.
  EXPECT_EQ(other.modules.size(), 2u);
}

// The crate right is reached from top and through left but stays one node. No crate lists std as a
// dependency; the parser adds it, which makes four nodes out of three crates.
TEST_F(DriverTest, CrateGraphOfCrates) {
  const fs::path top = dir.write("top/src/lib.vyn", "");
  const fs::path left = dir.write("left/src/lib.vyn", "");
  const fs::path right = dir.write("right/src/lib.vyn", "");
  ASSERT_TRUE(parse({{top, {left, right}}, {left, {right}}, {right, {}}}));
  ASSERT_EQ(program.crate_graph.node_count(), 4u);
  std::unordered_map<std::string, ModuleId> roots;
  for (ModuleId r : program.modules.roots()) roots[module_name(program, r)] = r;
  const auto* top_deps = program.crate_graph.successors(roots.at("top"));
  ASSERT_NE(top_deps, nullptr);
  EXPECT_TRUE(top_deps->contains(roots.at("left")));
  EXPECT_TRUE(top_deps->contains(roots.at("right")));
  EXPECT_TRUE(top_deps->contains(roots.at("std")));
  EXPECT_TRUE(program.crate_graph.successors(roots.at("right"))->contains(roots.at("std")));
  EXPECT_EQ(program.crate_graph.successors(roots.at("std"))->size(), 0u);
  // The package's crates come before the standard library.
  EXPECT_EQ(roots.at("std").index(), 3u);
}

TEST_F(DriverTest, CyclicCrates) {
  const fs::path top = dir.write("top/src/lib.vyn", "");
  const fs::path a = dir.write("a/src/lib.vyn", "");
  const fs::path b = dir.write("b/src/lib.vyn", "");
  // The crates a and b depend on each other, and top leads into that cycle, so there is a place to
  // start. The error comes after parsing and leaves a filled program behind.
  auto r = parse({{top, {a, b}}, {a, {b}}, {b, {a}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::CommonError);
  EXPECT_EQ(r.error().what(), "graph has cycle");
  // All three crates and the standard library were parsed first.
  EXPECT_EQ(program.modules.roots().size(), 4u);

  // A cycle through the top crate leaves no crate to start from.
  Program other;
  CrateGraph g;
  // Adding an edge is enough to bring both crates into the graph. Each has an incoming edge, so
  // neither is a top crate.
  g.add_edge(a, b);
  g.add_edge(b, a);
  auto r2 = Parser(other, g).parse();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, ErrorKind::CommonError);
}

TEST_F(DriverTest, FailuresOfFiles) {
  struct Bad {
    std::string file, text;
    ErrorKind kind;
  };
  // The row for x/src/noext must fail on the file's own name before `mod y;` is followed: y.vyn
  // does not exist and would give IoError, as `mod gone;` does in the first row.
  for (const Bad& b : std::vector<Bad>{
           {"x/src/missing_mod.vyn", "mod gone;", ErrorKind::IoError},
           {"x/src/lex.vyn", "fn f() { $ }", ErrorKind::LexicalError},
           {"x/src/syntax.vyn", "fn f(", ErrorKind::UnrecognizedEof},
           {"x/src/body.vyn", "fn f();", ErrorKind::FunctionBodyMissing},
           {"main.vyn", "", ErrorKind::InvalidModuleName},
           {"x/src/noext", "mod y;", ErrorKind::InvalidModuleName},
       }) {
    Program p;
    // A bare main.vyn has no folder to take its name from. Writing it through `dir` would give it
    // one, so this row uses the relative path as it is.
    const fs::path path = b.file == "main.vyn" ? fs::path("main.vyn") : dir.write(b.file, b.text);
    auto r = Parser::parse_inner(p, nullptr, path);
    ASSERT_FALSE(r) << b.file;
    EXPECT_EQ(r.error().kind, b.kind) << b.file << ": " << r.error().debug();
    if (b.kind == ErrorKind::UnrecognizedEof) {
      EXPECT_EQ(r.error().location.file_id, FileId{0});
      EXPECT_EQ(r.error().location.start, 5u);
    }
  }
  Program p;
  auto missing = Parser::parse_inner(p, nullptr, dir.path / "nothing.vyn");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::IoError);
  EXPECT_EQ(missing.error().io, std::make_error_code(std::errc::no_such_file_or_directory));
}

// A module file that is a link to a device, or larger than the bound, is refused with its
// path before anything is read from it.
TEST_F(DriverTest, SourceFilesAreRegularAndBounded) {
  const fs::path main = dir.write("x/src/main.vyn", "mod zero;");
  // Reading /dev/zero never reaches an end of file, so the file's type has to be checked before
  // any read. The message names the link, not the device.
  fs::create_symlink("/dev/zero", dir.path / "x/src/zero.vyn");
  auto r = Parser::parse_inner(program, nullptr, main);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::SourceFileRefused);
  EXPECT_EQ(r.error().what(), "Source file " + (dir.path / "x/src/zero.vyn").string() + " is not a regular file");

  Program small;
  vyn_parser::ParseLimits limits;
  limits.max_source_bytes = 8;
  const fs::path big = dir.write("y/src/big.vyn", "fn f() {}");
  r = Parser::parse_inner(small, nullptr, big, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "Source file " + big.string() + " is larger than 8 bytes");
  EXPECT_EQ(r.error().debug(), "SourceFileRefused { path: \"" + big.string() +
                                   "\", reason: \"file larger than the size bound\" }");
}

TEST_F(DriverTest, SameFileInTwoCrates) {
  const fs::path shared = dir.write("shared.vyn", "struct S {}");
  const fs::path a = dir.write("a/src/lib.vyn", "mod shared;");
  dir.write("a/src/shared.vyn", "struct S {}");
  // A repeated file is an error only within one parse_inner call, so shared.vyn can be a root
  // twice. The ids are a 0, its own shared 1, then 2 and 3 for the two parses of the outer file.
  ASSERT_TRUE(Parser::parse_inner(program, nullptr, a));
  ASSERT_TRUE(Parser::parse_inner(program, nullptr, shared));
  ASSERT_TRUE(Parser::parse_inner(program, nullptr, shared));
  // Each parse makes its own modules; the file is registered once.
  EXPECT_EQ(program.modules.size(), 4u);
  EXPECT_EQ(program.module(ModuleId{2}).file_id, program.module(ModuleId{3}).file_id);
}

// Leaving out the prelude depends on the name std. With the library at lib/base.vyn the root is
// called base, so it and its inline module get the import. The ids are app 0, base 1, prelude 2.
TEST_F(DriverTest, StdUnderAnotherStemGetsThePrelude) {
  const fs::path other_std = dir.write("lib/base.vyn", "pub mod prelude { }");
  const char* old = std::getenv("PELKO_STD_PATH");
  // Copied because setenv may invalidate the pointer getenv returned; from then on `old` only
  // tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("PELKO_STD_PATH", other_std.c_str(), 1);
  const fs::path f = dir.write("x/src/app.vyn", "");
  auto r = parse({{f, {}}});
  // Restored before the first assertion: a failing ASSERT returns from the test at once, and later
  // tests in this process would load the wrong library.
  if (old) ::setenv("PELKO_STD_PATH", saved.c_str(), 1); else ::unsetenv("PELKO_STD_PATH");
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(module_name(program, ModuleId{1}), "base");
  EXPECT_TRUE(has_prelude(program, ModuleId{1}));
  EXPECT_TRUE(has_prelude(program, ModuleId{2}));
}

TEST_F(DriverTest, ShippedStdParses) {
  auto path = vyn_parser::std_path();
  ASSERT_TRUE(path) << path.error().what();
  auto root = Parser::parse_inner(program, nullptr, *path);
  ASSERT_TRUE(root) << root.error().debug();
  std::vector<std::string> names;
  for (ModuleId c : program.modules[*root].children) names.push_back(module_name(program, c));
  // The comparison is ordered, so adding or moving a module at the top of the shipped library
  // needs a change here.
  EXPECT_EQ(names, (std::vector<std::string>{"primitive", "storage", "prelude"}));
  // `primitive` comes first and is empty.
  EXPECT_TRUE(program.module(program.modules[*root].children[0]).definitions.empty());
}

}  // namespace
}  // namespace vyn_parser_test
