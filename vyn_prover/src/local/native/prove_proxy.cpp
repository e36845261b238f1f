/*
 * Serves a proving backend over JSON-RPC. A handler reads its parameters, moves what it needs into
 * a job, runs the job on the blocking pool and turns the outcome into a reply or an error; only
 * the look-ups that build nothing skip the pool. into_rpc collects the handlers in a table, and
 * answering_busy wraps that table with a refusal for a full pool and a cost for each call.
 * Definitions of software-defined circuits live in a registry shared by all clients, their built
 * circuits in the byte-bounded circuit cache. run_prove_proxy_server_with joins these parts, and
 * must set the limits before into_rpc copies them.
 */
#include "vyn_prover/local/native/prove_proxy.hpp"

#include <charconv>
#include <csignal>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/memory_wallet.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vyn_rollup_utils/rpc/descriptors.hpp"

namespace vyn_prover::local::native {

namespace asio = boost::asio;
using rpc_error = vyn_rollup_utils::rpc::ErrorObject;
using vyn_rollup_utils::rpc::Json;
using vyn_rollup_utils::rpc::MethodResult;
using vyn_rollup_utils::rpc::MethodTable;

namespace {

// One code serves for all failures of a handler's own work, as opposed to bad parameters or a full
// pool, so the message and data are what tells such failures apart on the client's side.
constexpr int64_t HANDLER_ERROR = 1;

rpc_error handler_error(std::string message, std::string data) {
  return rpc_error{HANDLER_ERROR, std::move(message), Json(std::move(data))};
}

// With the tag "ups_end_cap" the message reads "ups_end_cap: task schedule failed" and the reason
// goes into the data. It serves for failures the pool reports and also for some refusals, such as
// a software-defined circuit over its limits.
rpc_error task_failure(const std::string& tag, const std::string& reason) {
  return handler_error(tag + ": task schedule failed", "Thread pool task execution failed: " + reason);
}

// The reply, unless it is larger than the proxy sends.
MethodResult bounded(Json result) {
  // Measures the compact JSON text, so the result is serialised once just to learn its size. A
  // text of exactly PROVE_PROXY_REPLY_LIMIT bytes still passes; the envelope put around the result
  // is not counted.
  const size_t size = result.dump().size();
  if (size > PROVE_PROXY_REPLY_LIMIT)
    return std::unexpected(rpc_error::internal("response body exceeds " + std::to_string(PROVE_PROXY_REPLY_LIMIT) +
                                               " bytes"));
  return result;
}

// Parameters whose values must never be echoed.
bool is_secret(std::string_view name) { return name == "private_key"; }

// Parameter `index` of the call, by position or by its snake or camel case name.
template <class T>
std::expected<T, rpc_error> arg(const Json& params, size_t index, std::string_view name, std::string_view camel = {}) {
  // Checked before the look-up so that a client sending a bare number or string learns that the
  // shape of `params` is wrong, not that a parameter is missing.
  if (!params.is_array() && !params.is_object())
    return std::unexpected(rpc_error::invalid_params("params must be an array or an object"));
  // A parameter without a camel case form is looked up by one name only; the empty default is not
  // passed on as a second key.
  const Json* value = camel.empty() ? vyn_rollup_utils::rpc::param(params, index, {name})
                                    : vyn_rollup_utils::rpc::param(params, index, {name, camel});
  if (!value) return std::unexpected(rpc_error::invalid_params("missing parameter `" + std::string(name) + "`"));
  auto v = wire::read<T>(*value);
  if (!v) {
    std::string detail = "invalid parameter `" + std::string(name) + "`";
    // The reader's error may quote the value it could not read, so for a secret it is left out and
    // the client sees just "invalid parameter `private_key`". The test uses the snake case name
    // given by the handler, so it holds as well for a value sent as privateKey or by position.
    if (!is_secret(name)) detail += ": " + v.error();
    return std::unexpected(rpc_error::invalid_params(std::move(detail)));
  }
  return std::move(*v);
}

using Proof = BackendResult<ProofWithPublicInputs>;

// Runs one proof on the pool and turns its outcome into the reply.
template <class Job>
asio::awaitable<MethodResult> prove_on_pool(BlockingPool& pool, std::string tag, Job job) {
  // Two results are nested: the outer one fails when the pool could not complete the job, the
  // inner one when the job ran and the proof failed. `tag` and `job` are taken by value and live
  // in the coroutine frame across the wait; `pool` is a reference, so the caller's context has to
  // keep the pool alive until this returns.
  std::expected<Proof, std::string> r = co_await pool.run(std::move(job));
  if (!r) co_return std::unexpected(task_failure(tag, r.error()));
  if (!*r) co_return std::unexpected(handler_error(tag + " proving error", "ZK proof generation failed: " + r->error().message));
  co_return bounded(wire::write(**r));
}

// A macro because the early co_return has to leave the handler itself, which a function called
// from it could not do. It expects `params` in scope, leaves a `var_arg` helper beside `var`, and
// expands to several statements, so it cannot be the body of an unbraced `if`. Parameters are read
// in the order of these lines, and the first bad one is the one reported.
#define VYN_ARG(var, T, ...)                                   \
  auto var##_arg = arg<T>(params, __VA_ARGS__);                \
  if (!var##_arg) co_return std::unexpected(var##_arg.error()); \
  auto var = std::move(*var##_arg)

using SdcCircuit = sdc::SoftwareDefinedSignatureCircuit;

constexpr const char* CACHE_FULL =
    "the circuit cache is full of circuits in use or being built: try again when a proof has ended";

// The software-defined circuits clients registered: each definition by the fingerprint of
// its circuit, the least recently used giving way past the bound; the circuits themselves
// in the circuit cache, built again from the definition once dropped there.
class SoftwareDefinedRegistry {
 public:
  // Filled in completely before the registry publishes it, and only read afterwards. Registry and
  // jobs share it through shared_ptr, so a job already holding an entry can finish after the
  // registry has let it go. The mutex makes it impossible to copy or move.
  struct Entry {
    sdc::VSoftwareDefinedSignatureInput input;
    DefinitionHash key{};   // of the definition's JSON form
    std::string cache_key;
    uint64_t rows = 0;      // the estimate its builds reserve room for
    std::mutex build;       // held while the circuit is built
  };

  // A look-up counts as use and moves the entry to the front. splice relinks the node without
  // invalidating iterators, so the one stored in by_fingerprint_ stays right.
  std::shared_ptr<Entry> find(const VHashOut& fingerprint) {
    std::lock_guard lock(lock_);
    const auto it = by_fingerprint_.find(fingerprint);
    if (it == by_fingerprint_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->entry;
  }

  // Keeps `entry` under `fingerprint` (true when one was there already); the oldest give way
  // past `max_entries`, and their circuits leave the cache.
  bool insert(const VHashOut& fingerprint, std::shared_ptr<Entry> entry, size_t max_entries, CircuitCache& cache) {
    // The registry's lock is held across the calls to cache.erase, which take the cache's own
    // lock. The order is therefore registry first, cache second; code that held the cache's lock
    // while calling in here could deadlock.
    std::lock_guard lock(lock_);
    bool replaced = false;
    if (const auto it = by_fingerprint_.find(fingerprint); it != by_fingerprint_.end()) {
      // The cache key comes from the definition, the fingerprint from the circuit, so a new
      // definition may arrive at a known fingerprint under another key. The old circuit would then
      // no longer be reachable through the registry and is dropped. With equal keys it is the
      // circuit just built, and it has to stay.
      if (it->second->entry->cache_key != entry->cache_key) cache.erase(it->second->entry->cache_key);
      order_.erase(it->second);
      by_fingerprint_.erase(it);
      replaced = true;
    }
    order_.push_front(Kept{fingerprint, std::move(entry)});
    by_fingerprint_[fingerprint] = order_.begin();
    // At least one entry is kept, or a limit of 0 would drop the entry just put in front. With a
    // limit of 2 and A, B, C inserted in turn, the list reads C, B, A and A leaves.
    while (order_.size() > std::max<size_t>(max_entries, 1)) {
      // A reference into the last node, which is why pop_back comes last: both erasures before it
      // still read from that node.
      const Kept& oldest = order_.back();
      vyn_rollup_utils::rpc::info_gated("software defined circuit {} gives way to newer ones",
                                        oldest.fingerprint.to_string());
      cache.erase(oldest.entry->cache_key);
      by_fingerprint_.erase(oldest.fingerprint);
      order_.pop_back();
    }
    return replaced;
  }

 private:
  // Carries the fingerprint along with the entry, so that eviction, which starts from the end of
  // the list, can find the matching key in the map.
  struct Kept {
    VHashOut fingerprint;
    std::shared_ptr<Entry> entry;
  };
  std::mutex lock_;
  std::list<Kept> order_;  // most recently used first
  // Each node of order_ has exactly one iterator here, and both containers change together under
  // lock_. A std::list is needed because its iterators survive insertions, removals and splices of
  // other nodes.
  std::unordered_map<VHashOut, std::list<Kept>::iterator> by_fingerprint_;
};

// The circuit of `entry`, from the cache or built now (on a pool thread).
BackendResult<std::shared_ptr<const SdcCircuit>> kept_or_built(SoftwareDefinedRegistry::Entry& entry, CircuitCache& cache,
                                                               RefusedDefinitions& refused, uint64_t max_rows) {
  // Jobs for the same entry wait here while one of them builds; the next one then finds the
  // circuit in the cache instead of building it again. Jobs for other entries are not held up, as
  // the lock belongs to the entry.
  std::lock_guard lock(entry.build);
  // The caller proves with the shared pointer returned here. As long as it is held, the use count
  // stays above one and make_room passes over the circuit.
  if (auto kept = cache.find_as<SdcCircuit>(entry.cache_key)) return kept;
  // Room is taken before the build and from the estimate, because the true size is known only
  // afterwards. Builds running side by side thus count against the bound from their start, and
  // insert later trades the reservation for the measured bytes.
  auto room = cache.reserve(entry.rows * CIRCUIT_BYTES_PER_ROW);
  // Returned without `refuse`: a full cache is a passing state, and recording it would turn the
  // definition away for good.
  if (!room) return backend_error(CACHE_FULL);
  // For reasons that lie in the definition itself and would come out the same next time. Once
  // recorded under the entry's key, the same definition is turned away at registration without
  // another build.
  const auto refuse = [&](std::string why) {
    refused.insert(entry.key, why);
    return backend_error(std::move(why));
  };
  auto built = SdcCircuit::create(entry.input, max_rows);
  if (!built) return refuse(built.error().message);
  // The degree of the finished circuit is compared with the limit too, not only the count that
  // create was given. A circuit with exactly max_rows rows is accepted.
  if (const uint64_t rows = built->circuit_data().common_data.degree(); rows > max_rows)
    return refuse("software defined circuit has " + std::to_string(rows) + " rows, at most " + std::to_string(max_rows));
  auto kept = std::make_shared<const SdcCircuit>(std::move(*built));
  const size_t bytes = circuit_data_bytes(kept->circuit_data()) + minifier_chain_bytes(kept->minifier_chain());
  // `kept` is passed as a copy on purpose: the local pointer holds the use count at two, so when
  // insert makes room for a size above the estimate, it drops other circuits and not this one.
  cache.insert(std::move(*room), entry.cache_key, kept, bytes);
  return kept;
}

// What a job on the pool holds: never the pool itself, whose last owner must not be one
// of its own threads.
struct JobCtx {
  // Shared owners, so a job that is still queued or running keeps all five objects alive by
  // itself, even when the handler that made it is gone.
  std::shared_ptr<const ProveProxyRpcTrait> backend;
  std::shared_ptr<const SessionCircuitInfoStore> store;
  std::shared_ptr<CircuitCache> cache;
  std::shared_ptr<SoftwareDefinedRegistry> software_defined;
  std::shared_ptr<RefusedDefinitions> refused;
  // Lets a job write c->backend just as a handler does, though the job captures this struct by
  // value and the handler holds a shared_ptr to a Ctx.
  const JobCtx* operator->() const { return this; }
};

// A software-defined parameter of the call, read by `read` (one of the sdc readers).
template <class Read>
auto sdc_arg(const Json& params, size_t index, std::string_view name, Read read)
    -> std::expected<typename std::invoke_result_t<Read, const vyn_core::record::Json&>::value_type, rpc_error> {
  // Follows the steps of `arg`, but with a reader that takes the core library's JSON type and
  // reports an error object. The reader's message is always passed on to the client, so a
  // parameter covered by is_secret belongs in `arg`.
  if (!params.is_array() && !params.is_object())
    return std::unexpected(rpc_error::invalid_params("params must be an array or an object"));
  const Json* value = vyn_rollup_utils::rpc::param(params, index, {name});
  if (!value) return std::unexpected(rpc_error::invalid_params("missing parameter `" + std::string(name) + "`"));
  auto v = read(vyn_core::record::Json(*value));
  if (!v) return std::unexpected(rpc_error::invalid_params("invalid parameter `" + std::string(name) + "`: " + v.error().message));
  return std::move(*v);
}

// The code a client registered, when it names one: a look-up then reads that registration.
std::expected<std::optional<ContractCodeHash>, rpc_error> code_arg(const Json& params, size_t index) {
  // There are three outcomes: no hash named gives an empty optional, a readable one gives the
  // hash, and anything else is an error. A malformed hash is not treated as absent, since the
  // client would then be answered from a registration it did not ask for.
  const Json* value = vyn_rollup_utils::rpc::param(params, index, {"code_hash", "codeHash"});
  if (!value) return std::nullopt;
  if (value->is_string())
    if (auto hash = code_hash_from_text(value->get_ref<const std::string&>())) return hash;
  return std::unexpected(rpc_error::invalid_params("invalid parameter `code_hash`: expected 64 hexadecimal digits"));
}

// One instance is made in into_rpc and shared, as const, by all the handlers. The pointers still
// allow changes to what they point to, such as the registry. `limits` is a copy, so later changes
// to the provider's limits do not reach it.
struct Ctx {
  std::shared_ptr<const ProveProxyRpcTrait> backend;
  std::shared_ptr<const SessionCircuitInfoStore> store;
  std::shared_ptr<BlockingPool> pool;
  std::shared_ptr<CircuitCache> cache;
  ContractCircuitLimits limits;
  // Registered by clients, shared by all of them.
  std::shared_ptr<SoftwareDefinedRegistry> software_defined = std::make_shared<SoftwareDefinedRegistry>();
  // Software-defined definitions refused once, by their hash.
  std::shared_ptr<RefusedDefinitions> refused = std::make_shared<RefusedDefinitions>();
  JobCtx jobs() const { return JobCtx{backend, store, cache, software_defined, refused}; }
};

// A contract function's common data, on the pool: its circuit is built on first use.
asio::awaitable<std::expected<VCommonCircuitData, rpc_error>> common_data_on_pool(const Ctx& c, uint64_t contract_id,
                                                                                 uint32_t method_id,
                                                                                 std::optional<ContractCodeHash> code) {
  // Without a code hash the backend picks the registration by the contract id alone; with one it
  // looks up exactly that code. The choice is made inside the job, so a circuit built on this path
  // is built on a pool thread.
  auto job = [c = c.jobs(), contract_id, method_id, code] {
    return code ? c->backend->get_contract_method_common_data_of_code(contract_id, *code, method_id)
                : c->backend->get_contract_method_common_data(contract_id, method_id);
  };
  std::expected<BackendResult<VCommonCircuitData>, std::string> r = co_await c.pool->run(std::move(job));
  if (!r) co_return std::unexpected(task_failure("get_contract_method_common_data", r.error()));
  if (!*r) co_return std::unexpected(handler_error(r->error().message, "method_id: " + std::to_string(method_id)));
  co_return std::move(**r);
}

// A name used twice fails an assertion while the table is being built, before the server takes its
// first call.
void add(MethodTable& table, const char* name, vyn_rollup_utils::rpc::AsyncMethod method) {
  auto r = table.add(name, std::move(method));
  VYN_ASSERT(r.has_value(), "each prove-proxy method is registered once");
}

}  // namespace

// Copies each method into a new table, wrapped in a test for a full pool. The wrapper goes around
// every entry, so look-ups that never use the pool are also answered busy while it is full.
MethodTable answering_busy(const MethodTable& table, std::shared_ptr<BlockingPool> pool, const CallCosts& costs) {
  MethodTable out;
  for (const std::string& name : table.names()) {
    // Runs before any parameter is read, so a refused call costs next to nothing. `pool` and
    // `method` are captures: they live in the lambda inside the table, not in the coroutine frame,
    // so the table must outlive every call in flight.
    add(out, name.c_str(), [pool, method = *table.find(name)](const Json& params) -> asio::awaitable<MethodResult> {
      if (pool->full()) co_return std::unexpected(rpc_error{BUSY_ERROR_CODE, BUSY_MESSAGE, std::nullopt});
      co_return co_await method(params);
    });
    const auto named = costs.find(name);
    // A method not named in `costs` is charged as a full proof. A cheap method added to into_rpc
    // therefore needs its own entry there, while an expensive one that is forgotten is still
    // charged.
    auto cost = named != costs.end() ? named->second : vyn_rollup_utils::rpc::CostFn([](const Json&) { return PROOF_COST; });
    auto r = out.set_cost(name, std::move(cost));
    VYN_ASSERT(r.has_value(), "the method was just registered");
  }
  return out;
}

// Gives the number of units a call is charged for. With the member "functions", a contract code
// holding three functions yields 3; a missing parameter, a missing member, a value that is not an
// array and an empty array all yield 1, so a cost multiplied by the result never drops to zero.
// With an empty `member` the parameter itself has to be the array.
size_t counted_elements(const Json& params, size_t index, std::initializer_list<std::string_view> keys,
                        std::string_view member) {
  if (!params.is_array() && !params.is_object()) return 1;
  const Json* value = vyn_rollup_utils::rpc::param(params, index, keys);
  if (value && !member.empty() && value->is_object()) {
    const auto it = value->find(member);
    value = it == value->end() ? nullptr : &*it;
  }
  return value && value->is_array() ? std::max<size_t>(value->size(), 1) : 1;
}

// Builds the session's own circuits, which takes long, before anything listens; callers should
// reject bad options first.
ProveProxyServerProvider ProveProxyServerProvider::new_with_config(uint64_t network_id) {
  return from_backend(std::make_shared<const VYNUPSStepCircuitManager>(VYNUPSStepCircuitManager::new_with_config(network_id)));
}

ProveProxyServerProvider ProveProxyServerProvider::from_backend(std::shared_ptr<const ProveProxyRpcTrait> backend) {
  auto store = std::make_shared<SessionCircuitInfoStore>();
  backend->register_info(*store);
  const auto* local = dynamic_cast<const VYNUPSStepCircuitManager*>(backend.get());
  // A local circuit manager shares its cache, so its contract circuits and the software-defined
  // ones count against one bound. Any other backend gets a cache here that holds the
  // software-defined circuits alone.
  auto cache = local ? local->circuit_cache() : std::make_shared<CircuitCache>();
  ContractCircuitLimits limits = local ? local->contract_circuit_limits() : ContractCircuitLimits{};
  return ProveProxyServerProvider{std::move(backend), std::move(store), std::move(cache), limits};
}

// The limits have three holders: this provider, from which into_rpc copies them, the local circuit
// manager, and the cache. Call it before into_rpc, whose handlers keep their own copy. Lowering
// the byte bound drops circuits not in use at once, oldest first.
void ProveProxyServerProvider::set_limits(const ContractCircuitLimits& l) {
  limits = l;
  if (const auto* local = dynamic_cast<const VYNUPSStepCircuitManager*>(circuit_manager.get()))
    local->set_contract_circuit_limits(l);
  circuit_cache->set_max_bytes(l.max_circuit_bytes);
}

// Each handler captures the shared context `c`, but hands its job c->jobs(), which leaves out the
// pool. Inputs are moved into the job, because it runs on another thread and must not refer to
// `params` or to the handler's locals. Positions and names of parameters are what clients rely on:
// renumbering one breaks calls made by position.
MethodTable into_rpc(ProveProxyServerProvider state, std::shared_ptr<BlockingPool> pool) {
  auto c = std::make_shared<const Ctx>(Ctx{std::move(state.circuit_manager), std::move(state.circuit_info_store),
                                           std::move(pool), std::move(state.circuit_cache), state.limits});
  MethodTable t;

  add(t, "vyn_prove_ups_start", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_ups_start input");
    VYN_ARG(input, vyn_data::ups::UPSStartStepInput, 0, "input");
    auto job = [c = c->jobs(), input = std::move(input)] { return c->backend->prove_ups_start(input); };
    MethodResult r = co_await prove_on_pool(*c->pool, "prove_ups_start", std::move(job));
    co_return r;
  });

  add(t, "vyn_get_circuits_data", [c](const Json&) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 get_circuits_data");
    // The record is sent as one JSON string holding JSON text, not as a nested object, so a client
    // parses twice; common_circuits_data_from_text does the second step. It is serialised anew for
    // each call, on the I/O thread.
    co_return bounded(Json(common_circuits_data_text(c->backend->common_circuits_data())));
  });

  add(t, "vyn_get_method_id", [c](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(contract_id, uint64_t, 0, "contract_id", "contractId");
    VYN_ARG(method_name, std::string, 1, "method_name", "methodName");
    auto code = code_arg(params, 2);
    if (!code) co_return std::unexpected(code.error());
    vyn_rollup_utils::rpc::info_gated("🔔 get_method_id contract_id: {}, method_name: {}", contract_id,
                                      util::log_text(method_name));
    // `code` has two layers: `*code` is the optional, empty when the client named no hash, and
    // `**code` is the hash itself. The look-up runs directly on the I/O thread, since it builds no
    // circuit.
    auto id = *code ? c->backend->get_method_id_of_code(contract_id, **code, method_name)
                    : c->backend->get_method_id(contract_id, method_name);
    if (!id)
      co_return std::unexpected(handler_error(
          "get_method_id error", "contract " + std::to_string(contract_id) + " method " + method_name + " not registed"));
    co_return Json(*id);
  });

  add(t, "vyn_get_contract_method_common_data", [c](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(contract_id, uint64_t, 0, "contract_id", "contractId");
    VYN_ARG(method_id, uint32_t, 1, "method_id", "methodId");
    auto code = code_arg(params, 2);
    if (!code) co_return std::unexpected(code.error());
    vyn_rollup_utils::rpc::info_gated("🔔 get_contract_method_common_data contract_id: {}, method_id: {}", contract_id,
                                      method_id);
    auto looked_up = co_await common_data_on_pool(*c, contract_id, method_id, *code);
    if (!looked_up) co_return std::unexpected(looked_up.error());
    auto& data = *looked_up;
    vyn_rollup_utils::rpc::info_gated("get contract {} method {} common data, fingerprint: {}", contract_id, method_id,
                                      data.fingerprint.to_string());
    co_return bounded(wire::write(data));
  });

  add(t, "vyn_register_contract_circuits", [c](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(contract_id, uint64_t, 0, "contract_id", "contractId");
    VYN_ARG(code, vyn_data::vdata::ContractCodeDefinition, 1, "contract_code", "contractCode");
    vyn_rollup_utils::rpc::info_gated("🔔 register_contract_circuits contract_id: {}", contract_id);
    // Checking a contract's functions walks their circuits: off the I/O threads like a proof.
    auto job = [c = c->jobs(), contract_id, code = std::move(code)] { return c->backend->register_contract_circuits(contract_id, code); };
    // Success carries no data, so the reply is JSON null. A refusal by the backend has its own
    // message, apart from a failure of the pool.
    std::expected<BackendResult<void>, std::string> r = co_await c->pool->run(std::move(job));
    if (!r) co_return std::unexpected(task_failure("register_contract_circuits", r.error()));
    if (!*r) co_return std::unexpected(handler_error("register_contract_circuits error", r->error().message));
    co_return Json(nullptr);
  });

  add(t, "vyn_prove_contract_call", [c](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(contract_id, uint64_t, 0, "contract_id", "contractId");
    VYN_ARG(method_id, uint32_t, 1, "method_id", "methodId");
    // The optional hash is last by position but read before the input, because the look-up of the
    // method needs it.
    auto code_named = code_arg(params, 3);
    if (!code_named) co_return std::unexpected(code_named.error());
    const std::optional<ContractCodeHash> code = *code_named;
    vyn_rollup_utils::rpc::info_gated("🔔 prove_contract_call contract_id: {}, method_id: {}", contract_id, method_id);
    // The lookup answers first, so an unknown method is refused before any input is read.
    if (auto face = co_await common_data_on_pool(*c, contract_id, method_id, code); !face)
      co_return std::unexpected(face.error());
    VYN_ARG(input, vyn_exec::vm::ZorvikContractFunctionCircuitInput, 2, "input");
    // A second trip to the pool: the look-up above has already given its thread back, and this job
    // waits in the queue on its own. The same code hash goes along, so look-up and proof refer to
    // the same registration.
    auto job = [c = c->jobs(), contract_id, method_id, code, input = std::move(input)] {
      return code ? c->backend->prove_contract_call_of_code(contract_id, *code, method_id, input)
                  : c->backend->prove_contract_call(contract_id, method_id, input);
    };
    // Does the work of prove_on_pool by hand, because a failed proof is reported here as
    // "fn_circuit proving error" with the backend's bare reason, without a tag or the usual
    // prefix.
    std::expected<Proof, std::string> r = co_await c->pool->run(std::move(job));
    if (!r) co_return std::unexpected(task_failure("prove_contract_call", r.error()));
    if (!*r) co_return std::unexpected(handler_error("fn_circuit proving error", r->error().message));
    co_return bounded(wire::write(**r));
  });

  add(t, "vyn_prove_ups_cfc_standard_tx", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_ups_cfc_standard_tx");
    VYN_ARG(input, vyn_data::ups::UPSCFCStandardTransactionCircuitInput, 0, "input");
    auto job = [c = c->jobs(), input = std::move(input)] { return c->backend->prove_ups_cfc_standard_tx(input); };
    // The tag ends up in the error a client sees, here "ups_cfc_standard_tx proving error". It
    // lacks the "prove_" that the tag of the deferred handler has, so making the two alike would
    // change the replies.
    MethodResult r = co_await prove_on_pool(*c->pool, "ups_cfc_standard_tx", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_ups_cfc_deferred_tx", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_ups_cfc_deferred_tx");
    VYN_ARG(input, vyn_data::ups::UPSCFCDeferredTransactionCircuitInput, 0, "input");
    auto job = [c = c->jobs(), input = std::move(input)] { return c->backend->prove_ups_cfc_deferred_tx(input); };
    MethodResult r = co_await prove_on_pool(*c->pool, "prove_ups_cfc_deferred_tx", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_zk_sign", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_zk_sign");
    VYN_ARG(private_key, VHashOut, 0, "private_key", "privateKey");
    VYN_ARG(sig_hash, VHashOut, 1, "sig_hash", "sigHash");
    // `mutable` is needed because the job overwrites its captured key after the backend call has
    // returned; in an ordinary lambda the captured copies are const.
    auto job = [c = c->jobs(), private_key, sig_hash]() mutable {
      auto proof = c->backend->prove_zk_sign(private_key, sig_hash);
      private_key = VHashOut{};
      return proof;
    };
    // Has to come after the job has taken its copy: the other way round, the job would sign with a
    // zero value.
    private_key = VHashOut{};
    MethodResult r = co_await prove_on_pool(*c->pool, "prove_zk_sign", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_secp_sign", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_secp_sign");
    VYN_ARG(signature, vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature, 0, "signature");
    auto job = [c = c->jobs(), signature = std::move(signature)] { return c->backend->prove_secp_sign(signature); };
    MethodResult r = co_await prove_on_pool(*c->pool, "prove_secp_sign", std::move(job));
    co_return r;
  });

