// The state-tree and metadata readers over JSON-RPC: one request per call (two for the
// joined user tree proof), nothing cached, retried or checked but that joined proof.
#include <fmt/format.h>

#include "lps_log.hpp"
#include "pretty_json.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_prover/local/provider.hpp"

namespace vyn_prover::local {

namespace log = lps_log;
using log::field;
using vyn_data::DataError;
using vyn_data::DataErrorKind;

namespace {

// Takes the error by value so that its message can be moved on rather than copied; callers hand
// over an error they no longer need. The text passes through unchanged and only the kind is
// mapped, which lets a caller tell a bad reply (Decode) from no usable contact with the node
// (Unreachable).
DataError to_data_error(ProviderError e) {
  if (e.kind == ProviderErrorKind::Json) return {DataErrorKind::Decode, std::move(e.message)};
  // Two provider kinds fold into one: past this point a request that was not sent and one that
  // broke on the way can be told apart only by their message.
  if (e.kind == ProviderErrorKind::Transport || e.kind == ProviderErrorKind::NotSent)
    return {DataErrorKind::Unreachable, std::move(e.message)};
  // The fallback for a kind not named above. A new ProviderErrorKind lands here with no compile
  // error, so add a test above if callers should see it as Decode or Unreachable.
  return {DataErrorKind::Message, std::move(e.message)};
}

using detail::pretty;

// Wraps the rendering in a callable, so building the text is put off until the log field asks for
// it. The callable holds a reference to `v`, not a copy: use it within the statement that logs the
// value, and do not store it beyond the life of `v`.
auto pretty_of(const auto& v) {
  return [&v] { return pretty(v); };
}

// Steps 3 to 8 of a reader call: the node's URL, the request, the reply; `ok` writes the
// success record.
template <class T, class P, class Ok>
DataResult<T> call(const RpcProvider& p, std::string_view name, ProviderResult<std::string_view> url, const P& params, Ok&& ok) {
  // A URL lookup that failed is passed in as it is and reported here, before anything is logged or
  // sent, so the readers can write get_realm_url(...) or get_coordinator_url() in the argument
  // list without testing it. T must be named by the caller, while P and Ok are deduced. `name`
  // serves only the error text below; what is asked of the node comes from `params`.
  if (!url) return std::unexpected(to_data_error(std::move(url.error())));
  // Written before the send, so a request that hangs or fails still leaves the URL it went to in
  // the log.
  log::info(fmt::format("vyn rpc call: {}", *url));
  // The send is synchronous: the reply or the failure is in hand before the next line. That is why
  // the readers' callbacks may capture their parameters by reference.
  auto r = p.send<T>(*url, params, p.state_read_timeout());
  // Failures come in two layers. This one is the provider's own, where no reply could be used, and
  // to_data_error picks its kind. The next one is a well-formed reply in which the node itself
  // reports an error.
  if (!r) return std::unexpected(to_data_error(std::move(r.error())));
  // The result is a variant of an RpcError or a T, so the error has to be ruled out first:
  // std::get<T> below throws std::bad_variant_access if the variant holds the error.
  if (const auto* e = std::get_if<RpcError>(&r->result)) {
    // Rendered once and used twice, so the log record and the returned error carry the same text.
    const std::string d = e->debug_string();
    log::error("RPC call failed: " + d);
    // A node's refusal becomes a plain message error that names the reader, for example
    // "get_user_tree_root rpc call failed `...`" with the debug string between the backquotes. Its
    // kind is not Unreachable or Decode, since the node was reached and its reply was understood.
    return std::unexpected(DataError::msg(fmt::format("{} rpc call failed `{}`", name, d)));
  }
  T& value = std::get<T>(r->result);
  // The callback must run before the move below, which leaves `value` in a moved-from state. It
  // gets a const reference, so it can log the value but not alter what the caller receives, and
  // its return value is ignored.
  ok(static_cast<const T&>(value));
  // `value` is a reference into `r`, so a plain return would copy it. The explicit move avoids
  // copying a proof's sibling list or a contract's code.
  return std::move(value);
}

// The same deferral as pretty_of, for hashes: to_string runs when the callable is invoked, and `h`
// has to outlive the log statement.
auto hash_field(const VHashOut& h) {
  return field("hash", [&h] { return h.to_string(); });
}

// Arguments are evaluated before log::info is entered, so an fmt::format in the argument list
// costs its work even when the level is off. Readers that put ids in an info record test this
// first.
bool info_on() { return log::enabled(spdlog::level::info); }

}  // namespace

// ---- a user's contract trees: the realm of the user ----

DataResult<VHashOut> RpcProvider::get_user_contract_state_tree_root(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id) const {
  // The readers that send a request themselves share this shape: open a span, log the start, make
  // the call, log the success. The span must be a named local: an unnamed temporary would end at
  // the semicolon, while this one lasts until the function returns and so covers the records
  // written inside call() and the callback.
  log::Span span("get_user_contract_state_tree_root");
  log::debug("Fetching user contract state tree root", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
             field("contract_id", contract_id));
  // The URL is chosen by user_id, since a user's contract trees are read from the realm that
  // serves the user. The request's braces fill its members by position, so the order of ids here
  // has to follow the struct; swapping checkpoint_id and user_id, both uint64_t, would still
  // compile.
  return call<VHashOut>(*this, "get_user_contract_state_tree_root", get_realm_url(user_id),
                        VUserContractStateTreeRootRPCRequest{checkpoint_id, user_id, contract_id}, [&](const VHashOut& h) {
                          // Reached only on success. On failure call() returns earlier, so the
                          // start record above is then not followed by this one.
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
                                     field("contract_id", contract_id), hash_field(h));
                        });
}

