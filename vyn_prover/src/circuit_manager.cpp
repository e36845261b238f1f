/*
 * Builds and holds the circuits of a proving session and answers proof requests with them. The
 * session and signature circuits exist from construction on, while a contract function is only
 * checked and counted at registration, and is built when a call first needs it. Registrations form
 * a list ordered by last use, indexed by code and by contract id, and codes share slots for equal
 * functions. `budget_->lock` guards this bookkeeping; each slot has its own build lock, and built
 * circuits live in a byte-bounded cache. Contract calls run from `registered_functions` through
 * `find_function` to `built`, and `lift` converts most proof results into backend results.
 */
#include "vyn_prover/circuit_manager.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/log_text.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace vyn_prover {

using local::native::backend_error;
using local::native::common_circuit_data;
using vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit;
using vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit;
using vyn_rollup_circuit::ups::UPSSessionCircuitSet;

namespace {

// Gathers the fingerprint and verifier data of the fixed circuits, with the whitelist proofs, into
// one record. It works from const references to circuits that are already built, so the
// constructor can call it while it is still filling its own members.
LocalCommonCircuitsData describe(const UPSSessionCircuitSet& s, const VYNBasicZKSignatureCircuit& zk,
                                 const L1Secp256K1SignatureCircuit& secp) {
  const auto& rc = s.recursion_circuits.circuits();
  auto face = [](const auto& c) { return common_circuit_data(c.fingerprint, c.circuit_data->verifier_data); };
  LocalCommonCircuitsData d;
  d.ups_start = common_circuit_data(s.start_circuit.built.fingerprint, s.start_circuit.built.circuit_data->verifier_data);
  d.ups_cfc_standard_tx =
      common_circuit_data(s.standard_circuit.built.fingerprint, s.standard_circuit.built.circuit_data->verifier_data);
  d.ups_cfc_deferred_tx =
      common_circuit_data(s.deferred_circuit.built.fingerprint, s.deferred_circuit.built.circuit_data->verifier_data);
  d.ups_end_cap = common_circuit_data(s.end_cap_circuit.output_fingerprint(),
                                      s.end_cap_circuit.output_circuit_data().verifier_data);
  d.zk_circuit = common_circuit_data(zk.fingerprint(), zk.minifier_chain().circuit_data().verifier_data);
  d.secp_circuit = common_circuit_data(VHashOut{secp.minifier_chain().fingerprint()},
                                       secp.minifier_chain().circuit_data().verifier_data);
  d.ups_circuit_whitelist_root = s.step_whitelist.root;
  // The index ties a proof to its step circuit: 0 is start, 1 standard, 2 deferred. A changed
  // whitelist order must be followed here, since a swapped index would still compile and hand a
  // circuit the proof of another. `at` throws when the list is shorter.
  d.ups_start_whitelist_proof = s.step_whitelist.inclusion_proofs.at(0);
  d.ups_cfc_standard_tx_whitelist_proof = s.step_whitelist.inclusion_proofs.at(1);
  d.ups_cfc_deferred_tx_whitelist_proof = s.step_whitelist.inclusion_proofs.at(2);
  d.single_leaf_circuit = face(rc.single_leaf_circuit);
  d.two_leaf_circuit = face(rc.two_leaf_circuit);
  d.two_agg_circuit = face(rc.two_agg_circuit);
  d.left_leaf_right_agg_circuit = face(rc.left_leaf_right_agg_circuit);
  d.left_agg_right_leaf_circuit = face(rc.left_agg_right_leaf_circuit);
  d.leaf_circuit_config_id = rc.leaf_circuit_config_id;
  d.leaf_verifier_data_cap_height = rc.leaf_verifier_data_cap_height;
  d.agg_verifier_data_cap_height = rc.agg_verifier_data_cap_height;
  d.circuit_inclusion_proofs = s.tree_whitelist();
  return d;
}

// Takes the prover's result by value so that the proof can be moved out instead of copied. On
// failure only the error's text survives, as a backend error; its original type is lost.
template <class R>
BackendResult<ProofWithPublicInputs> lift(R r) {
  if (!r) return backend_error(std::string(r.error().what()));
  return std::move(*r);
}

}  // namespace

