// Well-typed and ill-typed snippets with the exact error each rule gives: its case, its
// display text, its fields and where it points. «» marks the expected span in a source.

#include "source_fixture.hpp"

using namespace source_test;

namespace {

// A snippet with its marks taken out. start and end are byte offsets into text, end exclusive, and
// mean nothing unless marked is true.
struct Marked {
  std::string text;
  std::uint64_t start = 0, end = 0;
  bool marked = false;
};

// Takes out the first pair of marks and works out where the marked part lies in what is left. In
// fn f() -> u32 { 1u32 + «2» } the opening mark is at byte 23 and the closing one at 26; each mark
// is two bytes in UTF-8, so the result is start 23 and end 24, which covers the 2 alone.
Marked unmark(std::string_view source) {
  Marked m;
  const std::string open = "«", close = "»";
  const auto a = source.find(open);
  // Without an opening mark the source is taken as it stands and marked stays false, so the test
  // leaves the location alone.
  if (a == std::string_view::npos) {
    m.text = std::string(source);
    return m;
  }
  // An opening mark needs its closing mark after it: b goes into the offsets below as found.
  const auto b = source.find(close, a);
  m.text = std::string(source.substr(0, a)) + std::string(source.substr(a + open.size(), b - a - open.size())) +
           std::string(source.substr(b + close.size()));
  m.start = a;
  // Only the opening mark has gone from in front of b, so just its length comes off; nothing was
  // removed ahead of a, which needs no change.
  m.end = b - open.size();
  m.marked = true;
  return m;
}

// Gets the span from whichever error kind e holds. Kinds differ in their fields, so the choice is
// made at compile time for each: location first, then method_location, and nullopt for a kind that
// has neither.
std::optional<Location> location_of(const Error& e) {
  // std::visit needs one return type for all kinds, hence the spelled-out optional on the lambda;
  // left to deduction, the branches would give different types.
  return std::visit(
      [](const auto& k) -> std::optional<Location> {
        if constexpr (requires { k.location; }) return k.location;
        else if constexpr (requires { k.method_location; }) return k.method_location;
        else return std::nullopt;
      },
      e.kind);
}

// One snippet and what checking it must give. display and fields may be left out, which drops
// those checks, and a pair of marks in source adds the location check. Since name goes into the
// failure trace, it should tell the row from the others.
struct Case {
  const char* name;
  const char* source;
  const char* variant;  // "" for a program that checks
  const char* display = "";
  std::function<void(const Error&, Checked&)> fields = {};
};

constexpr TypeId B = builtin::BOOL, F = builtin::FELT, U = builtin::U32;

// Checks the two sides of a TypeMismatch. expected lists the accepted types and is compared in
// order, so {F, B, U} and {F, U, B} are different. found can be left out where its id is not known
// beforehand, as for the tuple (1, 2) in the match row.
auto mismatch(std::vector<TypeId> expected, std::optional<TypeId> found = std::nullopt) {
  // Captured by copy, because the check is kept in the table long after the helper's arguments are
  // gone.
  return [=](const Error& e, Checked&) {
    const auto* m = e.get_if<errors::TypeMismatch>();
    // A fatal failure returns from this lambda only, so a wrong kind is not dereferenced below and
    // the loop goes on with the next row.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->expected, expected);
    if (found) EXPECT_EQ(m->found, *found);
  };
}

auto message(std::string text) {
  return [=](const Error& e, Checked&) { EXPECT_EQ(e.what(), text); };
}

// Compares the texts the error carries, not numbers: g(1, 2, 3) on a function of two gives "2
// parameters" and "3". For a method call self counts on both sides, so p.add(1) on add(self, a, b)
// gives "3 parameters" and "2".
auto function_arguments(std::string expected, std::string found) {
  return [=](const Error& e, Checked&) {
    const auto* m = e.get_if<errors::InvalidFunctionArguments>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->expected, expected);
    EXPECT_EQ(m->found, found);
  };
}