// `height` and `leaf_id` go to the node as given. No range is tested here, so an id that does not
// fit a tree of that height is for the node to judge. get_contract_state_tree_height returns a
// height in the same uint8_t type.
DataResult<VHashOut> RpcProvider::get_user_contract_state_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id,
                                                                         uint8_t height, uint64_t leaf_id) const {
  log::Span span("get_user_contract_state_tree_leaf_hash");
  // uint8_t is a character type in C++, and text output may print it as a character: 65 could show
  // as "A". Widening it to unsigned makes the log show the number.
  log::debug("Fetching user contract state tree leaf hash", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
             field("contract_id", contract_id), field("height", unsigned(height)), field("leaf_id", leaf_id));
  return call<VHashOut>(*this, "get_user_contract_state_tree_leaf_hash", get_realm_url(user_id),
                        VUserContractStateTreeLeafHashRPCRequest{checkpoint_id, user_id, contract_id, height, leaf_id},
                        [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
                                     field("contract_id", contract_id), field("height", unsigned(height)), field("leaf_id", leaf_id),
                                     hash_field(h));
                        });
}

// Takes the same arguments as the leaf hash reader above but returns the whole path. The proof is
// handed on as the node sent it, with no verification, so a caller that relies on the root has to
// verify the proof itself.
DataResult<MerkleProofCore> RpcProvider::get_user_contract_state_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id,
                                                                                  uint32_t contract_id, uint8_t height,
                                                                                  uint64_t leaf_id) const {
  log::Span span("get_user_contract_state_tree_merkle_proof");
  log::debug("Fetching user contract state tree merkle proof", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
             field("contract_id", contract_id), field("height", unsigned(height)), field("leaf_id", leaf_id));
  return call<MerkleProofCore>(*this, "get_user_contract_state_tree_merkle_proof", get_realm_url(user_id),
                               VUserContractStateTreeMerkleProofRPCRequest{checkpoint_id, user_id, contract_id, height, leaf_id},
                               [&](const MerkleProofCore& m) {
                                 // The rendered proof holds the whole sibling list, so it is
                                 // passed through pretty_of rather than built up front for a
                                 // record that may be dropped.
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("user_id", user_id), field("contract_id", contract_id),
                                            field("height", unsigned(height)), field("leaf_id", leaf_id),
                                            field("merkle_proof", pretty_of(m)));
                               });
}

// This tree has one leaf per contract of the user, picked by contract_id in the two readers below.
// It is a different tree from the contract state trees above, which are picked by contract_id and
// then indexed by leaf_id.
DataResult<VHashOut> RpcProvider::get_user_contract_tree_root(uint64_t checkpoint_id, uint64_t user_id) const {
  log::Span span("get_user_contract_tree_root");
  log::debug("Fetching user contract tree root", field("checkpoint_id", checkpoint_id), field("user_id", user_id));
  return call<VHashOut>(*this, "get_user_contract_tree_root", get_realm_url(user_id), VUserContractTreeRootRPCRequest{checkpoint_id, user_id},
                        [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
                                     hash_field(h));
                        });
}

DataResult<VHashOut> RpcProvider::get_user_contract_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id) const {
  log::Span span("get_user_contract_tree_leaf_hash");
  log::debug("Fetching user contract tree leaf hash", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
             field("contract_id", contract_id));
  return call<VHashOut>(*this, "get_user_contract_tree_leaf_hash", get_realm_url(user_id),
                        VUserContractTreeLeafHashRPCRequest{checkpoint_id, user_id, contract_id}, [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
                                     field("contract_id", contract_id), hash_field(h));
                        });
}

