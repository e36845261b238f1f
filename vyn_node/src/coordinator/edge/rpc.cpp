// The coordinator edge's method table: parameter decoding (by position, or by name in
// snake_case or lowerCamelCase) and the state queries, each one store read.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/use_awaitable.hpp>

#include "coordinator/edge/internal_error.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/edge/params.hpp"
#include "vyn_node/coordinator/edge/rewards.hpp"
#include "vyn_node/coordinator/error.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::coordinator::edge {

namespace asio = boost::asio;
using rpc::Json;
using MethodResult = rpc::MethodResult;
using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using F = field::GoldilocksField;
// Wraps an integer already read from the parameters for the "_f" reads, which take field elements.
inline F fe(uint64_t x) { return F{x}; }

using params::Args;

namespace {

// The depth of the user tree: its leaves are at level 24, which leaves room for 2^24 = 16777216
// users. Levels named by a caller are checked against it.
constexpr uint8_t USER_TREE_HEIGHT = 24;

// Picks the encoding at compile time: types that satisfy the Record concept go through the record
// codec, the rest through Json's own conversion.
template <class T>
Json to_rpc(const T& v) {
  if constexpr (vyn_core::record::Record<T>) return Json(vyn_core::to_json_value(v));
  else return Json(v);
}
// A non-template overload wins over the template for an exact match, so hashes take this path and
// are written by their own codec.
Json to_rpc(const vyn_core::VHashOut& h) {
  vyn_core::record::Json j;
  vyn_core::record::Codec<vyn_core::VHashOut>::to_json(j, h);
  return Json(j);
}

using detail::internal;

// The reply overloads turn a handler's or a store's result into a JSON-RPC one. A store error
// carries just a message and becomes an internal error around it.
template <class T>
MethodResult reply(vyn_core::CoreResult<T>&& r) {
  if (!r) return std::unexpected(internal(r.error().message));
  return to_rpc(*r);
}
// These errors are complete JSON-RPC error objects already, so they pass through with their own
// code. A success without a value answers "ok".
template <class T>
MethodResult reply(RpcResult<T>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if constexpr (std::is_void_v<T>) return Json("ok");
  else return to_rpc(*r);
}
// Same shape as the overload above, but a NodeError has no JSON-RPC code, so its message is
// wrapped as an internal error. Its list of causes is not sent.
template <class T>
MethodResult reply(NodeResult<T>&& r) {
  if (!r) return std::unexpected(internal(r.error().message));
  if constexpr (std::is_void_v<T>) return Json("ok");
  else return to_rpc(*r);
}

using Handler = std::shared_ptr<CoordinatorEdgeHandler>;
using Body = std::function<asio::awaitable<MethodResult>(const CoordinatorEdgeHandler&, Args&)>;

// The coroutine owns copies of the closure's parts: a caller may drop the closure it came
// from. The parameters stay the caller's, which awaits the call: a copy doubled what a
// body of long lists cost (one 5 MB list is a 46 MB value).
asio::awaitable<MethodResult> call_body(Handler h, Body body, const Json& params) {
  // Made anew for each call, because it gathers the first decoding error of that call, which the
  // body tests before using what it read.
  Args a(params);
  // The body receives plain references to the handler and to a. Both live in this coroutine's
  // frame, so the body has to be awaited here and not handed back unfinished.
  auto result = co_await body(*h, a);
  co_return result;
}

// Registers one method. The stored closure keeps a share of the handler, so a table keeps its
// handler alive, and each call gets its own copy of the share and the body.
void add(rpc::MethodTable& t, std::string name, const Handler& h, Body body) {
  auto r = t.add(std::move(name), [h, body](const Json& p) { return call_body(h, body, p); });
  (void)r;  // the names below are distinct
}

// Opens a method body that captures nothing. A body that needs more than the handler and the
// parameters, such as the caller's token, writes out its lambda in full.
#define VYN_BODY [](const CoordinatorEdgeHandler& h, Args& a) -> asio::awaitable<MethodResult>
// Ends the call with the decoding error, if there is one. The reads on a do not stop at a bad
// parameter, so this goes after the last of them and before the first use of a value. Being a
// co_return, it works only inside a coroutine.
#define VYN_BAIL \
  if (a.error()) co_return std::unexpected(*a.error())

const VYNStore& st(const CoordinatorEdgeHandler& h) { return *h.store; }

// Level 24 itself passes, as the level of the leaves, and 25 is refused. Callers run this before
// casting a level to uint8_t and asking the store.
asio::awaitable<NodeResult<void>> check_level(uint64_t level) {
  if (level > USER_TREE_HEIGHT) co_return std::unexpected(NodeError(fmt::format("level {} is outside the user tree", level)));
  co_return NodeResult<void>{};
}

// A numeric parameter of a read: its name and, as an integer, its width in bits.
struct Id {
  const char* name;
  // Applies to the integer form only; the "_f" twin reads the same parameter as a field element
  // and ignores the width.
  unsigned bits = 64;
};

// One store read under two names: `name` takes its ids as integers for `Read`, `name` +
// "_f" takes them as field elements for `ReadF`.
template <auto Read, auto ReadF, size_t N>
void add_read(rpc::MethodTable& t, const Handler& h, const std::string& name, std::array<Id, N> ids) {
  // The ids are listed in the argument order of Read. For a deposit leaf hash with checkpoint 12
  // and deposit 7, v becomes {12, 7} and the call is Read(store, 12, 7). The closure holds its own
  // copy of ids, since the array passed in is gone by the time a call arrives.
  add(t, name, h, [ids](const CoordinatorEdgeHandler& h, Args& a) -> asio::awaitable<MethodResult> {
    std::array<uint64_t, N> v{};
    // All the ids are read before the single check below. Args is given a name but no index, so
    // for parameters sent by position the order of these reads is what decides which value is
    // which.
    for (size_t k = 0; k < N; ++k) v[k] = a.uint(ids[k].name, ids[k].bits);
    VYN_BAIL;
    co_return reply(co_await std::apply([&](auto... x) { return Read(st(h), x...); }, v));
  });
  // The twin with field elements: the same names in the same order, decoded by a.field and wrapped
  // one by one, so the example above becomes ReadF(store, fe(12), fe(7)).
  add(t, name + "_f", h, [ids](const CoordinatorEdgeHandler& h, Args& a) -> asio::awaitable<MethodResult> {
    std::array<uint64_t, N> v{};
    for (size_t k = 0; k < N; ++k) v[k] = a.field(ids[k].name);
    VYN_BAIL;
    co_return reply(co_await std::apply([&](auto... x) { return ReadF(st(h), fe(x)...); }, v));
  });
}

// The reads of one tree: root, leaf hash and proof, each with its field-element twin.
template <auto Root, auto RootF, auto Leaf, auto LeafF, auto Proof, auto ProofF>
void add_tree(rpc::MethodTable& t, const Handler& h, const std::string& tree, const char* index_name, unsigned index_bits) {
  // The tree's name becomes part of the method names: "deposit" gives vyn_get_deposit_tree_root
  // here and the leaf hash and proof below, six methods in all with the "_f" forms.
  add_read<Root, RootF, 1>(t, h, "vyn_get_" + tree + "_tree_root", {{{"checkpoint_id"}}});
  add_read<Leaf, LeafF, 2>(t, h, "vyn_get_" + tree + "_tree_leaf_hash", {{{"checkpoint_id"}, {index_name, index_bits}}});
  add_read<Proof, ProofF, 2>(t, h, "vyn_get_" + tree + "_tree_merkle_proof",
                             {{{"checkpoint_id"}, {index_name, index_bits}}});
}

// The user tree's own proof: the sub-tree proof from its root to its leaves.
auto user_tree_merkle_proof(const VYNStore& s, uint64_t c, uint64_t u) {
  // Level 0 is the root and USER_TREE_HEIGHT the level of the leaves, so the proof spans the whole
  // tree for leaf u. A function of its own is needed because add_read passes only the ids, and the
  // two levels are fixed here.
  return R::get_user_sub_tree_merkle_proof(s, c, 0, USER_TREE_HEIGHT, u);
}
// Turns the field elements back into canonical integers and reuses the function above, so both
// forms of the method read the same leaf.
auto user_tree_merkle_proof_f(const VYNStore& s, F c, F u) {
  return user_tree_merkle_proof(s, c.to_canonical_u64(), u.to_canonical_u64());
}

// Adds the methods that act on the network instead of reading state. The token belongs to the
// request this table was built for, and it is empty in the shared table.
void add_actions(rpc::MethodTable& t, const Handler& h, std::optional<jwt::JwtAuthMetadata> auth) {
  add(t, "vyn_register_user", h, VYN_BODY {
    auto key = a.record<vyn_core::ZKPublicKeyInfo>("public_key");
    VYN_BAIL;
    co_return reply(co_await h.register_user(std::move(key)));
  });
  // Takes a hash as its key, whereas registration above takes a whole public key record under the
  // same parameter name.
  add(t, "vyn_get_user_id", h, VYN_BODY {
    const auto key = a.hash("public_key");
    VYN_BAIL;
    co_return reply(co_await h.get_user_id(key));
  });
  add(t, "vyn_deploy_contract", h, VYN_BODY {
    auto cmd = a.record<vyn_data::vblock::cmds::deploy_contract::VBCDeployContract>("deploy_contract");
    VYN_BAIL;
    co_return reply(co_await h.deploy_contract(std::move(cmd)));
  });
  add(t, "vyn_build_block", h, VYN_BODY {
    (void)a;
    co_return reply(co_await h.build_block());
  });
  // Spelled out rather than opened with VYN_BODY, because it has to capture the token. submit_guta
  // receives the token together with the realm the caller names.
  add(t, "vyn_submit_guta", h, [auth](const CoordinatorEdgeHandler& h, Args& a) -> asio::awaitable<MethodResult> {
    auto input = a.record<vyn_core::SubmitGUTARealmResultAPINoProofInput>("input");
    auto proof = a.proof("proof");
    const uint64_t realm = a.uint("realm_id");
    VYN_BAIL;
    // The input and the proof are moved, as they can be large and are not used again. The token is
    // copied, because the closure has to keep it for other calls in the same batch.
    co_return reply(co_await h.submit_guta(std::move(input), std::move(proof), realm, auth));
  });
}

// Adds the queries about the newest checkpoint and the data a realm needs to catch up with it.
void add_checkpoints(rpc::MethodTable& t, const Handler& h) {
  // Answers an object with a checkpoint_id field; the two names registered next give the same
  // number on its own.
  add(t, "vyn_get_latest_checkpoint", h, VYN_BODY {
    (void)a;
    auto c = co_await h.context.get_latest_checkpoint_id();
    if (!c) co_return std::unexpected(internal(c.error().message));
    Json j = Json::object();
    j["checkpoint_id"] = *c;
    co_return j;
  });
  // Two names for one query, with identical bodies, so a client may use either.
  for (const char* name : {"vyn_latest_checkpoint", "vyn_get_latest_checkpoint_id"})
    add(t, name, h, VYN_BODY {
      (void)a;
      co_return reply(co_await h.context.get_latest_checkpoint_id());
    });
  // Reads the newest checkpoint first and refuses one beyond it: with 40 as the newest, a request
  // for 41 is an error. The realm's root is the value proven by a sub-tree proof from level 0 down
  // to the height of the top tree, at the realm's index.
  add(t, "vyn_get_checkpoint_sync_info", h, VYN_BODY {
    const uint64_t realm = a.uint("realm_id", 32);
    const uint64_t c = a.uint("checkpoint_id");
    VYN_BAIL;
    auto latest = co_await h.context.get_latest_checkpoint_id();
    if (!latest) co_return std::unexpected(internal(latest.error().message));
    if (c > *latest)
      co_return std::unexpected(
          internal(fmt::format("Requested checkpoint_id {} exceeds latest local checkpoint_id {}", c, *latest)));
    auto compact = co_await R::get_checkpoint_sync_info_compact(st(h), c);
    if (!compact) co_return std::unexpected(internal(compact.error().message));
    auto sub = co_await R::get_user_sub_tree_merkle_proof(st(h), c, 0, h.context.coordinator_config.user_top_tree_height, realm);
    if (!sub) co_return std::unexpected(internal(sub.error().message));
    vyn_core::CheckpointSyncInfo info;
    info.latest_checkpoint_id = *latest;
    info.sync_timestamp = static_cast<uint64_t>(vyn_rollup_utils::jwt::system_unix_seconds());
    info.compact = std::move(*compact);
    info.realm_root = sub->value;
    co_return to_rpc(info);
  });
  // Returns only the compact part, without the newest checkpoint, the timestamp or the realm's
  // root. It makes no comparison with the newest checkpoint; the store's own answer decides.
  add(t, "vyn_get_checkpoint_sync_info_compact", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id");
    VYN_BAIL;
    co_return reply(co_await R::get_checkpoint_sync_info_compact(st(h), c));
  });
}

