// The test contract without proving: method ids, the recorded trace of each function, the
// token's behaviour on the contract machine, and the compiled package artifact.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <fstream>
#include <sstream>

#include "local_session_fixture.hpp"
#include "test_helpers/contract.hpp"
#include "test_helpers/lap_timer.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

using namespace local_session_test;
using namespace vyn_dev_cli::test_helpers::contract;
using vynlang_core::ZVKStateCmdKind;
using vyn_exec::vm::VYNEvalSessionResult;

namespace {

// Runs the token's three functions on an in-memory contract machine and compares their results,
// errors and slot writes with tables of worked cases. deploy writes the token and the seeded slots
// into a World, and run_calls executes a list of calls there in one session and gathers an
// Outcome. The same cases run over the definitions built in code and over those read from the
// checked-in artifact. Other tests cover the method ids, the recorded traces, the reading of
// artifact files, a fresh compile of the package and the lap timer's format.
constexpr std::uint64_t TOKEN = 6;  // not deployed in the base world
constexpr std::uint64_t P = field::GoldilocksField::ORDER;
// A read of another user's state in the current contract is traced at the tracing
// context's height, and the session resolves it at that height: the machine runs deploy
// the token at that height so that every read meets the same trees.
constexpr std::uint8_t MACHINE_HEIGHT = vynlang_core::VExecContext::CONTRACT_STATE_TREE_HEIGHT;

// Reads in binary so that two files can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the first four digest bytes as a little-endian number: bytes 01 02 03 04 give 0x04030201.
// Each byte is widened to 32 unsigned bits before its shift, so the top one cannot overflow an
// int.
std::uint32_t sha_id(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 | std::uint32_t{d[3]} << 24;
}

// The order mint, transfer, claim matters: tests pick the functions by index, and the artifact is
// compared with this list as a whole.
std::vector<ZVKFunctionCircuitDefinition> in_code() {
  return {compile_simple_mint_debug().value(), compile_simple_transfer().value(), compile_simple_claim().value()};
}

std::vector<ZVKFunctionCircuitDefinition> from_artifact() {
  return read_artifact_definitions(std::filesystem::path(BASIC_UPS_DIR) / "target/basic_ups.json").value();
}

// A directory that lives as long as the object. The destructor also runs when a failed ASSERT
// leaves the test early, so nothing stays behind.
class ScratchDir {
 public:
  ScratchDir() {
    // The process id keeps parallel runs apart, and this counter keeps apart the directories of
    // one process.
    static int n = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vyn_pipeline_contract_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    // Clears what an earlier process with the same id may have left.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A world with the token deployed at C and chosen slots of it already set.
struct Slot {
  // The user owns the state tree and the slot is an index in it. The token indexes slots by user
  // id. In the own slot, element 0 is the balance. In the slot of another user, element 0 is what
  // was claimed from that user and element 2 is what was sent to them.
  std::uint64_t user, slot;
  VHashOut value;
};

// Writes from the inside out, since each level commits to the one below: function leaves, then the
// contract leaf with their root, then that leaf's hash in the contract tree. The slots and the
// users' contract leaves follow. A failed ASSERT here leaves this function but not its caller.
void deploy(World& w, const std::vector<ZVKFunctionCircuitDefinition>& fns, const std::vector<Slot>& slots) {
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = MACHINE_HEIGHT;
  VHashOut function_root;
  for (std::size_t k = 0; k < fns.size(); ++k) {
    const auto& f = fns[k];
    code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(f));
    // Function k sits at leaf 2k with a placeholder in place of a fingerprint, as no circuit is
    // built here. The root after the last insertion covers all functions, so each pass overwrites
    // function_root.
    auto d = KVVMerkleTreeModelCore::set_leaf(*w.store, {4, 4, TOKEN, 0, 16, 2ull * k, World::C}, h(0xF00 + k));
    ASSERT_TRUE(d) << d.error().message;
    function_root = d->new_root;
  }
  ASSERT_TRUE(w.store->set(vyn_data::vdata::ContractCodeDefinition::store_key(TOKEN, World::C).to_bytes(),
                           *code.to_bytes()));
  const vyn_data::vdata::VYNContractLeaf leaf{h(1), function_root, MACHINE_HEIGHT};
  w.put(vyn_data::vdata::VYNContractLeaf::store_key(TOKEN, World::C), leaf);
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w.store, {3, 3, 0, 0, 24, TOKEN, World::C}, leaf.vfhash()));
  // Several slots may belong to one user, and each write gives a new root. The map keeps the last
  // one, which covers all that user's slots, and the contract leaf is then written once per user.
  std::map<std::uint64_t, VHashOut> roots;
  for (const auto& s : slots) roots[s.user] = w.set_slot(s.user, TOKEN, MACHINE_HEIGHT, s.slot, s.value);
  for (const auto& [user, root] : roots) w.set_user_contract_leaf(user, TOKEN, root);
}