// `describe` reads `session_` after the move into it, and dereferences `zk` and `secp` before they
// are moved away. Members are initialized in the order the class declares them, so `session_` must
// be declared before `common_`, and `common_` before the two signature members.
VYNUPSStepCircuitManager::VYNUPSStepCircuitManager(UPSSessionCircuitSet session,
                                                   std::shared_ptr<const VYNBasicZKSignatureCircuit> zk,
                                                   std::shared_ptr<const L1Secp256K1SignatureCircuit> secp)
    : session_(std::move(session)),
      common_(describe(session_, *zk, *secp)),
      contract_circuits_(std::make_unique<ContractCircuitRegistry>()),
      zk_signature_(std::move(zk)),
      secp_signature_(std::move(secp)) {}

VYNUPSStepCircuitManager VYNUPSStepCircuitManager::new_with_config(uint64_t network_id) {
  // The session set and the two signature circuits do not depend on each other and each
  // builds deterministically, so they are built side by side.
  auto [session, signatures] = parallel::join(
      [network_id] { return UPSSessionCircuitSet::new_with_config(network_id); },
      [] {
        // A join inside a join, so that all three builds can overlap. Its pair comes back as the
        // second half of the outer result and is unpacked below.
        return parallel::join(
            [] { return std::make_shared<const VYNBasicZKSignatureCircuit>(VYNBasicZKSignatureCircuit::create()); },
            [] { return std::make_shared<const L1Secp256K1SignatureCircuit>(L1Secp256K1SignatureCircuit::create()); });
      });
  auto& [zk, secp] = signatures;
  return VYNUPSStepCircuitManager(std::move(session), std::move(zk), std::move(secp));
}