// Adds the reads of whole records. Those made with add_read also get an "_f" twin; the two written
// out by hand have the integer form only.
void add_records(rpc::MethodTable& t, const Handler& h) {
  add_read<R::get_contract_leaf_data, R::get_contract_leaf_data_f, 1>(
      t, h, "vyn_get_contract_leaf_data", {{{"contract_id"}}});
  add_read<R::get_contract_code_definition, R::get_contract_code_definition_f, 1>(
      t, h, "vyn_get_contract_code_definition", {{{"contract_id"}}});
  add_read<R::get_checkpoint_leaf_data, R::get_checkpoint_leaf_data_f, 1>(
      t, h, "vyn_get_checkpoint_leaf_data", {{{"checkpoint_id"}}});
  add(t, "vyn_get_checkpoint_global_state_roots", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id");
    VYN_BAIL;
    co_return reply(co_await R::get_checkpoint_global_state_roots(st(h), c));
  });
  // Takes no parameters and asks the store for the newest state directly, where the read after it
  // needs a checkpoint.
  add(t, "vyn_get_latest_l2_block_state", h, VYN_BODY {
    (void)a;
    co_return reply(co_await R::get_latest_l2_block_state(st(h)));
  });
  add_read<R::get_l2_block_state, R::get_l2_block_state_f, 1>(t, h, "vyn_get_l2_block_state", {{{"checkpoint_id"}}});
}