struct Call {
  std::string_view function;
  std::vector<std::uint64_t> inputs;
};

// The outputs of each call made by USER in one session, or the first call's error.
struct Outcome {
  // Holds one value per completed call. After an error, the results of the calls before it are
  // still here.
  std::vector<std::uint64_t> outputs;
  std::string error;
  std::map<std::uint64_t, VHashOut> slots_written;  // the session's last write per slot
};

// Each run starts from a new world, so cases cannot affect each other. All calls of a run share
// one session, so a later call sees the writes of an earlier one: minting 100 and then 5 returns
// 100 and 105.
Outcome run_calls(const std::vector<ZVKFunctionCircuitDefinition>& fns, const std::vector<Slot>& seed,
                  const std::vector<Call>& calls) {
  World w(std::make_shared<kvv::KVVSimpleMemoryBackingStore>());
  deploy(w, fns, seed);
  Session s = w.session();
  Outcome out;
  for (const auto& c : calls) {
    // The name must be that of a function in fns, because the iterator is used without a check.
    const auto it = std::find_if(fns.begin(), fns.end(), [&](const auto& f) { return f.name == c.function; });
    std::vector<F> inputs;
    for (auto v : c.inputs) inputs.push_back(F{v});
    auto r = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, *it, inputs);
    if (!r) {
      out.error = r.error().message;
      return out;
    }
    out.outputs.push_back(r->outputs.at(0).to_canonical_u64());
    for (const auto& cmd : r->cmd_witnesses) {
      // Reads are skipped: the witness of a write is a delta proof with the slot's index and its
      // new value. Assigning by index leaves the last write of each slot in the map.
      if (cmd.state_cmd.kind != ZVKStateCmdKind::SetContractStateSlotHash) continue;
      const auto& d = std::get<vyn_core::DeltaMerkleProofCore<>>(cmd.witness.value);
      out.slots_written[d.index] = d.new_value;
    }
  }
  return out;
}

}  // namespace

TEST(TestContract, MethodIdsAreTheSha256OfTheSignatures) {
  const auto fns = in_code();
  const std::array<std::string, 3> texts{"simple_mint_debug(amount[1])", "simple_transfer(recipient[1],amount[1])",
                                         "simple_claim(sender[1])"};
  const std::array<std::string_view, 3> names{SIMPLE_MINT_DEBUG, SIMPLE_TRANSFER, SIMPLE_CLAIM};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fns[i].name, names[i]);
    // The signature text includes the argument names and their sizes, so renaming an argument
    // changes the id as much as renaming the function does.
    EXPECT_EQ(fns[i].method_id, sha_id(texts[i])) << texts[i];
  }
}

