/*
 * Builds a throwaway local chain holding one random user and one contract, then runs and proves
 * calls against it. Deployment compiles the definitions one by one into circuits and opens a
 * session; a call on that session yields the circuit input, and proving takes that input with the
 * circuit of the same definition. The steps share the run's memory account and deadline, which are
 * checked before each costly stage, so a run that is out of budget ends with an error between
 * stages.
 */
#include "simulate.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <exception>
#include <optional>

#include "vyn_common/memory_account.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_crypto/signature/zk.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/session/deploy.hpp"

namespace pelko {
namespace {

using field::GoldilocksField;
using vyn_core::VHashOut;

// The Goldilocks prime, 2^64 - 2^32 + 1.
constexpr uint64_t kP = 0xFFFF'FFFF'0000'0001ULL;
constexpr uint8_t kContractStateTreeHeight = 24;
constexpr uint64_t kContractId = 2;

// Uniform over [0, p): rejection of the few words at or above p.
GoldilocksField random_element() {
  // Reducing modulo p instead would make the 2^32 - 1 smallest values twice as likely, as that
  // many 64-bit words lie at or above p.
  while (true) {
    uint64_t w = vyn_store::controllers::local::os_random_word();
    if (w < kP) return GoldilocksField::from_canonical_u64(w);
  }
}

VHashOut random_hash() {
  return VHashOut{varnak2::HashOut{{random_element(), random_element(), random_element(), random_element()}}};
}

// Bytes the run's account holds now; nothing outside a run.
std::uint64_t held() {
  const auto* account = vyn_common::MemoryAccount::current();
  return account != nullptr ? account->charged() : 0;
}

}  // namespace

// A stop already recorded is reported first, with its own reason; the headroom for `more` is
// weighed after that. With `more` at 0 this just asks whether the run may go on.
std::expected<void, CliError> still_within(std::uint64_t more) {
  const auto* account = vyn_common::MemoryAccount::current();
  if (account == nullptr) return {};
  const std::uint64_t seconds = account->ledger()->time_seconds.load(std::memory_order_relaxed);
  switch (account->stop_reason()) {
    case vyn_common::RunStop::Time:
      return std::unexpected(CliError::budget(vyn_common::RunDeadline::refusal(std::chrono::seconds(seconds))));
    case vyn_common::RunStop::Memory: return std::unexpected(CliError::budget(account->refusal()));
    case vyn_common::RunStop::None: break;
  }
  // Testing `more` against the budget first keeps the unsigned subtraction from wrapping. With a
  // budget of 100 and 30 more, a charge of 70 passes and 71 is refused.
  if (more > account->budget() || account->charged() > account->budget() - more)
    return std::unexpected(CliError::budget(account->refusal()));
  return {};
}

// No words give "[]".
std::string felt_list(const std::vector<GoldilocksField>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(words[i].to_canonical_u64());
  }
  return out + "]";
}