// Of the readers that return a single node's proof as it came, this is the one that also runs a
// verification. The outcome shows up only in the debug log: a proof that does not verify still
// comes back as a success.
DataResult<MerkleProofCore> RpcProvider::get_user_contract_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id,
                                                                            uint32_t contract_id) const {
  log::Span span("get_user_contract_tree_merkle_proof");
  log::debug("Fetching user contract tree merkle proof", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
             field("contract_id", contract_id));
  return call<MerkleProofCore>(
      *this, "get_user_contract_tree_merkle_proof", get_realm_url(user_id),
      VUserContractTreeMerkleProofRPCRequest{checkpoint_id, user_id, contract_id}, [&](const MerkleProofCore& m) {
        // Two records follow a success at debug level. The first defers its rendering through
        // pretty_of; the second needs an explicit level test, because its verification sits
        // directly in the argument list and would otherwise hash the whole path at any log level.
        log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
                   field("contract_id", contract_id), field("merkle_proof", pretty_of(m)));
        // A check for the record only: the proof is returned whatever it says.
        if (log::enabled(spdlog::level::debug))
          log::debug(fmt::format("Merkle proof verification result: {}", vyn_crypto::hash::verify_merkle_proof_core(m)));
      });
}

// ---- the user registration and user trees ----

DataResult<VHashOut> RpcProvider::get_user_registration_tree_root(uint64_t checkpoint_id) const {
  // The registration tree is read from the coordinator, not from a realm: its leaves are addressed
  // by leaf_index, and there is no user id from which to choose a realm.
  log::Span span("get_user_registration_tree_root");
  log::debug("Fetching user registration tree root", field("checkpoint_id", checkpoint_id));
  return call<VHashOut>(*this, "get_user_registration_tree_root", get_coordinator_url(), VUserRegistrationTreeRootRPCRequest{checkpoint_id},
                        [&](const VHashOut& h) { log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), hash_field(h)); });
}

DataResult<VHashOut> RpcProvider::get_user_registration_tree_leaf_hash(uint64_t checkpoint_id, uint64_t leaf_index) const {
  log::Span span("get_user_registration_tree_leaf_hash");
  log::debug("Fetching user registration tree leaf hash", field("checkpoint_id", checkpoint_id), field("leaf_index", leaf_index));
  return call<VHashOut>(*this, "get_user_registration_tree_leaf_hash", get_coordinator_url(),
                        VUserRegistrationTreeLeafHashRPCRequest{checkpoint_id, leaf_index}, [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("leaf_index", leaf_index),
                                     hash_field(h));
                        });
}

// The proof is returned unverified, and leaf_index is the position in the registration tree. Do
// not pass a user id here on the assumption that the two are equal; nothing in this code ties them
// together.
DataResult<MerkleProofCore> RpcProvider::get_user_registration_tree_merkle_proof(uint64_t checkpoint_id, uint64_t leaf_index) const {
  log::Span span("get_user_registration_tree_merkle_proof");
  log::debug("Fetching user registration tree merkle proof", field("checkpoint_id", checkpoint_id), field("leaf_index", leaf_index));
  return call<MerkleProofCore>(*this, "get_user_registration_tree_merkle_proof", get_coordinator_url(),
                               VUserRegistrationTreeMerkleProofRPCRequest{checkpoint_id, leaf_index}, [&](const MerkleProofCore& m) {
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("leaf_index", leaf_index), field("merkle_proof", pretty_of(m)));
                               });
}

// The root comes from the coordinator, while the leaf hash and the lower part of the proof for the
// same tree come from the user's realm. Comparing them therefore means comparing answers of two
// nodes, so use the same checkpoint_id for both.
DataResult<VHashOut> RpcProvider::get_user_tree_root(uint64_t checkpoint_id) const {
  log::Span span("get_user_tree_root");
  log::debug("Fetching user tree root", field("checkpoint_id", checkpoint_id));
  return call<VHashOut>(*this, "get_user_tree_root", get_coordinator_url(), VUserTreeRootRPCRequest{checkpoint_id},
                        [&](const VHashOut& h) { log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), hash_field(h)); });
}

// Sent to the realm, as a single leaf is held on the realm's side of the tree. One request is
// enough here; only the proof needs the coordinator as well.
DataResult<VHashOut> RpcProvider::get_user_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id) const {
  log::Span span("get_user_tree_leaf_hash");
  if (info_on()) log::info(fmt::format("Fetching user tree leaf hash checkpoint_id: {}, user_id: {}", checkpoint_id, user_id));
  return call<VHashOut>(*this, "get_user_tree_leaf_hash", get_realm_url(user_id), VUserTreeLeafHashRPCRequest{checkpoint_id, user_id},
                        [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
                                     hash_field(h));
                        });
}

