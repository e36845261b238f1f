#pragma once
// The state tree heights contracts were deployed with, as the realm edge checks an end
// cap's state paths against them. The realm's store holds no contract leaves: the edge asks
// the coordinator once per contract and keeps the answer (a deployed height never changes)
// in a bounded table. A contract not deployed, or a coordinator that cannot answer, is
// never kept, so the next end cap asks again.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "kvv/traits.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_node/common/error.hpp"

namespace vyn_node::realm::edge {

struct ContractHeightError {
  enum class Kind {
    NotDeployed,  // final: the end cap is refused
    Unavailable,  // the coordinator could not answer: the end cap may be sent again
  };
  Kind kind = Kind::Unavailable;
  std::string message;
};

template <class T>
using ContractHeightResult = std::expected<T, ContractHeightError>;

// One question about one contract; the answer is its deployed state tree height.
using ContractHeightLookup = std::function<boost::asio::awaitable<ContractHeightResult<uint64_t>>(uint64_t contract_id)>;

// The coordinator edge's answer to "Contract not found", and the error text of a lookup
// of a contract nobody deployed.
inline constexpr std::string_view CONTRACT_NOT_FOUND_TEXT = "Contract not found";

class ContractHeights {
 public:
  static constexpr size_t DEFAULT_CAPACITY = 4096;
  static constexpr std::chrono::milliseconds COORDINATOR_TIMEOUT{10'000};

  explicit ContractHeights(ContractHeightLookup lookup, size_t capacity = DEFAULT_CAPACITY);

  // Asks the coordinator edge at `url` ("vyn_get_contract_leaf_data").
  static NodeResult<std::shared_ptr<ContractHeights>> from_coordinator(const std::string& url,
                                                                       size_t capacity = DEFAULT_CAPACITY);
  // Reads the contract leaves of a store that holds the coordinator's state, for runs in
  // one process whose realm shares it.
  static std::shared_ptr<ContractHeights> from_store(std::shared_ptr<const kvv::KVVBinaryStore> store,
                                                     size_t capacity = DEFAULT_CAPACITY);

  // The deployed height of one contract, asked only when it is not yet known.
  boost::asio::awaitable<ContractHeightResult<uint64_t>> height(uint64_t contract_id) const;

  // The heights of every contract whose state `input` changes, with the roots of their
  // empty trees; the first contract that has none ends the lookups.
  boost::asio::awaitable<ContractHeightResult<vyn_data::guta::end_cap_input::SimpleContractHeightCache>> heights_of(
      const vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput& input) const;

  size_t size() const;
  size_t capacity() const { return capacity_; }

 private:
  ContractHeightLookup lookup_;
  size_t capacity_;
  mutable std::mutex mu_;
  mutable std::unordered_map<uint64_t, uint64_t> known_;
  mutable std::deque<uint64_t> order_;  // oldest first: the next to make room
};

}  // namespace vyn_node::realm::edge
