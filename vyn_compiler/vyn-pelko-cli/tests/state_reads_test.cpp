// Every read a contract can name, in the simulated chain of execute: of state nobody wrote,
// of state an earlier call of the session wrote, of the running contract, of another
// contract and of another user, each one run, proven and verified. One circuit per reader,
// called for every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "run_pelko.hpp"
#include "simulate.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_parser/std_path.hpp"

using namespace pelko_test;
using field::GoldilocksField;

namespace {

// The simulated chain: the session user is 5, user 1 is registered and never used a
// contract; contract 1 (state tree height 13) is another contract, contract 2 (height 24)
// the running one.
constexpr std::uint64_t kMe = 5, kOther = 1, kOtherContract = 1, kRunning = 2;

struct Reader {
  const char* name;
  const char* type;
  const char* body;  // over H (the height), U (the user) and c
};

// Every reader family: the intrinsics behind commands 9 to 14, the std reads of every
// kind, a reference's get, a #[storage] getter and a derived read.
const std::vector<Reader> kReaders = {
    {"hash", "[Felt; 4]", "HASH"},
    {"single", "Felt", "__storage_read(H, U, c, 1)"},
    {"range", "[Felt; 3]", "__storage_read_range(H, U, c, 1, 3)"},
    {"felt", "Felt", "Felt::read(H, U, c, 0)"},
    {"u32", "u32", "u32::read(H, U, c, 0)"},
    {"bools", "[bool; 2]", "load#<[bool; 2]>(H, U, c, 1)"},
    {"ref", "Felt", "StorageRef::new(0, new ContractMetadata { contract_state_tree_height: H, user_id: U, contract_id: c }).get()"},
    {"getter", "[Felt; 2]", "S::get_b(H, U, c)"},
    {"derived", "P", "P::read(H, U, c, 1)"},
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A reader's function for one height and one user form: the calling user's own id, or
// another user's id as an input.
std::string reader_fn(const Reader& r, int height, bool me) {
  std::string body = r.body;
  if (body == "HASH")
    body = me ? "__ctx_get_other_contract_state_hash_at(H, c, 0)" : "__ctx_get_other_user_contract_state_hash_at(H, U, c, 0)";
  body = replace_all(body, "H", std::to_string(height));
  body = replace_all(body, "U", me ? "__ctx_get_user_id()" : "u");
  if (std::string(r.name) == "ref")
    body = "let r: StorageRef<Felt, 1u32> = " + body.substr(0, body.size() - 6) + ";\n    r.get()";
  return std::string("fn ") + r.name + "_" + std::to_string(height) + (me ? "_me" : "_u") + "(u: Felt, c: Felt) -> " +
         r.type + " {\n    " + body + "\n}\n";
}

std::string program() {
  std::string src =
      "#[storage]\nstruct S { a: Felt, b: [Felt; 2] }\n\n"
      "#[derive(Storage)]\nstruct P { pub x: Felt, pub y: bool }\n\n"
      "fn load<T: Storage>(h: Felt, u: Felt, c: Felt, offset: Felt) -> T {\n    T::read(h, u, c, offset)\n}\n\n"
      "fn put(a: Felt, b: Felt, c: Felt) {\n    __storage_write_range(0, [a, b, c]);\n}\n\n";
  for (const Reader& r : kReaders)
    for (int height : {13, 24})
      for (bool me : {true, false}) src += reader_fn(r, height, me);
  return src;
}

// What each reader gives for the state [5, 1, 0, 0] of slot 0, and for no state.
std::string expected(const Reader& r, bool written) {
  const std::string name = r.name;
  if (name == "hash") return written ? "[5, 1, 0, 0]" : "[0, 0, 0, 0]";
  if (name == "single") return written ? "[1]" : "[0]";
  if (name == "range") return written ? "[1, 0, 0]" : "[0, 0, 0]";
  if (name == "felt" || name == "u32" || name == "ref") return written ? "[5]" : "[0]";
  if (name == "bools" || name == "derived") return written ? "[1, 0]" : "[0, 0]";
  return written ? "[1, 0]" : "[0, 0]";  // getter
}

struct Case {
  const char* label;
  std::uint64_t user, contract;
  int height;
  bool me, after_put, written;
};

}  // namespace

TEST(StateReads, EveryReaderProvesWrittenOrNot) {
  vyn_parser::set_std_path_override(fs::path(VYN_PARSER_SOURCE_DIR) / "../vyn-std/std.vyn");
  TempDir dir;
  write_file(dir / "app/src/main.vyn", program());
  std::vector<std::string> names{"put"};
  for (const Reader& r : kReaders)
    for (int height : {13, 24})
      for (bool me : {true, false})
        names.push_back(std::string(r.name) + "_" + std::to_string(height) + (me ? "_me" : "_u"));
  vyn_interpreter::CrateGraph graph;
  graph.add_node(dir / "app/src/main.vyn");
  auto compiled = vyn_interpreter::interpret(std::nullopt, names, std::move(graph));
  ASSERT_TRUE(compiled) << compiled.error().detailed();
  ASSERT_EQ(compiled->definitions.size(), names.size());
  auto deployment = pelko::simulate_deployment(compiled->definitions);
  ASSERT_TRUE(deployment) << deployment.error().display();
  const auto index_of = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  const auto call = [&](std::size_t i, std::vector<GoldilocksField> inputs) -> std::string {
    auto c = pelko::call_function(*deployment, compiled->definitions[i], std::move(inputs));
    if (!c) return "refused: " + c.error().display();
    auto proof = pelko::prove_call(deployment->circuits[i], *c);
    if (!proof) return "not proven: " + proof.error().display();
    const auto& data = deployment->circuits[i].minifier_chain->circuit_data();
    if (auto ok = varnak2::verify_standard_proof(*proof, data.verifier_data, data.common_data); !ok) return "not verified";
    return pelko::felt_list(c->outputs);
  };

  const std::vector<Case> cases = {
      // First: the session's first call finds the running contract's leaf as nobody wrote
      // it; every call of the contract writes it at its end.
      {"the running contract, never written", kMe, kRunning, 24, true, false, false},
      {"another contract, never written", kMe, kOtherContract, 13, true, false, false},
      {"another user, another contract, never written", kOther, kOtherContract, 13, false, false, false},
      {"another user, the running contract, never written", kOther, kRunning, 24, false, false, false},
      {"the running contract, written earlier in the session", kMe, kRunning, 24, true, true, true},
      // Other users' state is read at the session's checkpoint, where the session's own
      // writes are not yet.
      {"the session user as another user, written in the session only", kMe, kRunning, 24, false, true, false},
      {"another user after the session wrote", kOther, kRunning, 24, false, true, false},
  };
  bool put = false;
  for (const Case& k : cases) {
    if (k.after_put && !put) {
      ASSERT_EQ(call(0, {GoldilocksField{5}, GoldilocksField{1}, GoldilocksField{0}}), "[]");
      put = true;
    }
    for (const Reader& r : kReaders) {
      const std::string name = std::string(r.name) + "_" + std::to_string(k.height) + (k.me ? "_me" : "_u");
      EXPECT_EQ(call(index_of(name), {GoldilocksField{k.user}, GoldilocksField{k.contract}}), expected(r, k.written))
          << k.label << ": " << name;
    }
  }
}

// The running contract named by __ctx_get_contract_id() is read at its own height (24 in
// the simulated chain), whatever height the source gives; the own state read as another
// contract's then proves too.
TEST(StateReads, TheRunningContractIsReadAtItsOwnHeight) {
  vyn_parser::set_std_path_override(fs::path(VYN_PARSER_SOURCE_DIR) / "../vyn-std/std.vyn");
  TempDir dir;
  write_file(dir / "app/src/main.vyn",
             "fn put(a: Felt) {\n    __storage_write(1, a);\n}\n\n"
             "fn mine(x: Felt) -> [Felt; 4] {\n    __ctx_get_other_contract_state_hash_at(32, __ctx_get_contract_id(), 0)\n}\n\n"
             "fn theirs(u: Felt) -> Felt {\n    __storage_read(32, u, __ctx_get_contract_id(), 1)\n}\n");
  vyn_interpreter::CrateGraph graph;
  graph.add_node(dir / "app/src/main.vyn");
  auto compiled = vyn_interpreter::interpret(std::nullopt, {"put", "mine", "theirs"}, std::move(graph));
  ASSERT_TRUE(compiled) << compiled.error().detailed();
  auto deployment = pelko::simulate_deployment(compiled->definitions);
  ASSERT_TRUE(deployment) << deployment.error().display();
  for (const auto& [i, input, output] : std::vector<std::tuple<std::size_t, std::uint64_t, std::string>>{
           {0, 9, "[]"}, {1, 0, "[0, 9, 0, 0]"}, {2, kOther, "[0]"}, {2, kMe, "[0]"}}) {
    auto c = pelko::call_function(*deployment, compiled->definitions[i], {GoldilocksField{input}});
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(pelko::felt_list(c->outputs), output) << compiled->definitions[i].name;
    auto proof = pelko::prove_call(deployment->circuits[i], *c);
    EXPECT_TRUE(proof) << compiled->definitions[i].name << ": " << proof.error().display();
  }
  // Each state command of `theirs` runs at the contract's height, not the one written.
  for (const auto& cmd : deployment->circuits[2].gadget.state_commands) EXPECT_EQ(static_cast<int>(cmd.cmd.contract_state_tree_height), 24);
}

// An entry is called with exactly as many inputs as its parameters take, checked before it
// runs: too few stopped at a missing input, too many ran and then could not be proven.
TEST(StateReads, AnEntryIsCalledWithItsInputCount) {
  vyn_parser::set_std_path_override(fs::path(VYN_PARSER_SOURCE_DIR) / "../vyn-std/std.vyn");
  TempDir dir;
  write_file(dir / "app/src/main.vyn", "fn add(a: Felt, b: [Felt; 2]) -> Felt {\n    a + b[1]\n}\n");
  vyn_interpreter::CrateGraph graph;
  graph.add_node(dir / "app/src/main.vyn");
  auto compiled = vyn_interpreter::interpret(std::nullopt, {"add"}, std::move(graph));
  ASSERT_TRUE(compiled) << compiled.error().detailed();
  auto deployment = pelko::simulate_deployment(compiled->definitions);
  ASSERT_TRUE(deployment) << deployment.error().display();
  for (std::size_t n : {0u, 2u, 4u}) {
    auto c = pelko::call_function(*deployment, compiled->definitions[0], std::vector<GoldilocksField>(n, GoldilocksField{1}));
    ASSERT_FALSE(c) << n;
    EXPECT_EQ(c.error().display(), "function add takes 3 inputs, " + std::to_string(n) + " given");
  }
  auto ok = pelko::call_function(*deployment, compiled->definitions[0], {GoldilocksField{1}, GoldilocksField{2}, GoldilocksField{3}});
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(pelko::felt_list(ok->outputs), "[4]");
}
