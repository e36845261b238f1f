// Whole programs through the three passes: the standard library, the parser's sample
// package, the generated benchmark program, hand-written storage impls, and two checks
// in one process with different crate orders.

#include "source_fixture.hpp"
#include "testing/program_gen.hpp"

using namespace source_test;

TEST(EndToEnd, StandardLibraryAlone) {
  Checked c = check_source("");
  // This check has to be fatal: the lines below read c.ctx, whose symbol table is worth inspecting
  // once the passes have succeeded.
  ASSERT_TRUE(c.ok()) << c.describe();
  // The fixed built-in ids.
  const SymbolTable& st = c.ctx->symbol_table;
  // Ids 7, 8 and 9 are literals here, so a type interned ahead of them during set-up shifts the
  // numbers and fails this test.
  EXPECT_TRUE(st.type(TypeId{7}).is<CheckedArrayNode>());
  EXPECT_TRUE(st.type(TypeId{8}).is<CheckedConstNode>());
  // Id 9 is an array of FELT whose size is the constant type at id 8. The null check that follows
  // must stop the test, since the pointer is dereferenced right after it.
  const auto* hash = st.type(TypeId{9}).get_if<CheckedArrayNode>();
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->inner_ty, builtin::FELT);
  EXPECT_EQ(hash->size_ty, TypeId{8});
}

TEST(EndToEnd, SmallProgram) {
  Checked c = check_source(
      "struct P { pub x: Felt, pub y: Felt }\n"
      "fn add(a: Felt, b: Felt) -> Felt { a + b }\n"
      "fn main() -> Felt { let p = new P { x: 1, y: 2 }; add(p.x, p.y) }\n");
  ASSERT_TRUE(c.ok()) << c.describe();
}

TEST(EndToEnd, GeneratedProgram) {
  const vyn_testing::GeneratedPackage pkg = vyn_testing::generate_package(2000, 3);
  Checked c = check_files(pkg.files);
  // Acceptance is the whole expectation, so a regression shows up as the text of describe() and
  // not as a wrong value.
  ASSERT_TRUE(c.ok()) << c.describe();
}

TEST(EndToEnd, HandWrittenStorageImpls) {
  // Pair takes two slots: a sits at offset and b at offset + 1, which is why size() returns 2 and
  // why read and write must use the same layout. The function roundtrip reads slots 0 and 1 and
  // names slots 2 and 3 for the write. The program is checked for acceptance and no stored value
  // is compared.
  Checked c = check_source(
      "pub struct Pair { pub a: Felt, pub b: u32 }\n"
      "impl Storage for Pair {\n"
      "    fn size() -> Felt { 2 }\n"
      "    fn read(h: Felt, u: Felt, c: Felt, offset: Felt) -> Pair {\n"
      "        new Pair { a: Felt::read(h, u, c, offset), b: u32::read(h, u, c, offset + 1) }\n"
      "    }\n"
      "    fn write(offset: Felt, value: Pair) {\n"
      "        Felt::write(offset, value.a);\n"
      "        u32::write(offset + 1, value.b);\n"
      "    }\n"
      "}\n"
      "fn roundtrip(m: ContractMetadata) -> u32 {\n"
      "    let p = Pair::read(m.contract_state_tree_height, m.user_id, m.contract_id, 0);\n"
      "    Pair::write(Pair::size(), p);\n"
      "    p.b\n"
      "}\n");
  ASSERT_TRUE(c.ok()) << c.describe();
}