  add(t, "vyn_register_software_defined_circuit", [c](const Json& params) -> asio::awaitable<MethodResult> {
    // The cheap checks run first and in the handler itself: reading the definition, counting its
    // operations and looking for an earlier refusal. Only a definition that passes them takes a
    // place in the pool.
    auto input_arg = sdc_arg(params, 0, "input", sdc::software_defined_input_from_json);
    if (!input_arg) co_return std::unexpected(input_arg.error());
    const ContractCircuitLimits& limits = c->limits;
    const auto& fn = input_arg->fn_def;
    // Definitions and state commands count together: with a limit of 1000, a circuit with 900 of
    // one and 200 of the other has 1100 operations and is refused, though neither list is too long
    // alone. Exactly the limit is accepted.
    if (const size_t operations = fn.definitions.size() + fn.state_commands.size(); operations > limits.max_operations)
      co_return std::unexpected(rpc_error::invalid_params("software defined circuit has " + std::to_string(operations) +
                                                          " operations, at most " + std::to_string(limits.max_operations)));
    // Hashes the parsed definition written out again, not the text the client sent, so spacing and
    // the order of keys in the request do not matter: the same definition gets the same key for
    // refusals and for the cache.
    const DefinitionHash key = definition_hash(sdc::to_json(*input_arg).dump());
    if (auto refusal = c->refused->find(key)) co_return std::unexpected(task_failure("register_software_defined_circuit", *refusal));
    // The walk that counts its rows and the build both run on the pool.
    auto job = [c = c->jobs(), input = std::move(*input_arg), key, max_rows = limits.max_function_rows,
                max_bytes = limits.max_circuit_bytes, max_entries = limits.max_contracts]() -> BackendResult<VHashOut> {
      // Records the reason before returning it, so the next registration of this definition is
      // answered by the check above without a job. It is meant for causes that depend on the
      // definition and the limits only.
      const auto refuse = [&](std::string why) {
        c->refused->insert(key, why);
        return backend_error(std::move(why));
      };
      // Counts the rows without building the circuit. The estimate of its memory comes from this
      // number, so it has to precede both the check against the cache's bound and the reservation.
      auto placed = zvk::ZorvikContractFunctionCircuit::count_rows(input.fn_def, input.contract_state_tree_height,
                                                                   input.session_proof_tree_height, input.force_four_align,
                                                                   max_rows);
      if (!placed) return refuse(std::string(placed.error().what()));
      auto entry = std::make_shared<SoftwareDefinedRegistry::Entry>();
      // Turns the placed rows into the rows of the whole proof chain. For 3000 placed rows the
      // function circuit is rounded up to 4096, and the two further steps add 4096 each, 12288 in
      // all; for 10000 it is 16384 + 8192 + 4096 = 28672.
      entry->rows = function_chain_rows(*placed);
      // A circuit estimated above the whole bound could never get a reservation, not even from an
      // empty cache. It is refused for good here; otherwise the client would be told that the
      // cache is full and to try again, without end.
      if (entry->rows * CIRCUIT_BYTES_PER_ROW > max_bytes)
        return refuse("software defined circuit would keep about " + std::to_string(entry->rows * CIRCUIT_BYTES_PER_ROW) +
                      " bytes built, more than the " + std::to_string(max_bytes) + " the circuit cache holds");
      entry->input = input;
      entry->key = key;
      // The prefix keeps these keys apart from others in a cache that the local circuit manager
      // also uses. The cache stores values as pointers to const void, so one key must never stand
      // for circuits of two types.
      entry->cache_key = "software-defined:" + code_hash_text(key);
      auto built = kept_or_built(*entry, *c->cache, *c->refused, max_rows);
      // Passed on without `refuse`: kept_or_built has already recorded what is worth recording,
      // and its answer for a full cache must not be remembered.
      if (!built) return std::unexpected(built.error());
      const VHashOut fingerprint = (*built)->fingerprint();
      vyn_rollup_utils::rpc::info_gated("register software defined circuit: {}", fingerprint.to_string());
      // Comes after the build, as the fingerprint is known only from the finished circuit.
      // Registering a definition again replaces the entry and logs a warning, but the client still
      // gets the fingerprint as a success, so repeating the call does no harm. The number of
      // entries is bounded by max_contracts.
      if (c->software_defined->insert(fingerprint, std::move(entry), max_entries, *c->cache))
        vyn_rollup_utils::rpc::log_gated(spdlog::level::warn, {}, "software defined circuit `{}` is already registered",
                                         fingerprint.to_string());
      return fingerprint;
    };
    auto r = co_await c->pool->run(std::move(job));
    if (!r) co_return std::unexpected(task_failure("register_software_defined_circuit", r.error()));
    // A refused definition is reported in the same form as a failure of the pool, and in the same
    // form as the remembered refusal above, so the first and later answers look alike.
    if (!*r) co_return std::unexpected(task_failure("register_software_defined_circuit", r->error().message));
    co_return Json(r->value().to_string());
  });

