// The compile entry: lookup, order, inputs, method ids, and the errors a checked program
// can still reach while it is interpreted.

#include "interp_fixture.hpp"

using namespace interp_test;

namespace {

TEST(InterpretEntry, MethodIdsAreTheHashOfNameAndSizedParameters) {
  EXPECT_EQ(method_id("transfer", {{"to", 1}, {"amount", 1}}), 845938980u);
  EXPECT_EQ(method_id("main", {{"x", 1}, {"y", 1}}), 680917438u);
  EXPECT_EQ(method_id("main", {}), 2433686250u);
  auto c = compile("fn main(x: Felt, y: u32) -> Felt { x }\nfn other() -> Felt { 1 }", {"main", "other"});
  ASSERT_TRUE(c->ok()) << c->error();
  EXPECT_EQ(c->def(0).method_id, 680917438u);
  EXPECT_EQ(c->def(0).name, "main");
  EXPECT_EQ(c->def(1).method_id, method_id("other", {}));
}

TEST(InterpretEntry, DefinitionsFollowTheRequestAndShareNoState) {
  const std::string source =
      "fn a(x: Felt) -> Felt { assert(x == 1, \"one\"); x }\n"
      "fn b(y: Felt) -> Felt { y * y }\n";
  auto c = compile(source, {"b", "a", "b"});
  ASSERT_TRUE(c->ok()) << c->error();
  ASSERT_EQ(c->result->definitions.size(), 3u);
  EXPECT_EQ(c->def(0).name, "b");
  EXPECT_EQ(c->def(1).name, "a");
  EXPECT_EQ(c->def(0), c->def(2));
  EXPECT_TRUE(c->def(0).assertions.empty());
  EXPECT_EQ(c->def(1).assertions.size(), 1u);
  EXPECT_EQ(c->def(0).circuit_inputs, c->def(1).circuit_inputs);
  // The dump shows the program once, whatever was asked for.
  EXPECT_EQ(c->printed.rfind("formatted:\n", 0), 0u);
  EXPECT_NE(c->printed.find("fn b(y: Felt) -> Felt"), std::string::npos) << c->printed;

  auto none = compile(source, {});
  ASSERT_TRUE(none->ok());
  EXPECT_TRUE(none->result->definitions.empty());
  EXPECT_EQ(none->printed.rfind("formatted:\n", 0), 0u);
}

TEST(InterpretEntry, InputsAreDeclaredDepthFirstInParameterOrder) {
  auto c = compile(
      "struct S { pub b: bool, pub t: (u32, Felt) }\n"
      "fn main(x: Felt, a: [u32; 3], s: S, e: [Felt; 0]) -> (Felt, u32, bool, u32, Felt) { (x, a[1], s.b, s.t.0, s.t.1) }",
      {"main"});
  ASSERT_TRUE(c->ok()) << c->error();
  ASSERT_EQ(c->def().circuit_inputs.size(), 7u);
  EXPECT_EQ(execute(c->def(), {10, 1, 2, 3, 1, 7, 8}).outputs, (std::vector<std::uint64_t>{10, 2, 1, 7, 8}));
  EXPECT_EQ(c->def().method_id, method_id("main", {{"x", 1}, {"a", 3}, {"s", 3}, {"e", 0}}));
}

TEST(InterpretEntry, LookupFailures) {
  const std::string source =
      "struct C { pub v: Felt }\n"
      "impl C { pub fn main(self) -> Felt { self.v } }\n"
      "struct D { pub w: Felt }\n"
      "impl D { pub fn main(self) -> Felt { self.w * 2 } }\n"
      "fn main() -> Felt { 7 }\n";
  struct Case {
    std::optional<std::string> contract;
    std::vector<std::string> methods;
    const char* error;  // "" for success
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"nope"}, "undefined function"},
      {std::nullopt, {"C"}, "undefined function"},  // a struct is no function
      {"Nope", {"main"}, "undefined function"},
      {"C", {"absent"}, "sema error: "},
      {"C", {"main"}, ""},
      {std::nullopt, {"main"}, ""},
  };
  for (const Case& k : cases) {
    auto c = compile(source, k.methods, k.contract);
    if (*k.error == '\0') {
      ASSERT_TRUE(c->ok()) << c->error();
      continue;
    }
    ASSERT_FALSE(c->ok());
    EXPECT_EQ(c->error().rfind(k.error, 0), 0u) << c->error();
  }
  // The contract's own main reads its field; the free main returns 7.
  auto member = compile(source, {"main"}, "C");
  EXPECT_EQ(execute(member->def(), {5}).outputs, std::vector<std::uint64_t>{5});
  auto free = compile(source, {"main"});
  EXPECT_EQ(execute(free->def(), {}).outputs, std::vector<std::uint64_t>{7});
}