std::expected<SimulatedDeployment, CliError> simulate_deployment(
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& definitions) {
  // The private key stays in this function: the user is registered with the signature circuit's
  // fingerprint and the public parameter derived from the key.
  vyn_crypto::signature::SimpleVYNPrivateKey key;
  for (auto& e : key.elements) e = random_element();
  const auto signature = vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit::create();
  const vyn_core::VBCRegisterUser user{signature.fingerprint(), key.get_public_key_param()};
  const VHashOut deployer = random_hash();

  // The bounds a prover holds a function to: a call past them could never be proved. One
  // function at a time, each charged what the largest before it held before it is built: a
  // run of many small tests stops at the run's budget, not past it.
  vyn_prover::session::ContractDeployAndCircuits deployed;
  deployed.code.state_tree_height = kContractStateTreeHeight;
  std::uint64_t largest = 0;
  for (const auto& definition : definitions) {
    // The first function has no earlier one to go by, so it is checked with 0. If the first three
    // hold 40, 10 and 30 bytes, the checks before the second, third and fourth each ask for 40.
    if (auto within = still_within(largest); !within) return std::unexpected(within.error());
    const std::uint64_t before = held();
    // Built from a list of one definition, so the front function and front circuit below belong to
    // it. Appending them in loop order keeps circuits[i] matched to definitions[i], which callers
    // rely on to pair a call with its circuit.
    auto one = vyn_prover::session::build_contract_deploy_and_circuits(deployer, kContractStateTreeHeight, {definition},
                                                                      vyn_prover::ContractCircuitLimits{});
    if (!one) return std::unexpected(CliError::generic(one.error().message));
    // What is still held after the build, clamped at zero in case the account fell meanwhile: from
    // 500 to 620 counts 120, from 500 to 480 counts 0.
    largest = std::max(largest, held() - std::min(held(), before));
    deployed.code.functions.push_back(std::move(one->code.functions.front()));
    deployed.function_leaves.insert(deployed.function_leaves.end(), one->function_leaves.begin(), one->function_leaves.end());
    deployed.circuits.push_back(std::move(one->circuits.front()));
  }
  if (auto within = still_within(0); !within) return std::unexpected(within.error());
  // Code and leaves are copied into the deployment; the circuits stay behind in `deployed` and are
  // moved into the result at the end.
  vyn_store::controllers::local::VBCDeployContract deploy{deployer, deployed.code, deployed.function_leaves};

  boost::asio::io_context ctx;
  std::optional<vyn_data::DataResult<vyn_store::controllers::local::LocalSession>> prepared;
  std::exception_ptr failure;
  std::vector<vyn_core::VBCRegisterUser> users{user};
  std::vector<vyn_store::controllers::local::VBCDeployContract> deploys{std::move(deploy)};
  // The session has no empty state, so the coroutine hands it over itself.
  auto prepare = [&]() -> boost::asio::awaitable<void> {
    auto r = co_await vyn_store::controllers::local::prepare_environment_with_real_contract(std::move(users),
                                                                                           std::move(deploys));
    prepared.emplace(std::move(r));
  };
  boost::asio::co_spawn(ctx, prepare, [&](std::exception_ptr e) { failure = e; });
  // Runs the coroutine to its end on this thread, so the locals it captured by reference outlive
  // it.
  ctx.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      return std::unexpected(CliError::generic(std::string(vyn_interpreter::kOutOfMemory)));
    } catch (const std::exception& e) {
      return std::unexpected(CliError::generic(std::string("failed to prepare the environment: ") + e.what()));
    }
  }
  // Filled by now: the coroutine either threw, which was handled above, or reached the emplace.
  // What is left to check is the error the result itself may carry.
  auto& session = *prepared;
  if (!session) return std::unexpected(CliError::generic("failed to prepare the environment: " + session.error().message));
  return SimulatedDeployment{std::move(deployed.circuits), std::move(*session)};
}

std::expected<vyn_exec::vm::ZorvikContractFunctionCircuitInput, CliError> call_function(
    SimulatedDeployment& deployment, const vynlang_core::ZVKFunctionCircuitDefinition& definition,
    std::vector<GoldilocksField> inputs) {
  if (auto within = still_within(0); !within) return std::unexpected(within.error());
  auto r = vyn_exec::vm::VYNEvalSessionResult::exec_contract_call({}, deployment.session, GoldilocksField{kContractId},
                                                                  definition, std::move(inputs));
  if (!r) return std::unexpected(CliError::generic(r.error().what()));
  return std::move(*r);
}

// `circuit` must be the one built from the definition that `call` was run with.
std::expected<varnak2::ProofWithPublicInputs, CliError> prove_call(
    const vyn_prover::zvk::ZorvikContractFunctionCircuit& circuit, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& call) {
  if (auto within = still_within(0); !within) return std::unexpected(within.error());
  auto proof = circuit.prove_base(call);
  if (!proof) return std::unexpected(CliError::generic("failed to prove the call: " + proof.error().message));
  // Checked again because proving can run past the deadline unobserved; a proof that comes too
  // late is dropped.
  if (auto within = still_within(0); !within) return std::unexpected(within.error());
  return std::move(*proof);
}

}  // namespace pelko