// expected and found are texts here too. For P#<Felt, Nope> on a struct with one parameter they
// are "1 generic parameters" and "2"; Nope names no type, yet the count is what gets reported.
auto generic_arguments(std::string expected, std::string found) {
  return [=](const Error& e, Checked&) {
    const auto* m = e.get_if<errors::InvalidGenericArguments>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->expected, expected);
    EXPECT_EQ(m->found, found);
  };
}

// The InvalidReturn rows share the display text "invalid return", so this message is what tells
// apart a return inside an if, one inside a while and one with code after it.
auto return_message(std::string text) {
  return [=](const Error& e, Checked&) {
    const auto* m = e.get_if<errors::InvalidReturn>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->message, text);
  };
}

// The table is a function-local static, so it is built on the first call and not during start-up.
// It lives until the program ends, so the reference and the rows handed out stay valid.
const std::vector<Case>& cases() {
  // The marks show which part a rule blames. In 1u32 + 2 the left side sets the expected type u32,
  // so the right side alone is marked; in true + false neither side is Felt or u32, so the whole
  // expression is marked and expected lists both. A row without marks leaves its location
  // unchecked. TypeId 7 and 9 appear by number: register_builtins in sema_fixture.hpp shows the
  // order that gives these ids to the array type and to the pair of Felts.
  static const std::vector<Case> table = {
      // Operators and casts.
      {"u32 plus felt", "fn f() -> u32 { 1u32 + «2» }", "TypeMismatch", "type mismatch", mismatch({U}, F)},
      {"felt plus u32", "fn f() -> Felt { 1 + «2u32» }", "TypeMismatch", "type mismatch", mismatch({F}, U)},
      {"bool plus bool", "fn f() -> bool { «true + false» }", "TypeMismatch", "type mismatch", mismatch({F, U}, B)},
      {"bool xor", "fn f() -> bool { true ^ false }", ""},
      {"and of felts", "fn f() -> bool { «1 && 2» }", "TypeMismatch", "type mismatch", mismatch({B}, F)},
      {"comparisons", "fn f() -> bool { (1 == 2) && (1u32 < 2u32) && (true != false) }", ""},
      {"neg of u32", "fn f(x: u32) -> u32 { «-x» }", "TypeMismatch", "type mismatch", mismatch({F}, U)},
      {"not of felt", "fn f(x: Felt) -> Felt { !x }", ""},
      {"casts", "fn f() -> Felt { let a = true as u32; let b = 7 as bool; 7u32 as Felt }", ""},
      {"array cast", "fn f(a: [Felt; 2]) -> Felt { «a as Felt» }", "TypeMismatch", "type mismatch"},
      // Values.
      {"mixed array", "fn f() { let a = [1, «true»]; }", "TypeMismatch", "type mismatch", mismatch({F}, B)},
      {"array length", "fn f() { let a: [Felt; 4] = [1, 2, 3]; }", "TypeMismatch", "type mismatch"},
      {"struct field too many",
       "struct P { pub x: Felt }\nfn f() -> P { new P { x: 1, y: 2 } }", "FreeFormError",
       "Expected 1 fields for Struct P but found 2 fields"},
      {"struct field names", "struct P { pub x: Felt }\nfn f() -> P { new «P { y: 2 }» }", "UnresolvedMember",
       "unresolved member"},
      {"struct literal of a function", "fn g() {}\nfn f() { let p = new g { x: 1 }; }", "FreeFormError",
       "Expected struct type"},
      {"struct generic arguments beyond",
       "struct P<T> { pub x: T }\nfn f() { let p = new «P#<Felt, Nope> { x: 1 }»; }", "InvalidGenericArguments",
       "invalid generic arguments", generic_arguments("1 generic parameters", "2")},
      // Tuples, indexing and members.
      {"tuple past end", "fn f() -> Felt { let t = (1, true); «t.2» }", "IndexOutOfBounds", "index out of bounds",
       [](const Error& e, Checked&) {
         // t holds two values, so its indices are 0 and 1 and t.2 is the first one past the end.
         // The helpers above do not read IndexOutOfBounds, so the row brings its own check; index
         // is the one asked for and length the tuple's size, which happen to be equal here.
         const auto* m = e.get_if<errors::IndexOutOfBounds>();
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->index, 2u);
         EXPECT_EQ(m->length, 2u);
       }},
      {"tuple access on felt", "fn f(x: Felt) -> Felt { x.0 }", "FreeFormError", "Expected tuple type"},
      {"index by u32", "fn f(a: [Felt; 4]) -> Felt { a[«1u32»] }", "TypeMismatch", "type mismatch", mismatch({F}, U)},
      {"index of felt", "fn f(a: Felt) -> Felt { «a[0]» }", "TypeMismatch", "type mismatch",
       mismatch({TypeId{7}}, F)},
      {"field of felt", "fn f(a: Felt) -> Felt { «a.x» }", "UnresolvedMember", "unresolved member"},
      {"private field through self",
       "struct P { x: Felt }\nimpl P { fn get(self) -> Felt { self.x } }", ""},
      {"private field through another",
       "struct P { x: Felt }\nimpl P { fn get(self, o: P) -> Felt { «o.x» } }", "MemberNotPublic",
       "member not public"},
      {"private field in a trait impl",
       "struct P { x: Felt }\ntrait G { fn get(self) -> Felt; }\nimpl G for P { fn get(self) -> Felt { «self.x» } }",
       "MemberNotPublic", "member not public"},
      // Blocks and statements.
      {"let with another type", "fn f() { «let x: bool = 5;» }", "TypeMismatch", "type mismatch", mismatch({B}, F)},
      {"let twice", "fn f() { let x = 1; «let x = 2;» }", "VariableAlreadyDefined", "variable already defined"},
      {"let in inner block", "fn f() -> Felt { let x = 1; { let x = true; }; x }", ""},
      {"return in if", "fn f(c: bool) { if c { «return;» } }", "InvalidReturn", "invalid return",
       return_message("Cannot return from IfExpr")},
      {"quick return", "fn f() -> Felt { «return 5;» 1 }", "InvalidReturn", "invalid return",
       return_message("Quick return")},
      {"return last", "fn f() -> Felt { return 5; }", ""},
      {"while on felt", "fn f() { «while 1 { }» }", "TypeMismatch", "type mismatch", mismatch({B}, F)},
      {"for mixed bounds", "fn f() { «for i in 0..10u32 { }» }", "TypeMismatch", "type mismatch", mismatch({F, U}, F)},
      {"for over u32", "fn f() -> u32 { let mut s = 0u32; for i in 0u32..4u32 { s = s + i; } s }", ""},
      {"assert_eq mixed", "fn f() { «assert_eq(1, 2u32, \"m\");» }", "TypeMismatch", "type mismatch", mismatch({F}, U)},
      {"assign bool to felt", "fn f() { let mut x = 1; «x = true;» }", "TypeMismatch", "type mismatch",
       mismatch({F}, B)},
      {"nested function", "fn f() -> Felt { fn g(x: Felt) -> Felt { x * 2 } g(3) }", ""},
      // If and match.
      {"if condition", "fn f() -> Felt { «if 1 { 1 } else { 2 }» }", "TypeMismatch", "type mismatch",
       mismatch({B}, F)},
      {"else type", "fn f(c: bool) -> Felt { «if c { 1 } else { true }» }", "TypeMismatch", "type mismatch",
       mismatch({F}, B)},
      {"two wildcards", "fn f(x: Felt) -> Felt { match x { 1 => 2, _ => 3, «_» => 4 } }", "DuplicateWildcard",
       "unreachable code"},
      {"match over tuple", "fn f() -> Felt { «match (1, 2) { _ => 3 }» }", "TypeMismatch", "type mismatch",
       mismatch({F, B, U})},
      {"match pattern type", "fn f(x: Felt) -> Felt { match x { «true» => 1, _ => 2 } }", "TypeMismatch",
       "type mismatch", mismatch({F}, B)},
      {"if of felt branches", "fn f(c: bool) -> Felt { if c { 1 } else { 2 } }", ""},
      {"if without else has the then type", "fn f(c: bool) -> u32 { if c { 1u32 } }", ""},
      {"else if chain", "fn f(c: bool, d: bool) -> u32 { if c { 1u32 } else if d { 2u32 } else { 3u32 } }", ""},
      {"else if condition", "fn f(c: bool) -> Felt { if c { 1 } «else if 1 { 2 }» else { 3 } }", "TypeMismatch",
       "type mismatch", mismatch({B}, F)},
      {"else if body type", "fn f(c: bool) -> Felt { if c { 1 } «else if c { true }» else { 2 } }", "TypeMismatch",
       "type mismatch", mismatch({B}, F)},
      {"match with a wildcard", "fn f(x: Felt) -> Felt { match x { 1 => 2, _ => 3 } }", ""},
      {"match over bool", "fn f(c: bool) -> u32 { match c { true => 1u32, false => 2u32 } }", ""},
      {"match without arms", "fn f(x: u32) { match x { } }", ""},
      {"match arm type", "fn f(x: Felt) -> Felt { match x { 1 => 2, _ => «true» } }", "TypeMismatch",
       "type mismatch", mismatch({F}, B)},
      // Calls and lambdas.
      {"three arguments for two", "fn g(a: Felt, b: Felt) -> Felt { a }\nfn f() -> Felt { «g(1, 2, 3)» }",
       "InvalidFunctionArguments", "invalid function arguments", function_arguments("2 parameters", "3")},
      {"argument type", "fn g(a: Felt) -> Felt { a }\nfn f() -> Felt { «g(true)» }", "TypeMismatch", "type mismatch",
       mismatch({F}, B)},
      {"generic call", "fn id<T>(x: T) -> T { x }\nfn f() -> u32 { id(id(1u32)) }", ""},
      {"chained generic binding", "fn id<T>(x: T) -> T { x }\n«fn f() -> Felt { id(id(true)) }»", "TypeMismatch",
       "type mismatch"},
      {"generic arguments beyond", "fn id<T>(x: T) -> T { x }\nfn f() -> Felt { «id#<Felt, Nope>(1)» }",
       "InvalidGenericArguments", "invalid generic arguments", generic_arguments("1 generic parameters", "2")},
      {"call of a felt", "fn f(x: Felt) -> Felt { x(1) }", "FreeFormError", "Expected function type"},
      {"member call short",
       "pub struct P { pub x: Felt }\nimpl P { pub fn add(self, a: Felt, b: Felt) -> Felt { a + b } }\n"
       "fn f(p: P) -> Felt { «p.add(1)» }",
       "InvalidFunctionArguments", "invalid function arguments", function_arguments("3 parameters", "2")},
      {"member call", "pub struct P { pub x: Felt }\nimpl P { pub fn add(self, a: Felt) -> Felt { self.x + a } }\n"
                      "fn f(p: P) -> Felt { p.add(1) }",
       ""},
      {"lambda without return type", "fn f() { let g = «|x: Felt| { x }»; }", "TypeMismatch", "type mismatch",
       mismatch({builtin::VOID}, F)},
      {"lambda parameters twice", "fn f() { let g = «|x: Felt, x: Felt| -> Felt { x }»; }", "VariableAlreadyDefined",
       "variable already defined"},
      {"lambda hides outer variable", "fn f() -> Felt { let x = true; let g = |x: Felt| -> Felt { x }; g(1) }", ""},
      {"return in lambda", "fn f() -> Felt { let g = |x: Felt| -> Felt { return x; }; g(1) }", ""},
      {"return in while", "fn f() { while true { «return;» } }", "InvalidReturn", "invalid return",
       return_message("Cannot return from WhileStmt")},
      {"split bits into a declared array", "fn f(a: Felt) -> Felt { let b: [Felt; 8] = __split_bits(a, 8); b[0] }", ""},
      {"lambda call", "fn f() -> Felt { let g = |x: Felt| -> Felt { x + 1 }; g(2) }", ""},
      // Intrinsics.
      {"storage read bool user", "fn f() -> Felt { __storage_read(1, «true», 2, 3) }", "TypeMismatch",
       "type mismatch", mismatch({F}, B)},
      {"set state hash felt", "fn f() -> Hash { __ctx_set_state_hash_at(1, «2») }", "TypeMismatch", "type mismatch",
       mismatch({TypeId{9}}, F)},
      {"invoke sync", "fn f() -> u32 { __invoke_sync#<u32>(1, 2, [3]) }", ""},
      {"unknown result", "fn f() -> [Felt; 3] { __ctx_get_checkpoint_stats(1) }", ""},
      // A result of unknown type unifies with whatever it meets: a declared type, a
      // parameter, an operator, a field, an element, a branch; the interpreter checks its
      // shape where it is used.
      {"unknown result into a declared Felt", "fn f(cp: Felt) -> Felt { let fees: Felt = __ctx_get_fees_collected(cp); fees }", ""},
      {"unknown result as an argument",
       "fn takes(x: Felt) -> Felt { x }\nfn f(cp: Felt) -> Felt { takes(__ctx_get_fees_collected(cp)) }", ""},
      {"unknown result into a declared array",
       "fn f() -> Felt { let r: [Felt; 2] = __storage_read_range(0, 0, 0, 0, 2); r[0] }", ""},
      {"unknown result in an operator", "fn f(cp: Felt) -> Felt { let f = __ctx_get_fees_collected(cp); f + 1 }", ""},
      {"unknown result assigned", "fn f() -> Felt { let mut t = (1, 2); t = __storage_read_range(0, 0, 0, 0, 2); 1 }", ""},
      {"unknown result in a field", "struct S { pub a: (Felt, Felt) }\nfn f() -> Felt { let s = new S { a: __storage_read_range(0, 0, 0, 0, 2) }; 1 }", ""},
      {"unknown result beside a tuple", "fn f(x: Felt) -> Felt { let t = [(x, x), __storage_read_range(0, 0, 0, 0, 2)]; 1 }", ""},
      {"unknown result in a branch", "fn f(x: Felt) -> Felt { let t = if x == 1 { __ctx_get_checkpoint_stats(1) } else { (x, x) }; 1 }", ""},
      {"unknown result in a match arm", "fn f(x: Felt) -> Felt { let t = match x { 1 => (x, x), _ => __ctx_get_gutas_root(x), }; 1 }", ""},
      {"unknown result as a tuple", "fn f() -> (Felt, Felt) { __ctx_get_checkpoint_stats(1) }", ""},
      {"unknown result as an array of structs", "struct S { pub a: Felt }\nfn f() -> [S; 2] { __storage_read_range(0, 0, 0, 0, 2) }", ""},
      {"unknown result from a lambda as a tuple",
       "fn f() -> Felt { let g = |x: Felt| -> (Felt, Felt) { __storage_read_range(0, 0, 0, 0, 2) }; 1 }", ""},
      // Written into a declared type, the variable is of that type from then on.
      {"unknown result narrowed to its declared type",
       "fn f(cp: Felt) -> Felt { let fees: Felt = __ctx_get_fees_collected(cp); «let b: bool = fees;» 1 }", "TypeMismatch",
       "type mismatch", mismatch({B}, F)},
      // Impls and traits.
      {"impl of an instance", "struct Foo<T> { pub x: T }\n«impl Foo<u32> { }»", "SpecializationNotAllowed",
       "Specialization not allowed"},
      {"missing associated type", "trait T { type Out; }\nstruct S {}\n«impl T for S { }»", "MissingAssociatedType",
       "missing associated type"},
      {"associated type given", "trait T { type Out; fn f(self) -> Felt; }\nstruct S {}\n"
                                "impl T for S { type Out = Felt; fn f(self) -> Felt { 1 } }",
       ""},
      {"unknown trait method", "trait T { }\nstruct S {}\nimpl T for S { «fn g() {}» }", "UnresolvedTraitMethod",
       "unresolved trait method"},
      {"trait position not a trait", "struct S {}\nstruct R {}\nimpl R for S { }", "FreeFormError",
       "Expected trait type"},
      {"trait impl with another parameter type",
       "trait T { fn f(self, x: Felt) -> Felt; }\nstruct S {}\nimpl T for S { «fn f(self, x: bool) -> Felt { 1 }» }",
       "TypeMismatch", "type mismatch", mismatch({F}, B)},
      {"trait impl with another return type",
       "trait T { fn f(self) -> Felt; }\nstruct S {}\nimpl T for S { «fn f(self) -> bool { true }» }", "TypeMismatch",
       "type mismatch", mismatch({F}, B)},
      {"trait impl with another parameter count",
       "trait T { fn f(self) -> Felt; }\nstruct S {}\nimpl T for S { «fn f(self, x: Felt) -> Felt { x }» }",
       "InvalidFunctionArguments", "invalid function arguments", function_arguments("1 parameters", "2")},
      {"trait impl under associated types",
       "trait T { type Out; fn f(self) -> Out; }\nstruct S {}\nimpl T for S { type Out = u32; fn f(self) -> u32 { 1u32 } }",
       ""},
      {"default method using self",
       "trait T { fn a(self) -> Felt; fn b(self) -> Felt { self.a() + 1 } }\npub struct S { pub v: Felt }\n"
       "impl T for S { fn a(self) -> Felt { self.v } }\nfn f(s: S) -> Felt { s.b() }",
       ""},
      {"second impl of a trait", "trait T { }\nstruct S {}\nimpl T for S { }\n«impl T for S { }»",
       "TraitAlreadyImplemented", "trait already implemented"},
      // Enums.
      {"enum", "enum E { A, B(Felt, bool), C { x: Felt } }\nfn f() -> Felt { 1 }", ""},
      {"enum variant twice", "enum E { A, B(Felt), «A» }", "TypeAlreadyDefined", "type already defined"},
      // Modules.
      {"unknown module", "use «nope»::x;", "ModuleNotFound", ""},
      {"constant type mismatch", "«const C: u32 = true;»", "TypeMismatch", "type mismatch", mismatch({B}, U)},
  };
  return table;
}

}  // namespace

