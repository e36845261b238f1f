/*
 * Serves a wallet session over JSON-RPC to callers that present the API key. A request first
 * passes the hook from `api_key_hook`; its handler then reads and bounds the parameters, and hands
 * the slow work to a blocking pool as a job. Jobs share one session and one `shared_mutex`, taken
 * exclusively for work that may change the session and shared for the rest. `run_server` ties this
 * together: it checks the configuration, opens the session, builds the method table with
 * `local_prover_rpc`, and runs the event loop until a signal stops the server.
 */
#include "vyn_prover/local/wallet/local_prover.hpp"

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include "vyn_core/cli/field_input.hpp"
#include "vyn_prover/local/args/json_text.hpp"
#include "vyn_crypto/signature/zk.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vyn_rollup_utils/rpc/descriptors.hpp"

namespace vyn_prover::local::wallet {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
namespace wire = native::wire;
using rpc::Json;
using rpc::MethodResult;

namespace {

// Code for requests that were understood but could not be carried out, a failed job for instance.
// Malformed parameters are answered with `INVALID_PARAMS` instead.
constexpr int64_t HANDLER_ERROR = 1;

rpc::ErrorObject handler_error(std::string message) { return rpc::ErrorObject{HANDLER_ERROR, std::move(message), std::nullopt}; }

// Parameter `index`: by position, or by its snake or camel case name. The data names the
// parameter and the fault, never the value (a private key may be in it).
template <class T>
std::expected<T, rpc::ErrorObject> arg(const Json& params, size_t index, std::string_view name, std::string_view camel) {
  auto invalid = [](std::string data) { return rpc::ErrorObject{rpc::error_code::INVALID_PARAMS, "Invalid params", Json(std::move(data))}; };
  if (!params.is_array() && !params.is_object()) return std::unexpected(invalid("params must be an array or an object"));
  const Json* value = rpc::param(params, index, {name, camel});
  if (!value) return std::unexpected(invalid("missing parameter `" + std::string(name) + "`"));
  auto v = wire::read<T>(*value);
  if (!v) {
    // The test is on the snake case name, so a handler that reads a private key must pass exactly
    // `private_key` here, or the reader's own error text goes into the reply.
    if (name == "private_key") return std::unexpected(invalid("invalid parameter `private_key`: expected 64 hexadecimal digits"));
    return std::unexpected(invalid("invalid parameter `" + std::string(name) + "`: " + v.error()));
  }
  return std::move(*v);
}

// Each definition is written out as text and parsed by the function reader. The first one that
// fails refuses the whole list; an empty array is accepted and gives an empty vector.
std::expected<std::vector<vynlang_core::ZVKFunctionCircuitDefinition>, rpc::ErrorObject> circuit_defs(const Json& params) {
  auto invalid = [](std::string data) { return rpc::ErrorObject{rpc::error_code::INVALID_PARAMS, "Invalid params", Json(std::move(data))}; };
  const Json* value = rpc::param(params, 1, {"circuit_defs", "circuitDefs"});
  if (!value) return std::unexpected(invalid("missing parameter `circuit_defs`"));
  if (!value->is_array()) return std::unexpected(invalid("invalid parameter `circuit_defs`: expected an array"));
  std::vector<vynlang_core::ZVKFunctionCircuitDefinition> out;
  for (const auto& f : *value) {
    auto d = vynlang_core::read_function_json(f.dump());
    if (!d) return std::unexpected(invalid("invalid parameter `circuit_defs`: " + std::string(d.error().what())));
    out.push_back(std::move(*d));
  }
  return out;
}

// The bounds of `check_deploy_bounds` that need only counts (functions, and operations of
// each), read on the parameters' value before a function is converted: the conversion
// writes each function out and reads it again, so that 200,000 definitions took 200 MB to
// be refused. A value of another shape is left to the conversion's own error.
std::expected<void, std::string> counted_deploy_bounds(const Json& params, const ContractCircuitLimits& limits) {
  const Json* value = rpc::param(params, 1, {"circuit_defs", "circuitDefs"});
  if (!value || !value->is_array()) return {};
  if (value->size() > limits.max_functions)
    return std::unexpected("cannot deploy " + std::to_string(value->size()) + " functions, at most " +
                           std::to_string(limits.max_functions));
  for (const Json& f : *value) {
    if (!f.is_object()) continue;
    const auto name = f.find("name");
    if (name == f.end() || !name->is_string()) continue;
    // Both lists count towards one limit: 3 `definitions` and 2 `state_commands` make 5
    // operations. A list that is missing or is not an array adds nothing.
    size_t operations = 0;
    for (const char* member : {"definitions", "state_commands"})
      if (const auto list = f.find(member); list != f.end() && list->is_array()) operations += list->size();
    if (operations > limits.max_operations)
      return std::unexpected("function " + name->get<std::string>() + " has " + std::to_string(operations) +
                             " operations, at most " + std::to_string(limits.max_operations));
  }
  return {};
}

// A call's inputs are field elements as the caller means them: a number at or past the
// modulus is refused rather than taken modulo p.
std::expected<void, rpc::ErrorObject> canonical_inputs(const ContractCallArgs& call, size_t call_index,
                                                       std::string_view param) {
  for (const auto& input : call.inputs) {
    // The converted element is not used; the call is made for its refusal. `call_index` only
    // serves to tell the caller which call of a batch holds the bad number.
    auto f = vyn_core::cli::user_field_element(input.value, "input", fmt::format("of call {}", call_index));
    if (!f)
      return std::unexpected(rpc::ErrorObject{rpc::error_code::INVALID_PARAMS, "Invalid params",
                                              Json(fmt::format("invalid parameter `{}`: {}", param, f.error()))});
  }
  return {};
}

// Where the call reader refused a word of p or more with a text of its own, the refusal of
// every tool for the same number.
std::expected<void, rpc::ErrorObject> raw_inputs_below_modulus(const Json& params, std::string_view name,
                                                               std::string_view camel, bool list) {
  // Runs only after the typed reader has failed. A return without error means that no oversized
  // number was found, and the caller then keeps the reader's original error.
  const Json* value = rpc::param(params, 1, {name, camel});
  if (value == nullptr) return {};
  const auto check = [&](const Json& call, size_t index) -> std::expected<void, rpc::ErrorObject> {
    // A call may be an object with an `inputs` member or an array with its inputs in third place,
    // index 2. Other shapes have nothing to examine here.
    const Json* inputs = call.is_object() ? (call.contains("inputs") ? &call["inputs"] : nullptr)
                         : call.is_array() && call.size() > 2 ? &call[2]
                                                              : nullptr;
    if (inputs == nullptr || !inputs->is_array()) return {};
    // Only unsigned JSON numbers are tested. Strings, negative numbers and nested values are
    // passed over, because the reader's own error already describes them.
    for (const Json& v : *inputs)
      if (v.is_number_unsigned())
        if (auto f = vyn_core::cli::user_field_element(v.get<uint64_t>(), "input", fmt::format("of call {}", index)); !f)
          return std::unexpected(rpc::ErrorObject{rpc::error_code::INVALID_PARAMS, "Invalid params",
                                                  Json(fmt::format("invalid parameter `{}`: {}", name, f.error()))});
    return {};
  };
  // A single call is reported as call 0, as `checked_call` does for inputs that were read
  // successfully.
  if (!list) return check(*value, 0);
  if (!value->is_array()) return {};
  for (size_t i = 0; i < value->size(); ++i)
    if (auto ok = check((*value)[i], i); !ok) return ok;
  return {};
}

// The modulus is checked on both paths: on the raw JSON when reading fails, on the typed call when
// it succeeds. An input that is too large therefore gets the same kind of message whichever step
// meets it first.
std::expected<ContractCallArgs, rpc::ErrorObject> checked_call(const Json& params) {
  auto call = arg<ContractCallArgs>(params, 1, "contract_call_arg", "contractCallArg");
  if (!call) {
    if (auto ok = raw_inputs_below_modulus(params, "contract_call_arg", "contractCallArg", false); !ok)
      return std::unexpected(ok.error());
    return call;
  }
  if (auto ok = canonical_inputs(*call, 0, "contract_call_arg"); !ok) return std::unexpected(ok.error());
  return call;
}

// The calls of one request, at most `max_calls` of them.
std::expected<std::vector<ContractCallArgs>, rpc::ErrorObject> bounded_calls(const Json& params, size_t max_calls) {
  auto calls = arg<std::vector<ContractCallArgs>>(params, 1, "contract_call_args", "contractCallArgs");
  if (!calls) {
    if (auto ok = raw_inputs_below_modulus(params, "contract_call_args", "contractCallArgs", true); !ok)
      return std::unexpected(ok.error());
    return calls;
  }
  // The count is tested before the inputs are walked, so an oversized batch is refused without
  // checking its elements. Exactly `max_calls` calls still pass, and so does an empty list.
  if (calls->size() > max_calls)
    return std::unexpected(rpc::ErrorObject{rpc::error_code::INVALID_PARAMS, "Invalid params",
                                            Json("invalid parameter `contract_call_args`: " + std::to_string(calls->size()) +
                                                 " calls, at most " + std::to_string(max_calls))});
  for (size_t i = 0; i < calls->size(); ++i)
    if (auto ok = canonical_inputs((*calls)[i], i, "contract_call_args"); !ok) return std::unexpected(ok.error());
  return calls;
}

// Declares `var`, or ends the coroutine with the parameter's error. It expands to several
// statements, so it needs a braced block inside a coroutine and cannot be the lone body of an
// `if`. It is variadic because the expression may hold commas outside parentheses, as template
// arguments do. Parameters are read in the order of the uses, so the first bad one is the one
// reported.
#define VYN_ARG(var, ...)                                       \
  auto var##_arg = __VA_ARGS__;                                 \
  if (!var##_arg) co_return std::unexpected(var##_arg.error()); \
  auto var = std::move(*var##_arg)

// A job's result has two layers: the outer error is a string from running it on the pool, the
// inner one comes from the session. Both are answered with `HANDLER_ERROR`, and a success carries
// only the fixed text, not a value.
template <class R>
MethodResult reply(std::expected<R, std::string> job, const char* success) {
  if (!job) return std::unexpected(handler_error(job.error()));
  if (!*job) return std::unexpected(handler_error(job->error().message));
  return Json(success);
}

// Registering a name twice trips the assertion while the table is being built, before a request
// can reach it.
void add(rpc::MethodTable& t, const char* name, rpc::AsyncMethod m) {
  auto r = t.add(name, std::move(m));
  VYN_ASSERT(r.has_value(), "each local-prover method is registered once");
}

}  // namespace

// Exactly 64 digits in either case, without a prefix or spaces. The error is the same for a wrong
// length and a wrong digit and never repeats the text.
std::expected<std::array<uint8_t, 32>, std::string> parse_api_key(std::string_view text) {
  if (text.size() != 64) return std::unexpected(std::string("the API key must be 64 hexadecimal digits"));
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return std::unexpected(std::string("the API key must be 64 hexadecimal digits"));
    // Two digits fill one byte, high half first: for `a5` the byte is 0x0a after the first digit,
    // then is shifted to 0xa0 and becomes 0xa5.
    out[i / 2] = static_cast<uint8_t>(out[i / 2] << 4 | v);
  }
  return out;
}

rpc::AuthHook api_key_hook(std::array<uint8_t, 32> api_key) {
  // The hook may be copied, so it holds the key through a shared pointer and copies of the hook
  // refer to the same bytes. The by-value parameter is wiped once the key has been moved to that
  // place.
  auto key = std::make_shared<std::array<uint8_t, 32>>(api_key);
  OPENSSL_cleanse(api_key.data(), api_key.size());
  return [key](const rpc::HttpRequest& req) -> std::optional<rpc::Rejection> {
    auto it = req.find(API_KEY_HEADER);
    bool ok = false;
    if (it != req.end()) {
      auto presented = parse_api_key(std::string_view(it->value().data(), it->value().size()));
      // `CRYPTO_memcmp` takes a time that does not depend on where the bytes differ, which an
      // ordinary comparison would reveal. Both sides are 32 bytes, as `parse_api_key` yields no
      // other size.
      if (presented) ok = CRYPTO_memcmp(presented->data(), key->data(), key->size()) == 0;
      if (presented) OPENSSL_cleanse(presented->data(), presented->size());
    }
    if (ok) return std::nullopt;
    // A missing header, a malformed key and a wrong key get the same answer, so the reply does not
    // tell which of them it was.
    return rpc::Rejection{401, rpc::ErrorObject{INVALID_API_KEY_CODE, "invalid or missing API key", std::nullopt}};
  };
}

std::expected<rpc::ServerConfig, std::string> local_prover_server_config(const std::string& listen_addr,
                                                                         const std::string& api_key, size_t max_calls) {
  auto key = parse_api_key(api_key);
  if (!key) return std::unexpected(key.error());
  auto config = native::prove_proxy_server_config(listen_addr);
  if (!config) return std::unexpected(config.error());
  // A batch is priced at `PROOF_COST` per call, so the limit must cover `max_calls` of them;
  // otherwise a batch that `bounded_calls` allows could cost more than the whole budget. With 8
  // calls allowed it is at least 8 times `PROOF_COST`. `max` keeps a larger default.
  config->rpc_limits.work_limit = std::max(config->rpc_limits.work_limit, native::PROOF_COST * max_calls);
  config->authorize = api_key_hook(*key);
  // Only a holder of the key gets past the hook: every caller served is known.
  config->known_caller = [](const rpc::HttpRequest&) { return true; };
  OPENSSL_cleanse(key->data(), key->size());
  return config;
}

namespace {
// What a job on the pool holds: never the pool itself, whose last owner must not be one
// of its own threads.
struct JobState {
  // Shared owners, because a job may still run after its handler has answered; the session and the
  // mutex then live until the job ends.
  std::shared_ptr<const WalletSession> session;
  std::shared_ptr<std::shared_mutex> lock;
  // Returns the object itself, so that a job's captured `st` is written `st->session`, just like
  // the handler's pointer to the full state.
  const JobState* operator->() const { return this; }
};
}  // namespace

// The state is moved into one const shared object that the handlers capture. Their pattern is the
// same: read parameters, copy what is needed into a job, await the pool, turn the result into a
// reply. Arguments are copied or moved into the job rather than referenced, since `params` belongs
// to the request.
rpc::MethodTable local_prover_rpc(LocalProverState state) {
  auto st = std::make_shared<const LocalProverState>(std::move(state));
  rpc::MethodTable t;

  add(t, "vyn_exec_contract_call", [st](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(key, arg<VHashOut>(params, 0, "public_key", "publicKey"));
    VYN_ARG(calls, bounded_calls(params, st->max_calls));
    auto job = [st = JobState{st->session, st->lock}, key, calls = std::move(calls)] {
      // The lock is taken inside the job, so waiting for another call's proof blocks a pool thread
      // and not the event loop. It is also released on the thread that took it, which a lock held
      // across `co_await` could not promise.
      std::unique_lock lock(*st->lock);
      return st->session->exec_contract_call_with_sign_type(key, calls, SignType::SECP256K1Sign, {}, {}, {});
    };
    auto r = co_await st->pool->run(std::move(job));
    co_return reply(std::move(r), "exec contract call");
  });

  add(t, "vyn_start_session", [st](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(key, arg<VHashOut>(params, 0, "public_key", "publicKey"));
    auto job = [st = JobState{st->session, st->lock}, key] {
      std::unique_lock lock(*st->lock);
      return st->session->start_session(key);
    };
    auto r = co_await st->pool->run(std::move(job));
    co_return reply(std::move(r), "start session");
  });

  add(t, "vyn_prove_contract_call", [st](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(key, arg<VHashOut>(params, 0, "public_key", "publicKey"));
    VYN_ARG(call, checked_call(params));
    auto job = [st = JobState{st->session, st->lock}, key, call = std::move(call)] {
      std::unique_lock lock(*st->lock);
      return st->session->prove_contract_call(key, call);
    };
    auto r = co_await st->pool->run(std::move(job));
    co_return reply(std::move(r), "prove contract call");
  });

  add(t, "vyn_prove_contract_calls", [st](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(key, arg<VHashOut>(params, 0, "public_key", "publicKey"));
    VYN_ARG(calls, bounded_calls(params, st->max_calls));
    // The job outlives a timed-out answer: it keeps the lock until it ends.
    auto done = std::make_shared<std::promise<std::expected<SessionManagerResult<void>, std::string>>>();
    auto outcome = done->get_future().share();
    // The outcome travels through the promise instead of the job's return value, because the
    // handler must be able to stop waiting while the job goes on. Hence the dummy `return 0`.
    auto job = [st = JobState{st->session, st->lock}, key, calls = std::move(calls), done] {
      std::expected<SessionManagerResult<void>, std::string> out;
      try {
        std::unique_lock lock(*st->lock);
        out = st->session->prove_contract_calls(key, calls);
      } catch (const std::exception& e) {
        out = std::unexpected(std::string("the job failed: ") + e.what());
      }
      done->set_value(out);
      return 0;
    };
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, st->pool->run(std::move(job)), asio::detached);
    asio::steady_timer timer(ex);
    // The clock starts when the job is handed over, so time spent queued for a pool thread or
    // waiting for the session lock counts towards the timeout.
    const auto deadline = std::chrono::steady_clock::now() + st->prove_calls_timeout;
    // Polls without blocking: each round sleeps on the timer for 20 ms, during which the thread is
    // free for other requests. Readiness is tested before the deadline, so a result that is
    // already there is answered even if the deadline has passed.
    while (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() >= deadline)
        co_return std::unexpected(handler_error("Timeout: prove_contract_calls took longer than 60 seconds"));
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return reply(outcome.get(), "prove contract calls");
  });

