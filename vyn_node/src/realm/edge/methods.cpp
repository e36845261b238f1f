// The realm edge's method table: parameter decoding and the state queries, which each
// forward to one read of the realm store.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_node/realm/edge/rpc.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace vyn_node::realm::edge {

namespace asio = boost::asio;
using rpc::Json;
using Reader = vyn_store::store::realm::VYNRealmStoreReaderAsync;
using MethodResult = rpc::MethodResult;

namespace {

// How a method takes its ids: integers, or field elements (the methods named with "_f").
enum class Ids { Integer, Field };

// Reads parameters in their listed order; the first failure is kept and the rest skipped.
class Args {
 public:
  // `params` is held by reference, so an Args must not outlive the JSON it reads. In `add` both
  // live for the whole awaited call.
  explicit Args(const Json& params, Ids ids = Ids::Integer) : params_(params), ids_(ids) {}

  // A failed read yields 0, which looks like an ordinary id, so the value means nothing until
  // `error()` has been checked. `bits` is passed to the reader as the width limit; callers that
  // cast to a narrower type pass the matching width, such as 8 before a cast to `uint8_t`.
  uint64_t uint(std::string_view name, unsigned bits = 64) {
    const Json* v = next(name);
    if (!v) return 0;
    auto x = params::read_uint(*v, name, bits);
    // `fail` returns 0, so one statement both records the error and gives the placeholder value.
    if (!x) return fail(std::move(x.error()));
    return *x;
  }
  uint64_t field(std::string_view name) {
    const Json* v = next(name);
    if (!v) return 0;
    auto x = params::read_field(*v, name);
    if (!x) return fail(std::move(x.error()));
    return *x;
  }
  // A contract id given as a field element: its canonical value cut to 32 bits.
  uint32_t field_u32(std::string_view name) { return static_cast<uint32_t>(field(name)); }
  // An id of the method's kind; a contract id as an integer has at most 32 bits.
  uint64_t id(std::string_view name) { return ids_ == Ids::Field ? field(name) : uint(name); }
  // The two kinds treat a wide value differently. In field form 4294967301 (2^32 + 5) is cut to 5,
  // while in integer form the 32-bit limit goes to the reader along with the value.
  uint32_t id32(std::string_view name) {
    return ids_ == Ids::Field ? field_u32(name) : static_cast<uint32_t>(uint(name, 32));
  }
  // Decodes in two stages, a shape check on the raw JSON and then the conversion, and both report
  // a failure as invalid params under the parameter's name. On failure it returns `T{}`, so T must
  // be default constructible.
  template <vyn_core::record::Record T>
  T record(std::string_view name) {
    const Json* v = next(name);
    if (!v) return T{};
    if (auto refused = vyn_core::record::shape_refusal<T>(*v)) {
      fail(rpc::ErrorObject::invalid_params(fmt::format("invalid value for `{}`: {}", name, *refused)));
      return T{};
    }
    auto r = vyn_core::from_json_value<T>(vyn_core::record::Json(*v));
    if (!r) {
      fail(rpc::ErrorObject::invalid_params(fmt::format("invalid value for `{}`: {}", name, r.error().message)));
      return T{};
    }
    // `r` is a wrapper around the value, so without the move the return would copy the whole
    // record.
    return std::move(*r);
  }
  varnak2::ProofWithPublicInputs proof(std::string_view name) {
    const Json* v = next(name);
    if (!v) return {};
    // The proof decoder takes text, so the already parsed value is written back out as JSON first.
    auto p = varnak2::ProofWithPublicInputs::from_json_text(v->dump());
    if (!p) {
      fail(rpc::ErrorObject::invalid_params(fmt::format("invalid value for `{}`: {}", name, p.error().what())));
      return {};
    }
    return std::move(*p);
  }
  // The conversion to a vector reports bad input by throwing. The try block turns that into the
  // same stored error as the other readers, and the list check throws too so that it shares that
  // path.
  std::vector<VProvingJobDataID> job_ids(std::string_view name) {
    const Json* v = next(name);
    if (!v) return {};
    try {
      if (!v->is_array()) throw std::invalid_argument("expected a list of job ids");
      return v->get<std::vector<VProvingJobDataID>>();
    } catch (const std::exception& e) {
      fail(rpc::ErrorObject::invalid_params(fmt::format("invalid value for `{}`: {}", name, e.what())));
      return {};
    }
  }