// For a caller that already has the session set: only the two signature circuits are built, and
// the set is moved in unchanged.
VYNUPSStepCircuitManager VYNUPSStepCircuitManager::from_session_circuits(UPSSessionCircuitSet session) {
  auto [zk, secp] = parallel::join(
      [] { return std::make_shared<const VYNBasicZKSignatureCircuit>(VYNBasicZKSignatureCircuit::create()); },
      [] { return std::make_shared<const L1Secp256K1SignatureCircuit>(L1Secp256K1SignatureCircuit::create()); });
  return VYNUPSStepCircuitManager(std::move(session), std::move(zk), std::move(secp));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_start(
    const vyn_data::ups::UPSStartStepInput& input) const {
  return lift(session_.start_circuit.prove_base_inner(input));
}

namespace {

using local::native::CircuitCache;
using local::native::ContractCodeHash;
using local::native::DefinitionHash;

// `method` is a method name or, when `find_function` asks, the method id in decimal.
std::string not_found_text(uint64_t contract_id, const std::string& method) {
  return "contract " + std::to_string(contract_id) + " method " + method + " is not found";
}

constexpr const char* CACHE_FULL =
    "the circuit cache is full of circuits in use or being built: try again when a proof has ended";

}  // namespace

// Removes the registration at the back of the list, the one unused for longest. The list must not
// be empty and the caller must hold the budget lock. Functions still held by another registration
// keep their slot, their rows and their cached circuit.
void VYNUPSStepCircuitManager::RegistryBudget::drop_oldest(CircuitCache& cache) {
  Registration& oldest = registrations.back();
  for (const auto& slot : oldest.functions) {
    // Only the last holder frees the function. With `holders` at 2, the first drop leaves 1 and
    // skips the rest; the second reaches 0, gives back the rows and erases the cache entry and the
    // slot.
    if (--slot->holders != 0) continue;
    total_rows -= slot->rows;
    cache.erase(slot->cache_key);
    slots.erase(slot->key);
  }
  spdlog::info("contract {} registration of code {} gives way to newer ones", oldest.contract_id,
               local::native::code_hash_text(oldest.code));
  by_code.erase({oldest.contract_id, oldest.code});
  if (const auto codes = by_id.find(oldest.contract_id); codes != by_id.end()) {
    std::erase(codes->second, oldest.code);
    if (codes->second.empty()) by_id.erase(codes);
  }
  // Comes last because `oldest` refers into this element, and both the log line and the index
  // removals above read it.
  registrations.pop_back();
}

// Drops old registrations until `count` more registrations and `rows` more rows fit, or none is
// left. Dropping one whose functions are all shared frees no rows, so the loop may need several.
// Calling it with 0 and 0 just enforces the present limits.
void VYNUPSStepCircuitManager::RegistryBudget::make_room(size_t count, uint64_t rows, CircuitCache& cache) {
  while (!registrations.empty() &&
         (registrations.size() + count > limits.max_contracts || total_rows + rows > limits.max_total_rows))
    drop_oldest(cache);
}

// New limits can turn an earlier refusal into an acceptance, so the remembered refusals are
// cleared along with the change. Registrations beyond the new bounds give way at once, oldest
// first.
void VYNUPSStepCircuitManager::set_contract_circuit_limits(const ContractCircuitLimits& limits) const {
  {
    std::lock_guard lock(budget_->lock);
    budget_->limits = limits;
    budget_->refused.clear();
    budget_->make_room(0, 0, *cache_);
  }
  cache_->set_max_bytes(limits.max_circuit_bytes);
}

ContractCircuitLimits VYNUPSStepCircuitManager::contract_circuit_limits() const {
  std::lock_guard lock(budget_->lock);
  return budget_->limits;
}

size_t VYNUPSStepCircuitManager::registered_contracts() const {
  std::lock_guard lock(budget_->lock);
  return budget_->registrations.size();
}

// Counts functions that went on to be checked because they were neither refused before nor held by
// a slot. Functions refused during that check are included.
uint64_t VYNUPSStepCircuitManager::functions_walked() const {
  std::lock_guard lock(budget_->lock);
  return budget_->walks;
}

// Works in three steps: a short look under the lock for a known or refused code, a walk over the
// functions without holding it, and a second locked step that compares the outcome with the
// current registry and publishes it. Until that last step no registration or slot is added, so an
// error on the way leaves the registered contracts as they were.
BackendResult<void> VYNUPSStepCircuitManager::register_contract_circuits(
    uint64_t contract_id, const vyn_data::vdata::ContractCodeDefinition& code) const {
  const std::string id = std::to_string(contract_id);
  const ContractCodeHash hash = local::native::contract_code_hash(code);
  // The same code again: the most recently used registration, in its place among the id's.
  const auto known = [&] {
    const auto found = budget_->by_code.find({contract_id, hash});
    if (found == budget_->by_code.end()) return false;
    // `splice` relinks the node without copying it, so the iterators stored in `by_code` stay
    // valid. The lambda changes the list and therefore needs the budget lock held by its caller.
    budget_->registrations.splice(budget_->registrations.begin(), budget_->registrations, found->second);
    return true;
  };
  const auto refused_code = [&](const std::string& why) {
    return backend_error("cannot register contract " + id + ": " + why);
  };
  // A copy taken under the lock, so that the whole walk is judged by one set of limits even if
  // they are changed meanwhile.
  ContractCircuitLimits limits;
  {
    std::lock_guard lock(budget_->lock);
    if (known()) {
      spdlog::info("contract {} is already registered", contract_id);
      return {};
    }
    limits = budget_->limits;
    if (auto refusal = budget_->refused.find(hash)) return refused_code(*refusal);
  }
  if (code.functions.size() > limits.max_functions)
    return refused_code(std::to_string(code.functions.size()) + " functions, at most " + std::to_string(limits.max_functions));
  // Each function is checked (operations, rows) unless a registration holds it already or
  // it was refused before; nothing is built here. The rows of the code's functions, shared
  // ones included, take the registry's bound: a walk stops where they would pass it.
  std::vector<std::pair<DefinitionHash, std::shared_ptr<FunctionSlot>>> functions;
  functions.reserve(code.functions.size());
  uint64_t code_rows = 0;
  // The reason is remembered by code hash and without the contract id. The same code offered under
  // another id is then refused without a walk, and `refused_code` puts that other id in the
  // message.
  const auto too_many_rows = [&](const std::string& why) {
    budget_->refused.insert(hash, why);
    return refused_code(why);
  };
  for (const auto& function : code.functions) {
    std::vector<uint8_t> encoded = vyn_core::encode_record(function);
    // The tree height is part of the circuit, so its bytes join the encoded function before
    // hashing. The same function under two heights gets two keys and two slots.
    const auto* height = reinterpret_cast<const uint8_t*>(&code.state_tree_height);
    encoded.insert(encoded.end(), height, height + sizeof(code.state_tree_height));
    const DefinitionHash key = local::native::definition_hash(encoded);
    // A function that repeats one earlier in this code shares its slot and adds no rows. The entry
    // is still appended, because the position in `functions` is the method id.
    if (const auto twin = std::find_if(functions.begin(), functions.end(), [&](const auto& f) { return f.first == key; });
        twin != functions.end()) {
      functions.emplace_back(key, twin->second);
      continue;
    }
    std::shared_ptr<FunctionSlot> held;
    {
      // The lock covers only the lookups and the count. It is released before the expensive row
      // count, so other contracts can be looked up during the walk.
      std::lock_guard lock(budget_->lock);
      if (auto refusal = budget_->refused.find(key)) return backend_error(*refusal);
      if (const auto known_slot = budget_->slots.find(key); known_slot != budget_->slots.end()) held = known_slot->second;
      else ++budget_->walks;
    }
    if (held) {
      // A held function needs no new check, yet its rows count toward this code's total: the bound
      // applies to the code as a whole, whatever it shares with others.
      code_rows += held->rows;
      functions.emplace_back(key, std::move(held));
      if (code_rows > limits.max_total_rows)
        return too_many_rows("its function circuits have " + std::to_string(code_rows) + " rows, at most " +
                             std::to_string(limits.max_total_rows));
      continue;
    }
    // Remembered by function key, so any code that contains this function at this height is
    // refused without checking it again.
    const auto refuse = [&](std::string why) {
      budget_->refused.insert(key, why);
      return backend_error(std::move(why));
    };
    auto definition = vynlang_core::cfc_code_definition_to_zorvik_fc(function);
    if (!definition) return refuse(std::string(definition.error().what()));
    const size_t operations = definition->definitions.size() + definition->state_commands.size();
    if (operations > limits.max_operations)
      return refuse("function " + definition->name + " has " + std::to_string(operations) + " operations, at most " +
                    std::to_string(limits.max_operations));
    // Cannot wrap below zero: wherever `code_rows` grows, a value above the limit returns at once.
    const uint64_t left = limits.max_total_rows - code_rows;
    // Counting stops at the tighter of the two bounds. With 1000 rows for the total, 400 for one
    // function and 700 already used, 300 are left and the cap is 300; with 200 used, it is 400.
    const uint64_t cap = std::min(limits.max_function_rows, left);
    auto placed = zvk::ZorvikContractFunctionCircuit::count_rows(*definition, code.state_tree_height, 16, false, cap);
    // Here the cap came from the rows left for the whole code, so the refusal is stored for the
    // code and not for the function, which may still fit in a smaller one.
    if (!placed && cap < limits.max_function_rows)
      return too_many_rows("its function circuits have more than " + std::to_string(limits.max_total_rows) + " rows");
    if (!placed) return refuse(std::string(placed.error().what()));
    const uint64_t rows = local::native::function_chain_rows(*placed);
    // A function estimated above the whole cache could not be given room there even with
    // everything else gone, so it is refused now instead of at its first call.
    if (rows * local::native::CIRCUIT_BYTES_PER_ROW > limits.max_circuit_bytes)
      return refuse("function " + definition->name + " would keep about " +
                    std::to_string(rows * local::native::CIRCUIT_BYTES_PER_ROW) + " bytes built, more than the " +
                    std::to_string(limits.max_circuit_bytes) + " the circuit cache holds");
    code_rows += rows;
    if (code_rows > limits.max_total_rows)
      return too_many_rows("its function circuits have " + std::to_string(code_rows) + " rows, at most " +
                           std::to_string(limits.max_total_rows));
    // The slot is private to this call until the locked step below. It keeps the decoded
    // definition, from which `built` can make the circuit again after the cache has let it go.
    auto slot = std::make_shared<FunctionSlot>();
    slot->definition = std::move(*definition);
    slot->state_tree_height = code.state_tree_height;
    slot->key = key;
    slot->cache_key = "function:" + local::native::code_hash_text(key);
    slot->rows = rows;
    functions.emplace_back(key, std::move(slot));
  }
  std::lock_guard lock(budget_->lock);
  // Another registration of the same code may have finished while these were checked, or
  // one with some of these functions; a function given way meanwhile is charged again.
  if (known()) return {};
  uint64_t rows = 0;
  std::vector<std::shared_ptr<FunctionSlot>> fresh;
  for (auto& [key, slot] : functions) {
    if (const auto held = budget_->slots.find(key); held != budget_->slots.end()) {
      // Switches to the registry's slot, so that every registration of this function shares one
      // holder count, one build lock and one cache key.
      slot = held->second;
    } else if (std::find(fresh.begin(), fresh.end(), slot) == fresh.end()) {
      // Twins point to the same slot, so the search in `fresh` charges their rows once.
      fresh.push_back(slot);
      rows += slot->rows;
    }
  }
  // Only new limits set meanwhile can make the code too large now.
  if (rows > budget_->limits.max_total_rows)
    return refused_code("its function circuits have " + std::to_string(rows) + " rows, at most " +
                        std::to_string(budget_->limits.max_total_rows));
  // Held before room is made, so that none of these gives way with an older registration.
  std::vector<std::shared_ptr<FunctionSlot>> slots;
  slots.reserve(functions.size());
  for (auto& [key, slot] : functions) {
    // Counted once for each entry, twins included. `drop_oldest` lowers the count once for each
    // entry too, so the two must stay in step.
    ++slot->holders;
    slots.push_back(slot);
  }
  // With a bound of 1000 rows, 900 in use and 200 new, registrations go until at most 800 are in
  // use. This runs before `total_rows` takes the new rows, which would otherwise be counted twice.
  budget_->make_room(1, rows, *cache_);
  for (const auto& slot : fresh) budget_->slots.emplace(slot->key, slot);
  budget_->total_rows += rows;
  budget_->registrations.push_front(Registration{contract_id, hash, std::move(slots)});
  // The index stores an iterator to the new front element; list iterators survive later insertions
  // and moves and end only when the element is erased.
  budget_->by_code[{contract_id, hash}] = budget_->registrations.begin();
  budget_->by_id[contract_id].push_back(hash);
  return {};
}

// Finds the function slots of a contract, for a given code or, without one, for the earliest
// registered code the id still has. The result is a copy of the shared pointers, so the slots
// outlive the lock and even the registration if it gives way during a proof.
std::optional<std::vector<std::shared_ptr<VYNUPSStepCircuitManager::FunctionSlot>>>
VYNUPSStepCircuitManager::registered_functions(uint64_t contract_id, const CodeRef& code) const {
  std::lock_guard lock(budget_->lock);
  ContractCodeHash hash;
  if (code) {
    hash = *code;
  } else {
    const auto codes = budget_->by_id.find(contract_id);
    if (codes == budget_->by_id.end()) return std::nullopt;
    // `front` is valid because `drop_oldest` erases an id as soon as its code list is empty.
    hash = codes->second.front();
  }
  const auto found = budget_->by_code.find({contract_id, hash});
  if (found == budget_->by_code.end()) return std::nullopt;
  // A lookup counts as use: it moves the registration to the front and so away from the end where
  // room is made.
  budget_->registrations.splice(budget_->registrations.begin(), budget_->registrations, found->second);
  return found->second->functions;
}

// Returns the cached circuit of a slot or builds it. The function limit is read at each call, so a
// limit lowered after registration also applies to a later build.
BackendResult<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>> VYNUPSStepCircuitManager::built(
    FunctionSlot& slot) const {
  const uint64_t max_rows = contract_circuit_limits().max_function_rows;
  // One build per slot at a time: a second caller waits here and then finds the finished circuit
  // in the cache. Other functions can be built meanwhile, and the budget lock is not held during
  // the build.
  std::lock_guard lock(slot.build);
  if (auto kept = cache_->find_as<zvk::ZorvikContractFunctionCircuit>(slot.cache_key)) return kept;
  // A build that failed fails again: answered without building.
  if (auto refusal = budget_->refused.find(slot.key)) return backend_error(*refusal);
  // Room is reserved from the row estimate before building, so that builds running side by side
  // are counted against the cache bound before their circuits exist.
  auto room = cache_->reserve(slot.rows * local::native::CIRCUIT_BYTES_PER_ROW);
  // Not stored as a refusal, since room may appear once a proof ends. The same request can succeed
  // later.
  if (!room) return backend_error(CACHE_FULL);
  const auto refuse = [&](std::string why) {
    budget_->refused.insert(slot.key, why);
    return backend_error(std::move(why));
  };
  spdlog::info("build function {} circuit", util::log_text(slot.definition.name));
  // The arguments 16 and false match those given to `count_rows` at registration. They must change
  // together, or the rows charged would describe another circuit than the one built.
  auto circuit = zvk::ZorvikContractFunctionCircuit::create(slot.definition, slot.state_tree_height, 16, false, max_rows);
  if (!circuit) return refuse(std::string(circuit.error().what()));
  const uint64_t function_rows = circuit->circuit_data->common_data.degree();
  if (function_rows > max_rows)
    return refuse("function " + slot.definition.name + " has " + std::to_string(function_rows) + " rows, at most " +
                  std::to_string(max_rows));
  auto kept = std::make_shared<const zvk::ZorvikContractFunctionCircuit>(std::move(*circuit));
  // The size is now measured from the finished circuit, with 0 for an absent minifier chain, and
  // goes to the cache together with the reservation made from the estimate.
  const size_t bytes = local::native::circuit_data_bytes(*kept->circuit_data) +
                       (kept->minifier_chain ? local::native::minifier_chain_bytes(*kept->minifier_chain) : 0);
  cache_->insert(std::move(*room), slot.cache_key, kept, bytes);
  return kept;
}

// The method id is the position in the code's function list; of two functions with the same name
// the first wins. Once a registration is found, a missing name is an error and the directly placed
// circuits are not searched.
BackendResult<uint64_t> VYNUPSStepCircuitManager::method_id_in(uint64_t contract_id, const CodeRef& code,
                                                              const std::string& method_name) const {
  if (auto functions = registered_functions(contract_id, code)) {
    for (size_t i = 0; i < functions->size(); ++i)
      if ((*functions)[i]->definition.name == method_name) return i;
    return backend_error(not_found_text(contract_id, method_name));
  }
  // Circuits placed in the registry directly (tools, tests) are built already.
  ContractCircuitRegistry::const_accessor a;
  // Directly placed circuits are known by contract id alone, so a request that names a code cannot
  // be answered from them. Empty entries are skipped but keep their position.
  if (!code && contract_circuits_->find(a, contract_id)) {
    const auto& list = a->second;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] && list[i]->definition.name == method_name) return i;
  }
  return backend_error(not_found_text(contract_id, method_name));
}