// The realm's proof up to its sub-tree root, then the coordinator's proof of that
// sub-tree root (level 4, by realm id) up to the tree root.
DataResult<MerkleProofCore> RpcProvider::get_user_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id) const {
  // One sibling is needed per level, so 20 siblings climb from a user's leaf to the realm's
  // sub-tree root, and 2^20 = 1,048,576 leaves fit below that root. The sub-tree root itself sits
  // at level 4 counted from the top, so 20 + 4 = 24 levels make up the path. The two constants
  // belong together: changing one alone breaks the join.
  constexpr size_t REALM_LEVELS = 20;
  constexpr uint8_t REALM_SUB_TREE_LEVEL = 4;
  log::Span span("get_user_tree_merkle_proof");
  if (info_on()) log::info(fmt::format("Fetching user tree merkle proof checkpoint_id: {}, user_id: {}", checkpoint_id, user_id));
  auto bottom = call<MerkleProofCore>(*this, "get_user_tree_merkle_proof", get_realm_url(user_id),
                                      VUserTreeMerkleProofRPCRequest{checkpoint_id, user_id}, [&](const MerkleProofCore& m) {
                                        log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                                   field("user_id", user_id), field("merkle_proof", pretty_of(m)));
                                      });
  // Stops before the second request: without the realm's half there is nothing to join. The result
  // is returned as it is, with the error already mapped by call().
  if (!bottom) return bottom;
  // A reference into `bottom`, which stays alive and unmoved to the end of the function. What the
  // joined proof needs from it is copied out.
  const MerkleProofCore& b = *bottom;
  // The guard is needed because the string is concatenated before the log call is entered. The
  // plain readers avoid this by passing a callable to field().
  if (log::enabled(spdlog::level::debug)) log::debug("Retrieved bottom merkle proof: " + pretty(b));
  if (info_on()) {
    log::info(fmt::format("Merkle proof root: \"{}\"", b.root.to_string()));
    log::info(fmt::format("Merkle proof value: \"{}\"", b.value.to_string()));
  }
  // The realm's proof is verified here for the log only, and a false does not stop the join. The
  // check that decides is the one on the joined proof further down. A false here followed by a
  // failure there points to the realm's half.
  log::debug("Before verify", field("checkpoint_id", checkpoint_id), field("user_id", user_id),
             field("verify_result", [&] { return vyn_crypto::hash::verify_merkle_proof_core(b); }));
  // The join takes the realm's 20 lowest levels; a shorter proof has no such levels.
  if (b.siblings.size() < REALM_LEVELS)
    return std::unexpected(DataError::msg(fmt::format("user tree merkle proof from realm has {} siblings, expected at least {}",
                                                      b.siblings.size(), REALM_LEVELS)));
  // Integer division maps a run of users_per_realm consecutive ids to one realm: ids 0 to
  // users_per_realm - 1 give realm 0, and the id users_per_realm itself gives realm 1. The
  // quotient serves as the leaf index at level 4, so the realm ids must follow the order of the
  // sub-tree roots at that level.
  const uint64_t realm = user_id / users_per_realm;
  // Asks for the path from level 4 up to level 0, the root of the whole tree. It uses the same
  // checkpoint_id as the first request; with different checkpoints the two halves could belong to
  // different states of the tree and would not join.
  auto top = get_user_sub_tree_merkle_proof(checkpoint_id, 0, REALM_SUB_TREE_LEVEL, realm);
  if (!top) return top;
  if (log::enabled(spdlog::level::debug)) log::debug("Retrieved top proof: " + pretty(*top));
  // Members are filled by position: root, value, index, siblings. The root is the coordinator's,
  // because the path now ends at the top of the whole tree, while the value and the index stay
  // those of the user's leaf in the realm's proof.
  MerkleProofCore joined{top->root, b.value, b.index, {}};
  joined.siblings.reserve(REALM_LEVELS + top->siblings.size());
  // Copies exactly the 20 lowest siblings and drops any that follow. A realm proof with 24
  // siblings gives up its last 4, which the coordinator's proof then replaces. The size test above
  // keeps `begin() + REALM_LEVELS` within the vector.
  joined.siblings.assign(b.siblings.begin(), b.siblings.begin() + REALM_LEVELS);
  // The order matters: siblings run from the leaf upwards, so the coordinator's go after the
  // realm's. With 4 siblings in the top proof the list ends up 24 long. Reversed, the hashes would
  // be combined at the wrong levels and the verification would fail.
  joined.siblings.insert(joined.siblings.end(), top->siblings.begin(), top->siblings.end());
  if (log::enabled(spdlog::level::debug)) log::debug("Modified merkle proof with top proof: " + pretty(joined));
  // Runs at any log level, since its result decides what is returned. The realm's root and the
  // coordinator's value are not compared directly; a mismatch shows up here, because the path
  // climbs through that node on its way to the final root.
  const bool ok = vyn_crypto::hash::verify_merkle_proof_core(joined);
  log::debug("After verify", field("checkpoint_id", checkpoint_id), field("user_id", user_id), field("verify_result", ok));
  // The caller learns only that the join failed. To find out which half is at odds, look at the
  // "Before verify" record and the two proofs in the debug log.
  if (!ok) return std::unexpected(DataError::msg("user tree merkle proof verify failed"));
  return joined;
}