  add(t, "vyn_prove_software_defined_sign", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_software_defined_sign");
    VYN_ARG(fingerprint, VHashOut, 0, "fingerprint");
    // Looked up before the key is read, so a call for an unknown fingerprint ends without touching
    // it. The look-up also marks the definition as recently used.
    auto entry = c->software_defined->find(fingerprint);
    if (!entry)
      co_return std::unexpected(handler_error("software defined circuit " + fingerprint.to_string() + " is not found",
                                              "fingerprint: " + fingerprint.to_string()));
    VYN_ARG(private_key, VHashOut, 1, "private_key", "privateKey");
    auto witness_arg = sdc_arg(params, 2, "input", sdc::software_defined_witness_from_json);
    if (!witness_arg) {
      private_key = VHashOut{};
      co_return std::unexpected(witness_arg.error());
    }
    VYN_ARG(sig_hash, VHashOut, 3, "sig_hash", "sigHash");
    // The kept circuit is immutable and its prove is const: no rebuild per call, unless the
    // cache dropped it, and then once. It is taken when the job runs, so a queued job keeps
    // no circuit in memory.
    auto job = [c = c->jobs(), entry, private_key, witness = sdc::SoftwareDefinedSignatureWitnessInput{std::move(*witness_arg)},
                sig_hash, max_rows = c->limits.max_function_rows]() mutable -> BackendResult<ProofWithPublicInputs> {
      // Works even if the registry has dropped the definition since the call was accepted: the job
      // owns the entry, and the circuit can be built from it. `circuit` stays in scope during the
      // proof, which keeps the cache from evicting it.
      auto circuit = kept_or_built(*entry, *c->cache, *c->refused, max_rows);
      if (!circuit) {
        // Each way out of the job overwrites the captured key, the failed build as well as the
        // finished proof; a new early return needs the same line.
        private_key = VHashOut{};
        return std::unexpected(circuit.error());
      }
      auto proof = (*circuit)->prove(private_key, witness, sig_hash);
      private_key = VHashOut{};
      if (!proof) return backend_error(proof.error().message);
      return std::move(*proof);
    };
    private_key = VHashOut{};
    auto r = co_await c->pool->run(std::move(job));
    if (!r) co_return std::unexpected(task_failure("prove_software_defined_sign", r.error()));
    if (!*r) co_return std::unexpected(handler_error("software defined signature proving error", r->error().message));
    co_return bounded(wire::write(**r));
  });