TEST(InterpretEntry, StopsOfCheckedProgramsAreErrors) {
  struct Case {
    const char* name;
    const char* source;
    const char* error;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"symbolic while", "fn main(x: Felt) { let mut i = x; while i < 3 { i = i + 1; } }", "uncertain loop condition"},
      {"symbolic for bound", "fn main(x: u32) { for i in 0u32..x { } }", "uncertain loop condition"},
      {"endless while", "fn main() { while true { } }", "loop exceeds 1048576 iterations"},
      {"recursion", "fn down(x: Felt) -> Felt { down(x) }\nfn main(x: Felt) -> Felt { down(x) }", "calls nest deeper than 128"},
      {"constant index past the end", "fn main() -> Felt { let a = [1, 2]; a[2] }", "sema error: index out of bounds"},
      {"valued if without else", "fn main(c: bool) -> Felt { if c { 1 } }", "if without else has no value"},
      {"failing constant", "const A: Felt = [1, 2][5];\nfn main() -> Felt { A }", "index out of bounds"},
      {"cast out of range", "fn main() -> u32 { 4294967296 as u32 }", "sema error: "},
      {"symbolic storage height", "fn main(h: Felt) -> Felt { __storage_read(h, 0, 0, 0) }",
       "storage tree height must be a constant"},
      {"storage height too large", "fn main() -> Felt { __storage_read(65536, 0, 0, 0) }",
       "storage tree height must be below 65536"},
      {"transmute count", "fn main(x: Felt) -> [Felt; 2] { __mem_transmute#<[Felt; 2]>([x, x, x]) }",
       "__mem_transmute of 3 elements into a type of 2"},
      {"hash two to one length", "fn main(x: Felt) -> [Felt; 4] { hash_two_to_one([x, x], [x, x, x, x]) }",
       "hash_two_to_one left input must be Hash (4 felts)"},
      {"constant's top operator", "const A: u32 = 1u32 - 2u32;\nfn main() -> u32 { A }", "u32 op `ZVKOpType::U32Sub` overflow"},
      {"function parameter", "fn main(f: fn(Felt) -> Felt) -> Felt { 1 }", "Unsupported type in to_input"},
      {"function result", "fn main(x: Felt) -> fn(Felt) -> Felt { |y: Felt| -> Felt { y } }", "value has no field elements"},
      {"symbolic index of an empty array", "fn main(x: Felt) -> Felt { let e: [Felt; 0] = []; e[x] }",
       "felt index out of bounds: the array is empty"},
      {"! of a constant field element", "fn main() -> Felt { !5 }", "Invalid bool value"},
  };
  for (const Case& k : cases) {
    auto c = compile(k.source, {"main"});
    ASSERT_FALSE(c->ok()) << k.name;
    // Reported at the place it was raised, the text beside it or as its cause.
    EXPECT_NE(c->result.error().detailed().find(k.error), std::string::npos) << k.name << ": " << c->error();
    EXPECT_NE(c->error().find(" --> " + c->entry.string() + ":1:"), std::string::npos) << k.name << ": " << c->error();
  }
}

