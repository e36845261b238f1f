/*
 * Builds small token contracts as symbolic programs, compiles them into circuit definitions and
 * bundles circuits, definitions and the deploy command. Each compile function records its reads,
 * assertions and writes in its own execution context, which finish turns into a definition.
 * Definitions can also be read from an artifact file; both routes meet in build, which pairs each
 * one with its circuit by position. That position is the function index prove_func later passes to
 * the session, so the order must hold from deployment to proving.
 */
#include "test_helpers/contract.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_helpers/lap_timer.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_prover/session/deploy.hpp"

namespace vyn_dev_cli::test_helpers::contract {

namespace {

using vynlang_core::SymFeltRef;
using vynlang_core::VExecContext;
using vynlang_core::ZVKOpType;
using vynlang_core::ZVKResult;
using Hash = std::array<SymFeltRef, 4>;

std::unexpected<TestContractError> fail(std::string message) {
  return std::unexpected(TestContractError{std::move(message)});
}

// Inline references are made without an execution context, which lets all the compile functions
// share these two.
const SymFeltRef CALLER_ID = vynlang_core::make_inline_ref(ZVKOpType::GetUserId, 0);
const SymFeltRef CURRENT_CONTRACT = vynlang_core::make_inline_ref(ZVKOpType::GetContractId, 0);

// Element `index` of a state hash; the index must be a constant below 4.
ZVKResult<SymFeltRef> at(const Hash& hash, const SymFeltRef& index) {
  if (!index.is_constant_type()) return vynlang_core::zvk_error("arrays can only be indexed by constants");
  std::uint64_t i = index.value;
  // Boolean constants count as indices too; their number is taken from the kind of constant and
  // not from the value field.
  if (index.op_type() == vyn_ast::SymOpType::ConstantTrue) i = 1;
  if (index.op_type() == vyn_ast::SymOpType::ConstantFalse) i = 0;
  if (i >= hash.size()) return vynlang_core::zvk_error("array index " + std::to_string(i) + " out of range");
  return hash[i];
}

// The four elements of a hash through constant indices, as the functions read them.
ZVKResult<Hash> elements(const Hash& hash) {
  Hash out;
  for (std::int32_t k = 0; k < 4; ++k) {
    auto e = at(hash, SymFeltRef::from(k));
    if (!e) return std::unexpected(e.error());
    out[static_cast<std::size_t>(k)] = *e;
  }
  return out;
}

// One input as it enters the method id: the name and width of {"amount", 1} become the text
// "amount[1]".
struct Argument {
  std::string name;
  std::uint32_t width;
};

// The id depends on the function's name and on the argument texts, so renaming an argument or
// changing its width can change the id of a function whose logic is the same. For simple_transfer
// the parts are "recipient[1]" and "amount[1]".
std::uint32_t method_id_of(std::string_view name, const std::vector<Argument>& args) {
  std::vector<std::string> parts;
  parts.reserve(args.size());
  for (const auto& a : args) parts.push_back(a.name + "[" + std::to_string(a.width) + "]");
  return vyn_crypto::hash::gen_zorvik_contract_function_method_id(name, parts);
}

// Closes a compile function: everything recorded in the context so far becomes the definition,
// with a single output. The argument list here only feeds the method id, so it has to be kept in
// step with the add_input calls by hand.
TestContractResult<ZVKFunctionCircuitDefinition> finish(std::string_view name, const std::vector<Argument>& args,
                                                        const VExecContext& ctx, const SymFeltRef& output) {
  const std::uint32_t method_id = method_id_of(name, args);
  const std::array<SymFeltRef, 1> outputs{output};
  auto compiled = vynlang_core::VYNCompileResult::compile_exec(std::string(name), method_id, ctx, outputs);
  if (!compiled) return fail(compiled.error().message);
  return std::move(*compiled);
}

// Unwraps a result into a local variable or returns its error from the enclosing function. It
// expands to several statements and declares two names, so it cannot be the body of an unbraced
// if, and each name must be new within its function. The variable may stay unused because writes
// and assertions are wrapped for their effect alone.
#define TRY_ZVK(var, expr)                                   \
  auto var##_r = (expr);                                     \
  if (!var##_r) return fail(var##_r.error().message);        \
  [[maybe_unused]] auto var = std::move(*var##_r)

// Takes the condition still wrapped, so that an error in building it and the assertion pass
// through one TRY_ZVK. The true it returns means that the assertion was recorded, not that the
// condition holds.
ZVKResult<bool> assert_result(VExecContext& ctx, const ZVKResult<SymFeltRef>& cond, std::string message) {
  if (!cond) return std::unexpected(cond.error());
  ctx.assert_true(*cond, std::move(message));
  return true;
}

}  // namespace

TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_mint_debug() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input();
  TRY_ZVK(own_slot, ctx.get_state_hash_at(CALLER_ID));
  TRY_ZVK(own, elements(own_slot));
  TRY_ZVK(new_balance, ctx.op_add(own[0], amount));
  // A write replaces the whole slot, so elements 1 to 3 are passed back as they were read and only
  // the balance in element 0 changes.
  TRY_ZVK(w, ctx.cset_state_hash_at(CALLER_ID, {new_balance, own[1], own[2], own[3]}));
  return finish(SIMPLE_MINT_DEBUG, {{"amount", 1}}, ctx, new_balance);
}

TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_burn() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input();
  TRY_ZVK(own_slot, ctx.get_state_hash_at(CALLER_ID));
  TRY_ZVK(own, elements(own_slot));
  TRY_ZVK(burned, ctx.op_add(own[0], amount));
  TRY_ZVK(w, ctx.cset_state_hash_at(CALLER_ID, {burned, own[1], own[2], own[3]}));
  return finish(SIMPLE_BURN, {{"amount", 1}}, ctx, burned);
}

// Moves the amount from the caller's balance to a running total in the caller's own state, in
// element 2 of the slot at the recipient's id. With balance 1000 and amount 100 the balance
// becomes 900 and the total goes from 0 to 100. The recipient's balance is untouched until
// simple_claim runs, and the output is the old balance, 1000.
TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_transfer() {
  VExecContext ctx;
  const SymFeltRef recipient = ctx.add_input();
  const SymFeltRef amount = ctx.add_input();
  TRY_ZVK(own_slot, ctx.get_state_hash_at(CALLER_ID));
  TRY_ZVK(own, elements(own_slot));
  const SymFeltRef old_balance = own[0];
  // Needed before the subtraction, which works on field elements: 50 minus 100 would wrap to a
  // huge number instead of going negative.
  TRY_ZVK(a1, assert_result(ctx, ctx.op_lte(amount, old_balance), "insufficient balance"));
  TRY_ZVK(new_balance, ctx.op_sub(old_balance, amount));
  // The comparison is strict, so an amount of 0 fails here as well, with old and new balance
  // equal.
  TRY_ZVK(a2, assert_result(ctx, ctx.try_op_lt(new_balance, old_balance), "user balance overflow"));
  TRY_ZVK(w1, ctx.cset_state_hash_at(CALLER_ID, {new_balance, own[1], own[2], own[3]}));
  // Read only after the caller's slot has been written. If the recipient is the caller, both are
  // the same slot, and a copy read earlier would put the old balance back with the second write.
  TRY_ZVK(sent_slot, ctx.get_state_hash_at(recipient));
  TRY_ZVK(sent, elements(sent_slot));
  TRY_ZVK(new_total_sent, ctx.op_add(sent[2], amount));
  TRY_ZVK(a3, assert_result(ctx, ctx.op_gt(new_total_sent, sent[2]), "sent amount overflow"));
  TRY_ZVK(w2, ctx.cset_state_hash_at(recipient, {sent[0], sent[1], new_total_sent, sent[3]}));
  return finish(SIMPLE_TRANSFER, {{"recipient", 1}, {"amount", 1}}, ctx, old_balance);
}

// Collects what a sender has set aside for the caller. Element 0 of the slot at the sender's id
// holds the total already claimed from that sender. With 100 sent, 0 claimed and balance 0, the
// claim adds 100 and stores 100 as claimed; a repeat then fails, since 100 is not greater than
// 100.
TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_claim() {
  VExecContext ctx;
  const SymFeltRef sender = ctx.add_input();
  // The slot at the caller's own id keeps the balance in element 0, while the slot at a sender's
  // id keeps the claimed total there. Equal ids would make one slot serve both.
  TRY_ZVK(a1, assert_result(ctx, ctx.op_neq(sender, CALLER_ID), "you cannot claim from your self"));
  TRY_ZVK(own_slot, ctx.get_state_hash_at(CALLER_ID));
  TRY_ZVK(own, elements(own_slot));
  const SymFeltRef old_balance = own[0];
  TRY_ZVK(claimed_slot, ctx.get_state_hash_at(sender));
  TRY_ZVK(claimed, elements(claimed_slot));
  // The current contract's own tree height applies; the constant is not read.
  TRY_ZVK(theirs_slot, ctx.get_other_user_contract_state_hash_at(SymFeltRef::from(0), sender, CURRENT_CONTRACT, CALLER_ID));
  TRY_ZVK(theirs, elements(theirs_slot));
  // This slot belongs to the sender's state at the caller's id, where simple_transfer adds up the
  // amounts.
  const SymFeltRef total_sent = theirs[2];
  TRY_ZVK(a2, assert_result(ctx, ctx.op_gt(total_sent, claimed[0]), "no tokens to claim from this sender"));
  TRY_ZVK(claimable, ctx.op_sub(total_sent, claimed[0]));
  // Stores the sender's full total, not the amount of this claim, so the next claim yields only
  // what was sent since.
  TRY_ZVK(w1, ctx.cset_state_hash_at(sender, {total_sent, claimed[1], claimed[2], claimed[3]}));
  TRY_ZVK(new_balance, ctx.op_add(claimable, old_balance));
  TRY_ZVK(a3, assert_result(ctx, ctx.try_op_lt(old_balance, new_balance), "balance overflow"));
  TRY_ZVK(w2, ctx.cset_state_hash_at(CALLER_ID, {new_balance, own[1], own[2], own[3]}));
  return finish(SIMPLE_CLAIM, {{"sender", 1}}, ctx, new_balance);
}

#undef TRY_ZVK

// Returns the last three functions of the array in file order; with five entries those are 2, 3
// and 4, and the earlier ones are not looked at. Failures to open, parse or decode come back as
// error results.
TestContractResult<std::vector<ZVKFunctionCircuitDefinition>> read_artifact_definitions(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    return fail("cannot parse " + path.string() + ": " + e.what());
  }
  if (!j.is_array()) return fail(path.string() + " is not an array of compiled functions");
  // This check also protects the loop below: the size is unsigned, so with two entries the
  // subtraction of 3 would wrap around.
  if (j.size() < 3) {
    return fail(path.string() + " holds " + std::to_string(j.size()) +
                " compiled functions; the test contract needs three");
  }
  std::vector<ZVKFunctionCircuitDefinition> out;
  out.reserve(3);
  for (std::size_t i = j.size() - 3; i < j.size(); ++i) {
    auto f = vynlang_core::read_function(vynlang_core::SerdeValue(j[i]));
    if (!f) return fail("function " + std::to_string(i) + " of " + path.string() + ": " + f.error().message);
    out.push_back(std::move(*f));
  }
  return out;
}