  add(t, "vyn_prove_ups_end_cap", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_ups_end_cap");
    VYN_ARG(input, vyn_data::ups::UPSEndCapFromProofTreeGadgetInput, 0, "end_cap_from_proof_tree_input",
            "endCapFromProofTreeInput");
    VYN_ARG(circuit_type, VStandardBinaryTreeCircuitType, 1, "circuit_type", "circuitType");
    VYN_ARG(fingerprint, VHashOut, 2, "fingerprint");
    VYN_ARG(agg_header, vyn_crypto::common::VRecursionAggStandardHeader, 3, "agg_header", "aggHeader");
    VYN_ARG(proof, ProofWithPublicInputs, 4, "proof");
    // None and Root name no tree circuit: the job stops before anything is proven.
    if (circuit_type == VStandardBinaryTreeCircuitType::None || circuit_type == VStandardBinaryTreeCircuitType::Root)
      co_return std::unexpected(task_failure(
          "ups_end_cap", std::string("tried to get an inclusion proof for circuit type '") +
                             (circuit_type == VStandardBinaryTreeCircuitType::None ? "None" : "Root") + "'"));
    auto job = [c = c->jobs(), input = std::move(input), root = AggProofRecord{std::move(proof), fingerprint, agg_header, circuit_type}] {
      // The proof at the root has to come from a circuit that the session's store knows, so an
      // unknown fingerprint is turned away before the costly proof starts.
      auto info = c->store->get_circuit_info_by_fingerprint(root.fingerprint);
      // Wrapped in Proof because the return type of a lambda is deduced and all its returns must
      // agree: a bare backend_error would have another type than the result of the call below.
      if (!info) return Proof(backend_error("get_circuit_info_by_fingerprint error: " + info.error().message));
      return c->backend->prove_ups_end_cap(*c->store, input, root);
    };
    MethodResult r = co_await prove_on_pool(*c->pool, "ups_end_cap", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_single_leaf_circuit", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_single_leaf_circuit");
    VYN_ARG(root, VHashOut, 0, "agg_circuit_whitelist_root", "aggCircuitWhitelistRoot");
    VYN_ARG(insert, DeltaProof, 1, "single_insert_leaf_proof", "singleInsertLeafProof");
    VYN_ARG(proof, ProofWithPublicInputs, 2, "single_proof", "singleProof");
    VYN_ARG(vd, VerifierOnlyCircuitData, 3, "single_verifier_data", "singleVerifierData");
    // The captured inputs are const inside the job and are passed to the backend as they are. The
    // outcome is put into a Proof in both arms, the type that prove_on_pool expects from a job.
    auto job = [c = c->jobs(), root, insert = std::move(insert), proof = std::move(proof), vd = std::move(vd)] {
      auto p = c->backend->prove_single_leaf_circuit(root, insert, proof, vd);
      return p ? Proof(std::move(*p)) : Proof(backend_error(p.error().message));
    };
    MethodResult r = co_await prove_on_pool(*c->pool, "single_leaf_circuit", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_two_leaf_circuit", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_two_leaf_circuit");
    // By position, the whitelist root comes first, then three values for each child, left before
    // right: the insertion proof, the child's proof and its verifier data, at 1 to 3 and 4 to 6.
    VYN_ARG(root, VHashOut, 0, "agg_circuit_whitelist_root", "aggCircuitWhitelistRoot");
    VYN_ARG(li, DeltaProof, 1, "left_insert_leaf_proof", "leftInsertLeafProof");
    VYN_ARG(lp, ProofWithPublicInputs, 2, "left_proof", "leftProof");
    VYN_ARG(lvd, VerifierOnlyCircuitData, 3, "left_verifier_data", "leftVerifierData");
    VYN_ARG(ri, DeltaProof, 4, "right_insert_leaf_proof", "rightInsertLeafProof");
    VYN_ARG(rp, ProofWithPublicInputs, 5, "right_proof", "rightProof");
    VYN_ARG(rvd, VerifierOnlyCircuitData, 6, "right_verifier_data", "rightVerifierData");
    auto job = [c = c->jobs(), root, li = std::move(li), lp = std::move(lp), lvd = std::move(lvd), ri = std::move(ri),
                rp = std::move(rp), rvd = std::move(rvd)] {
      auto p = c->backend->prove_two_leaf_circuit(root, li, lp, lvd, ri, rp, rvd);
      return p ? Proof(std::move(*p)) : Proof(backend_error(p.error().message));
    };
    MethodResult r = co_await prove_on_pool(*c->pool, "two_leaf_circuit", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_two_agg_circuit", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_two_agg_circuit");
    using Header = vyn_crypto::common::VRecursionAggStandardHeader;
    // An aggregated child brings four values, a whitelist proof, its header, the proof and the
    // verifier data, so left takes 0 to 3 and right 4 to 7. Unlike the leaf-only methods, there is
    // no separate whitelist root parameter.
    VYN_ARG(lw, MerkleProof, 0, "left_agg_whitelist_merkle_proof", "leftAggWhitelistMerkleProof");
    VYN_ARG(lh, Header, 1, "left_agg_proof_header", "leftAggProofHeader");
    VYN_ARG(lp, ProofWithPublicInputs, 2, "left_proof", "leftProof");
    VYN_ARG(lvd, VerifierOnlyCircuitData, 3, "left_verifier_data", "leftVerifierData");
    VYN_ARG(rw, MerkleProof, 4, "right_agg_whitelist_merkle_proof", "rightAggWhitelistMerkleProof");
    VYN_ARG(rh, Header, 5, "right_agg_proof_header", "rightAggProofHeader");
    VYN_ARG(rp, ProofWithPublicInputs, 6, "right_proof", "rightProof");
    VYN_ARG(rvd, VerifierOnlyCircuitData, 7, "right_verifier_data", "rightVerifierData");
    auto job = [c = c->jobs(), lw = std::move(lw), lh, lp = std::move(lp), lvd = std::move(lvd), rw = std::move(rw), rh,
                rp = std::move(rp), rvd = std::move(rvd)] {
      auto p = c->backend->prove_two_agg_circuit(lw, lh, lp, lvd, rw, rh, rp, rvd);
      return p ? Proof(std::move(*p)) : Proof(backend_error(p.error().message));
    };
    MethodResult r = co_await prove_on_pool(*c->pool, "two_agg_circuit", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_left_leaf_right_agg_circuit", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_left_leaf_right_agg_circuit");
    using Header = vyn_crypto::common::VRecursionAggStandardHeader;
    // The sides differ in length: the leaf on the left takes positions 0 to 2, the aggregated
    // child on the right 3 to 6.
    VYN_ARG(li, DeltaProof, 0, "left_insert_leaf_proof", "leftInsertLeafProof");
    VYN_ARG(lp, ProofWithPublicInputs, 1, "left_proof", "leftProof");
    VYN_ARG(lvd, VerifierOnlyCircuitData, 2, "left_verifier_data", "leftVerifierData");
    VYN_ARG(rw, MerkleProof, 3, "right_agg_whitelist_merkle_proof", "rightAggWhitelistMerkleProof");
    VYN_ARG(rh, Header, 4, "right_agg_proof_header", "rightAggProofHeader");
    VYN_ARG(rp, ProofWithPublicInputs, 5, "right_proof", "rightProof");
    VYN_ARG(rvd, VerifierOnlyCircuitData, 6, "right_verifier_data", "rightVerifierData");
    auto job = [c = c->jobs(), li = std::move(li), lp = std::move(lp), lvd = std::move(lvd), rw = std::move(rw), rh,
                rp = std::move(rp), rvd = std::move(rvd)] {
      return c->backend->prove_left_leaf_right_agg_circuit(li, lp, lvd, rw, rh, rp, rvd);
    };
    MethodResult r = co_await prove_on_pool(*c->pool, "left_leaf_right_agg_circuit", std::move(job));
    co_return r;
  });

  add(t, "vyn_prove_left_agg_right_leaf_circuit", [c](const Json& params) -> asio::awaitable<MethodResult> {
    vyn_rollup_utils::rpc::info_gated("🔔 prove_left_agg_right_leaf_circuit");
    using Header = vyn_crypto::common::VRecursionAggStandardHeader;
    // The mirror image of the method above: the aggregated child on the left takes positions 0 to
    // 3, the leaf on the right 4 to 6. The two orders are not interchangeable for a client that
    // calls by position.
    VYN_ARG(lw, MerkleProof, 0, "left_agg_whitelist_merkle_proof", "leftAggWhitelistMerkleProof");
    VYN_ARG(lh, Header, 1, "left_agg_proof_header", "leftAggProofHeader");
    VYN_ARG(lp, ProofWithPublicInputs, 2, "left_proof", "leftProof");
    VYN_ARG(lvd, VerifierOnlyCircuitData, 3, "left_verifier_data", "leftVerifierData");
    VYN_ARG(ri, DeltaProof, 4, "right_insert_leaf_proof", "rightInsertLeafProof");
    VYN_ARG(rp, ProofWithPublicInputs, 5, "right_proof", "rightProof");
    VYN_ARG(rvd, VerifierOnlyCircuitData, 6, "right_verifier_data", "rightVerifierData");
    auto job = [c = c->jobs(), lw = std::move(lw), lh, lp = std::move(lp), lvd = std::move(lvd), ri = std::move(ri),
                rp = std::move(rp), rvd = std::move(rvd)] {
      auto p = c->backend->prove_left_agg_right_leaf_circuit(lw, lh, lp, lvd, ri, rp, rvd);
      return p ? Proof(std::move(*p)) : Proof(backend_error(p.error().message));
    };
    MethodResult r = co_await prove_on_pool(*c->pool, "left_agg_right_leaf_circuit", std::move(job));
    co_return r;
  });

  // A registration walks each of its functions; a look-up of a method id or of the session
  // circuits' description builds nothing. Every other call proves or builds.
  const CallCosts costs = {
      {"vyn_get_circuits_data", [](const Json&) { return LOOKUP_COST; }},
      {"vyn_get_method_id", [](const Json&) { return LOOKUP_COST; }},
      {"vyn_register_contract_circuits",
       [](const Json& params) { return WALK_COST * counted_elements(params, 1, {"contract_code", "contractCode"}, "functions"); }},
  };
  // The returned table holds copies of the handlers, so `t` may end here, and the context lives on
  // through them. As to costs, registering a contract with three functions is charged 3 *
  // WALK_COST, and any method missing from `costs` PROOF_COST.
  return answering_busy(t, c->pool, costs);
}