// Nested loops stay within the per-loop cap each, yet multiply: the run evaluates a
// bounded number of expressions in all, its entries together.
TEST(InterpretEntry, StepsOfAllEntriesShareTheRunsMeter) {
  EXPECT_EQ(Interpreter().meter->limit(vyn_common::Resource::Steps), std::uint64_t{1} << 23);
  TempDir dir;
  const fs::path entry = dir.write("app/src/main.vyn",
                                   "fn main() -> Felt {\n"
                                   "    let mut s = 0;\n"
                                   "    for i in 0..1048576 { for j in 0..1048576 { s = s + 1; } }\n"
                                   "    s\n"
                                   "}\n"
                                   "fn small() -> Felt { let mut s = 0; for i in 0..10 { s = s + i; } s }\n");
  CrateGraph graph;
  graph.add_node(entry);
  const VExecContext context;
  auto checked = Interpreter::typecheck(context, std::move(graph));
  ASSERT_TRUE(checked) << checked.error().message;
  Ctx& ctx = *checked->visitor_context;
  auto function = [&](const char* name) {
    const auto scope = ctx.symbol_table.module(vyn_ast::ModuleId{0}).scope_id;
    return *ctx.symbol_table.get_type_id(scope, vyn_sema::TypeKey::named(ctx.program().interner.intern_ident(name)));
  };
  Interpreter in(context);
  const auto run = [] { return std::make_shared<vyn_common::Meter>(vyn_common::MeterLimits{.steps = 10000}); };
  in.meter = run();
  auto r = in.interpret_function(*checked->type_checker, function("main"), {}, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "interpretation exceeds 10000 steps");
  // The run's steps are spent: a later entry of it is refused, one of a fresh run is not.
  EXPECT_FALSE(in.interpret_function(*checked->type_checker, function("small"), {}, ctx));
  in.meter = run();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(in.interpret_function(*checked->type_checker, function("small"), {}, ctx));
}

namespace {

// One package of one file compiled with the given budgets: the error text, or "ok".
std::string compiled_with(const std::string& source, Budgets budgets, std::vector<std::string> methods = {"main"}) {
  TempDir dir;
  CrateGraph graph;
  graph.add_node(dir.write("app/src/main.vyn", source));
  auto r = interpret(std::nullopt, std::move(methods), std::move(graph), Output{}, budgets);
  return r ? "ok" : r.error().detailed();
}

}  // namespace