namespace {

// The definitions may come from an artifact file: one without a circuit is an error.
TestContractResult<BuiltTestContract> build(const VHashOut& deployer, std::vector<ZVKFunctionCircuitDefinition> definitions,
                                            LapTimer& timer) {
  auto deployed = vyn_prover::session::build_contract_deploy_and_circuits(deployer, TEST_CONTRACT_STATE_TREE_HEIGHT,
                                                                          definitions);
  if (!deployed) return fail(deployed.error().message);
  auto& built = *deployed;
  timer.lap("finished building fn circuits");
  timer.lap("start: setup circuits");
  BuiltTestContract out;
  // The circuit list may start with circuits that belong to no definition; those of the
  // definitions are taken from its end. With 5 circuits and 3 definitions the first is 2. The
  // builder must return at least as many circuits as definitions.
  const std::size_t first = built.circuits.size() - definitions.size();
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    // The definitions can be moved out only now, after the deploy builder has read them.
    out.contract.items.push_back(SimpleTestContractItem{std::move(built.circuits[first + i]), std::move(definitions[i])});
  }
  timer.lap("end: setup circuits");
  out.deploy = vyn_data::vblock::cmds::deploy_contract::VBCDeployContract{built.deployer, std::move(built.code),
                                                                           std::move(built.function_leaves)};
  return out;
}

}  // namespace