TEST(TestContract, TracesRecordInputsCommandsAndAssertionsInOrder) {
  using K = ZVKStateCmdKind;
  struct Expect {
    std::size_t inputs;
    std::vector<K> commands;
    std::vector<std::string> assertions;
  };
  // The order of commands is part of what is tested. A transfer writes its first slot before it
  // reads the second, so when sender and recipient are the same user, the second update starts
  // from the result of the first and does not undo it.
  const std::array<Expect, 3> table{{
      {1, {K::GetSelfUserCurrentContractStateSlotHash, K::SetContractStateSlotHash}, {}},
      {2,
       {K::GetSelfUserCurrentContractStateSlotHash, K::SetContractStateSlotHash, K::GetSelfUserCurrentContractStateSlotHash,
        K::SetContractStateSlotHash},
       {"insufficient balance", "user balance overflow", "sent amount overflow"}},
      {1,
       {K::GetSelfUserCurrentContractStateSlotHash, K::GetSelfUserCurrentContractStateSlotHash,
        K::GetOtherUserContractStateSlotHash, K::SetContractStateSlotHash, K::SetContractStateSlotHash},
       {"you cannot claim from your self", "no tokens to claim from this sender", "balance overflow"}},
  }};
  const auto fns = in_code();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(fns[i].name);
    EXPECT_EQ(fns[i].circuit_inputs.size(), table[i].inputs);
    EXPECT_EQ(fns[i].circuit_outputs.size(), 1u);
    std::vector<K> kinds;
    for (const auto& c : fns[i].state_commands) kinds.push_back(c.kind);
    EXPECT_EQ(kinds, table[i].commands);
    std::vector<std::string> messages;
    for (const auto& a : fns[i].assertions) messages.push_back(a.message);
    EXPECT_EQ(messages, table[i].assertions);
  }
  // The claim's read of the sender's tree takes the current contract's height, not the constant 0.
  const auto& other = fns[2].state_commands.at(2);
  EXPECT_EQ(other.contract_state_tree_height, vynlang_core::VExecContext::CONTRACT_STATE_TREE_HEIGHT);
}

TEST(TestContract, TokenBehaviourOnTheContractMachine) {
  constexpr std::uint64_t ME = World::USER, THEM = World::OTHER;
  struct Case {
    const char* name;
    std::vector<Slot> seed;
    std::vector<Call> calls;
    std::vector<std::uint64_t> outputs;  // when no error
    std::string error;                   // the failing assertion's message
  };
  // Sums are taken modulo p. P - 3 plus 5 gives 2, which mint accepts. A sent total of P - 10 plus
  // 20 gives 10, and a balance of P - 5 plus 30 gives 25; both are refused because the sum has
  // wrapped. A claim pays the sender's total less what was claimed before: 30 - 10 = 20. After a
  // first claim of all 30 the difference is 0, so the second fails.
  const std::vector<Case> cases{
      {"mint adds without a check", {}, {{SIMPLE_MINT_DEBUG, {100}}, {SIMPLE_MINT_DEBUG, {5}}}, {100, 105}, ""},
      {"mint wraps modulo p", {{ME, ME, h(P - 3)}}, {{SIMPLE_MINT_DEBUG, {5}}}, {2}, ""},
      {"transfer returns the balance before the debit", {{ME, ME, h(50)}}, {{SIMPLE_TRANSFER, {THEM, 20}}}, {50}, ""},
      {"transfer above the balance", {{ME, ME, h(50)}}, {{SIMPLE_TRANSFER, {THEM, 51}}}, {}, "insufficient balance"},
      {"transfer of zero", {{ME, ME, h(50)}}, {{SIMPLE_TRANSFER, {THEM, 0}}}, {}, "user balance overflow"},
      {"total sent wraps", {{ME, ME, h(50)}, {ME, THEM, h(0, 0, P - 10)}}, {{SIMPLE_TRANSFER, {THEM, 20}}}, {},
       "sent amount overflow"},
      {"claim from oneself", {}, {{SIMPLE_CLAIM, {ME}}}, {}, "you cannot claim from your self"},
      {"claim with nothing sent", {}, {{SIMPLE_CLAIM, {THEM}}}, {}, "no tokens to claim from this sender"},
      {"claim of what was sent", {{ME, ME, h(7)}, {THEM, ME, h(0, 0, 30)}}, {{SIMPLE_CLAIM, {THEM}}}, {37}, ""},
      {"claim of the difference only", {{ME, THEM, h(10)}, {THEM, ME, h(0, 0, 30)}}, {{SIMPLE_CLAIM, {THEM}}}, {20}, ""},
      {"second claim without a new transfer", {{THEM, ME, h(0, 0, 30)}}, {{SIMPLE_CLAIM, {THEM}}, {SIMPLE_CLAIM, {THEM}}},
       {}, "no tokens to claim from this sender"},
      {"claimed balance wraps", {{ME, ME, h(P - 5)}, {THEM, ME, h(0, 0, 30)}}, {{SIMPLE_CLAIM, {THEM}}}, {},
       "balance overflow"},
  };
  // The artifact's functions must behave exactly as the ones built in code.
  for (const auto& [source, fns] : {std::pair{"in code", in_code()}, std::pair{"artifact", from_artifact()}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(source) + ": " + c.name);
      const Outcome out = run_calls(fns, c.seed, c.calls);
      // Outputs are compared for successful cases alone. In the case of the second claim, the
      // first call has already left a 30 in the list when the error comes.
      if (c.error.empty()) {
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.outputs, c.outputs);
      } else {
        // Searches within the error, so the machine may put other text around the assertion's
        // message.
        EXPECT_NE(out.error.find("assertion failed: " + c.error), std::string::npos) << out.error;
      }
    }
  }
}