// Work over a value's elements is counted per element: a read at a symbolic index
// compares and selects each, a write there reads and then writes each, and a merge of
// two arrays or a flattening touches each. Each program below takes about 1000 steps of
// expressions and passes 2500 only through such work.
TEST(InterpretEntry, WorkOverElementsCountsAsSteps) {
  struct Case {
    const char* name;
    const char* source;
    const char* at;  // where the budget runs out
  };
  const std::vector<Case> cases = {
      {"write at a symbolic index", "fn main(x: Felt) -> Felt { let mut a = [0; 1000]; a[x] = 1; a[0] }", "main.vyn:1:51"},
      {"read at a symbolic index", "fn main(x: Felt) -> Felt { let a = [0; 1000]; a[x] + a[x] }", "main.vyn:1:47"},
      {"merge of arrays", "fn main(c: bool) -> Felt { let mut a = [0; 1000]; if c { a = [1; 1000]; }; a[0] }",
       "main.vyn:1:58"},
      {"flattening", "fn main() -> Felt { let a = [0; 1000]; assert_eq(a, a, \"same\"); 1 }", "main.vyn:1:40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string e = compiled_with(c.source, Budgets{2500, kDefaultMaxElements});
    EXPECT_EQ(e.rfind("error[BudgetExceeded]\n", 0), 0u) << e;
    EXPECT_NE(e.find(c.at), std::string::npos) << e;
    EXPECT_NE(e.find("interpretation exceeds 2500 steps (a budget set by PELKO_MAX_STEPS)\n: "
                     "interpretation exceeds 2500 steps"),
              std::string::npos)
        << e;
    EXPECT_EQ(compiled_with(c.source, Budgets{}), "ok");
  }
  // At a constant index only the element itself is touched.
  EXPECT_EQ(compiled_with("fn main() -> Felt { let mut a = [0; 1000]; a[7] = 1; a[7] + a[8] }", Budgets{1100, 1100}),
            "ok");
}

// Array elements made count for the whole program: every instance of a generic function,
// every method compiled and every input, against one budget.
TEST(InterpretEntry, ElementsMadeShareOneBudget) {
  const char* instances = "fn g<T>(x: T) -> Felt { let a = [0; 1000]; 1 }\nfn main() -> Felt { g(1) + g(true) + g(1u32) }";
  std::string e = compiled_with(instances, Budgets{kDefaultMaxSteps, 2500});
  EXPECT_EQ(e.rfind("error[BudgetExceeded]\n", 0), 0u) << e;
  EXPECT_NE(e.find("main.vyn:1:33"), std::string::npos) << e;
  EXPECT_NE(e.find("the program makes more than 2500 array elements (a budget set by PELKO_MAX_ELEMENTS)"), std::string::npos)
      << e;
  // The three copies the checker makes of the repeat (3000 at check) and the 3000 elements
  // the evaluation makes count against one meter; the source's own repeat is syntax nodes.
  EXPECT_EQ(compiled_with(instances, Budgets{kDefaultMaxSteps, 6000}), "ok");
  e = compiled_with(instances, Budgets{kDefaultMaxSteps, 5999});
  EXPECT_NE(e.find("the program makes more than 5999 array elements"), std::string::npos) << e;

  // The checker's copies of a generic body's arrays count too, evaluated or not.
  const char* unused = "fn g<T>(x: T) -> Felt { let a = [0; 1000]; 1 }\n"
                       "fn unused() -> Felt { g(1) + g(true) + g(1u32) }\nfn main() -> Felt { 1 }";
  e = compiled_with(unused, Budgets{kDefaultMaxSteps, 2500});
  EXPECT_NE(e.find("the program makes more than 2500 array elements"), std::string::npos) << e;
  EXPECT_NE(e.find("main.vyn:1:33"), std::string::npos) << e;
  EXPECT_NE(e.find("(a budget set by PELKO_MAX_ELEMENTS)"), std::string::npos) << e;
  EXPECT_EQ(compiled_with(unused, Budgets{kDefaultMaxSteps, 3000}), "ok");
  e = compiled_with(unused, Budgets{kDefaultMaxSteps, 2999});
  EXPECT_NE(e.find("the program makes more than 2999 array elements"), std::string::npos) << e;

  const char* one = "fn main() -> Felt { let a = [0; 1000]; 1 }";
  EXPECT_EQ(compiled_with(one, Budgets{kDefaultMaxSteps, 1500}, {"main"}), "ok");
  e = compiled_with(one, Budgets{kDefaultMaxSteps, 1500}, {"main", "main"});
  EXPECT_NE(e.find("the program makes more than 1500 array elements"), std::string::npos) << e;

  // Nested arrays in a parameter multiply the cap on each.
  e = compiled_with("fn main(a: [[Felt; 100]; 100]) -> Felt { 1 }", Budgets{kDefaultMaxSteps, 5000});
  EXPECT_NE(e.find("main.vyn:1:9"), std::string::npos) << e;
  EXPECT_NE(e.find("the program makes more than 5000 array elements"), std::string::npos) << e;
  EXPECT_EQ(compiled_with("fn main(a: [[Felt; 100]; 100]) -> Felt { 1 }", Budgets{}), "ok");
}

TEST(InterpretEntry, LoopsIfAndMatchEdges) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::uint64_t> inputs, outputs;
  };
  const std::vector<Case> cases = {
      {"start above end runs nothing", "fn main() -> u32 { let mut s = 0u32; for i in 5u32..2u32 { s += 1u32; } s }", {}, {0}},
      {"felt loop counts", "fn main() -> Felt { let mut s = 0; for i in 2..5 { s = s + i; } s }", {}, {9}},
      {"if without else under true", "fn main() -> Felt { if true { 4 } }", {}, {4}},
      {"match of only the wildcard", "fn main(x: Felt) -> Felt { match x { _ => x + 1, } }", {5}, {6}},
      {"assert_eq of arrays", "fn main(a: [Felt; 2]) -> Felt { assert_eq(a, [3, 4], \"pair\"); 1 }", {3, 4}, {1}},
      {"assertion in an untaken branch", "fn main(c: bool) -> Felt { if c { assert(false, \"no\"); }; 2 }", {0}, {2}},
  };
  for (const Case& k : cases) {
    auto c = compile(k.source, {"main"});
    ASSERT_TRUE(c->ok()) << k.name << ": " << c->error();
    const Outcome r = execute(c->def(), k.inputs);
    EXPECT_EQ(r.failure, "") << k.name;
    EXPECT_EQ(r.outputs, k.outputs) << k.name;
  }
  // assert_eq of composites asserts element by element.
  auto pair = compile("fn main(a: [Felt; 2]) -> Felt { assert_eq(a, [3, 4], \"pair\"); 1 }", {"main"});
  ASSERT_TRUE(pair->ok());
  EXPECT_EQ(pair->def().assertions.size(), 2u);
  EXPECT_EQ(execute(pair->def(), {3, 5}).failure, "assertion failed: pair");
  auto branch = compile("fn main(c: bool) -> Felt { if c { assert(false, \"no\"); }; 2 }", {"main"});
  EXPECT_EQ(execute(branch->def(), {1}).failure, "assertion failed: no");
}