TestContractResult<BuiltTestContract> gen_test_contract(const VHashOut& deployer, std::ostream* progress) {
  LapTimer timer("demo_user_proving_session", progress);
  timer.lap("start");
  std::vector<ZVKFunctionCircuitDefinition> defs;
  // This order fixes the function indexes: mint 0, transfer 1, claim 2.
  for (auto [compile, label] : {std::pair{&compile_simple_mint_debug, "compiled simple_mint_debug"},
                                std::pair{&compile_simple_transfer, "compiled simple_transfer"},
                                std::pair{&compile_simple_claim, "compiled simple_claim"}}) {
    auto f = compile();
    if (!f) return std::unexpected(f.error());
    defs.push_back(std::move(*f));
    timer.lap(label);
  }
  return build(deployer, std::move(defs), timer);
}

// Takes the same route with a single definition, so its function has index 0; the timer is given
// no stream.
TestContractResult<BuiltTestContract> gen_fee_contract(const VHashOut& deployer) {
  LapTimer timer("fee_contract", nullptr);
  auto burn = compile_simple_burn();
  if (!burn) return std::unexpected(burn.error());
  std::vector<ZVKFunctionCircuitDefinition> defs;
  defs.push_back(std::move(*burn));
  return build(deployer, std::move(defs), timer);
}

