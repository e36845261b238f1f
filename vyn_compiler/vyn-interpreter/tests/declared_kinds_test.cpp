// Every value is the type it is declared as, whatever made it, and an operand read as field
// elements takes every scalar kind the checker lets reach it.

#include <algorithm>

#include "interp_fixture.hpp"

using namespace interp_test;

namespace {

using O = vynlang_core::ZVKOpType;

// Tells whether at least one definition of the circuit has this op type. It says nothing of how
// many there are or which value they check, so a cast on one element of an array is enough for
// true.
bool holds(const ZVKFunctionCircuitDefinition& f, O op) {
  return std::any_of(f.definitions.begin(), f.definitions.end(), [&](const auto& d) { return d.op_type == op; });
}

// Replaces in place, left to right. The search resumes after the inserted text, so a `to` that
// contains `from` is not replaced again. `from` must not be empty, since an empty string matches
// at every position and the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// A call left open on purpose: each use appends the number of elements and the closing
// parentheses. `kRange + "3))"` reads three elements, then closes this call and the one around it.
const std::string kRange = "__storage_read_range(24, __ctx_get_user_id(), __ctx_get_contract_id(), 0, ";
// Reads through a type parameter, so an array case names its type at the call, as in `load#<[u32;
// 2]>(x)`.
const std::string kLoad = "fn load<T: Storage>(x: Felt) -> T { T::read(32, x, 1, 0) }\n";
// The end of the refusal shared by the generic cases. It is matched word for word as part of the
// message, so it has to change together with the interpreter's wording.
const std::string kTaken = " (a value of unknown type taken for another)";

// One maker of a typed value, with an input or a source that fits the declared type and one
// that does not.
struct MakerCase {
  // Used only to label failures through SCOPED_TRACE.
  const char* maker;
  std::string source;                 // `main`, over one field input
  // Empty means the program is compiled but not run, as in the storage and invoke cases, where
  // `casts` is what gets checked.
  std::vector<std::uint64_t> fits;    // an input the declared type holds
  // Compared only when `fits` is given. An array result is flattened to one number per element:
  // `[u32; 2]` made from 4294967295 and 5 gives {4294967295, 5}.
  std::vector<std::uint64_t> output;  // what it runs to
  std::vector<std::uint64_t> misfit;  // an input it refuses at run time ("Invalid ... value")
  // Looked for anywhere in the error text, and only when `misfit_source` is set.
  std::string refusal = {};           // or, empty misfit: a source refused where it is compiled
  std::string misfit_source = {};
  // Only the presence of each op is checked, so a single CastU32 satisfies a case that makes two
  // u32 values.
  std::vector<O> casts = {};          // the checks the machine and the circuit make
};

}  // namespace