// Adds the reads of the user registration tree and of the user tree. Methods that take a level are
// written by hand, since add_read has no place for the level check.
void add_user_tree(rpc::MethodTable& t, const Handler& h) {
  add_read<R::get_user_registration_tree_root, R::get_user_registration_tree_root_f, 1>(
      t, h, "vyn_get_user_registration_tree_root", {{{"checkpoint_id"}}});
  // Two ids: the checkpoint, then the leaf's place in the registration tree. The place is a
  // leaf_index and not a user_id, and it may use all 64 bits.
  add_read<R::get_user_registration_tree_leaf_hash, R::get_user_registration_tree_leaf_hash_f, 2>(
      t, h, "vyn_get_user_registration_tree_leaf_hash", {{{"checkpoint_id"}, {"leaf_index"}}});
  add_read<R::get_user_registration_tree_merkle_proof, R::get_user_registration_tree_merkle_proof_f, 2>(
      t, h, "vyn_get_user_registration_tree_merkle_proof", {{{"checkpoint_id"}, {"leaf_index"}}});
  add_read<R::get_user_tree_root, R::get_user_tree_root_f, 1>(t, h, "vyn_get_user_tree_root", {{{"checkpoint_id"}}});
  // Levels above the user tree's height are refused before the store is asked.
  add(t, "vyn_get_user_sub_tree_merkle_proof", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id"), root = a.uint("root_level", 8), leaf = a.uint("leaf_level", 8),
                   i = a.uint("leaf_index");
    VYN_BAIL;
    auto root_ok = co_await check_level(root);
    if (!root_ok) co_return std::unexpected(internal(root_ok.error().message));
    auto leaf_ok = co_await check_level(leaf);
    if (!leaf_ok) co_return std::unexpected(internal(leaf_ok.error().message));
    co_return reply(co_await R::get_user_sub_tree_merkle_proof(st(h), c, static_cast<uint8_t>(root), static_cast<uint8_t>(leaf), i));
  });
  // The level passes two checks: it is read with a width of 8 bits and then held to 24 by
  // check_level, so the cast to uint8_t below loses nothing.
  add(t, "vyn_get_user_top_tree_merkle_proof", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id"), leaf = a.uint("leaf_level", 8), i = a.uint("leaf_index");
    VYN_BAIL;
    auto ok = co_await check_level(leaf);
    if (!ok) co_return std::unexpected(internal(ok.error().message));
    co_return reply(co_await R::get_user_top_tree_merkle_proof(st(h), c, static_cast<uint8_t>(leaf), i));
  });
  // A cap root is named by its level and its index within that level. Only the level is checked
  // here; the index goes to the store as it came.
  add(t, "vyn_get_user_top_tree_cap_root", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id"), level = a.uint("cap_level", 8), i = a.uint("cap_index");
    VYN_BAIL;
    auto ok = co_await check_level(level);
    if (!ok) co_return std::unexpected(internal(ok.error().message));
    co_return reply(co_await R::get_user_top_tree_cap_root(st(h), c, static_cast<uint8_t>(level), i));
  });
  // The variant without a checkpoint parameter, which asks the store for the latest cap root. The
  // level is checked the same way.
  add(t, "vyn_get_user_latest_top_tree_cap_root", h, VYN_BODY {
    const uint64_t level = a.uint("cap_level", 8), i = a.uint("cap_index");
    VYN_BAIL;
    auto ok = co_await check_level(level);
    if (!ok) co_return std::unexpected(internal(ok.error().message));
    co_return reply(co_await R::get_user_latest_top_tree_cap_root(st(h), static_cast<uint8_t>(level), i));
  });
  // The newest stored leaf of the user at or below the checkpoint.
  add(t, "vyn_get_user_leaf_data", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id"), u = a.uint("user_id");
    VYN_BAIL;
    auto key = vyn_data::vdata::VYNUserLeaf::store_key(u, c).to_bytes();
    auto raw = st(h).get_leq(key, 8);
    if (!raw) co_return std::unexpected(internal(raw.error().message));
    if (!*raw) co_return std::unexpected(internal("User not found"));
    auto leaf = vyn_core::decode_record<vyn_data::vdata::VYNUserLeaf>(**raw);
    if (!leaf) co_return std::unexpected(internal(leaf.error().what()));
    co_return to_rpc(*leaf);
  });
  // Uses the two local functions above in place of store reads, which is possible because add_read
  // accepts any pair of callables that take the store followed by the ids.
  add_read<user_tree_merkle_proof, user_tree_merkle_proof_f, 2>(
      t, h, "vyn_get_user_tree_merkle_proof", {{{"checkpoint_id"}, {"user_id"}}});
}