TEST(TestContract, TransfersAndClaimsKeepTheirTotals) {
  constexpr std::uint64_t ME = World::USER, THEM = World::OTHER;
  // To oneself: the balance drops and element 2 of the own slot rises by the amount.
  const Outcome self = run_calls(in_code(), {{ME, ME, h(50, 1, 2, 3)}}, {{SIMPLE_TRANSFER, {ME, 20}}});
  ASSERT_EQ(self.error, "");
  // 50 - 20 = 30 in element 0 and 2 + 20 = 22 in element 2, both in one slot. The 1 and the 3 show
  // that the other elements are carried over.
  EXPECT_EQ(self.slots_written.at(ME), h(30, 1, 22, 3));

  // To another user: only the sender's tree changes, element 2 of the recipient's slot.
  const Outcome sent = run_calls(in_code(), {{ME, ME, h(50)}, {ME, THEM, h(4, 5, 6, 7)}}, {{SIMPLE_TRANSFER, {THEM, 20}}});
  ASSERT_EQ(sent.error, "");
  EXPECT_EQ(sent.slots_written.at(ME), h(30));
  // This is slot THEM of the sender's own tree, where 6 + 20 = 26. The recipient's balance does
  // not move until they claim.
  EXPECT_EQ(sent.slots_written.at(THEM), h(4, 5, 26, 7));

  // A claim sets what was claimed to the sender's total and carries the rest.
  const Outcome claim = run_calls(in_code(), {{ME, ME, h(7, 8, 9, 10)}, {ME, THEM, h(10, 11, 12, 13)}, {THEM, ME, h(0, 0, 30)}},
                                  {{SIMPLE_CLAIM, {THEM}}});
  ASSERT_EQ(claim.error, "");
  EXPECT_EQ(claim.slots_written.at(THEM), h(30, 11, 12, 13));
  // The sender's total is 30 and 10 of it was claimed earlier, so 20 is new: the balance goes from
  // 7 to 27, while the claimed amount goes from 10 to 30.
  EXPECT_EQ(claim.slots_written.at(ME), h(27, 8, 9, 10));
}