TestContractResult<BuiltTestContract> gen_test_contract(const VHashOut& deployer) {
  return gen_test_contract(deployer, &std::cout);
}

// The function indexes follow the artifact's order here, which may differ from that of
// gen_test_contract. Since prove_func searches by name, callers need not know which route was
// taken.
TestContractResult<BuiltTestContract> gen_test_contract_2(const VHashOut& deployer, std::ostream* progress,
                                                          const std::filesystem::path& artifact) {
  LapTimer timer("demo_user_proving_session", progress);
  timer.lap("start");
  auto defs = read_artifact_definitions(artifact);
  if (!defs) return std::unexpected(defs.error());
  timer.lap("compiled simple_claim");
  timer.lap("compiled simple_transfer");
  timer.lap("compiled simple_mint_debug");
  return build(deployer, std::move(*defs), timer);
}

TestContractResult<BuiltTestContract> gen_test_contract_2(const VHashOut& deployer) {
  return gen_test_contract_2(deployer, &std::cout, BASIC_UPS_ARTIFACT_PATH);
}

void SimpleTestContract::register_funcs(std::uint32_t contract_id,
                                        vyn_store::controllers::local::session_info::SessionCircuitInfoStore& store) const {
  for (const auto& item : items) {
    // The chain must be present, as it is dereferenced without a check. The fingerprint and
    // verifier data registered are the chain's.
    const auto& last = *item.circuit.minifier_chain;
    vyn_store::controllers::local::session_info::BasicCircuitInfo info;
    // The contract id fills the upper 32 bits and the method id the lower: contract 2 with method
    // 7 gives 8589934599. The id is widened first because shifting a 32-bit value by 32 is
    // undefined.
    info.circuit_id = vyn_data::ups::LocalCircuitId{vyn_data::ups::LocalCircuitType::ContractFunctionCircuit,
                                                    (std::uint64_t{contract_id} << 32) | item.definition.method_id};
    info.fingerprint = VHashOut{last.fingerprint()};
    info.verifier_data = last.circuit_data().verifier_data;
    (void)store.insert_info_item(std::move(info));
  }
}

// Searches by name and passes the position found as the function index, so the items must stay in
// the order they were deployed in. With duplicate names the first one wins. An unknown name
// returns an error without touching the session.
vyn_prover::local::wallet::SessionManagerResult<void> SimpleTestContract::prove_func(
    const vyn_prover::VCircuitManager& backend, vyn_prover::local::wallet::UserProvingSessionManager& session,
    std::uint32_t contract_id, std::string_view name, std::vector<field::GoldilocksField> inputs) const {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].definition.name != name) continue;
    return session.prove_contract_call(backend.backend(), contract_id, static_cast<std::uint32_t>(i),
                                       items[i].definition, std::move(inputs));
  }
  return std::unexpected(vyn_prover::local::wallet::SessionManagerError{"unable to find function " + std::string(name)});
}

}  // namespace vyn_dev_cli::test_helpers::contract
