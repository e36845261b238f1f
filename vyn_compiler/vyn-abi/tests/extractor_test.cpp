// ABI documents of parsed packages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "vyn_abi/extractor.hpp"
#include "vyn_parser/parser.hpp"

namespace fs = std::filesystem;
using namespace vyn_abi;

namespace {

// Holds the program together with the outcome of the parse, so that a test can use the definitions
// and the interner they refer to after the parser is gone.
struct Parsed {
  vyn_parser::Program program;
  bool ok = false;
};

// Parses one crate (with the standard library) from a temporary file.
std::unique_ptr<Parsed> parse(const std::string& source) {
  ::setenv("VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR, 0);
  // Two random numbers in the directory name keep tests that run at the same time from writing
  // over each other's main.vyn.
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vyn_abi_" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  std::ofstream(dir / "main.vyn") << source;
  auto out = std::make_unique<Parsed>();
  vyn_parser::CrateGraph g;
  g.add_node(dir / "main.vyn");
  auto r = vyn_parser::Parser(out->program, g).parse();
  // An ASSERT macro cannot be used in a function that returns a value, so a failed parse is
  // recorded here and the run goes on. The error is read only when there is no result.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  out->ok = r.has_value();
  // With an error code, remove_all reports a failed cleanup there instead of throwing, so
  // leftovers do not fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

std::string abi_of(const std::string& source) {
  auto p = parse(source);
  return to_compact_json(AbiExtractor("C").extract_spec_compliant_abi(p->program));
}

}  // namespace

// Three things must be missing from the text: the private field secret, the private function
// hidden, and new, which is public but internal by name.
TEST(Abi, CounterDocumentByteForByte) {
  EXPECT_EQ(abi_of("#[contract]\npub struct Counter { pub value: Felt, pub history: [u32; 4], secret: Felt }\n"
                   "impl Counter {\n    pub fn increment(by: u32) {}\n    fn hidden(x: Felt) {}\n"
                   "    pub fn new() {}\n}\n"),
            R"({"version":"1.0.0","structs":[{"name":"Counter","is_contract":true,"fields":[{"name":"value","type":"Felt"},)"
            R"({"name":"history","type":{"type":"Array","inner_type":"u32","length":4}}],"functions":[{"name":"increment",)"
            R"("params":[{"name":"by","type":"u32"}],"return":[]}]}]})");
}

TEST(Abi, EmptyAndInternal) {
  // The standard library's own structs are internal.
  EXPECT_EQ(abi_of("fn main() {}\n"), R"({"version":"1.0.0","structs":[]})");
  // ARef is dropped by its suffix, while B stays although its only field is private, with an empty
  // field list and no functions key.
  EXPECT_EQ(abi_of("pub struct ARef { pub x: Felt }\npub struct B { y: Felt }\n"),
            R"({"version":"1.0.0","structs":[{"name":"B","is_contract":false,"fields":[]}]})");
}

// Foo is a contract through #[storage], but Bar is not, because attribute names are compared with
// their case. The FooRef block stands first in the source, so from_ref comes before own. The trait
// method t and the function of the generic Bar<X> block do not appear.
TEST(Abi, TypesAttributesAndImplTargets) {
  const std::string doc = abi_of(
      "#[derive]\n#[storage]\npub struct Foo { pub grid: [[u32; 2]; 3], pub t: (Felt, u32), pub g: Foo<u32> }\n"
      "pub struct FooRef { pub z: Felt }\n"
      "#[Contract]\npub struct Bar {}\n"
      "impl FooRef { pub fn from_ref(self, n: Felt) {} pub fn get() {} pub fn set() {} }\n"
      "impl Foo { pub fn own() {} }\n"
      "trait T { fn t(); }\nimpl T for Foo { fn t() {} }\n"
      "impl<X> Bar<X> { pub fn generic_target() {} }\n");
  EXPECT_EQ(doc,
            R"({"version":"1.0.0","structs":[{"name":"Foo","is_contract":true,"fields":[)"
            R"({"name":"grid","type":{"type":"Array","inner_type":"u32","length":3}},{"name":"t","type":"unknown"},)"
            R"({"name":"g","type":"Foo"}],"functions":[)"
            R"({"name":"from_ref","params":[{"name":"self","type":"Self"},{"name":"n","type":"Felt"}],"return":[]},)"
            R"({"name":"own","params":[],"return":[]}]},{"name":"Bar","is_contract":false,"fields":[]}]})");
}

TEST(Abi, LastStructOfANameWins) {
  auto p = parse("pub struct S { pub a: Felt }\nmod m { pub struct S { pub b: u32 } }\npub struct T {}\n");
  auto abi = AbiExtractor("S").extract_spec_compliant_abi(p->program);
  // Checking the size with ASSERT stops the test before the indexing below could read past the
  // end.
  ASSERT_EQ(abi.structs.size(), 2u);
  EXPECT_EQ(abi.structs[0].name, "S");
  ASSERT_EQ(abi.structs[0].fields.size(), 1u);
  // Field b shows that the nested S replaced the outer one, and its index 0 that it took over the
  // earlier place ahead of T.
  EXPECT_EQ(abi.structs[0].fields[0].name, "b");
  EXPECT_EQ(abi.structs[1].name, "T");
  EXPECT_FALSE(abi.structs[1].functions);
  EXPECT_TRUE(AbiExtractor::is_internal_type("ContractMetadata"));
  EXPECT_FALSE(AbiExtractor::is_internal_type("Refs"));
  EXPECT_TRUE(AbiExtractor::is_internal_function("new"));
  EXPECT_FALSE(AbiExtractor::is_internal_function("New"));
}

// Builds the types by hand instead of parsing them. The extra segment "a" must not affect the
// result, and a default-constructed type has no name to give.
TEST(Abi, PathTypesEndInTheirTarget) {
  using vyn_ast::UncheckedType;
  vyn_ast::Interner interner;
  // The names are interned in the same interner that is later passed to from_unchecked_type, since
  // an identifier's text is looked up there by id.
  auto basic = [&](const char* t) { return UncheckedType{UncheckedType::Basic{{interner.intern_ident(t), {}}}}; };
  vyn_ast::PathNode path = vyn_ast::PathNode::from_target(basic("Foo"));
  path.segments.push_back(basic("a"));
  const UncheckedType typed{UncheckedType::Path{path}};
  EXPECT_EQ(from_unchecked_type(typed, interner), TypeAbiSpec{std::string("Foo")});
  EXPECT_EQ(from_unchecked_type(UncheckedType{}, interner), TypeAbiSpec{std::string("unknown")});
}