TEST(TestContract, ArtifactNeedsThreeReadableDefinitions) {
  ScratchDir dir;
  const VHashOut deployer = h(1, 2, 3, 4);
  auto missing = gen_test_contract_2(deployer, nullptr, dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("cannot read"), std::string::npos) << missing.error().message;

  const auto fns = in_code();
  const auto write = [&](const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is complete before
    // the next line reads it. Each call replaces the previous content.
    std::ofstream(dir.path() / "a.json", std::ios::binary) << text;
    return gen_test_contract_2(deployer, nullptr, dir.path() / "a.json");
  };
  auto two = write("[" + vynlang_core::to_json_text(fns[0]) + "," + vynlang_core::to_json_text(fns[1]) + "]");
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().message.find("holds 2 compiled functions"), std::string::npos) << two.error().message;
  // Covers an empty file, a value that is not an array, and two arrays of three entries that are
  // not definitions. Those two have enough entries, so the count alone would not refuse them.
  for (const char* bad : {"", "{}", "[1,2,3]", "[{\"name\":\"x\"},{},{}]"}) {
    auto r = write(bad);
    EXPECT_FALSE(r) << bad;
  }
  // A function that reads well but has no circuit is the error naming it, not an abort.
  ZVKFunctionCircuitDefinition broken = fns[0];
  broken.name = "broken";
  broken.circuit_outputs = {7u << 20};
  auto unbuilt = write("[" + vynlang_core::to_json_text(broken) + "," + vynlang_core::to_json_text(fns[1]) + "," +
                       vynlang_core::to_json_text(fns[2]) + "]");
  ASSERT_FALSE(unbuilt);
  // Searching backwards from position 0 can match at the very start only, so this tests for a
  // prefix.
  EXPECT_EQ(unbuilt.error().message.rfind("function circuit of 'broken' cannot be built: ", 0), 0u) << unbuilt.error().message;

  // Extra entries in front are dropped: the last three are taken by position.
  std::string four = "[" + vynlang_core::to_json_text(fns[2]);
  // The file holds claim, mint, transfer, claim. Dropping the first entry leaves the usual three
  // in their usual order.
  for (const auto& f : fns) four += "," + vynlang_core::to_json_text(f);
  std::ofstream(dir.path() / "b.json", std::ios::binary) << four << "]";
  EXPECT_EQ(read_artifact_definitions(dir.path() / "b.json").value(), fns);
}

TEST(TestContract, CheckedInArtifactIsWhatPelkoCompiles) {
  ScratchDir dir;
  const auto pkg = dir.path() / "basic_ups";
  std::filesystem::create_directories(pkg / "src");
  // Compiles a copy of the package, so that the compiler's output does not overwrite the
  // checked-in artifact it is compared with.
  std::filesystem::copy_file(std::filesystem::path(BASIC_UPS_DIR) / "Pelko.toml", pkg / "Pelko.toml");
  std::filesystem::copy_file(std::filesystem::path(BASIC_UPS_DIR) / "src/main.vyn", pkg / "src/main.vyn");
  // The quotes keep paths with spaces whole. Both output streams go to the log, which is printed
  // if the command fails.
  const std::string cmd = "cd '" + pkg.string() + "' && '" + std::string(PELKO_BIN) +
                          "' compile -m simple_mint_debug -m simple_transfer -m simple_claim > '" +
                          (dir.path() / "log").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir.path() / "log");
  EXPECT_EQ(slurp(pkg / "target/basic_ups.json"), slurp(std::filesystem::path(BASIC_UPS_DIR) / "target/basic_ups.json"))
      << "regenerate vyn_dev_cli/basic_ups/target/basic_ups.json with pelko compile";
}

TEST(LapTimer, LinesCarryTheLabelMessageAndColourBand) {
  using vyn_dev_cli::test_helpers::LapTimer;
  // The background colour depends on the time, and both limits belong to the lower band: 500 ms
  // still has the first colour and 501 the second, 2000 the second and 2001 the third.
  EXPECT_EQ(LapTimer::format_line("t", "m", 500), "\x1b[96mt\x1b[0m - \x1b[94mm\x1b[0m: \x1b[38;5;230m\x1b[48;5;34m 500ms \x1b[0m\n");
  EXPECT_NE(LapTimer::format_line("t", "m", 501).find("\x1b[48;5;24m 501ms"), std::string::npos);
  EXPECT_NE(LapTimer::format_line("t", "m", 2000).find("\x1b[48;5;24m 2000ms"), std::string::npos);
  EXPECT_NE(LapTimer::format_line("t", "m", 2001).find("\x1b[48;5;124m 2001ms"), std::string::npos);
  std::ostringstream out;
  LapTimer timer("demo", &out);
  timer.lap("a");
  timer.lap("b");
  // Matches up to the colon, since the measured time differs from run to run.
  EXPECT_EQ(out.str().find("\x1b[96mdemo\x1b[0m - \x1b[94ma\x1b[0m: "), 0u) << out.str();
  EXPECT_NE(out.str().find("\x1b[94mb\x1b[0m: "), std::string::npos);
}

TEST(TestContract, ArtifactHoldsTheFunctionsBuiltInCode) {
  EXPECT_EQ(from_artifact(), in_code());
}