#undef VYN_ARG

vyn_rollup_utils::rpc::Routes prove_proxy_routes() {
  vyn_rollup_utils::rpc::Routes routes;
  auto r = routes.add_websocket_rpc("/");
  VYN_ASSERT(r.has_value(), "one WebSocket route");
  return routes;
}

// Takes a literal IP address and a port; host names are refused, as nothing is resolved here. An
// IPv6 address needs brackets, which are stripped from the host returned.
std::expected<std::pair<std::string, uint16_t>, std::string> parse_listen_addr(const std::string& text) {
  const auto bad = [&] { return std::unexpected("invalid socket address syntax: " + text); };
  std::string host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    // The length is tested before the character after the bracket is read, so "[::]" without a
    // port is refused and not read past its end. In "[::]:80" the bracket closes at index 3, the
    // host is the two characters "::" and the port text starts at index 5.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    host = text.substr(1, close - 1);
    port_text = std::string_view(text).substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // The first and the last colon must be the same one. An IPv6 address without brackets, as in
    // ":::80", leaves open where the port begins and is refused.
    if (colon == std::string::npos || text.find(':') != colon) return bad();
    host = text.substr(0, colon);
    port_text = std::string_view(text).substr(colon + 1);
  }
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text has to be consumed: "80x" stops early, and 65536 does not fit uint16_t and
  // comes back as out of range. Port 0 passes; the system then picks a free port.
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size()) return bad();
  boost::system::error_code aec;
  asio::ip::make_address(host, aec);
  if (aec) return bad();
  return std::pair{host, port};
}