  add(t, "vyn_sign_and_submit", [st](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(key, arg<VHashOut>(params, 0, "public_key", "publicKey"));
    auto job = [st = JobState{st->session, st->lock}, key] {
      std::unique_lock lock(*st->lock);
      return st->session->sign_and_submit_with_sign_type(key, SignType::SECP256K1Sign, {}, {}, {});
    };
    auto r = co_await st->pool->run(std::move(job));
    co_return reply(std::move(r), "sign and submit");
  });

  // Both methods take a private key and answer with the text of the resulting value, so they share
  // a body; `reg` is captured by value and picks the session call. `reply` does not fit, since it
  // would discard that value.
  for (const char* name : {"vyn_register_user", "vyn_add_user"}) {
    const bool reg = std::string_view(name) == "vyn_register_user";
    add(t, name, [st, reg](const Json& params) -> asio::awaitable<MethodResult> {
      VYN_ARG(key, arg<VHashOut>(params, 0, "private_key", "privateKey"));
      auto job = [st = JobState{st->session, st->lock}, key, reg]() mutable {
        std::unique_lock lock(*st->lock);
        auto r = reg ? st->session->register_user_with_type(key, SignType::SECP256K1Sign, {})
                     : st->session->add_user_with_type(key, SignType::SECP256K1Sign, {});
        // The job is `mutable` so that it can overwrite its captured key after use.
        key = VHashOut{};
        return r;
      };
      // The job already holds its own copy, so clearing the handler's variable before the wait
      // does not affect it.
      key = VHashOut{};
      auto r = co_await st->pool->run(std::move(job));
      if (!r) co_return std::unexpected(handler_error(r.error()));
      if (!*r) co_return std::unexpected(handler_error(r->error().message));
      co_return Json((*r)->to_string());
    });
  }