// A block that defines something is checked once for all the copies of a repeat; each
// copy still runs, with its own values, inside repeats of blocks that declare variables.
TEST(InterpretEntry, RepeatedBlocksWithDefinitionsRunEachCopy) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::uint64_t> inputs, outputs;
  };
  const std::vector<Case> cases = {
      {"a function in the copies", "fn main(x: Felt) -> Felt { let a = [{ fn h(y: Felt) -> Felt { y + 1 } h(x) }; 3]; a[0] + a[2] }",
       {5}, {12}},
      {"under a repeat of blocks with a variable",
       "fn main(x: Felt) -> Felt { let a = [{ let y = x + 1; let b = [{ const K: Felt = 2; y * K }; 2]; b[1] }; 3]; "
       "a[0] + a[1] + a[2] }",
       {1}, {12}},
      {"an impl beside a method",
       "struct S { a: Felt }\nimpl S { pub fn m(self) -> Felt { self.a * 2 } }\n"
       "fn main(x: Felt) -> Felt { let a = [{ impl S {} new S { a: x }.m() }; 2]; a[1] }",
       {4}, {8}},
      {"an enum and a constant", "fn main(x: Felt) -> Felt { let a = [{ enum E { A, B } const K: Felt = 3; x + K }; 4]; a[3] }", {1}, {4}},
  };
  for (const Case& k : cases) {
    auto c = compile(k.source, {"main"});
    ASSERT_TRUE(c->ok()) << k.name << ": " << c->error();
    const Outcome r = execute(c->def(), k.inputs);
    EXPECT_EQ(r.failure, "") << k.name;
    EXPECT_EQ(r.outputs, k.outputs) << k.name;
  }
}