// Sets limits only; host, port, batch deadline and CORS are left to the caller. It overwrites the
// per-address connection limit, so a caller with its own value has to assign it afterwards.
void set_prover_server_limits(vyn_rollup_utils::rpc::ServerConfig& config) {
  namespace rpc = vyn_rollup_utils::rpc;
  using namespace std::chrono_literals;
  config.body_limit = rpc::DEFAULT_BODY_LIMIT;
  // A batch's whole reply included: the layer's own default is for servers whose clients
  // read large replies, and a client that never reads holds what it was answered.
  config.rpc_limits.reply_limit = PROVE_PROXY_REPLY_LIMIT;
  config.route_reply_limit = PROVE_PROXY_REPLY_LIMIT;
  // A proof may take minutes; the read time-out covers reading a request only.
  config.read_timeout = 30s;
  config.header_limit = 64 * 1024;
  config.read_buffer_limit = 64 * 1024;
  // One connection holds at most one 10 MiB request, its value tree and its 10 MiB reply;
  // the server a few of them.
  config.connection_high_watermark = 128 * 1024 * 1024;
  // 512 MiB, which is four connections at the 128 MiB watermark above. These products are computed
  // in int: 2048 * 1024 * 1024 would already overflow, so larger values need a wider type.
  config.memory_ceiling = 512 * 1024 * 1024;
  config.max_connections = PROVE_PROXY_MAX_CONNECTIONS;
  config.max_connections_per_address = PROVE_PROXY_MAX_CONNECTIONS_PER_ADDRESS;
  // A client refused a place is told so, not left to guess from a closed connection.
  config.over_limit_status = 503;
  // 384 MiB, three connections at the 128 MiB watermark, so one address cannot take up the whole
  // 512 MiB ceiling.
  config.max_bytes_per_address = 384 * 1024 * 1024;
  config.header_timeout = 5s;
  config.min_body_rate = 16 * 1024;
  config.min_reply_rate = 16 * 1024;
  config.rate_window = 5s;
  config.idle_timeout = 60s;
  config.ws_idle_timeout = 300s;
  config.ws_message_limit = rpc::DEFAULT_BODY_LIMIT;
  config.ws_queue_limit = rpc::DEFAULT_WS_QUEUE_LIMIT;
  config.ws_queue_bytes = rpc::DEFAULT_WS_QUEUE_BYTES;
  config.ws_rpc_in_flight = rpc::DEFAULT_WS_RPC_IN_FLIGHT;
  config.lanes = rpc::DEFAULT_LANES;
  // Computed from the values `config` holds at this moment, so its place matters: moved above the
  // limits set before it, it could be worked out from other values.
  config.ws_max_sessions = rpc::ws_sessions_the_account_holds(config);
  config.body_budget = rpc::DEFAULT_BODY_BUDGET;
  config.ws_body_bytes = rpc::DEFAULT_WS_BODY_BYTES;
  config.ws_reply_bytes = rpc::DEFAULT_WS_REPLY_BYTES;
  config.ws_reply_budget = rpc::DEFAULT_WS_REPLY_BUDGET;
}