// Proves a node at leaf_level against the node at root_level that lies above it, so leaf_index
// counts nodes at leaf_level rather than users. get_user_tree_merkle_proof calls it with levels 0
// and 4 and a realm id as the index. Neither the order of the two levels nor the index is tested
// here.
DataResult<MerkleProofCore> RpcProvider::get_user_sub_tree_merkle_proof(uint64_t checkpoint_id, uint8_t root_level, uint8_t leaf_level,
                                                                       uint64_t leaf_index) const {
  log::Span span("get_user_sub_tree_merkle_proof");
  // fmt prints a uint8_t as a number, so the levels go in without the widening that the fields
  // below use.
  if (info_on())
    log::info(fmt::format("Fetching user sub tree merkle proof checkpoint_id: {}, root_level: {}, leaf_level: {}, leaf_index: {}",
                          checkpoint_id, root_level, leaf_level, leaf_index));
  return call<MerkleProofCore>(*this, "get_user_sub_tree_merkle_proof", get_coordinator_url(),
                               VUserSubTreeMerkleProofRPCRequest{checkpoint_id, root_level, leaf_level, leaf_index},
                               [&](const MerkleProofCore& m) {
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("root_level", unsigned(root_level)), field("leaf_level", unsigned(leaf_level)),
                                            field("leaf_index", leaf_index), field("merkle_proof", pretty_of(m)));
                               });
}

// ---- the contract, function, deposit and withdrawal trees: the coordinator ----

DataResult<VHashOut> RpcProvider::get_contract_function_tree_root(uint64_t checkpoint_id, uint32_t contract_id) const {
  // The function tree belongs to a contract, not to a user, so this group takes no user_id and
  // goes to the coordinator. The user's contract trees take similar arguments but go to a realm.
  log::Span span("get_contract_function_tree_root");
  log::debug("Fetching contract function tree root", field("checkpoint_id", checkpoint_id), field("contract_id", contract_id));
  return call<VHashOut>(*this, "get_contract_function_tree_root", get_coordinator_url(),
                        VContractFunctionTreeRootRPCRequest{checkpoint_id, contract_id}, [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("contract_id", contract_id),
                                     hash_field(h));
                        });
}

DataResult<VHashOut> RpcProvider::get_contract_function_tree_leaf_hash(uint64_t checkpoint_id, uint32_t contract_id,
                                                                       uint32_t function_id) const {
  log::Span span("get_contract_function_tree_leaf_hash");
  log::debug("Fetching contract function tree leaf hash", field("checkpoint_id", checkpoint_id), field("contract_id", contract_id),
             field("function_id", function_id));
  return call<VHashOut>(*this, "get_contract_function_tree_leaf_hash", get_coordinator_url(),
                        VContractFunctionTreeLeafHashRPCRequest{checkpoint_id, contract_id, function_id}, [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("contract_id", contract_id),
                                     field("function_id", function_id), hash_field(h));
                        });
}

// contract_id picks the tree and function_id the leaf in it. Both are uint32_t, so swapping them
// compiles and asks for a different proof.
DataResult<MerkleProofCore> RpcProvider::get_contract_function_tree_merkle_proof(uint64_t checkpoint_id, uint32_t contract_id,
                                                                                uint32_t function_id) const {
  log::Span span("get_contract_function_tree_merkle_proof");
  log::debug("Fetching contract function tree merkle proof", field("checkpoint_id", checkpoint_id), field("contract_id", contract_id),
             field("function_id", function_id));
  return call<MerkleProofCore>(*this, "get_contract_function_tree_merkle_proof", get_coordinator_url(),
                               VContractFunctionTreeMerkleProofRPCRequest{checkpoint_id, contract_id, function_id},
                               [&](const MerkleProofCore& m) {
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("contract_id", contract_id), field("function_id", function_id),
                                            field("merkle_proof", pretty_of(m)));
                               });
}

// One tree spans all contracts, so the checkpoint alone picks the root; contract_id becomes the
// leaf position in the two readers below.
DataResult<VHashOut> RpcProvider::get_contract_tree_root(uint64_t checkpoint_id) const {
  log::Span span("get_contract_tree_root");
  log::debug("Fetching contract tree root", field("checkpoint_id", checkpoint_id));
  return call<VHashOut>(*this, "get_contract_tree_root", get_coordinator_url(), VContractTreeRootRPCRequest{checkpoint_id},
                        [&](const VHashOut& h) { log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), hash_field(h)); });
}

DataResult<VHashOut> RpcProvider::get_contract_tree_leaf_hash(uint64_t checkpoint_id, uint32_t contract_id) const {
  log::Span span("get_contract_tree_leaf_hash");
  if (info_on()) log::info(fmt::format("Fetching contract tree leaf hash checkpoint_id: {}, contract_id: {}", checkpoint_id, contract_id));
  return call<VHashOut>(*this, "get_contract_tree_leaf_hash", get_coordinator_url(), VContractTreeLeafHashRPCRequest{checkpoint_id, contract_id},
                        [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("contract_id", contract_id),
                                     hash_field(h));
                        });
}