TEST(EndToEnd, ParserSamplePackage) {
  // The call util::twice(3) crosses from one file to the other through the mod declaration. The
  // impl for S has to supply both the associated type and the method, and its match ends in a
  // wildcard arm that takes every value but 1.
  Checked c = check_files(
      {{"app/src/main.vyn",
        "mod util;\n"
        "pub mod inner {\n"
        "    pub fn g(x: u32) -> u32 { x * 2u32 }\n"
        "}\n"
        "#[test]\n"
        "fn t() {\n"
        "    let v = util::twice(3);\n"
        "    util::noop();\n"
        "    assert_eq(v, 6, \"twice\");\n"
        "}\n"},
       {"app/src/util.vyn",
        "pub fn twice(x: Felt) -> Felt { x + x }\n"
        "pub fn noop() { }\n"
        "pub enum E { A, B(Felt), C { x: Felt } }\n"
        "pub trait T { type Out; fn f(self) -> Felt; }\n"
        "pub struct S {}\n"
        "impl T for S { type Out = Felt; fn f(self) -> Felt { match 1 { 1 => 2, _ => 3 } } }\n"}});
  ASSERT_TRUE(c.ok()) << c.describe();
}

TEST(EndToEnd, EnumVariantsAreRecorded) {
  // E has one variant of each shape, and the indexes used below follow the order of declaration: A
  // is 0, B is 1, C is 2.
  Checked c = check_source("enum E<T> { A, B(Felt, T), C { x: T } }\n");
  ASSERT_TRUE(c.ok()) << c.describe();
  const auto e = c.type_in(0, "E");
  ASSERT_TRUE(e.has_value());
  const auto* node = c.ctx->symbol_table.type(*e).get_if<CheckedEnumNode>();
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->variants.size(), 3u);
  ASSERT_EQ(node->generic_parameters.size(), 1u);
  // std::get throws when the variant holds another alternative, so a wrongly recorded shape fails
  // here as an exception.
  const auto& b = std::get<CheckedEnumVariant::Tuple>(node->variants[1].kind);
  // The second element of B must be the very id of the enum's own parameter T, not a fresh
  // variable with the same name.
  EXPECT_EQ(b.types, (std::vector<TypeId>{builtin::FELT, node->generic_parameters[0]}));
  const auto& s = std::get<CheckedEnumVariant::Struct>(node->variants[2].kind);
  EXPECT_EQ(s.fields.size(), 1u);
  // The checked definition carries the same variants.
  std::size_t enums = 0;
  // The scan covers the whole definition table, so a count of 1 also means that E is not recorded
  // twice and that nothing else loaded with it defines an enum.
  for (std::size_t i = 0; i < c.tc->checked_program.definitions.size(); ++i) {
    if (const auto* d = c.tc->checked_program.definitions[DefId{i}].get_if<CheckedEnumNode>()) {
      ++enums;
      EXPECT_EQ(d->variants.size(), 3u);
    }
  }
  EXPECT_EQ(enums, 1u);
}

TEST(EndToEnd, DefaultMethodsAreCopiedInTraitOrder) {
  // S overrides a and inherits c and b. The default b calls both a and c through self, so its copy
  // has to resolve one method written in the impl and one that was itself copied.
  Checked c = check_source(
      "trait T {\n"
      "    fn c(self) -> Felt { 3 }\n"
      "    fn a(self) -> Felt { self.c() + 1 }\n"
      "    fn b(self) -> Felt { self.a() + self.c() }\n"
      "}\n"
      "pub struct S { pub v: Felt }\n"
      "impl T for S { fn a(self) -> Felt { self.v } }\n"
      "fn f(s: S) -> Felt { s.b() }\n");
  ASSERT_TRUE(c.ok()) << c.describe();
  const CheckedTraitImplNode* impl = nullptr;
  for (std::size_t i = 0; i < c.tc->checked_program.definitions.size(); ++i) {
    // There is no break, so the last trait impl in the table is kept. The test relies on the impl
    // for S being recorded after any other trait impl.
    if (const auto* d = c.tc->checked_program.definitions[DefId{i}].get_if<CheckedTraitImplNode>()) impl = d;
  }
  ASSERT_NE(impl, nullptr);
  std::vector<std::string> names;
  for (DefId m : impl->body) {
    names.emplace_back(c.ctx->program().interner[c.tc->checked_program.definition_as<CheckedFunctionNode>(m).name.id].text());
  }
  // Own methods first, then the copies in the trait's order.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "b"}));
}