// Resolves a method id to a usable circuit, which may mean building it within this call. The id is
// checked against the list size before it is used as an index.
BackendResult<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>> VYNUPSStepCircuitManager::find_function(
    uint64_t contract_id, const CodeRef& code, uint32_t method_id) const {
  const auto not_found = [&] { return backend_error(not_found_text(contract_id, std::to_string(method_id))); };
  if (auto functions = registered_functions(contract_id, code)) {
    if (method_id >= functions->size()) return not_found();
    // `built` takes the slot by reference; the local `functions` copy keeps it alive until the
    // build returns.
    return built(*(*functions)[method_id]);
  }
  ContractCircuitRegistry::const_accessor a;
  if (!code && contract_circuits_->find(a, contract_id) && method_id < a->second.size() && a->second[method_id])
    return a->second[method_id];
  return not_found();
}

// Looks without building: null means that the contract or method is unknown, or that its circuit
// is not in the cache now. The lookup still marks the registration as used.
std::shared_ptr<const zvk::ZorvikContractFunctionCircuit> VYNUPSStepCircuitManager::kept_function_circuit(
    uint64_t contract_id, uint32_t method_id) const {
  auto functions = registered_functions(contract_id, std::nullopt);
  if (!functions || method_id >= functions->size()) return nullptr;
  return cache_->find_as<zvk::ZorvikContractFunctionCircuit>((*functions)[method_id]->cache_key);
}