// Adds the reads of the contract, deposit and withdrawal trees and of the function tree that
// belongs to each contract.
void add_contract_trees(rpc::MethodTable& t, const Handler& h) {
  // The function tree's root needs two ids, since there is one such tree per contract. That is why
  // these reads are listed one by one: add_tree registers a root with the checkpoint as its only
  // id.
  add_read<R::get_contract_function_tree_root, R::get_contract_function_tree_root_f, 2>(
      t, h, "vyn_get_contract_function_tree_root", {{{"checkpoint_id"}, {"contract_id", 32}}});
  // Three ids, from the outside in: checkpoint, contract, function. The last two are limited to 32
  // bits in the integer form.
  add_read<R::get_contract_function_tree_leaf_hash, R::get_contract_function_tree_leaf_hash_f, 3>(
      t, h, "vyn_get_contract_function_tree_leaf_hash", {{{"checkpoint_id"}, {"contract_id", 32}, {"function_id", 32}}});
  // The proof of leaf `function_id`, the leaf the store writes and the leaf hash reads.
  add_read<R::get_contract_function_tree_merkle_proof, R::get_contract_function_tree_merkle_proof_f, 3>(
      t, h, "vyn_get_contract_function_tree_merkle_proof", {{{"checkpoint_id"}, {"contract_id", 32}, {"function_id", 32}}});
  // The template arguments go in pairs, integer form then field form, for root, leaf hash and
  // proof in that order. A swapped pair would put a read under the wrong name.
  add_tree<R::get_contract_tree_root, R::get_contract_tree_root_f, R::get_contract_tree_leaf_hash,
           R::get_contract_tree_leaf_hash_f, R::get_contract_tree_merkle_proof, R::get_contract_tree_merkle_proof_f>(
      t, h, "contract", "contract_id", 32);
  add_tree<R::get_deposit_tree_root, R::get_deposit_tree_root_f, R::get_deposit_tree_leaf_hash,
           R::get_deposit_tree_leaf_hash_f, R::get_deposit_tree_merkle_proof, R::get_deposit_tree_merkle_proof_f>(
      t, h, "deposit", "deposit_id", 32);
  add_tree<R::get_withdrawal_tree_root, R::get_withdrawal_tree_root_f, R::get_withdrawal_tree_leaf_hash,
           R::get_withdrawal_tree_leaf_hash_f, R::get_withdrawal_tree_merkle_proof, R::get_withdrawal_tree_merkle_proof_f>(
      t, h, "withdrawal", "withdrawal_id", 32);
}