// Each case must compile. After that its filled-in fields decide what else runs: the casts are
// looked up in the circuit, `fits` and `misfit` are executed on the same definition, and
// `misfit_source` is compiled as a second program that has to be refused.
TEST(DeclaredKinds, EveryMakerOfATypedValueChecksWhatItMakes) {
  // Inputs sit on both sides of what a type holds: 4294967295 is the largest u32 and 1ull << 32 is
  // the first number past it, while a bool takes 0 and 1 but not 2 or 7. In the generic cases the
  // length is the misfit: `[x, x, x]` makes N 3, so a range of 2 elements is refused as an array
  // of 2 where an array of 3 is declared.
  const std::vector<MakerCase> cases = {
      {"transmute to u32", "fn main(x: Felt) -> u32 { __mem_transmute#<u32>([x]) }", {77}, {77}, {1ull << 40}, "", "",
       {O::CastU32}},
      {"transmute to bool", "fn main(x: Felt) -> bool { __mem_transmute#<bool>([x]) }", {1}, {1}, {7}, "", "", {O::CastBool}},
      {"transmute to [u32; 2]", "fn main(x: Felt) -> [u32; 2] { __mem_transmute#<[u32; 2]>([x, 5]) }", {4294967295},
       {4294967295, 5}, {1ull << 32}, "", "", {O::CastU32}},
      {"transmute to [bool; 2]", "fn main(x: Felt) -> [bool; 2] { __mem_transmute#<[bool; 2]>([1, x]) }", {0}, {1, 0}, {2},
       "", "", {O::CastBool}},
      {"transmute to a struct", "struct P { pub a: u32, pub b: bool }\nfn main(x: Felt) -> u32 {\n    let p: P = __mem_transmute#<P>([x, 1]);\n    p.a\n}",
       {9}, {9}, {1ull << 40}, "", "", {O::CastU32}},
      {"transmute of a constant", "fn main(x: Felt) -> u32 { __mem_transmute#<u32>([7]) }", {0}, {7}, {},
       "a field element of 1099511627776 decoded where a u32 is declared", "fn main(x: Felt) -> u32 {\n    __mem_transmute#<u32>([1099511627776])\n}"},
      {"transmute of a constant bool", "fn main(x: Felt) -> bool { __mem_transmute#<bool>([1]) }", {0}, {1}, {},
       "a field element of 7 decoded where a bool is declared", "fn main(x: Felt) -> bool {\n    __mem_transmute#<bool>([7])\n}"},
      {"generic argument", "fn g<N: u32>(a: [Felt; N], b: [Felt; N]) -> Felt { b[0] }\nfn main(x: Felt) -> Felt {\n    g([x, x, x], " + kRange + "3))\n}",
       {}, {}, {}, "an array of 2 where an array of 3 is declared" + kTaken,
       "fn g<N: u32>(a: [Felt; N], b: [Felt; N]) -> Felt { b[0] }\nfn main(x: Felt) -> Felt {\n    g([x, x, x], " + kRange + "2))\n}"},
      {"generic result", "fn g<N: u32>(a: [Felt; N]) -> [Felt; N] { a }\nfn main(x: Felt) -> [Felt; 3] {\n    let v: [Felt; 3] = g(" + kRange + "3));\n    v\n}",
       {}, {}, {}, "an array of 2 where an array of 3 is declared" + kTaken,
       "fn g<N: u32>(a: [Felt; N]) -> [Felt; N] { a }\nfn main(x: Felt) -> [Felt; 3] {\n    let v: [Felt; 3] = g(" + kRange + "2));\n    v\n}"},
      {"generic struct field", "struct Buf<N: u32> { pub items: [Felt; N] }\nfn main(x: Felt) -> [Felt; 3] {\n    let b: Buf<3u32> = new Buf { items: " + kRange + "3) };\n    b.items\n}",
       {}, {}, {}, "an array of 2 where an array of 3 is declared" + kTaken,
       "struct Buf<N: u32> { pub items: [Felt; N] }\nfn main(x: Felt) -> [Felt; 3] {\n    let b: Buf<3u32> = new Buf { items: " + kRange + "2) };\n    b.items\n}"},
      {"generic struct field read", "struct Buf<N: u32> { pub items: [Felt; N] }\nfn main(x: Felt) -> [Felt; 3] {\n    let b = new Buf { items: " + kRange + "3) };\n    let v: [Felt; 3] = b.items;\n    v\n}",
       {}, {}, {}, "an array of 2 where an array of 3 is declared" + kTaken,
       "struct Buf<N: u32> { pub items: [Felt; N] }\nfn main(x: Felt) -> [Felt; 3] {\n    let b = new Buf { items: " + kRange + "2) };\n    let v: [Felt; 3] = b.items;\n    v\n}"},
      // The state's and another contract's words: cast where they are made.
      {"std read of u32", "fn main(x: Felt) -> u32 { u32::read(32, x, 1, 0) }", {}, {}, {}, "", "",
       {O::CastU32}},
      {"std read of bool", "fn main(x: Felt) -> bool { bool::read(32, x, 1, 0) }", {}, {}, {}, "", "",
       {O::CastBool}},
      {"std read of [u32; 2]", kLoad + "fn main(x: Felt) -> [u32; 2] { load#<[u32; 2]>(x) }", {}, {}, {},
       "", "", {O::CastU32}},
      {"std read of [bool; 2]", kLoad + "fn main(x: Felt) -> [bool; 2] { load#<[bool; 2]>(x) }", {}, {}, {},
       "", "", {O::CastBool}},
      {"reference get", "fn main(x: Felt) -> u32 {\n    let r: StorageRef<u32, 1u32> = StorageRef::new(0, new ContractMetadata { contract_state_tree_height: 32, user_id: x, contract_id: 1 });\n    r.get()\n}",
       {}, {}, {}, "", "", {O::CastU32}},
      {"derived accessor", "#[storage]\nstruct S { a: u32, b: bool }\nfn main(x: Felt) -> u32 {\n    if S::get_b(32, x, 1) { S::get_a(32, x, 1) } else { 0u32 }\n}",
       {}, {}, {}, "", "", {O::CastU32, O::CastBool}},
      {"invoke result u32", "fn main(x: Felt) -> u32 { __invoke_sync#<u32>(1, 2, [x]) }", {}, {}, {}, "", "", {O::CastU32}},
      {"invoke result [bool; 2]", "fn main(x: Felt) -> [bool; 2] { __invoke_sync#<[bool; 2]>(1, 2, [x]) }", {}, {}, {}, "", "",
       {O::CastBool}},
  };
  for (const MakerCase& k : cases) {
    SCOPED_TRACE(k.maker);
    auto c = compile(k.source + "\n", {"main"});
    EXPECT_TRUE(c->ok()) << c->error();
    // Everything below reads `c->def()`, which needs a successful compile. Skipping just this
    // case, where an ASSERT would end the test, lets the remaining makers still be checked.
    if (!c->ok()) continue;
    for (O op : k.casts) EXPECT_TRUE(holds(c->def(), op)) << vynlang_core::op_type_name(op);
    if (!k.fits.empty()) {
      const Outcome r = execute(c->def(), k.fits);
      EXPECT_EQ(r.failure, "");
      EXPECT_EQ(r.outputs, k.output);
    }
    if (!k.misfit.empty()) {
      const Outcome r = execute(c->def(), k.misfit);
      // Either message is accepted because one loop serves both kinds; the input 2 for `[bool;
      // 2]`, for example, fails as a bool.
      EXPECT_TRUE(r.failure == "Invalid u32 value" || r.failure == "Invalid bool value") << r.failure;
      // A refused value must not leave partial results behind, even if another element of the
      // array was valid.
      EXPECT_TRUE(r.outputs.empty());
    }
    if (!k.misfit_source.empty()) {
      auto m = compile(k.misfit_source + "\n", {"main"});
      // The misfit has to stop the compile itself. If it gets through, the number of outputs is
      // printed to help see what was built.
      EXPECT_FALSE(m->ok()) << "outputs: " << m->def().circuit_outputs.size();
      if (m->ok()) continue;
      EXPECT_NE(m->error().find(k.refusal), std::string::npos) << m->error();
      // The refusal must also point into the entry file: the path followed by a colon, where the
      // position begins.
      EXPECT_NE(m->error().find(" --> " + m->entry.string() + ":"), std::string::npos) << m->error();
    }
  }
}