  const std::optional<rpc::ErrorObject>& error() const { return error_; }

 private:
  // The position advances on every call, before the error test, so it equals the number of earlier
  // reads. The order of reads in a method's body is therefore its positional parameter order: the
  // fourth read is looked up at index 3, or by its name.
  const Json* next(std::string_view name) {
    const size_t index = index_++;
    if (error_) return nullptr;
    auto v = params::find(params_, index, name);
    if (!v) {
      fail(std::move(v.error()));
      return nullptr;
    }
    return *v;
  }
  // Keeps the first error only, so the caller hears about the earliest bad parameter. The returned
  // 0 is a convenience for the integer readers; the others ignore it.
  uint64_t fail(rpc::ErrorObject e) {
    if (!error_) error_ = std::move(e);
    return 0;
  }

  const Json& params_;
  Ids ids_;
  size_t index_ = 0;
  std::optional<rpc::ErrorObject> error_;
};

// Record types go through the project's own JSON writer, and other results use the JSON type's own
// conversion. The choice is made at compile time, so a type needs to support only its own branch.
template <class T>
Json to_rpc(const T& v) {
  if constexpr (vyn_core::record::Record<T>) {
    return Json(vyn_core::to_json_value(v));
  } else {
    return Json(v);
  }
}

// Turns a store result into an RPC result. Only the message of a store error is carried over, as
// an internal error, which keeps it apart from the invalid params errors raised by Args.
template <class T>
MethodResult reply(vyn_core::CoreResult<T>&& r) {
  if (!r) return std::unexpected(internal_error(r.error().message));
  return to_rpc(*r);
}

using Handler = std::shared_ptr<RealmEdgeHandler>;

// Registers a method whose body takes the decoded arguments; decoding failures never
// reach the body.
template <class Body>
void add(rpc::MethodTable& t, std::string name, Handler h, Body body, Ids ids = Ids::Integer) {
  // The closure holds the handler by shared pointer, so registered methods keep it alive. As this
  // is a coroutine lambda, its captures live in the closure and not in the coroutine frame: the
  // stored method must stay in place until the call has finished.
  auto r = t.add(std::move(name), [h, body, ids](const Json& p) -> asio::awaitable<MethodResult> {
    Args a(p, ids);
    // The body gets references to the handler and to the local `a`. Awaiting it here to the end
    // keeps both valid across its suspensions.
    auto result = co_await body(*h, a);
    co_return result;
  });
  (void)r;  // the names below are distinct
}

// `name` with integer ids and `name` + "_f" with field-element ids, over one body.
template <class Body>
void add_with_field_twin(rpc::MethodTable& t, const std::string& name, const Handler& h, Body body) {
  // Both registrations get their own copy of the body, and only the `ids` flag differs. A body
  // meant for twins must read its ids with `id` or `id32`, since `uint` stays an integer in either
  // form.
  add(t, name, h, body, Ids::Integer);
  add(t, name + "_f", h, body, Ids::Field);
}

const kvv::KVVBinaryStore& store(const RealmEdgeHandler& h) { return *h.context().store; }

// The body lambda captures nothing, so a suspended body depends only on its two reference
// arguments, which the wrapper in `add` keeps alive.
#define VYN_EDGE_BODY [](const RealmEdgeHandler& h, Args& a) -> asio::awaitable<MethodResult>
// Belongs after the last parameter read and before the first use of a value. Placed earlier, it
// would miss failures of later reads; left out, the placeholder zeros would reach the store as
// real ids.
#define VYN_EDGE_BAIL \
  if (a.error()) co_return std::unexpected(*a.error())

void add_state_queries(rpc::MethodTable& t, const Handler& h) {
  // Answered from the configuration alone, without a store read. The range is half open: with 1000
  // users per realm and realm 2, ids 2000 to 2999 belong and 3000 does not. Widening `realm_id`
  // first makes the `+ 1` a 64-bit addition.
  add(t, "vyn_check_user_id_in_realm", h, VYN_EDGE_BODY {
    const uint64_t user_id = a.uint("user_id");
    VYN_EDGE_BAIL;
    const RealmConfig& c = h.context().realm_config;
    const uint64_t lo = c.users_per_realm * c.realm_id, hi = c.users_per_realm * (uint64_t{c.realm_id} + 1);
    co_return Json(lo <= user_id && user_id < hi);
  });
  // The handler's result is returned as it stands, without `reply`, unlike the store reads below.
  // Both inputs are moved in, since nothing here needs them afterwards.
  add(t, "vyn_submit_user_end_cap", h, VYN_EDGE_BODY {
    auto input = a.record<SubmitUserEndCapNonProofInput>("user_ec_input");
    auto proof = a.proof("proof");
    VYN_EDGE_BAIL;
    auto r = co_await h.submit_user_end_cap(std::move(input), std::move(proof));
    co_return r;
  });
  // The usual shape of a store query: read the ids, bail on a decoding error, await one read, wrap
  // it with `reply`. The parameter keeps the same name in both twins; only its decoding differs.
  add_with_field_twin(t, "vyn_get_checkpoint_leaf_data", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_checkpoint_leaf_data(store(h), cp);
    co_return reply(std::move(r));
  });
  // Takes no parameters, so `a` is left untouched and there is no decoding error to bail on.
  add(t, "vyn_get_latest_l2_block_state", h, VYN_EDGE_BODY {
    auto r = co_await Reader::get_latest_l2_block_state(store(h));
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_l2_block_state", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_l2_block_state(store(h), cp);
    co_return reply(std::move(r));
  });
  // Registered in integer form only, so there is no "_f" name for this query.
  add(t, "vyn_get_user_registration_tree_root", h, VYN_EDGE_BODY {
    const uint64_t cp = a.uint("checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_registration_tree_root(store(h), cp);
    co_return reply(std::move(r));
  });
  add(t, "vyn_get_latest_checkpoint_tree_root", h, VYN_EDGE_BODY {
    auto r = co_await Reader::get_latest_checkpoint_tree_root(store(h));
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_checkpoint_tree_root", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_checkpoint_tree_root(store(h), cp);
    co_return reply(std::move(r));
  });
  // Declarators in one declaration are initialised from left to right, so `cp` is position 0 and
  // `leaf` position 1. Moving these reads into the argument list of the store call would leave
  // their order unspecified.
  add_with_field_twin(t, "vyn_get_checkpoint_tree_leaf_hash", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), leaf = a.id("leaf_checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_checkpoint_tree_leaf_hash(store(h), cp, leaf);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_checkpoint_tree_merkle_proof", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), leaf = a.id("leaf_checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_checkpoint_tree_merkle_proof(store(h), cp, leaf);
    co_return reply(std::move(r));
  });
  add(t, "vyn_get_checkpoint_global_state_roots", h, VYN_EDGE_BODY {
    const uint64_t cp = a.uint("checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_checkpoint_global_state_roots(store(h), cp);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_user_leaf_data", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_leaf_data(store(h), cp, user);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_user_contract_state_tree_root", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    const uint32_t contract = a.id32("contract_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_contract_state_tree_root(store(h), cp, user, contract);
    co_return reply(std::move(r));
  });
  // `height` is read as an integer in the "_f" twin too, because it is a level count and not an
  // id. The positions are checkpoint 0, user 1, contract 2, height 3 and leaf 4.
  add_with_field_twin(t, "vyn_get_user_contract_state_tree_leaf_hash", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    const uint32_t contract = a.id32("contract_id");
    const auto height = static_cast<uint8_t>(a.uint("height", 8));
    const uint64_t leaf = a.id("leaf_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_contract_state_tree_leaf_hash(store(h), cp, user, contract, height, leaf);
    co_return reply(std::move(r));
  });
  // `set_level_costs` looks up "height" at position 3 to weigh this call, so a change in the order
  // of reads here has to be made there as well.
  add_with_field_twin(t, "vyn_get_user_contract_state_tree_merkle_proof", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    const uint32_t contract = a.id32("contract_id");
    const auto height = static_cast<uint8_t>(a.uint("height", 8));
    const uint64_t leaf = a.id("leaf_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_contract_state_tree_merkle_proof(store(h), cp, user, contract, height, leaf);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_user_contract_tree_root", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_contract_tree_root(store(h), cp, user);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_user_contract_tree_leaf_hash", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    const uint32_t contract = a.id32("contract_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_contract_tree_leaf_hash(store(h), cp, user, contract);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_user_contract_tree_merkle_proof", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    const uint32_t contract = a.id32("contract_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_contract_tree_merkle_proof(store(h), cp, user, contract);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_user_tree_root", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_tree_root(store(h), cp);
    co_return reply(std::move(r));
  });
  add_with_field_twin(t, "vyn_get_user_tree_leaf_hash", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_tree_leaf_hash(store(h), cp, user);
    co_return reply(std::move(r));
  });
  // The caller's positional order puts `root_level` first, while the store read takes it second.
  // The order of these reads is what clients see, so it cannot simply be lined up with the call
  // below.
  add_with_field_twin(t, "vyn_get_user_bottom_tree_merkle_proof", h, VYN_EDGE_BODY {
    const auto root_level = static_cast<uint8_t>(a.uint("root_level", 8));
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_bottom_tree_merkle_proof(store(h), cp, root_level, user);
    co_return reply(std::move(r));
  });
  // Positions 1 and 2, the two levels, are also read by the cost function set in
  // `set_level_costs`; the order and names here must agree with it.
  add_with_field_twin(t, "vyn_get_user_sub_tree_merkle_proof", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id");
    const auto root_level = static_cast<uint8_t>(a.uint("root_level", 8));
    const auto leaf_level = static_cast<uint8_t>(a.uint("leaf_level", 8));
    const uint64_t index = a.id("leaf_index");
    VYN_EDGE_BAIL;
    auto r = co_await Reader::get_user_sub_tree_merkle_proof(store(h), cp, root_level, leaf_level, index);
    co_return reply(std::move(r));
  });
  // The log line comes after the bail, so it only shows ids that were decoded.
  add_with_field_twin(t, "vyn_get_user_tree_merkle_proof", h, VYN_EDGE_BODY {
    const uint64_t cp = a.id("checkpoint_id"), user = a.id("user_id");
    VYN_EDGE_BAIL;
    rpc::info_gated("get_user_tree_merkle_proof: checkpoint_id={}, user_id={}", cp, user);
    auto r = co_await Reader::get_user_tree_merkle_proof(store(h), cp, user);
    co_return reply(std::move(r));
  });
  // The handler does the work rather than a single store read. Its cost depends on the number of
  // job ids and is set in `build_method_table`.
  add(t, "vyn_generate_batch_variable_height_reward_proofs", h, VYN_EDGE_BODY {
    const uint64_t cp = a.uint("checkpoint_id");
    auto ids = a.job_ids("job_ids");
    VYN_EDGE_BAIL;
    auto r = co_await h.generate_batch_variable_height_reward_proofs(cp, std::move(ids));
    co_return r;
  });
  add(t, "vyn_get_graphviz", h, VYN_EDGE_BODY {
    const uint64_t cp = a.uint("checkpoint_id");
    VYN_EDGE_BAIL;
    auto r = co_await h.get_graphviz(cp);
    co_return r;
  });
}