  add(t, "vyn_get_zk_public_key", [st](const Json& params) -> asio::awaitable<MethodResult> {
    VYN_ARG(key, arg<VHashOut>(params, 0, "private_key", "privateKey"));
    auto job = [st = JobState{st->session, st->lock}, key]() mutable {
      // A shared lock is enough: the job reads the circuit's fingerprint and derives the public
      // part from the given key, without changing the session. Several such requests can run side
      // by side, but not next to a job that holds the lock exclusively.
      std::shared_lock lock(*st->lock);
      vyn_crypto::signature::SimpleVYNPrivateKey k{key.hash.elements};
      const vyn_core::ZKPublicKeyInfo info{
          st->session->wallet().circuit_manager()->common_circuits_data().zk_circuit.fingerprint, k.get_public_key_param()};
      // The key's elements were copied into `k`, so that copy is cleared as well as `key`. `info`
      // is complete by then and holds only the fingerprint and the public parameter.
      k.elements.fill({});
      key = VHashOut{};
      return info;
    };
    key = VHashOut{};
    auto r = co_await st->pool->run(std::move(job));
    if (!r) co_return std::unexpected(handler_error(r.error()));
    co_return wire::write(*r);
  });

  // Parameters are ignored. The pair is returned to the caller, private key included, and this
  // handler does not register it with the session.
  add(t, "vyn_get_random_keypair", [st](const Json&) -> asio::awaitable<MethodResult> {
    auto job = [st = JobState{st->session, st->lock}] {
      std::shared_lock lock(*st->lock);
      return st->session->get_random_keypair();
    };
    auto r = co_await st->pool->run(std::move(job));
    if (!r) co_return std::unexpected(handler_error(r.error()));
    if (!*r) co_return std::unexpected(handler_error(r->error().message));
    vyn_core::record::Json out = vyn_core::record::Json::object();
    out["private_key"] = (*r)->private_key.to_string();
    out["public_key"] = vyn_core::to_json_value((*r)->public_key);
    co_return Json(out);
  });