// Trait methods reached through a generic parameter, a default method, or both run the
// implementing type's method: its own, or its copy of the trait's default.
TEST(InterpretEntry, TraitDefaultsRunTheImplementingTypesMethods) {
  const std::string shapes =
      "trait Shape {\n"
      "    fn area(self) -> Felt;\n"
      "    fn double_area(self) -> Felt { self.area() * 2 }\n"
      "    fn quad_area(self) -> Felt { self.double_area() * 2 }\n"
      "}\n"
      "struct Square { pub side: Felt }\n"
      "struct Rect { pub w: Felt, pub h: Felt }\n"
      "impl Shape for Square { fn area(self) -> Felt { self.side * self.side } }\n"
      "impl Shape for Rect {\n"
      "    fn area(self) -> Felt { self.w * self.h }\n"
      "    fn double_area(self) -> Felt { self.area() * 3 }\n"
      "}\n"
      "fn area_of<S: Shape>(s: S) -> Felt { s.area() }\n"
      "fn double_of<S: Shape>(s: S) -> Felt { s.double_area() }\n"
      "fn quad_of<S: Shape>(s: S) -> Felt { s.quad_area() }\n"
      "fn quad_twice<T: Shape>(t: T) -> Felt { quad_of(t) + quad_of(t) }\n";
  struct Case {
    const char* name;
    const char* body;
    std::uint64_t output;  // for x = 2
  };
  const std::vector<Case> cases = {
      {"required method through a generic", "area_of(new Square { side: x }) + area_of(new Rect { w: x, h: 5 })", 14},
      {"default calling a required method", "double_of(new Square { side: x })", 8},
      {"default calling another default", "quad_of(new Square { side: x })", 16},
      {"an override of a default", "double_of(new Rect { w: x, h: 5 })", 30},
      {"a default calling an override", "quad_of(new Rect { w: x, h: 5 })", 60},
      {"generic calling generic", "quad_twice(new Square { side: x })", 32},
      {"defaults called directly", "(new Square { side: x }).quad_area() + (new Rect { w: x, h: 5 }).double_area()", 46},
  };
  for (const Case& k : cases) {
    auto c = compile(shapes + "fn main(x: Felt) -> Felt { " + k.body + " }\n", {"main"});
    if (!c->ok()) {
      ADD_FAILURE() << k.name << ": " << c->error();
      continue;
    }
    const Outcome r = execute(c->def(), {2});
    EXPECT_EQ(r.failure, "") << k.name;
    EXPECT_EQ(r.outputs, std::vector<std::uint64_t>{k.output}) << k.name;
  }
}

}  // namespace

namespace {

// `struct SK { a: SJ, b: SJ }` over `levels`: a type of 2^(levels+1) field elements.
std::string doubling_structs(std::size_t levels) {
  std::string src = "struct S0 { a: Felt, b: Felt }\n";
  for (std::size_t i = 1; i <= levels; ++i) {
    src += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i - 1) + ", b: S" + std::to_string(i - 1) + " }\n";
  }
  return src;
}

}  // namespace

