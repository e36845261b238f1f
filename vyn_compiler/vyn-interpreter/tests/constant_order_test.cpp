// A module constant that reads what the checker's second pass completes (a struct's
// fields above all) gets the value the same constant gets inside a function, wherever the
// struct stands.
#include "interp_fixture.hpp"

using namespace interp_test;

namespace {

// `main(5)` of a package whose other files are given: main.vyn ends with `main`.
Outcome run_main(const std::vector<std::pair<std::string, std::string>>& files, std::string& error) {
  TempDir dir;
  CrateGraph graph;
  for (const auto& [rel, text] : files) {
    const fs::path p = dir.write("app/src/" + rel, text);
    if (rel == "main.vyn") graph.add_node(p);
  }
  std::ostringstream out;
  auto r = interpret(std::nullopt, {"main"}, std::move(graph), Output{&out});
  if (!r) {
    error = r.error().message;
    return {};
  }
  return execute(r->definitions.at(0), {5});
}

const std::string kP = "struct P { a: Felt, b: Felt }\n";

std::string main_adding(const std::string& value) {
  return "pub fn main(x: Felt) -> Felt {\n    " + value + " + x\n}\n";
}

}  // namespace

TEST(ConstantOrder, ModuleConstantsSeeEveryStructsFields) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t result;
  };
  const std::string size_p = "const C: Felt = __mem_size_of#<P>();\n";
  const std::vector<Case> cases = {
      {"struct above", {{"main.vyn", kP + size_p + main_adding("C")}}, 7},
      {"struct below", {{"main.vyn", size_p + kP + main_adding("C")}}, 7},
      {"inside a function", {{"main.vyn", kP + "pub fn main(x: Felt) -> Felt {\n    " + size_p + "    C + x\n}\n"}}, 7},
      {"nested and in a tuple", {{"main.vyn", "const C: Felt = __mem_size_of#<(P, [P; 2])>();\n" + kP + main_adding("C")}}, 11},
      {"a struct of structs declared later",
       {{"main.vyn", "const C: Felt = __mem_size_of#<Q>();\nstruct Q { p: P, c: Felt }\n" + kP + main_adding("C")}}, 8},
      {"a constant of such a constant", {{"main.vyn", size_p + "const D: Felt = C * 10;\n" + kP + main_adding("D")}}, 25},
      {"imported by name",
       {{"main.vyn", "mod a;\nuse a::SIZE;\n" + main_adding("SIZE")}, {"a.vyn", "pub const SIZE: Felt = __mem_size_of#<P>();\n" + kP}},
       7},
      {"imported by a glob",
       {{"main.vyn", "mod a;\nuse a::*;\n" + main_adding("SIZE")}, {"a.vyn", "pub const SIZE: Felt = __mem_size_of#<P>();\n" + kP}},
       7},
      {"re-exported",
       {{"main.vyn", "mod b;\nuse b::SIZE;\n" + main_adding("SIZE")},
        {"b.vyn", "mod a;\npub use a::SIZE;\n"},
        {"a.vyn", "pub const SIZE: Felt = __mem_size_of#<P>();\n" + kP}},
       7},
      {"through two globs",
       {{"main.vyn", "mod b;\nuse b::*;\n" + main_adding("SIZE")},
        {"b.vyn", "mod a;\npub use a::*;\n"},
        {"a.vyn", "pub const SIZE: Felt = __mem_size_of#<P>();\n" + kP}},
       7},
      // Built-in types are known in the first pass already.
      {"a built-in type", {{"main.vyn", "const C: Felt = __mem_size_of#<[Felt; 3]>();\n" + main_adding("C")}}, 8},
      {"plain values", {{"main.vyn", "const A: Felt = 1;\nconst B: Felt = A + 2;\n" + main_adding("B")}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Outcome o = run_main(c.files, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.outputs, std::vector<std::uint64_t>{c.result});
  }
}

TEST(ConstantOrder, ConstantsCallingFunctionsAreRefusedPlainly) {
  // A function's body is checked in the last pass, after every module constant: the call
  // is refused as such, not checked against a signature without parameters.
  std::string error;
  run_main({{"main.vyn", "fn f(y: Felt) -> Felt {\n    y * 3\n}\nconst E: Felt = f(2);\n" + main_adding("E")}}, error);
  EXPECT_EQ(error.rfind("error[RunError]\n --> ", 0), 0u) << error;
  EXPECT_NE(error.find("^ function without a body cannot run\n"), std::string::npos) << error;
}