// The ids appear in the info record as well as in the success record, so the request can be traced
// even when debug logging is off. The proof itself is shown only at debug level.
DataResult<MerkleProofCore> RpcProvider::get_contract_tree_merkle_proof(uint64_t checkpoint_id, uint32_t contract_id) const {
  log::Span span("get_contract_tree_merkle_proof");
  if (info_on())
    log::info(fmt::format("Fetching contract tree merkle proof checkpoint_id: {}, contract_id: {}", checkpoint_id, contract_id));
  return call<MerkleProofCore>(*this, "get_contract_tree_merkle_proof", get_coordinator_url(),
                               VContractTreeMerkleProofRPCRequest{checkpoint_id, contract_id}, [&](const MerkleProofCore& m) {
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("contract_id", contract_id), field("merkle_proof", pretty_of(m)));
                               });
}

DataResult<VHashOut> RpcProvider::get_deposit_tree_root(uint64_t checkpoint_id) const {
  log::Span span("get_deposit_tree_root");
  log::debug("Fetching deposit tree root", field("checkpoint_id", checkpoint_id));
  return call<VHashOut>(*this, "get_deposit_tree_root", get_coordinator_url(), VDepositTreeRootRPCRequest{checkpoint_id},
                        [&](const VHashOut& h) { log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), hash_field(h)); });
}

// Deposit and withdrawal ids are 32 bits wide, while the checkpoint id is 64. A wider id passed in
// is narrowed silently by the implicit conversion, so check its range before the call.
DataResult<VHashOut> RpcProvider::get_deposit_tree_leaf_hash(uint64_t checkpoint_id, uint32_t deposit_id) const {
  log::Span span("get_deposit_tree_leaf_hash");
  log::debug("Fetching deposit tree leaf hash", field("checkpoint_id", checkpoint_id), field("deposit_id", deposit_id));
  return call<VHashOut>(*this, "get_deposit_tree_leaf_hash", get_coordinator_url(), VDepositTreeLeafHashRPCRequest{checkpoint_id, deposit_id},
                        [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), field("deposit_id", deposit_id),
                                     hash_field(h));
                        });
}

DataResult<MerkleProofCore> RpcProvider::get_deposit_tree_merkle_proof(uint64_t checkpoint_id, uint32_t deposit_id) const {
  log::Span span("get_deposit_tree_merkle_proof");
  // A fixed text without ids, so it needs no info_on() guard: nothing is formatted. The ids show
  // up only in the debug record of a success, so at info level a failed call does not say which
  // deposit was asked for. The withdrawal and checkpoint tree readers below log their start the
  // same way.
  log::info("Fetching deposit tree merkle proof");
  return call<MerkleProofCore>(*this, "get_deposit_tree_merkle_proof", get_coordinator_url(),
                               VDepositTreeMerkleProofRPCRequest{checkpoint_id, deposit_id}, [&](const MerkleProofCore& m) {
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("deposit_id", deposit_id), field("merkle_proof", pretty_of(m)));
                               });
}

DataResult<VHashOut> RpcProvider::get_withdrawal_tree_root(uint64_t checkpoint_id) const {
  log::Span span("get_withdrawal_tree_root");
  log::info("Fetching withdrawal tree root");
  return call<VHashOut>(*this, "get_withdrawal_tree_root", get_coordinator_url(), VWithdrawalTreeRootRPCRequest{checkpoint_id},
                        [&](const VHashOut& h) { log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), hash_field(h)); });
}

DataResult<VHashOut> RpcProvider::get_withdrawal_tree_leaf_hash(uint64_t checkpoint_id, uint32_t withdrawal_id) const {
  log::Span span("get_withdrawal_tree_leaf_hash");
  log::info("Fetching withdrawal tree leaf hash");
  return call<VHashOut>(*this, "get_withdrawal_tree_leaf_hash", get_coordinator_url(),
                        VWithdrawalTreeLeafHashRPCRequest{checkpoint_id, withdrawal_id}, [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id),
                                     field("withdrawal_id", withdrawal_id), hash_field(h));
                        });
}

// Parallel to the deposit proof, but over a separate tree: the same number as deposit id and as
// withdrawal id names two unrelated leaves.
DataResult<MerkleProofCore> RpcProvider::get_withdrawal_tree_merkle_proof(uint64_t checkpoint_id, uint32_t withdrawal_id) const {
  log::Span span("get_withdrawal_tree_merkle_proof");
  log::info("Fetching withdrawal tree merkle proof");
  return call<MerkleProofCore>(*this, "get_withdrawal_tree_merkle_proof", get_coordinator_url(),
                               VWithdrawalTreeMerkleProofRPCRequest{checkpoint_id, withdrawal_id}, [&](const MerkleProofCore& m) {
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("withdrawal_id", withdrawal_id), field("merkle_proof", pretty_of(m)));
                               });
}