#undef VYN_EDGE_BODY
#undef VYN_EDGE_BAIL

// A Merkle proof reads one node a level, and the caller picks the levels (a tree's height,
// a sub-tree's span, up to 255): one unit of work for each 16 beyond the first call's.
rpc::CostFn levels_cost(std::optional<std::pair<size_t, std::string_view>> from, std::pair<size_t, std::string_view> to) {
  // The returned function outlives this call, so the pairs are captured by value. Their names are
  // string views, which is why callers must pass text that lives as long, such as literals.
  return [from, to](const Json& params) -> size_t {
    // Finds a level by position or by its snake or camel case name. A missing value, or one that
    // is not an unsigned number, counts as 0 here and is left to the method's own decoding. The
    // clamp to 255 keeps an oversized number from inflating the cost.
    const auto level = [&params](const std::pair<size_t, std::string_view>& p) -> uint64_t {
      const Json* v = rpc::param(params, p.first, {p.second, params::lower_camel(p.second)});
      return v && v->is_number_unsigned() ? std::min<uint64_t>(v->get<uint64_t>(), 255) : 0;
    };
    // Height 40 alone costs 1 + 40 / 16 = 3, and levels 8 to 40 cost 1 + 32 / 16 = 3. The maximum
    // is 1 + 255 / 16 = 16. If the bottom is not below the top the span is taken as 0, which
    // avoids unsigned wrap-around and leaves a cost of 1.
    const uint64_t top = level(to), bottom = from ? level(*from) : 0;
    return 1 + (top > bottom ? top - bottom : 0) / 16;
  };
}

