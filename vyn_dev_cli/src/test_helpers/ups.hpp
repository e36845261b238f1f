#pragma once
// Acts for many demo users at once in the pipeline runs: one ZK key per user, their
// registrations with the user id each will receive, one proving session per user ending
// in a signed end cap, and the end caps held until the realm edge takes them.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "test_helpers/contract.hpp"
#include "varnak2/iop/random.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_prover/local/wallet/session_manager.hpp"

namespace vyn_dev_cli::test_helpers::ups {

using vyn_crypto::signature::SimpleVYNPrivateKey;
using vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput;
using vyn_prover::local::wallet::UserProvingSessionManager;

struct DemoUserStoreError {
  std::string message;
  const std::string& what() const { return message; }
};
template <class T>
using DemoUserStoreResult = std::expected<T, DemoUserStoreError>;

struct UserCall {
  std::string function;
  std::vector<field::GoldilocksField> inputs;
};
struct UserBatchEntry {
  std::uint64_t user_id = 0;
  std::vector<UserCall> calls;
};

struct PreparedEndCap {
  SubmitUserEndCapNonProofInput input;
  varnak2::ProofWithPublicInputs proof;
};

// A demo user's private key: four uniform field elements, drawn in order from `source`
// (the operating system's in the runs, a seeded one in tests).
SimpleVYNPrivateKey draw_private_key(varnak2::RandomSource& source);

class ExampleDemoUserInfoStore {
 public:
  // Builds the basic ZK signature circuit (the costly part).
  ExampleDemoUserInfoStore();

  // The user ids are predicted, not read back: they hold while the coordinator hands out
  // registration indexes first, first + 1, ... in this order.
  template <class CoordinatorEdge>
  boost::asio::awaitable<DemoUserStoreResult<std::vector<std::uint64_t>>> register_users(
      const CoordinatorEdge& edge, std::vector<SimpleVYNPrivateKey> keys, std::uint64_t first_registration_index) {
    std::vector<std::uint64_t> ids;
    ids.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::uint64_t user_id = static_cast<std::uint32_t>(
          vyn_crypto::common::get_user_id_from_registration_id(first_registration_index + i));
      auto info = signatures_.add_private_key_get_info(keys[i]);
      private_keys_[user_id] = keys[i];
      auto done = co_await edge.handle_process_regsiter_user(std::move(info));
      if (!done) co_return std::unexpected(DemoUserStoreError{done.error().what()});
      ids.push_back(user_id);
    }
    co_return ids;
  }

  // One signed session per entry, in order; on success the end caps are kept for
  // `send_txs_to_edge` and the last user's session is returned. `progress` gets the laps.
  DemoUserStoreResult<UserProvingSessionManager> run_txs_for_users_prep(
      UserProvingSessionManager session, const contract::SimpleTestContract& test_contract,
      const vyn_prover::VCircuitManager& backend, std::uint32_t contract_id, const std::vector<UserBatchEntry>& batch,
      std::ostream* progress);

  // Hands every prepared end cap to the realm edge in order; the list is empty afterwards
  // whatever happens, and the first refusal drops the rest.
  template <class RealmEdge>
  boost::asio::awaitable<DemoUserStoreResult<void>> send_txs_to_edge(const RealmEdge& edge) {
    std::vector<PreparedEndCap> pending = std::exchange(prepared_, {});
    for (auto& p : pending) {
      auto done = co_await edge.handle_recv_end_cap_from_user(std::move(p.input), std::move(p.proof));
      if (!done) co_return std::unexpected(DemoUserStoreError{done.error().what()});
    }
    co_return DemoUserStoreResult<void>{};
  }

  const vyn_common_circuit::circuits::SimpleVYNZKSignatureManager& signatures() const { return signatures_; }
  const std::vector<PreparedEndCap>& prepared_end_caps() const { return prepared_; }
  const std::map<std::uint64_t, SimpleVYNPrivateKey>& private_keys() const { return private_keys_; }
  const std::map<std::uint64_t, std::uint64_t>& nonces() const { return nonces_; }

 private:
  vyn_common_circuit::circuits::SimpleVYNZKSignatureManager signatures_;
  std::vector<PreparedEndCap> prepared_;
  std::map<std::uint64_t, SimpleVYNPrivateKey> private_keys_;
  std::map<std::uint64_t, std::uint64_t> nonces_;
};

}  // namespace vyn_dev_cli::test_helpers::ups
