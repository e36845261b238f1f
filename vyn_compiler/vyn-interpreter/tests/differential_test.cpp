// Small programs compiled over symbolic parameters and run natively on inputs that take
// every branch, and the same calls made with literal arguments, which fold while
// compiling and record nothing: both must give the values worked out by hand.

#include "interp_fixture.hpp"
#include "varnak2/hash/hashing.hpp"

using namespace interp_test;

namespace {

// The Goldilocks prime, 2^64 - 2^32 + 1. Expected felts are residues below it: (P - 1) + 2 comes
// out as 1, 0 - 1 as P - 1, and the inverse of 2 as (P + 1) / 2, since twice that is P + 1.
constexpr std::uint64_t P = 0xFFFF'FFFF'0000'0001ull;

// One call of `f`, given twice: `inputs` feeds the symbolic build and `literals` the constant one,
// so both must stand for the same arguments in the same order. Bools are 0 or 1 in the number
// lists, and tuples and arrays are flattened in order.
struct Run1 {
  std::vector<std::uint64_t> inputs;
  // Pasted between the parentheses of a call, so the type must show in the text: `7u32` for a u32,
  // `true` for a bool, a bare number for a Felt.
  std::string literals;  // the same arguments written in source
  std::vector<std::uint64_t> outputs;
};

struct Case {
  const char* name;
  // The text from the first `->` to the next `{` must be the return type of `f`, because the test
  // copies it from there. A function placed before `f` therefore has to return the same type, as
  // `sum` does in the struct case: both give Felt.
  const char* program;  // defines `f`
  std::vector<Run1> runs;
  // The context folds neither hashes and bit splits nor u32 operations over felt
  // constants: those literal runs still record operations.
  bool folds = true;
};

// Expected value of the hash case, taken from the native library, so that case checks compiled
// against native hashing. Elements are made canonical because `execute` returns canonical integers
// too.
std::vector<std::uint64_t> native_hash(std::vector<std::uint64_t> in) {
  std::vector<field::GoldilocksField> f;
  for (auto v : in) f.emplace_back(v);
  const auto h = varnak2::PoseidonHash::hash_no_pad(f);
  std::vector<std::uint64_t> out;
  for (const auto& e : h.elements) out.push_back(e.to_canonical_u64());
  return out;
}

const std::vector<Case>& cases() {
  // Some values worked through: "felt mixed" is 12 - 3 + 36 = 45; "u32 arithmetic" is 9 * 2 - 3 +
  // 1 = 16; writing 9 at index 2 of [1, 2, 3] reads back as 129; the struct case is twice((2 + 3)
  // * 2) + 1 = 21; 13 splits into 1, 0, 1, 1, lowest bit first.
  static const std::vector<Case> table = {
      {"felt add wraps at p", "fn f(x: Felt, y: Felt) -> Felt { x + y }",
       {{{P - 1, 2}, std::to_string(P - 1) + ", 2", {1}}, {{3, 4}, "3, 4", {7}}}},
      {"felt sub below zero", "fn f(x: Felt, y: Felt) -> Felt { x - y }", {{{0, 1}, "0, 1", {P - 1}}}},
      {"felt inverse of two", "fn f(x: Felt) -> Felt { 1 / x }", {{{2}, "2", {(P + 1) / 2}}}},
      {"felt mixed", "fn f(x: Felt, y: Felt) -> Felt { x * y - x / y + x ** 2 }", {{{6, 2}, "6, 2", {45}}}},
      {"u32 arithmetic", "fn f(a: u32, b: u32) -> u32 { (a + b) * 2u32 - a / b + a % b }",
       {{{7, 2}, "7u32, 2u32", {16}}}},
      {"comparisons", "fn f(a: u32, b: u32) -> (bool, bool, bool, bool) { (a < b, a <= b, a > b, a == b) }",
       {{{1, 2}, "1u32, 2u32", {1, 1, 0, 0}}, {{2, 2}, "2u32, 2u32", {0, 1, 0, 1}}}},
      {"bit operations on felts", "fn f(x: Felt, y: Felt) -> Felt { (x & y) + (x | y) + (x ^ y) + (x >> 2) + (x << 1) }",
       {{{12, 10}, "12, 10", {8 + 14 + 6 + 3 + 24}}},
       false},
      {"casts", "fn f(x: u32, y: Felt) -> (Felt, u32, bool) { (x as Felt + 1, y as u32, (y - 8) as bool) }",
       {{{5, 9}, "5u32, 9", {6, 9, 1}}}},
      {"bool logic", "fn f(a: bool, b: bool) -> (bool, bool, bool, bool) { (a && b, a || b, a ^ b, !a) }",
       {{{1, 0}, "true, false", {0, 1, 1, 0}}, {{1, 1}, "true, true", {1, 1, 0, 0}}}},
      {"if else", "fn f(c: bool, x: Felt) -> Felt { if c { x + 1 } else { x * 2 } }",
       {{{1, 5}, "true, 5", {6}}, {{0, 5}, "false, 5", {10}}}},
      {"else if chain", "fn f(x: Felt) -> Felt { if x == 1 { 10 } else if x == 2 { 20 } else { 30 } }",
       {{{1}, "1", {10}}, {{2}, "2", {20}}, {{7}, "7", {30}}}},
      {"match", "fn f(x: Felt) -> Felt { match x { 1 => 10, 2 => 20, _ => 30, } }",
       {{{1}, "1", {10}}, {{2}, "2", {20}}, {{9}, "9", {30}}}},
      {"match over bool", "fn f(c: bool) -> Felt { match c { true => 4, false => 5, } }",
       {{{1}, "true", {4}}, {{0}, "false", {5}}}},
      {"writes under branches", "fn f(c: bool) -> Felt { let mut y = 1; if c { y = 2; } else { y = 3; }; y }",
       {{{1}, "true", {2}}, {{0}, "false", {3}}}},
      {"felt loop", "fn f(x: Felt) -> Felt { let mut s = x; for i in 0..3 { s = s + i; } s }",
       {{{4}, "4", {7}}}},
      {"u32 loop", "fn f(x: u32) -> u32 { let mut s = x; for i in 0u32..4u32 { s += i; } s }", {{{4}, "4u32", {10}}}},
      {"while loop",
       "fn f(x: Felt) -> Felt { let mut s = x; let mut i = 0u32; while i < 3u32 { s = s * 2; i = i + 1u32; } s }",
       {{{3}, "3", {24}}}},
      {"array read at a symbolic index", "fn f(i: Felt) -> Felt { let a = [10, 20, 30]; a[i] }",
       {{{0}, "0", {10}}, {{1}, "1", {20}}, {{2}, "2", {30}}}},
      {"array write at a symbolic index",
       "fn f(i: Felt) -> Felt { let mut a = [1, 2, 3]; a[i] = 9; a[0] * 100 + a[1] * 10 + a[2] }",
       {{{0}, "0", {923}}, {{2}, "2", {129}}}},
      {"structs tuples methods and lambdas",
       "struct P { pub x: Felt, pub y: Felt }\n"
       "impl P { pub fn sum(self) -> Felt { self.x + self.y } }\n"
       "fn twice(v: Felt) -> Felt { v * 2 }\n"
       "fn f(a: Felt) -> Felt { let p = new P { x: a, y: 3 }; let t = (p.sum(), 1); let g = |v: Felt| -> Felt { v * a }; "
       "twice(g(t.0)) + t.1 }",
       {{{2}, "2", {21}}}},
      {"hash", "fn f(x: Felt, y: Felt) -> [Felt; 4] { hash([x, y]) }", {{{3, 4}, "3, 4", native_hash({3, 4})}}, false},
      {"split and sum bits", "fn f(x: Felt) -> (Felt, [Felt; 4]) { let b = __split_bits(x, 4); (__sum_bits(b), b) }",
       {{{13}, "13", {13, 1, 0, 1, 1}}}, false},
  };
  return table;
}

// True when nothing is left to compute at run time. An assertion counts as recorded work even if
// both its sides are constants.
bool only_constants(const ZVKFunctionCircuitDefinition& f) {
  using O = vynlang_core::ZVKOpType;
  for (const auto& d : f.definitions) {
    if (d.op_type != O::Constant && d.op_type != O::ConstantTrue && d.op_type != O::ConstantFalse &&
        d.op_type != O::ConstantU32)
      return false;
  }
  return f.assertions.empty() && f.circuit_inputs.empty();
}

TEST(InterpreterDifferential, SymbolicAndLiteralRunsGiveTheWorkedValues) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // `f` stays first: definitions come back in request order, so def(0) is the symbolic build and
    // def(i + 1) belongs to literal run i.
    std::vector<std::string> methods = {"f"};
    // The literal calls return what f returns.
    const std::string program = c.program;
    const auto arrow = program.find("->");
    const std::string ret = program.substr(arrow, program.find('{', arrow) - arrow);
    std::string source = program + "\n";
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      // For run 0 of the first case this adds `fn lit0() -> Felt { f(18446744069414584320, 2) }`.
      // `ret` already ends in the space before the brace.
      source += "fn lit" + std::to_string(i) + "() " + ret + "{ f(" + c.runs[i].literals + ") }\n";
      methods.push_back("lit" + std::to_string(i));
    }
    auto compiled = compile(source, methods);
    // Fatal, since `def` reads the result and there is none after a failed compile. The cases
    // after this one are then not run.
    ASSERT_TRUE(compiled->ok()) << compiled->error() << "\n" << source;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      // The same definition serves every run of the case, so a branch not taken by one input must
      // still have been compiled in correctly for the next.
      const Outcome r = execute(compiled->def(0), c.runs[i].inputs);
      EXPECT_EQ(r.failure, "") << "run " << i;
      EXPECT_EQ(r.outputs, c.runs[i].outputs) << "run " << i;
      const auto& literal = compiled->def(i + 1);
      if (c.folds) EXPECT_TRUE(only_constants(literal)) << "literal run " << i << " recorded operations";
      // A literal function has no parameters, hence no inputs. A failure inside `execute` leaves
      // the outputs short, so the comparison below catches it as well.
      const Outcome l = execute(literal, {});
      EXPECT_EQ(l.outputs, c.runs[i].outputs) << "literal run " << i;
    }
  }
}

}  // namespace