void set_level_costs(rpc::MethodTable& t) {
  // Both twins do the same reads, so they get the same weights. The numbers are zero-based
  // parameter positions, and the names must match the registered ones exactly, as the results of
  // `set_cost` are dropped.
  for (const std::string twin : {"", "_f"}) {
    (void)t.set_cost("vyn_get_user_contract_state_tree_merkle_proof" + twin, levels_cost(std::nullopt, {3, "height"}));
    (void)t.set_cost("vyn_get_user_sub_tree_merkle_proof" + twin, levels_cost(std::pair{1, "root_level"}, {2, "leaf_level"}));
  }
}

// The job-scheduler table of the common layer reads "job_id" or "jobId" without asking
// whether both came; the edge refuses a name given twice before that table decodes.
rpc::MethodTable refuse_doubled_names(rpc::MethodTable inner) {
  // The wrappers run long after this function returns, so the inner table moves into shared
  // ownership and every wrapper holds a reference to it.
  auto shared = std::make_shared<rpc::MethodTable>(std::move(inner));
  rpc::MethodTable out;
  for (const std::string& name : shared->names()) {
    // Only an object can carry both spellings, so positional params go straight on to the inner
    // method.
    rpc::AsyncMethod tree = [shared, name](const Json& p) -> asio::awaitable<MethodResult> {
      if (p.is_object() && p.contains("job_id") && p.contains("jobId"))
        co_return std::unexpected(rpc::ErrorObject::invalid_params("duplicate field `job_id`"));
      // The name came from this same table's list, so the lookup is expected to succeed and the
      // pointer is used without a test.
      const rpc::AsyncMethod* m = shared->find(name);
      auto r = co_await (*m)(p);
      co_return r;
    };
    // A method with no text form in the inner table gets none in the outer one either, so the
    // wrapping does not change how it can be called.
    if (shared->find_text(name) == nullptr) {
      (void)out.add(name, std::move(tree));
      continue;
    }
    // Positional params cannot name a field twice; named ones take the check above.
    (void)out.add_text(name, std::move(tree),
                       [shared, name](std::string_view p) -> asio::awaitable<std::optional<rpc::TextResult>> {
                         // An empty optional means the text form declines the call. Anything whose
                         // first character is not '[' is declined, including an array with a
                         // leading space, and so has to go through the tree form and its check.
                         if (p.empty() || p.front() != '[') co_return std::nullopt;
                         auto r = co_await (*shared->find_text(name))(p);
                         co_return r;
                       });
  }
  return out;
}

}  // namespace

// Joins the state queries and the wrapped job methods into one table whose methods share the
// handler. Costs are set last, once the methods they refer to have been added. The handler must
// not be null, and its job limit is read once here, so the weight does not follow a later change.
NodeResult<rpc::MethodTable> build_method_table(std::shared_ptr<RealmEdgeHandler> handler) {
  rpc::MethodTable table;
  add_state_queries(table, handler);
  rpc::MethodTable jobs = refuse_doubled_names(vyn_node::into_rpc(handler));
  if (auto r = table.merge(std::move(jobs)); !r) return std::unexpected(NodeError(r.error().message));
  // Weighed before a body's calls run: a batch of calls within the cap cannot add up.
  (void)table.set_cost("vyn_generate_batch_variable_height_reward_proofs",
                       job_ids_cost(handler->reward_limits().max_jobs, REWARD_PROOF_CALL_COST, REWARD_PROOF_JOB_COST));
  set_level_costs(table);
  return table;
}

}  // namespace vyn_node::realm::edge