// ---- the checkpoint tree and the metadata ----

DataResult<VHashOut> RpcProvider::get_latest_checkpoint_tree_root() const {
  // Takes no checkpoint id, so the coordinator decides which checkpoint the answer is for, and the
  // reply holds the hash alone. Two calls in a row may differ. Use get_checkpoint_tree_root when
  // the root has to match other reads.
  log::Span span("get_latest_checkpoint_tree_root");
  log::info("Fetching latest checkpoint tree root");
  return call<VHashOut>(*this, "get_latest_checkpoint_tree_root", get_coordinator_url(), VLatestCheckpointTreeRootRPCRequest{},
                        [&](const VHashOut& h) { log::debug("Successfully fetched hash", hash_field(h)); });
}

DataResult<VHashOut> RpcProvider::get_checkpoint_tree_root(uint64_t checkpoint_id) const {
  log::Span span("get_checkpoint_tree_root");
  log::info("Fetching checkpoint tree root");
  return call<VHashOut>(*this, "get_checkpoint_tree_root", get_coordinator_url(), VCheckpointTreeRootRPCRequest{checkpoint_id},
                        [&](const VHashOut& h) { log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id), hash_field(h)); });
}

// Two checkpoint ids with different roles: checkpoint_id says as of which checkpoint the tree is
// read, and leaf_checkpoint_id which leaf is wanted. With 100 and 7 the answer is leaf 7 in the
// tree as of checkpoint 100. Both are uint64_t, so a swap is not caught by the compiler.
DataResult<VHashOut> RpcProvider::get_checkpoint_tree_leaf_hash(uint64_t checkpoint_id, uint64_t leaf_checkpoint_id) const {
  log::Span span("get_checkpoint_tree_leaf_hash");
  log::info("Fetching checkpoint tree leaf hash");
  return call<VHashOut>(*this, "get_checkpoint_tree_leaf_hash", get_coordinator_url(),
                        VCheckpointTreeLeafHashRPCRequest{checkpoint_id, leaf_checkpoint_id}, [&](const VHashOut& h) {
                          log::debug("Successfully fetched hash", field("checkpoint_id", checkpoint_id),
                                     field("leaf_checkpoint_id", leaf_checkpoint_id), hash_field(h));
                        });
}

// The ids have the same meaning and order as in the leaf hash reader above. The proof leads to the
// tree root as of checkpoint_id, so compare it with the root for that id and not with the latest
// one.
DataResult<MerkleProofCore> RpcProvider::get_checkpoint_tree_merkle_proof(uint64_t checkpoint_id, uint64_t leaf_checkpoint_id) const {
  log::Span span("get_checkpoint_tree_merkle_proof");
  log::info("Fetching checkpoint tree merkle proof");
  return call<MerkleProofCore>(*this, "get_checkpoint_tree_merkle_proof", get_coordinator_url(),
                               VCheckpointTreeMerkleProofRPCRequest{checkpoint_id, leaf_checkpoint_id}, [&](const MerkleProofCore& m) {
                                 log::debug("Successfully fetched merkle proof", field("checkpoint_id", checkpoint_id),
                                            field("leaf_checkpoint_id", leaf_checkpoint_id), field("merkle_proof", pretty_of(m)));
                               });
}

// Returns the leaf's contents, where get_user_tree_leaf_hash returns only a hash. Both ask the
// user's realm, but nothing here compares the two; a caller that needs them to agree has to hash
// the leaf and compare.
DataResult<VYNUserLeaf> RpcProvider::get_user_leaf_data(uint64_t checkpoint_id, uint64_t user_id) const {
  log::Span span("get_user_leaf_data");
  if (info_on()) log::info(fmt::format("Fetching user leaf data checkpoint_id: {}, user_id: {}", checkpoint_id, user_id));
  return call<VYNUserLeaf>(*this, "get_user_leaf_data", get_realm_url(user_id), VUserLeafDataRPCRequest{checkpoint_id, user_id},
                           [&](const VYNUserLeaf& leaf) {
                             // The hash is of the leaf as received, for the record only.
                             if (info_on())
                               log::info(fmt::format("Successfully fetched user leaf data checkpoint_id: {}, user_id: {}, leaf: {}, hash: {}",
                                                     checkpoint_id, user_id, pretty(leaf), leaf.vfhash().to_string()));
                           });
}

