/*
 * Answers how many levels a contract's state tree has, keeping answers in a bounded map so that
 * repeated questions need no lookup. The lookup itself is a function bound by a factory either to
 * a coordinator client or to a store, and both sort failures into not deployed or unavailable. On
 * a miss, height awaits the lookup, checks the range and then stores the answer; failures are not
 * stored, so a later call asks again. The mutex guards the map and its insertion queue, and is not
 * held across the lookup. heights_of calls height for the contracts an end cap touches.
 */
#include "vyn_node/realm/edge/contract_heights.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::realm::edge {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
using Kind = ContractHeightError::Kind;
using vyn_data::guta::end_cap_input::SimpleContractHeightCache;
using vyn_data::vdata::VYNContractLeaf;

// A capacity of 0 becomes 1; with 0, height would evict each answer right after storing it.
ContractHeights::ContractHeights(ContractHeightLookup lookup, size_t capacity)
    : lookup_(std::move(lookup)), capacity_(std::max<size_t>(1, capacity)) {}

namespace {

// Levels are bytes in the state's node keys, and an empty root is hashed level by level.
constexpr uint64_t MAX_STATE_TREE_HEIGHT = 255;

// Literals are kept out of the co_await and co_return statements: GCC 12 miscompiles them.
asio::awaitable<ContractHeightResult<uint64_t>> ask_coordinator(std::shared_ptr<const rpc::RpcClient> client,
                                                                uint64_t contract_id) {
  std::string method = "vyn_get_contract_leaf_data";
  rpc::Json params = rpc::Json::array();
  params.push_back(contract_id);
  // A leaf is a small record: a reply past its shape is refused before any tree is built.
  auto r = co_await client->async_call(std::move(method), std::move(params), ContractHeights::COORDINATOR_TIMEOUT,
                                       rpc::RECORD_REPLY_BOUNDS);
  ContractHeightError failure{Kind::Unavailable, {}};
  if (!r) {
    const auto& e = r.error();
    // Only the exact text tells a missing contract from other failures. If the two wordings drift
    // apart, an undeployed contract is reported as Unavailable and the caller is told to try
    // again.
    if (e.kind == rpc::ClientErrorKind::Rpc && e.rpc && e.rpc->message == CONTRACT_NOT_FOUND_TEXT) failure.kind = Kind::NotDeployed;
    failure.message = e.rpc ? e.rpc->message : e.message;
    co_return std::unexpected(std::move(failure));
  }
  auto leaf = vyn_core::from_json_value<VYNContractLeaf>(vyn_core::record::Json(*r));
  if (!leaf) {
    failure.message = "the coordinator's contract leaf does not read: " + util::log_text(leaf.error().message);
    co_return std::unexpected(std::move(failure));
  }
  co_return leaf->state_tree_height;
}

asio::awaitable<ContractHeightResult<uint64_t>> read_store(std::shared_ptr<const kvv::KVVBinaryStore> store,
                                                           uint64_t contract_id) {
  auto leaf = co_await vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync::get_contract_leaf_data(*store,
                                                                                                        contract_id);
  if (!leaf) {
    const Kind kind = leaf.error().message == CONTRACT_NOT_FOUND_TEXT ? Kind::NotDeployed : Kind::Unavailable;
    co_return std::unexpected(ContractHeightError{kind, std::move(leaf.error().message)});
  }
  co_return leaf->state_tree_height;
}

}  // namespace

NodeResult<std::shared_ptr<ContractHeights>> ContractHeights::from_coordinator(const std::string& url, size_t capacity) {
  auto created = rpc::RpcClient::create(url, rpc::node_client_config());
  if (!created) return std::unexpected(NodeError(created.error().message));
  auto client = std::make_shared<const rpc::RpcClient>(std::move(*created));
  // The lambda and the coroutine's by-value parameter both share ownership, so the client outlives
  // a call that is still suspended.
  return std::make_shared<ContractHeights>([client](uint64_t id) { return ask_coordinator(client, id); }, capacity);
}

std::shared_ptr<ContractHeights> ContractHeights::from_store(std::shared_ptr<const kvv::KVVBinaryStore> store,
                                                             size_t capacity) {
  return std::make_shared<ContractHeights>([store](uint64_t id) { return read_store(store, id); }, capacity);
}

asio::awaitable<ContractHeightResult<uint64_t>> ContractHeights::height(uint64_t contract_id) const {
  {
    std::lock_guard l(mu_);
    if (auto it = known_.find(contract_id); it != known_.end()) co_return it->second;
  }
  auto answer = co_await lookup_(contract_id);
  // Checked before anything is stored: 255 passes, while 256 becomes an Unavailable failure and
  // reaches neither the map nor the zero hash in heights_of.
  if (answer && *answer > MAX_STATE_TREE_HEIGHT)
    answer = std::unexpected(
        ContractHeightError{Kind::Unavailable, fmt::format("its leaf has a state tree of {} levels", *answer)});
  if (!answer) {
    ContractHeightError failure = std::move(answer.error());
    if (failure.kind == Kind::NotDeployed) {
      failure.message = fmt::format("contract {} is not deployed", contract_id);
    } else {
      spdlog::warn("the state tree height of contract {} could not be had from the coordinator: {}", contract_id,
                   failure.message);
      failure.message = fmt::format(
          "the coordinator could not be asked for the state tree height of contract {}; try again: {}", contract_id,
          failure.message);
    }
    co_return std::unexpected(std::move(failure));
  }
  std::lock_guard l(mu_);
  // Two end caps may have asked at once: the first answer stays.
  if (known_.emplace(contract_id, *answer).second) {
    order_.push_back(contract_id);
    if (order_.size() > capacity_) {
      known_.erase(order_.front());
      order_.pop_front();
    }
  }
  co_return *answer;
}

asio::awaitable<ContractHeightResult<SimpleContractHeightCache>> ContractHeights::heights_of(
    const vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput& input) const {
  SimpleContractHeightCache cache;
  for (const auto& h : input.contract_state_updates) {
    const uint64_t id = h.user_contract_tree_update_proof.index;
    // Several updates may name one contract; it is looked up and inserted once.
    if (cache.find(id)) continue;
    auto height = co_await this->height(id);
    // The first failure ends the whole call, so a partly filled cache is not returned.
    if (!height) co_return std::unexpected(std::move(height.error()));
    // The third value is the root of an empty tree of exactly this height, so it must be derived
    // from the same number.
    cache.insert(id, *height, vyn_crypto::hash::get_zero_hash<vyn_core::VHashOut>(*height));
  }
  co_return cache;
}

size_t ContractHeights::size() const {
  std::lock_guard l(mu_);
  return known_.size();
}

}  // namespace vyn_node::realm::edge