std::expected<vyn_rollup_utils::rpc::ServerConfig, std::string> prove_proxy_server_config(const std::string& listen_addr) {
  auto addr = parse_listen_addr(listen_addr);
  if (!addr) return std::unexpected(addr.error());
  vyn_rollup_utils::rpc::ServerConfig config;
  config.host = addr->first;
  config.port = addr->second;
  set_prover_server_limits(config);
  // A default only: run_prove_proxy_server_with puts the deadline from its options over it.
  config.rpc_limits.deadline = BATCH_DEADLINE;
  config.cors = vyn_rollup_utils::rpc::CorsConfig{"*", "*", "POST, OPTIONS"};
  return config;
}

// Blocks the calling thread until the server has stopped. An unusable address or a failed start
// comes back as an error; a stop by signal counts as success.
std::expected<void, std::string> run_prove_proxy_server_with(ProveProxyServerProvider state,
                                                             const ProveProxyRunOptions& options) {
  auto config = prove_proxy_server_config(options.listen_addr);
  if (!config) return std::unexpected(config.error());
  config->rpc_limits.deadline = options.batch_deadline;
  config->max_connections_per_address = options.max_connections_per_address;
  // Runs after the options have replaced the defaults, so the fit is worked out from the limits
  // that will really apply. Its note is added to the start message.
  const vyn_rollup_utils::rpc::DescriptorFit fit = vyn_rollup_utils::rpc::fit_descriptors(*config);
  spdlog::info("Starting prove proxy server at {}{}", options.listen_addr, fit.note());
  // It serves other machines' user tools, so it keeps the address it is given; it has no
  // authentication, which an operator should know when it is every address.
  if (config->host == "0.0.0.0" || config->host == "::")
    spdlog::warn("The prove proxy listens on every address and takes requests from any client that reaches it");
  // Must precede into_rpc, which takes `state` apart and copies its limits into the handlers'
  // context; a later call would not reach them.
  state.set_limits(options.limits);
  // Declared before `ioc` and therefore destroyed after it, so handlers still suspended in the
  // context are torn down while the pool exists. This pointer also keeps the last ownership on the
  // calling thread, away from the pool's own threads.
  auto pool = std::make_shared<BlockingPool>(options.blocking_threads, options.blocking_queue);
  asio::io_context ioc;
  std::expected<void, std::string> outcome;
  {
    auto server = vyn_rollup_utils::rpc::Server::start(ioc.get_executor(), *config, into_rpc(std::move(state), pool),
                                                        prove_proxy_routes());
    if (!server) return std::unexpected(server.error().message);
    std::shared_ptr<vyn_rollup_utils::rpc::Server> s = std::move(*server);
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // Waits for a single signal. The error code is set when the wait is cancelled, as when
    // `signals` is destroyed, and then there is nothing to stop. Stopping the server lets the
    // io_context run out of work, which ends the run() calls below.
    signals.async_wait([s, &ioc](const boost::system::error_code& ec, int) {
      if (ec) return;
      spdlog::info("prove proxy server stopping");
      s->stop();
    });
    // Called on this thread before the io_context runs, so requests are not answered until the
    // callback returns. With port 0 it is how the caller learns which port was chosen.
    if (options.on_listening) options.on_listening(s->local_endpoint().port());
    std::vector<std::thread> threads;
    // The calling thread is one of the I/O threads: 4 starts three more, while 0 and 1 both leave
    // just this one.
    for (unsigned i = 1; i < std::max(1u, options.io_threads); ++i) threads.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    // All threads have to leave run() before the server handle is released, as their handlers use
    // the server.
    for (auto& th : threads) th.join();
    s.reset();
  }
  return outcome;
}

std::expected<void, std::string> run_prove_proxy_server(const std::string& listen_addr, uint64_t network_id) {
  // The address is checked before the long circuit build.
  if (auto addr = parse_listen_addr(listen_addr); !addr) return std::unexpected(addr.error());
  ProveProxyRunOptions options;
  options.listen_addr = listen_addr;
  // The listen address is the only option given here; the others keep the defaults of
  // ProveProxyRunOptions. The address is parsed a second time on the way, so the early check above
  // only saves the wait.
  return run_prove_proxy_server_with(ProveProxyServerProvider::new_with_config(network_id), options);
}

}  // namespace vyn_prover::local::native