// No checkpoint id is sent, so the answer is not tied to a checkpoint chosen by the caller.
// contract_id is 64 bits wide here but 32 bits in the contract tree readers, so passing the same
// variable on to those narrows it.
DataResult<VYNContractLeaf> RpcProvider::get_contract_leaf_data(uint64_t contract_id) const {
  log::Span span("get_contract_leaf_data");
  if (info_on()) log::info(fmt::format("Fetching contract leaf data contract_id: {}", contract_id));
  return call<VYNContractLeaf>(*this, "get_contract_leaf_data", get_coordinator_url(), VContractLeafDataRPCRequest{contract_id},
                               [&](const VYNContractLeaf& leaf) {
                                 log::debug("Successfully fetched contract leaf", field("contract_id", contract_id),
                                            field("leaf", pretty_of(leaf)));
                               });
}

// Returns the contents of a checkpoint's leaf. get_checkpoint_tree_leaf_hash returns a hash and
// needs two ids, because there the tree's own checkpoint counts as well.
DataResult<VYNCheckpointLeaf> RpcProvider::get_checkpoint_leaf_data(uint64_t checkpoint_id) const {
  log::Span span("get_checkpoint_leaf_data");
  if (info_on()) log::info(fmt::format("Fetching checkpoint leaf data checkpoint_id: {}", checkpoint_id));
  return call<VYNCheckpointLeaf>(*this, "get_checkpoint_leaf_data", get_coordinator_url(), VCheckpointLeafDataRPCRequest{checkpoint_id},
                                 [&](const VYNCheckpointLeaf& leaf) {
                                   log::debug("Successfully fetched checkpoint leaf", field("checkpoint_id", checkpoint_id),
                                              field("leaf", pretty_of(leaf)));
                                 });
}

// Has no request of its own: it fetches the whole code definition and keeps one number from it.
// Nothing is cached, so a caller that needs the height often, or the code as well, does better to
// fetch the definition once. The span and the log records are those of
// get_contract_code_definition.
DataResult<uint8_t> RpcProvider::get_contract_state_tree_height(uint64_t contract_id) const {
  auto code = get_contract_code_definition(contract_id);
  // The error is already mapped and worded by the inner reader, so it is only moved into this
  // function's result type.
  if (!code) return std::unexpected(std::move(code.error()));
  // Guards the narrowing below. A height of 255 passes; 256 would turn into 0 in a uint8_t and
  // look like a valid small height, so it is reported as an error that names the contract and the
  // height.
  if (code->state_tree_height > 0xff)
    return std::unexpected(vyn_data::DataError{vyn_data::DataErrorKind::Message,
                                               "contract " + std::to_string(contract_id) + " has a state tree of height " +
                                                   std::to_string(code->state_tree_height)});
  return static_cast<uint8_t>(code->state_tree_height);
}

DataResult<ContractCodeDefinition> RpcProvider::get_contract_code_definition(uint64_t contract_id) const {
  log::Span span("get_contract_code_definition");
  if (info_on()) log::info(fmt::format("Fetching contract code definition contract_id: {}", contract_id));
  // The code definition is moved out to the caller in full. The callback only reads it, building a
  // shortened form for the log, and the level test there keeps that work from being done when
  // debug is off.
  return call<ContractCodeDefinition>(
      *this, "get_contract_code_definition", get_coordinator_url(), VContractCodeDefinitionRPCRequest{contract_id},
      [&](const ContractCodeDefinition& code) {
        // Only the summary is logged, never the function bodies.
        if (log::enabled(spdlog::level::debug))
          log::debug(fmt::format("Successfully fetched contract {} code definition: {}", contract_id,
                                 pretty(vyn_data::vdata::SimpleContractCodeDefinition::from(code))));
      });
}

// As with the latest checkpoint tree root, no id is sent and the coordinator picks the state. The
// success record shows the whole state, which is where to look for what was returned.
DataResult<VYNL2BlockState> RpcProvider::get_latest_l2_block_state() const {
  log::Span span("get_latest_l2_block_state");
  log::info("Fetching latest L2 block state");
  return call<VYNL2BlockState>(*this, "get_latest_l2_block_state", get_coordinator_url(), VLatestL2BlockStateRPCRequest{},
                               [&](const VYNL2BlockState& s) {
                                 log::debug("Successfully fetched L2 block state", field("block_state", pretty_of(s)));
                               });
}

DataResult<VYNL2BlockState> RpcProvider::get_l2_block_state(uint64_t checkpoint_id) const {
  log::Span span("get_l2_block_state");
  if (info_on()) log::info(fmt::format("Fetching L2 block state checkpoint_id: {}", checkpoint_id));
  return call<VYNL2BlockState>(*this, "get_l2_block_state", get_realm_url(user_id), VL2BlockStateRPCRequest{checkpoint_id},
                               [&](const VYNL2BlockState& s) {
                                 // The id logged is the one that was asked for, not one read out
                                 // of the state received; the state is rendered next to it, so the
                                 // two can be compared in the record.
                                 log::debug("Successfully fetched L2 block state", field("checkpoint_id", checkpoint_id),
                                            field("block_state", pretty_of(s)));
                               });
}

}  // namespace vyn_prover::local
