// The storage pass: what it generates, where it stops, and that the generated code checks
// and runs.

#include "interp_fixture.hpp"
#include "vyn_interpreter/storage.hpp"

using namespace interp_test;
using namespace vyn_ast;  // NOLINT

namespace {

// Runs the storage pass alone over a source string and reduces what it generated to short strings,
// so the tests compare text instead of syntax trees. Parsing, the pass and the summary all work on
// one program object, and the first failure ends the chain with its message. The last test takes
// the longer route through compile, checking the generated accessors in the printed dump, in the
// circuit definitions and in an execution.
struct Generated {
  std::vector<std::string> items;  // "impl S: get_a set_a", "struct SRef", ...
  std::string error;
  // Whole-array reads of reference structs, by the field their slot argument names.
  std::vector<std::string> array_read_slots;
};

// A failed parse or pass returns before the summary loops, so an error always comes with empty
// lists. The error rows of the case table rely on this.
Generated generate(const std::string& source) {
  TempDir dir;
  const fs::path file = dir.write("app/src/main.vyn", source);
  vyn_parser::CrateGraph graph;
  graph.add_node(file);
  vyn_parser::Program program;
  Generated out;
  // The prefix keeps a source that does not parse from matching an expected pass message, since
  // those are compared whole.
  if (auto r = vyn_parser::Parser(program, graph).parse(); !r) {
    out.error = "parse: " + r.error().what();
    return out;
  }
  DefaultVisitorContext<SymFeltRef> ctx(program);
  StorageProcessor pass;
  if (auto r = pass.run(ModuleId{0}, ctx); !r) {
    out.error = r.error().what();
    return out;
  }
  auto text = [&](const Identifier& i) { return program.interner[i.id].str(); };
  // Generic arguments are dropped, so StorageRef<Felt, 3u32> prints as "StorageRef<..>". A type
  // that is neither basic nor generic, such as an array, prints as "?".
  auto type_name = [&](const UncheckedType& t) {
    if (const auto* b = std::get_if<UncheckedType::Basic>(&t.kind)) return text(b->name);
    if (const auto* g = std::get_if<UncheckedType::Generic>(&t.kind)) return text(g->name) + "<..>";
    return std::string("?");
  };
  // This scans the expressions of the whole program, handwritten ones included. A read counts when
  // it has four arguments and its callee is a path rooted at an array type.
  for (const auto& e : program.expressions) {
    const auto* call = e.get_if<CallNode>();
    if (call == nullptr || call->args.size() != 4) continue;
    const auto* callee = program.expressions[call->callee].get_if<PathNode>();
    // The order of the tests matters: the callee must be a path and have a root before the root is
    // dereferenced.
    if (callee == nullptr || !callee->root || !std::holds_alternative<UncheckedType::Array>((*callee->root)->kind)) continue;
    if (const auto* m = program.expressions[call->args[3]].get_if<MemberAccessNode>()) {
      // Only the last name of the access is kept, so a slot argument ending in ".offset" is
      // recorded as "offset".
      out.array_read_slots.push_back(text(m->field));
    } else {
      out.array_read_slots.push_back("not a field");
    }
  }
  // Items follow the order of the module's definitions, and the expected lists are compared in
  // that order.
  for (DefId d : program.module(ModuleId{0}).definitions) {
    const auto& def = program.definitions[d];
    auto methods = [&](const std::vector<DefId>& ms) {
      std::string s;
      // Each name brings its own leading space, so an impl without methods ends at the colon, as
      // in "impl S:".
      for (DefId m : ms) s += " " + text(program.definitions[m].get_if<FunctionNode>()->name);
      return s;
    };
    // The is_generated tests keep out what the source itself declares, which is why a plain struct
    // yields an empty list.
    if (const auto* i = def.get_if<ImplNode>(); i && i->is_generated) {
      out.items.push_back("impl " + type_name(i->target) + ":" + methods(i->methods));
    } else if (const auto* t = def.get_if<TraitImplNode>(); t && t->is_generated) {
      out.items.push_back("impl " + type_name(t->trait_type) + " for " + type_name(t->target) + ":" + methods(t->methods));
    } else if (const auto* s = def.get_if<StructNode>(); s && s->is_generated) {
      std::string fields;
      for (const auto& [n, f] : s->fields) fields += " " + text(n) + ":" + type_name(f.ty);
      out.items.push_back("struct " + text(s->name) + fields);
    }
  }
  return out;
}

TEST(StoragePass, GeneratesAccessorsAndDerivationsInAttributeOrder) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> items;
    const char* error = "";
  };
  // A plain field gets a getter and a setter; a StorageRef field also gets the pair ending in _at.
  // When both attributes are present, the items of the one written first come first.
  const std::vector<Case> cases = {
      {"plain struct", "struct S { a: Felt }", {}},
      {"other derive", "#[derive(Clone)]\n#[Storage]\nstruct S { a: Felt }", {}},
      {"storage accessors", "#[storage]\nstruct S { a: Felt, b: StorageRef<Felt, 3u32>, c: Felt }",
       {"impl S: get_a set_a get_b set_b get_b_at set_b_at get_c set_c"}},
      {"storage without fields", "#[storage]\nstruct S { }", {"impl S:"}},
      {"derive both", "#[derive(Storage, StorageRef)]\nstruct P { x: Felt, y: [Felt; 2] }",
       {"impl Storage for P: size read write", "struct PRef x:StorageRef<..> y:StorageRef<..>", "impl PRef: new",
        "impl PRef: get set"}},
      {"storage first", "#[storage]\n#[derive(StorageRef)]\nstruct Q { x: Felt }",
       {"impl Q: get_x set_x", "struct QRef x:StorageRef<..>", "impl QRef: new", "impl QRef: get set"}},
      {"ref field", "#[derive(StorageRef)]\nstruct O { #[ref] inner: Inner }", {"struct ORef inner:InnerRef", "impl ORef: new", "impl ORef: get set"}},
      {"ref on an array", "#[storage]\nstruct S { #[ref] a: [Felt; 2] }", {}, "#[ref] attribute only supported on basic struct types"},
      {"one generic argument", "#[storage]\nstruct S { a: StorageRef<Felt> }", {}, "StorageRef must have exactly two generic parameters"},
      {"felt count", "#[storage]\nstruct S { a: StorageRef<Felt, 3> }", {}, "Second generic parameter of StorageRef must be a u32 const"},
      {"derive without fields", "#[derive(Storage)]\nstruct S { }", {}, "#[derive(Storage)] needs a struct with fields"},
  };
  for (const Case& c : cases) {
    const Generated g = generate(c.source);
    EXPECT_EQ(g.error, c.error) << c.name;
    EXPECT_EQ(g.items, c.items) << c.name;
  }
}