// Adds the reads of the tree that has the checkpoints as its leaves.
void add_checkpoint_tree(rpc::MethodTable& t, const Handler& h) {
  add(t, "vyn_get_latest_checkpoint_tree_root", h, VYN_BODY {
    (void)a;
    co_return reply(co_await R::get_latest_checkpoint_tree_root(st(h)));
  });
  add_read<R::get_checkpoint_tree_root, R::get_checkpoint_tree_root_f, 1>(
      t, h, "vyn_get_checkpoint_tree_root", {{{"checkpoint_id"}}});
  // Two checkpoint numbers go in, and their order matters: checkpoint_id first, then
  // leaf_checkpoint_id, which names the leaf. Both are plain 64-bit integers, so nothing would
  // catch a swap.
  add_read<R::get_checkpoint_tree_leaf_hash, R::get_checkpoint_tree_leaf_hash_f, 2>(
      t, h, "vyn_get_checkpoint_tree_leaf_hash", {{{"checkpoint_id"}, {"leaf_checkpoint_id"}}});
  add_read<R::get_checkpoint_tree_merkle_proof, R::get_checkpoint_tree_merkle_proof_f, 2>(
      t, h, "vyn_get_checkpoint_tree_merkle_proof", {{{"checkpoint_id"}, {"leaf_checkpoint_id"}}});
}