namespace {

// An intrinsic operand read as field elements. `V` is the operand, a scalar or a list of four.
struct OperandCase {
  const char* operand;
  // Every capital V in this text is replaced by `v`, so a body can't use that letter for anything
  // else.
  std::string body;  // `main`'s result over V and x
  const char* result = "Felt";
  // Decides which kinds are paired with the operand: lists with the array kinds, scalars with
  // plain bool and u32.
  bool list = false;
  // When false, the two programs are compared by their compiled shape and not executed.
  bool pure = false;   // runs on the machine alone
  // When true, the expected outcome is reversed: both kinds must be refused with a TypeMismatch.
  bool typed = false;  // the checker asks for Felt or Hash here
};

struct Kind {
  const char* name;
  // Must contain a colon before the type and an equals sign after it, because the test cuts out
  // the text between them to get the undeclared form.
  std::string declared;  // the declaration of `v` from a source of unknown type
  bool list;
};

}  // namespace

// Compiles every operand twice, once with `v` declared as a bool or u32 kind and once with the
// same value left undeclared, and expects the same behaviour from both. The second program serves
// as the reference, so no expected outputs are written down here.
TEST(DeclaredKinds, OperandsReadAsFieldElementsTakeBoolsAndU32s) {
  const std::vector<OperandCase> operands = {
      {"__sum_bits bits", "__sum_bits(V)", "Felt", true, true},
      {"hash input", "hash(V)", "[Felt; 4]", true, true},
      {"hash_two_to_one left", "hash_two_to_one(V, [x, x, x, x])", "[Felt; 4]", true, true},
      {"hash_two_to_one right", "hash_two_to_one([x, x, x, x], V)", "[Felt; 4]", true, true},
      {"__ctx_set_state_hash_at hash", "__ctx_set_state_hash_at(x, V)", "[Felt; 4]", true, false, true},
      {"__mem_transmute source", "__mem_transmute#<[Felt; 4]>(V)", "[Felt; 4]", true, true},
      {"__invoke_sync inputs", "__invoke_sync#<Felt>(1, 2, V)", "Felt", true},
      {"__invoke_deferred inputs", "{ __invoke_deferred(1, 2, V); x }", "Felt", true},
      {"__secp256k1_verify message", "__secp256k1_verify(__mem_transmute#<[u32; 16]>(" + kRange + "16)), V, "
                                     "__mem_transmute#<[u32; 16]>(" + kRange + "16)))", "bool", true},
      {"__storage_write_range values", "{ __storage_write_range(0, V); x }", "Felt", true},
      {"__split_bits value", "__split_bits(V, 4)", "[Felt; 4]", false, true},
      {"__storage_read place", "__storage_read(24, V, V, V)", "Felt", false, false, true},
      {"__storage_read_range place", "__storage_read_range(24, V, V, V, 1)", "[Felt; 1]", false, false, true},
      {"__storage_write slot and value", "__storage_write(V, V)", "Felt", false, false, true},
      {"__storage_write_range slot", "{ __storage_write_range(V, [x]); x }", "Felt", false, false, true},
      {"__ctx_set_state_hash_at slot", "__ctx_set_state_hash_at(V, [x, x, x, x])", "[Felt; 4]", false, false, true},
      {"__ctx_get_state_hash_at slot", "__ctx_get_state_hash_at(V)", "[Felt; 4]", false, false, true},
      {"__ctx_get_other_contract_state_hash_at", "__ctx_get_other_contract_state_hash_at(V, V, V)", "[Felt; 4]", false, false, true},
      {"__ctx_get_other_user_contract_state_hash_at", "__ctx_get_other_user_contract_state_hash_at(V, V, V, V)", "[Felt; 4]", false, false, true},
      {"__invoke_sync contract", "__invoke_sync#<Felt>(V, 2, [x])"},
      {"__invoke_sync method", "__invoke_sync#<Felt>(1, V, [x])"},
      {"__invoke_deferred contract", "{ __invoke_deferred(V, 2, [x]); x }"},
      {"__invoke_deferred method", "{ __invoke_deferred(1, V, [x]); x }"},
      {"__ctx_get_checkpoint_stats id", "__ctx_get_checkpoint_stats(V)", "[Felt; 38]"},
      {"__ctx_get_register_users_root id", "__ctx_get_register_users_root(V)", "[Felt; 4]"},
      {"__ctx_get_gutas_root id", "__ctx_get_gutas_root(V)", "[Felt; 4]"},
      {"__ctx_get_deploy_contracts_root id", "__ctx_get_deploy_contracts_root(V)", "[Felt; 4]"},
      {"__ctx_get_fees_collected id", "__ctx_get_fees_collected(V)"},
      {"__ctx_get_user_ops_processed id", "__ctx_get_user_ops_processed(V)"},
      {"__ctx_get_total_transactions id", "__ctx_get_total_transactions(V)"},
      {"__ctx_get_slots_modified id", "__ctx_get_slots_modified(V)"},
      {"__ctx_get_register_users_completed id", "__ctx_get_register_users_completed(V)"},
      {"__ctx_get_gutas_completed id", "__ctx_get_gutas_completed(V)"},
      {"__ctx_get_deploy_contracts_completed id", "__ctx_get_deploy_contracts_completed(V)"},
  };
  // The values come from `__split_bits`, so each is a single bit and fits bool as well as u32. The
  // scalar kinds take element 0 of a one-bit split, the lists all four bits of x.
  const std::vector<Kind> kinds = {
      {"bool", "let v: bool = __split_bits(x, 1)[0];", false},
      {"u32", "let v: u32 = __split_bits(x, 1)[0];", false},
      {"[bool; N]", "let v: [bool; 4] = __split_bits(x, 4);", true},
      {"[u32; N]", "let v: [u32; 4] = __split_bits(x, 4);", true},
  };
  for (const OperandCase& o : operands) {
    for (const Kind& k : kinds) {
      if (k.list != o.list) continue;
      SCOPED_TRACE(std::string(o.operand) + " of " + k.name);
      std::string body = o.body;
      replace_all(body, "V", "v");
      // Shared by both programs so that they differ only in the declaration of `v`.
      const std::string tail = std::string(") -> ") + o.result + " {\n    ";
      // For the `__split_bits` operand and bool this builds a `main` returning `[Felt; 4]` with
      // the lines `let v: bool = __split_bits(x, 1)[0];` and `__split_bits(v, 4)`.
      auto declared = compile("fn main(x: Felt" + tail + k.declared + "\n    " + body + "\n}\n", {"main"});
      // A Felt or Hash operand of the checker's own takes no other kind: refused before it runs.
      if (o.typed) {
        EXPECT_FALSE(declared->ok());
        // `rfind` with position 0 matches only at the start, so the type mismatch has to be the
        // error's own kind and not a phrase further on.
        if (!declared->ok()) EXPECT_EQ(declared->error().rfind("error[TypeMismatch]", 0), 0u) << declared->error();
        continue;
      }
      EXPECT_TRUE(declared->ok()) << declared->error();
      if (!declared->ok()) continue;
      // The form the value had before it was taken as its declared kind: field elements.
      std::string plain = k.declared;
      // Replaces everything from the first colon up to the equals sign with one space: `let v:
      // bool = __split_bits(x, 1)[0];` becomes `let v = __split_bits(x, 1)[0];`.
      plain.replace(plain.find(':'), plain.find('=') - plain.find(':'), " ");
      auto reference = compile("fn main(x: Felt" + tail + plain + "\n    " + body + "\n}\n", {"main"});
      EXPECT_TRUE(reference->ok()) << reference->error();
      if (!reference->ok()) continue;
      // Taking the operand as its declared kind must neither add nor drop a state command or an
      // output. Only the counts are compared, not the contents.
      EXPECT_EQ(declared->def().state_commands.size(), reference->def().state_commands.size());
      EXPECT_EQ(declared->def().circuit_outputs.size(), reference->def().circuit_outputs.size());
      if (!o.pure) continue;
      // As four bits, 0 sets none, 1 the lowest, 5 two of them and 15 all four, so the list
      // operands see mixed and uniform values.
      for (std::uint64_t x : {0ull, 1ull, 5ull, 15ull}) {
        const Outcome d = execute(declared->def(), {x});
        const Outcome r = execute(reference->def(), {x});
        // The failure is compared with the reference and not required to be empty, so an input
        // that both programs refuse with the same message still counts as agreement.
        EXPECT_EQ(d.failure, r.failure) << "x = " << x;
        EXPECT_EQ(d.outputs, r.outputs) << "x = " << x;
      }
    }
  }
}