// The data comes from the circuit itself, so the first question about a method can cost a full
// build.
BackendResult<VCommonCircuitData> VYNUPSStepCircuitManager::common_data_in(uint64_t contract_id, const CodeRef& code,
                                                                          uint32_t method_id) const {
  spdlog::info("get contract {} method {} common data", contract_id, method_id);
  auto circuit = find_function(contract_id, code, method_id);
  if (!circuit) return std::unexpected(circuit.error());
  return common_circuit_data((*circuit)->fingerprint(), (*circuit)->minifier_chain->circuit_data().verifier_data);
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_in(
    uint64_t contract_id, const CodeRef& code, uint32_t method_id,
    const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const {
  // The circuit is immutable and shared: the proof runs without holding the registry, and
  // the cache keeps it while the proof holds it.
  auto circuit = find_function(contract_id, code, method_id);
  if (!circuit) return std::unexpected(circuit.error());
  return lift((*circuit)->prove_base(input));
}

// Without a code the contract id alone decides. If several codes are registered under it, the
// earliest one still held answers, so callers that need a particular code use the variant that
// takes its hash.
BackendResult<uint64_t> VYNUPSStepCircuitManager::get_method_id(uint64_t contract_id,
                                                                const std::string& method_name) const {
  return method_id_in(contract_id, std::nullopt, method_name);
}

BackendResult<uint64_t> VYNUPSStepCircuitManager::get_method_id_of_code(uint64_t contract_id, const ContractCodeHash& code,
                                                                        const std::string& method_name) const {
  return method_id_in(contract_id, code, method_name);
}

BackendResult<VCommonCircuitData> VYNUPSStepCircuitManager::get_contract_method_common_data(uint64_t contract_id,
                                                                                            uint32_t method_id) const {
  return common_data_in(contract_id, std::nullopt, method_id);
}

BackendResult<VCommonCircuitData> VYNUPSStepCircuitManager::get_contract_method_common_data_of_code(
    uint64_t contract_id, const ContractCodeHash& code, uint32_t method_id) const {
  return common_data_in(contract_id, code, method_id);
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_contract_call(
    uint64_t contract_id, uint32_t method_id, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const {
  return prove_in(contract_id, std::nullopt, method_id, input);
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_contract_call_of_code(
    uint64_t contract_id, const ContractCodeHash& code, uint32_t method_id,
    const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const {
  return prove_in(contract_id, code, method_id, input);
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_cfc_standard_tx(
    const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const {
  return lift(session_.standard_circuit.prove_base_inner(input));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_cfc_deferred_tx(
    const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const {
  return lift(session_.deferred_circuit.prove_base_inner(input));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_zk_sign(const VHashOut& private_key,
                                                                             const VHashOut& sig_hash) const {
  vyn_crypto::signature::SimpleVYNPrivateKey key{private_key.hash.elements};
  auto proof = zk_signature_->prove_base(key, sig_hash);
  key.elements.fill({});
  return lift(std::move(proof));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_secp_sign(
    const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& signature) const {
  return lift(secp_signature_->prove(signature));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_end_cap(
    const local::native::SessionCircuitInfoStore& store, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
    const local::native::AggProofRecord& root) const {
  return prove_ups_end_cap_by_fingerprint(store, input, root.circuit_type, root.fingerprint, root.agg_header, root.proof);
}

// `circuit_type` selects the whitelist proof and `fingerprint` the verifier data, so both must
// describe the circuit that made `proof`. Both lookups come before proving, and a failed one
// returns its error without starting the prover.
BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_end_cap_by_fingerprint(
    const local::native::SessionCircuitInfoStore& store, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
    local::native::VStandardBinaryTreeCircuitType circuit_type, const VHashOut& fingerprint,
    const vyn_crypto::common::VRecursionAggStandardHeader& agg_header, const ProofWithPublicInputs& proof) const {
  auto whitelist_proof = session_.tree_whitelist_proof(circuit_type);
  if (!whitelist_proof) return backend_error(whitelist_proof.error());
  auto info = store.get_circuit_info_by_fingerprint(fingerprint);
  if (!info) return backend_error(std::string(info.error().what()));
  return lift(session_.end_cap_circuit.prove_base(input, whitelist_proof->get(), agg_header, proof,
                                                  info->get().verifier_data));
}

// Calls the circuit directly and lifts the result to a backend error, while the four aggregation
// methods below pass on the prover's own result type.
BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_left_leaf_right_agg_circuit(
    const vyn_core::DeltaMerkleProofCore<>& left_insert_leaf_proof, const ProofWithPublicInputs& left_proof,
    const VerifierOnlyCircuitData& left_verifier_data, const vyn_core::MerkleProofCore<>& right_agg_whitelist_merkle_proof,
    const vyn_crypto::common::VRecursionAggStandardHeader& right_agg_proof_header, const ProofWithPublicInputs& right_proof,
    const VerifierOnlyCircuitData& right_verifier_data) const {
  return lift(session_.recursion_circuits.circuits().left_leaf_right_agg_circuit.prove_base(
      left_insert_leaf_proof, left_proof, left_verifier_data, right_agg_whitelist_merkle_proof, right_agg_proof_header,
      right_proof, right_verifier_data));
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_single_leaf_circuit(const VHashOut& w,
                                                                         const local::native::DeltaProof& d,
                                                                         const ProofWithPublicInputs& p,
                                                                         const VerifierOnlyCircuitData& vd) const {
  return session_.recursion_circuits.prove_single_leaf_circuit(w, d, p, vd);
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_two_leaf_circuit(
    const VHashOut& w, const local::native::DeltaProof& ld, const ProofWithPublicInputs& lp,
    const VerifierOnlyCircuitData& lvd, const local::native::DeltaProof& rd, const ProofWithPublicInputs& rp,
    const VerifierOnlyCircuitData& rvd) const {
  return session_.recursion_circuits.prove_two_leaf_circuit(w, ld, lp, lvd, rd, rp, rvd);
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_two_agg_circuit(
    const local::native::MerkleProof& lw, const vyn_crypto::common::VRecursionAggStandardHeader& lh,
    const ProofWithPublicInputs& lp, const VerifierOnlyCircuitData& lvd, const local::native::MerkleProof& rw,
    const vyn_crypto::common::VRecursionAggStandardHeader& rh, const ProofWithPublicInputs& rp,
    const VerifierOnlyCircuitData& rvd) const {
  return session_.recursion_circuits.prove_two_agg_circuit(lw, lh, lp, lvd, rw, rh, rp, rvd);
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_left_agg_right_leaf_circuit(
    const local::native::MerkleProof& lw, const vyn_crypto::common::VRecursionAggStandardHeader& lh,
    const ProofWithPublicInputs& lp, const VerifierOnlyCircuitData& lvd, const local::native::DeltaProof& rd,
    const ProofWithPublicInputs& rp, const VerifierOnlyCircuitData& rvd) const {
  return session_.recursion_circuits.prove_left_agg_right_leaf_circuit(lw, lh, lp, lvd, rd, rp, rvd);
}

VCircuitManager VCircuitManager::local(std::shared_ptr<VYNUPSStepCircuitManager> manager) {
  VYN_ASSERT(manager != nullptr, "a local circuit manager needs its circuits");
  // The second pointer shares ownership and has to be taken before `manager` is moved from in the
  // next line.
  std::shared_ptr<const ProveProxyRpcTrait> backend = manager;
  return VCircuitManager(std::move(manager), std::move(backend));
}

// Accepts any backend, in this process or elsewhere. The local pointer is set only when the
// backend's dynamic type is the step manager and is null otherwise, while the backend pointer is
// always set.
VCircuitManager VCircuitManager::from_backend(std::shared_ptr<const ProveProxyRpcTrait> backend) {
  VYN_ASSERT(backend != nullptr, "a circuit manager needs a backend");
  auto local = std::const_pointer_cast<VYNUPSStepCircuitManager>(
      std::dynamic_pointer_cast<const VYNUPSStepCircuitManager>(backend));
  return VCircuitManager(std::move(local), std::move(backend));
}

}  // namespace vyn_prover