// Adds the two methods that work on a checkpoint's job graph. Their functions return finished
// JSON-RPC results, so the bodies pass these on without a reply call.
void add_graphs(rpc::MethodTable& t, const Handler& h) {
  // The job limit is already given to the decoder, and the function called below checks the count
  // again, so it holds for callers that come another way too.
  add(t, "vyn_generate_batch_variable_height_reward_proofs", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id");
    auto ids = a.job_ids("job_ids", h.limits.max_reward_proof_jobs);
    VYN_BAIL;
    co_return co_await generate_batch_variable_height_reward_proofs(h, c, std::move(ids));
  });
  add(t, "vyn_get_graphviz", h, VYN_BODY {
    const uint64_t c = a.uint("checkpoint_id");
    VYN_BAIL;
    co_return co_await get_graphviz(h, c);
  });
}

// Adds the notice by which a realm reports its progress. Like the GUTA submission it needs the
// caller's token, so it takes one for its closure.
void add_realm_notices(rpc::MethodTable& t, const Handler& h, std::optional<jwt::JwtAuthMetadata> auth) {
  // The realm, the checkpoint and the count of completed jobs come from the parameters, the token
  // from the request's header. The handler receives all four together.
  add(t, "vyn_realm_building", h, [auth](const CoordinatorEdgeHandler& h, Args& a) -> asio::awaitable<MethodResult> {
    const uint64_t realm = a.uint("realm_id", 32);
    const uint64_t c = a.uint("checkpoint_id");
    const uint64_t completed = a.uint("completed_jobs");
    VYN_BAIL;
    co_return reply(co_await h.realm_building(realm, c, completed, auth));
  });
}

}  // namespace

// Called once at start-up without a token and again for every POST that carries one, so what is
// done here is paid for per request. Each table shares the handler and differs only in the token
// its closures hold.
NodeResult<rpc::MethodTable> build_method_table(std::shared_ptr<CoordinatorEdgeHandler> handler,
                                                std::optional<jwt::JwtAuthMetadata> auth) {
  rpc::MethodTable t;
  // The token is copied here because add_realm_notices needs it too; only that last use may move
  // it.
  add_actions(t, handler, auth);
  add_checkpoints(t, handler);
  add_records(t, handler);
  add_user_tree(t, handler);
  add_contract_trees(t, handler);
  add_checkpoint_tree(t, handler);
  add_graphs(t, handler);
  add_realm_notices(t, handler, std::move(auth));
  // Brings in the methods that into_rpc defines for the same handler. If the two tables cannot be
  // joined, the build fails as a whole and no table is returned.
  auto merged = t.merge(into_rpc(handler));
  if (!merged) return std::unexpected(NodeError(merged.error().message));
  // Weighed before a body's calls run, so that calls within this cap cannot add up.
  (void)t.set_cost("vyn_generate_batch_variable_height_reward_proofs",
                   job_ids_cost(handler->limits.max_reward_proof_jobs, REWARD_PROOF_CALL_COST, REWARD_PROOF_JOB_COST));
  return t;
}

}  // namespace vyn_node::coordinator::edge
