#pragma once
// Stand-in coordinator and realm nodes on loopback, and a wallet session over them with
// the stand-in backend: what the wallet session and local-prover tests need of a network.

#include <atomic>
#include <map>

#include "prove_proxy_stand_in.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"

namespace wallet_stand_in {

namespace wallet = vyn_prover::local::wallet;
using stand_in::StandInBackend;
using vyn_prover::local::RpcConfig;

// One node: its latest block state, the users it knows by public key, the registrations
// it received.
struct StandInNode {
  uint64_t checkpoint_id = 5;
  std::map<std::string, uint64_t> user_ids;
  std::atomic<int> registrations{0};
  std::unique_ptr<rpc::BackgroundServer> server;

  StandInNode() {
    rpc::MethodTable t;
    EXPECT_TRUE(t.add_sync("vyn_get_latest_l2_block_state", [this](const Json&) -> rpc::MethodResult {
      vyn_data::vdata::VYNL2BlockState s{};
      s.checkpoint_id = checkpoint_id;
      vyn_core::record::Json out;
      vyn_core::record::Codec<vyn_data::vdata::VYNL2BlockState>::to_json(out, s);
      return Json(out);
    }));
    EXPECT_TRUE(t.add_sync("vyn_get_user_id", [this](const Json& p) -> rpc::MethodResult {
      const Json* key = rpc::param(p, 0, {"public_key"});
      if (key && key->is_string())
        if (auto it = user_ids.find(key->get<std::string>()); it != user_ids.end()) return Json(it->second);
      return std::unexpected(rpc::ErrorObject{-32000, "user not found", std::nullopt});
    }));
    EXPECT_TRUE(t.add_sync("vyn_register_user", [this](const Json&) -> rpc::MethodResult {
      ++registrations;
      return Json("ok");
    }));
    EXPECT_TRUE(t.add_sync("vyn_get_user_leaf_data", [](const Json&) -> rpc::MethodResult {
      return std::unexpected(rpc::ErrorObject{-32000, "user leaf not found", std::nullopt});
    }));
    auto s = rpc::BackgroundServer::start({}, std::move(t));
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
  }
  ~StandInNode() { server->stop(); }
};

struct Network {
  StandInNode coordinator, realm;
  std::unique_ptr<wallet::WalletSession> session;
  Network() {
    RpcConfig c;
    c.users_per_realm = 1u << 20;
    c.realm_configs = {{0, {realm.server->url()}}};
    c.coordinator_configs = {{0, {coordinator.server->url()}}};
    auto s = wallet::WalletSession::create_with_backend(
        c, vyn_prover::VCircuitManager::from_backend(std::make_shared<StandInBackend>()), vyn_core::VYN_NETWORK_ID);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    session = std::move(*s);
  }
};


}  // namespace wallet_stand_in