TEST(StoragePass, ReferenceStructsReadArraysAtTheirFieldsOwnSlots) {
  // Based anywhere, the array field is read where its constructor put it.
  const Generated g = generate("#[derive(StorageRef)]\nstruct P { x: Felt, y: [Felt; 2] }");
  EXPECT_EQ(g.error, "");
  // Field x is a plain Felt and adds nothing, so the one entry belongs to y. A slot argument that
  // is not a member access would show up as "not a field".
  EXPECT_EQ(g.array_read_slots, std::vector<std::string>{"offset"});
}

TEST(StoragePass, GeneratedCodeChecksRunsAndStaysOutOfTheDump) {
  const std::string source =
      "#[storage]\n"
      "struct Book { count: Felt, pages: StorageRef<Felt, 3u32> }\n"
      "#[derive(Storage)]\n"
      "struct Pair { pub a: Felt, pub b: Felt }\n"
      "fn write(i: Felt, v: Felt) { Book::set_count(v); Book::set_pages_at(i, v); }\n"
      "fn read() -> Felt { Book::get_count(32, __ctx_get_user_id(), __ctx_get_contract_id()) }\n"
      "fn size() -> Felt { Pair::size() }\n";
  // def(0), def(1) and def(2) below follow the order of the names given here: write, read, size.
  auto c = compile(source, {"write", "read", "size"});
  ASSERT_TRUE(c->ok()) << c->error();
  EXPECT_EQ(c->printed.find("fn get_count"), std::string::npos);
  EXPECT_NE(c->printed.find("#[storage]"), std::string::npos) << c->printed;
  // The writes, and the bound of the indexed setter.
  EXPECT_GE(c->def(0).state_commands.size(), 2u);
  // This must stop the test on a mismatch, because the next line indexes the first assertion. Of
  // the two setters called, only set_pages_at takes an index to bound.
  ASSERT_EQ(c->def(0).assertions.size(), 1u);
  EXPECT_EQ(c->def(0).assertions[0].message, "storage index out of bounds");
  EXPECT_EQ(c->def(1).state_commands.size(), 1u);
  // Pair has two Felt fields of one element each, so its generated size is 2.
  EXPECT_EQ(execute(c->def(2), {}).outputs, std::vector<std::uint64_t>{2});
}

}  // namespace