// Strips the marks, checks the snippet as a whole program, then compares from the general to the
// particular: success or failure, case name, display text, span and last the kind's own fields.
// EXPECT failures let the loop go on, while an ASSERT in this body returns from the test, so the
// rows after it are not run.
TEST(RulesTable, Snippets) {
  for (const Case& c : cases()) {
    // Names the row in each failure below, also in those raised inside the helpers; it lasts to
    // the end of this pass of the loop.
    SCOPED_TRACE(c.name);
    const Marked m = unmark(c.source);
    // The stripped text is checked, since the marks are not part of the snippet. check_source
    // writes it to a temporary folder as the crate's entry file. A text that does not parse fails
    // an expectation in check_crates already, so a row cannot pass on a syntax error.
    Checked checked = check_source(m.text);
    if (std::string_view(c.variant).empty()) {
      EXPECT_TRUE(checked.ok()) << checked.describe();
      continue;
    }
    // Has to be fatal: error() below may only be read when the result holds one.
    ASSERT_FALSE(checked.ok()) << "expected " << c.variant;
    const Error& e = checked.error();
    EXPECT_EQ(e.case_name(), c.variant) << e.debug();
    if (!std::string_view(c.display).empty()) EXPECT_EQ(e.what(), c.display) << e.debug();
    if (m.marked) {
      const auto l = location_of(e);
      // Fatal, because l is dereferenced next; a marked row therefore needs an error kind with a
      // location field.
      ASSERT_TRUE(l.has_value()) << e.debug();
      // File 0 is the snippet itself. The standard library is parsed along with it, so an offset
      // that fits by chance in another file must not pass.
      EXPECT_EQ(l->file_id, vyn_common::FileId{0}) << e.debug();
      EXPECT_EQ(l->start, m.start) << e.debug();
      EXPECT_EQ(l->end, m.end) << e.debug();
    }
    // Calling an empty std::function throws, so rows without field checks are passed over.
    if (c.fields) c.fields(e, checked);
  }
}