// What a construct makes is charged where it is made, whatever asks for it: the walk of a
// type's size, the inputs of a parameter, the elements a hash reads through shared fields.
// Each of these once ran for minutes or to the machine's memory; a read of a tuple of
// tuples copies nothing.
TEST(InterpretEntry, TheMeterChargesWhatIsMade) {
  std::string hash = doubling_structs(30) + "fn main(x: Felt) -> Felt {\n    let v0 = new S0 { a: x, b: x };\n";
  for (int i = 1; i <= 30; ++i) {
    hash += "    let v" + std::to_string(i) + " = new S" + std::to_string(i) + " { a: v" + std::to_string(i - 1) +
            ", b: v" + std::to_string(i - 1) + " };\n";
  }
  hash += "    let h = hash(v30);\n    x\n}\n";
  struct Case {
    const char* name;
    std::string source;
    const char* refusal;  // empty: compiles
  };
  std::string tuples = "fn main(x: Felt) -> Felt {\n    let t0 = (x, x);\n";
  for (int i = 1; i < 40; ++i) tuples += "    let t" + std::to_string(i) + " = (t" + std::to_string(i - 1) + ", t" + std::to_string(i - 1) + ");\n";
  tuples += "    let u = t39.1;\n    x\n}\n";
  std::string merged = "fn main(x: Felt) -> Felt {\n    let t0 = (x, x);\n    let s0 = (1, 1);\n";
  for (int i = 1; i <= 20; ++i) {
    const std::string p = std::to_string(i - 1), k = std::to_string(i);
    merged += "    let t" + k + " = (t" + p + ", t" + p + ");\n    let s" + k + " = (s" + p + ", s" + p + ");\n";
  }
  merged += "    let mut u = s20;\n    if x == 1 { u = t20; };\n    x\n}\n";
  const std::string looped =
      "fn main(x: Felt) -> Felt {\n    let mut a = [x; 1000];\n    let b = [1; 1000];\n"
      "    for i in 0..300 { if x == i { a = b; }; }\n    a[0]\n}\n";
  const std::vector<Case> cases = {
      {"the size of a doubling struct",
       doubling_structs(40) + "fn main(x: Felt) -> Felt { const C: Felt = __mem_size_of#<S40>(); C + x }\n",
       "interpretation exceeds 8388608 steps (a budget set by PELKO_MAX_STEPS)"},
      {"a parameter of a doubling struct", doubling_structs(30) + "fn main(x: S30) -> Felt { 1 }\n",
       "the program makes more than 2097152 array elements (a budget set by PELKO_MAX_ELEMENTS)"},
      {"a hash through shared fields", hash, "interpretation exceeds 8388608 steps (a budget set by PELKO_MAX_STEPS)"},
      {"tuples of tuples", tuples, ""},
      // A merge makes a value for every part it selects, shared ones once per path: twenty
      // levels made some two gigabytes within the step budget.
      {"a merge of shared tuples", merged, "the program makes more than 2097152 array elements (a budget set by PELKO_MAX_ELEMENTS)"},
      {"an array merged in a loop", looped, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string e = compiled_with(c.source, Budgets{});
    if (*c.refusal == '\0') {
      EXPECT_EQ(e, "ok");
      continue;
    }
    EXPECT_EQ(e.rfind("error[BudgetExceeded]\n", 0), 0u) << e.substr(0, 400);
    EXPECT_NE(e.find(c.refusal), std::string::npos) << e.substr(0, 400);
  }
}

namespace {

// A value of unknown type (a checkpoint getter's, a storage range read's) where it meets a
// declared type: checked whole, lengths, nesting and scalar kinds, at every meeting place.
struct MeetCase {
  const char* place;
  std::string source;
  std::string refusal;  // empty: accepted
  std::size_t outputs = 0;
  std::vector<vynlang_core::ZVKOpType> ops = {};  // operations the accepted function holds
};

const std::string kRange2 = "__storage_read_range(0, 0, 0, 0, 2)";
const std::string kTaken = " (a value of unknown type taken for another)";

bool holds(const ZVKFunctionCircuitDefinition& f, vynlang_core::ZVKOpType op) {
  for (const auto& d : f.definitions) {
    if (d.op_type == op) return true;
  }
  return false;
}

}  // namespace

TEST(UnknownShapes, AreCheckedWhereTheyMeetADeclaredType) {
  using O = vynlang_core::ZVKOpType;
  const std::vector<MeetCase> cases = {
      {"let", "fn main(x: Felt) -> [Felt; 3] {\n    let s: [Felt; 3] = __ctx_get_checkpoint_stats(x);\n    s\n}",
       "an array of 38 where an array of 3 is declared"},
      {"assignment in a branch",
       "fn main(x: Felt) -> [Felt; 3] {\n    let mut r: [Felt; 3] = [x, x, x];\n    if x == 1 { r = " + kRange2 + "; };\n    r\n}",
       "an array of 2 where an array of 3 is declared"},
      {"argument", "fn f(a: [Felt; 3]) -> Felt { a[0] }\nfn main(x: Felt) -> Felt {\n    f(" + kRange2 + ")\n}",
       "an array of 2 where an array of 3 is declared"},
      {"field", "struct S { pub a: [Felt; 3] }\nfn main(x: Felt) -> Felt {\n    let s = new S { a: " + kRange2 + " };\n    s.a[0]\n}",
       "an array of 2 where an array of 3 is declared"},
      {"array element", "fn main(x: Felt) -> Felt {\n    let a: [[Felt; 3]; 2] = [[x, x, x], " + kRange2 + "];\n    a[0][0]\n}",
       "an array of 2 where an array of 3 is declared"},
      {"if branch", "fn main(x: Felt) -> [Felt; 3] {\n    if x == 1 { [x, x, x] } else { " + kRange2 + " }\n}",
       "an array of 2 where an array of 3 is declared"},
      {"match arm", "fn main(x: Felt) -> Felt {\n    let t = match x { 1 => [x, x, x], _ => " + kRange2 + ", };\n    t[0]\n}",
       "an array of 2 where an array of 3 is declared"},
      {"nesting", "fn main(x: Felt) -> Felt {\n    let t: [[Felt; 1]; 2] = " + kRange2 + ";\n    x\n}",
       "a Felt where an array of 1 is declared"},
      {"result", "fn main(x: Felt) -> Felt {\n    __storage_read_range(0, 0, 0, 0, 3)\n}", "an array of 3 where a Felt is declared"},
      {"return", "fn main(x: Felt) -> [Felt; 3] {\n    return " + kRange2 + ";\n}", "an array of 2 where an array of 3 is declared"},
      {"no result", "fn main(x: Felt) {\n    __ctx_get_checkpoint_stats(x)\n}", "an array of 38 where no value is declared"},
      // Shapes that fit: taken as declared, the field elements as the u32s and bools they stand for.
      {"let that fits", "fn main(x: Felt) -> [Felt; 2] {\n    let r: [Felt; 2] = " + kRange2 + ";\n    r\n}", "", 2},
      {"u32", "fn main(x: Felt) -> u32 {\n    let v: u32 = __ctx_get_fees_collected(x);\n    v + v\n}", "", 1,
       {O::CastU32, O::U32Add}},
      {"operand", "fn main(y: u32) -> u32 {\n    y + __ctx_get_fees_collected(1)\n}", "", 1, {O::CastU32, O::U32Add}},
      {"bool", "fn main(x: Felt) -> bool {\n    let v: bool = __ctx_get_fees_collected(x);\n    v\n}", "", 1, {O::CastBool}},
      {"u32 array", "fn main(x: Felt) -> [u32; 2] {\n    " + kRange2 + "\n}", "", 2, {O::CastU32}},
  };
  for (const MeetCase& k : cases) {
    SCOPED_TRACE(k.place);
    auto c = compile(k.source + "\n", {"main"});
    if (!k.refusal.empty()) {
      EXPECT_FALSE(c->ok()) << "outputs: " << c->def().circuit_outputs.size();
      if (c->ok()) continue;
      EXPECT_NE(c->error().find(k.refusal + kTaken), std::string::npos) << c->error();
      EXPECT_NE(c->error().find(" --> " + c->entry.string() + ":"), std::string::npos) << c->error();
      continue;
    }
    EXPECT_TRUE(c->ok()) << c->error();
    if (!c->ok()) continue;
    EXPECT_EQ(c->def().circuit_outputs.size(), k.outputs);
    for (O op : k.ops) EXPECT_TRUE(holds(c->def(), op)) << vynlang_core::op_type_name(op);
    if (!k.ops.empty()) EXPECT_FALSE(holds(c->def(), O::Add));
  }
}