  // Both methods build the same deploy command; `send` decides whether it goes to the network or
  // back to the caller.
  for (const char* name : {"vyn_deploy_contract", "vyn_get_deploy_contract_cmd"}) {
    const bool send = std::string_view(name) == "vyn_deploy_contract";
    add(t, name, [st, send](const Json& params) -> asio::awaitable<MethodResult> {
      VYN_ARG(deployer, arg<VHashOut>(params, 0, "deployer", "deployer"));
      // Must come before `circuit_defs`, whose conversion is the expensive step. A refusal here
      // carries `HANDLER_ERROR`, as does one from `check_deploy_bounds` inside the job.
      if (auto counted = counted_deploy_bounds(params, st->limits); !counted)
        co_return std::unexpected(handler_error(counted.error()));
      VYN_ARG(defs, circuit_defs(params));
      auto job = [st = JobState{st->session, st->lock}, deployer, defs = std::move(defs), send,
                  limits = st->limits]() -> std::expected<Json, std::string> {
        // A client's definitions are walked before any is built, and outside the lock.
        if (auto bounded = check_deploy_bounds(defs, limits); !bounded) return std::unexpected(bounded.error());
        if (send) {
          // Held exclusively until the provider has answered, so making the command and submitting
          // it form one step that no other session job can interleave with.
          std::unique_lock lock(*st->lock);
          auto cmd = st->session->get_deploy_contract_cmd(deployer, defs);
          if (!cmd) return std::unexpected(cmd.error().message);
          if (auto r = st->session->rpc_provider().deploy_contract({std::move(*cmd)}); !r) return std::unexpected(r.error().message);
          return Json("deploy contract");
        }
        // Here the command is only made and returned, so other readers may proceed at the same
        // time.
        std::shared_lock lock(*st->lock);
        auto cmd = st->session->get_deploy_contract_cmd(deployer, defs);
        if (!cmd) return std::unexpected(cmd.error().message);
        return wire::write(*cmd);
      };
      auto r = co_await st->pool->run(std::move(job));
      if (!r) co_return std::unexpected(handler_error(r.error()));
      if (!*r) co_return std::unexpected(handler_error(r->error()));
      // The first dereference passes the pool's layer, the second the job's own result.
      co_return std::move(**r);
    });
  }
  // The price grows with the length of the list, so a batch of 3 calls weighs as much as 3 proofs.
  // The parameter names and index must match those read by `bounded_calls`, or the price would be
  // taken from a different value than the one that is run.
  const auto per_call = [](const Json& params) {
    return native::PROOF_COST * native::counted_elements(params, 1, {"contract_call_args", "contractCallArgs"});
  };
  const auto per_function = [](const Json& params) {
    return native::PROOF_COST * native::counted_elements(params, 1, {"circuit_defs", "circuitDefs"});
  };
  // Methods not listed, such as `vyn_start_session`, get no price from this table. The two lookups
  // build no proof and are priced at `LOOKUP_COST`, whatever their parameters.
  const native::CallCosts costs = {
      {"vyn_exec_contract_call", per_call},
      {"vyn_prove_contract_calls", per_call},
      {"vyn_deploy_contract", per_function},
      {"vyn_get_deploy_contract_cmd", per_function},
      {"vyn_get_zk_public_key", [](const Json&) { return native::LOOKUP_COST; }},
      {"vyn_get_random_keypair", [](const Json&) { return native::LOOKUP_COST; }},
  };
  return native::answering_busy(t, st->pool, costs);
}

// Goes from cheap to costly: the number of functions, then each function's operations, then a walk
// that counts its circuit's rows. The handler has already tested the first two on raw JSON, but
// that pass skips shapes it does not recognise, so they are tested again on the converted
// definitions. An empty list passes.
std::expected<void, std::string> check_deploy_bounds(const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions,
                                                     const ContractCircuitLimits& limits) {
  if (functions.size() > limits.max_functions)
    return std::unexpected("cannot deploy " + std::to_string(functions.size()) + " functions, at most " +
                           std::to_string(limits.max_functions));
  // Every function's circuit is kept until the command is made: together they take the
  // circuit cache's bound, and a walk stops where they would pass it.
  const uint64_t max_rows = limits.max_circuit_bytes / native::CIRCUIT_BYTES_PER_ROW;
  const auto too_large = [&] {
    return std::unexpected("the functions' circuits would keep more than " + std::to_string(limits.max_circuit_bytes) +
                           " bytes built");
  };
  uint64_t rows = 0;
  for (const auto& f : functions) {
    const size_t operations = f.definitions.size() + f.state_commands.size();
    if (operations > limits.max_operations)
      return std::unexpected("function " + f.name + " has " + std::to_string(operations) + " operations, at most " +
                             std::to_string(limits.max_operations));
    // The walk may use the per-function limit or what is left of the total, whichever is smaller.
    // With `max_rows` 1000, 700 rows used and 500 allowed per function, the cap is 300. The
    // comparison before the subtraction keeps the unsigned difference from wrapping.
    const uint64_t cap = std::min(limits.max_function_rows, max_rows > rows ? max_rows - rows : 0);
    auto placed = zvk::ZorvikContractFunctionCircuit::count_rows(f, DEPLOY_STATE_TREE_HEIGHT, 16, false, cap);
    // The order of these tests chooses the message. A failure under a cap narrowed by the total is
    // reported as the total being too large; with the full per-function cap, the fault is the
    // function's own and names it.
    if (!placed && cap < limits.max_function_rows) return too_large();
    if (!placed) return std::unexpected("function circuit of '" + f.name + "' cannot be built: " + placed.error().what());
    // What is added is the figure `function_chain_rows` derives from the placed count, not the
    // count that was capped, so the sum is compared with the total once more.
    rows += native::function_chain_rows(*placed);
    if (rows > max_rows) return too_large();
  }
  return {};
}

#undef VYN_ARG

// Every fault names the file: the server is started from a command line, where a wrong
// path or a folder is the likeliest mistake.
std::expected<RpcConfig, std::string> read_network_config(const std::string& path) {
  auto text = vyn_prover::local::args::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  const auto named = [&](const std::string& cause) { return std::unexpected("configuration file " + path + ": " + cause); };
  auto j = vyn_core::parse_json_no_duplicate_keys(*text);
  if (!j) return named(j.error().message);
  if (!j->is_object()) return named("expected a JSON object with the member \"network\"");
  // Only this member is read; others in the file are ignored. `named` puts the path in front of
  // each cause found from here on as well as of parse errors.
  auto it = j->find("network");
  if (it == j->end()) return named("missing field `network`");
  auto config = vyn_core::from_json_value<RpcConfig>(*it);
  if (!config) return named(config.error().message);
  // Conversion only shows that the JSON has the right form. The values are checked separately, so
  // an unusable configuration stops the start instead of failing at the first request.
  if (auto ok = config->check(); !ok) return named(ok.error().message);
  return std::move(*config);
}

// Blocks until the server has stopped, and returns an error only for failures during the start.
// The key, the listen address and the network file are checked before the session is created, so a
// mistake on the command line is reported early.
std::expected<void, std::string> run_server(const ProverArgs& args, uint64_t network_id) {
  auto config = local_prover_server_config(args.listen_addr, args.api_key, args.max_calls);
  if (!config) return std::unexpected(config.error());
  // Set before `fit_descriptors`, so that the fit is made on the configuration the server will
  // actually use.
  config->max_connections_per_address = args.max_connections_per_address;
  const rpc::DescriptorFit fit = rpc::fit_descriptors(*config);
  spdlog::info("Starting user prover server at {}{}", args.listen_addr, fit.note());
  auto network = read_network_config(args.rpc_config);
  if (!network) return std::unexpected(network.error());
  auto session = WalletSession::create(*network, network_id);
  if (!session) return std::unexpected(session.error().message);

  // Done while the session is still reachable as non-const, because it is shared as const just
  // below. Without a local manager there is nothing to set; the same limits also go into the
  // state, where the deploy methods use them.
  if (auto* local = (*session)->wallet().circuit_manager().local_manager()) local->set_contract_circuit_limits(args.limits);
  LocalProverState state;
  state.session = std::shared_ptr<const WalletSession>(std::move(*session));
  state.pool = std::make_shared<native::BlockingPool>(args.blocking_threads, args.blocking_queue);
  state.max_calls = args.max_calls;
  state.limits = args.limits;
  asio::io_context ioc;
  {
    auto server = rpc::Server::start(ioc.get_executor(), *config, local_prover_rpc(std::move(state)));
    if (!server) return std::unexpected(server.error().message);
    std::shared_ptr<rpc::Server> s = std::move(*server);
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // The handler owns a reference to the server, so it is alive when the signal arrives. A
    // cancelled wait also calls the handler, with `ec` set, and must not be taken for a signal.
    signals.async_wait([s](const boost::system::error_code& ec, int) {
      if (!ec) s->stop();
    });
    // Called once the server has started but before the loop runs, so the callback has to return
    // before requests are handled. It receives the bound port, which differs from the requested
    // one when port 0 was asked for.
    if (args.on_listening) args.on_listening(s->local_endpoint().port());
    // Two threads run the same loop, so handlers of different requests can execute at the same
    // time; this is one reason why session access goes through the mutex. Both calls return when
    // the loop runs out of work, and the join is required because destroying a joinable
    // `std::thread` terminates the process.
    std::thread second([&ioc] { ioc.run(); });
    ioc.run();
    second.join();
  }
  return {};
}

}  // namespace vyn_prover::local::wallet
