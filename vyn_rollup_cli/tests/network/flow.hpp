#pragma once
// The user side of the local network, through the real programs only: the user tool as a
// child process (its standard output and exit status), the edges' JSON-RPC answers, and
// the API service's database. Each phase is timed for the main job's table.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "local_network.hpp"

namespace vyn_network {

class Phases {
 public:
  template <class F>
  auto time(const std::string& name, F&& f) {
    const auto t0 = Clock::now();
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      record(name, t0);
    } else {
      auto r = f();
      record(name, t0);
      return r;
    }
  }
  void print(std::ostream& os) const {
    os << fmt::format("{:<44} {:>10}\n", "phase", "wall time");
    for (const auto& [name, s] : rows_) os << fmt::format("{:<44} {:>9.2f}s\n", name, s);
  }
  const std::vector<std::pair<std::string, double>>& rows() const { return rows_; }

 private:
  void record(const std::string& name, Clock::time_point t0) {
    rows_.emplace_back(name, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::vector<std::pair<std::string, double>> rows_;
};

// The line of the user tool's output that begins with `prefix` (the one line a command
// ends with, after its log records); the command's name and output when there is none.
inline std::string said_line(const std::string& out, const std::string& prefix, const std::string& command) {
  const size_t at = out.rfind("\n" + prefix);
  const size_t from = at != std::string::npos ? at + 1 : out.rfind(prefix, 0) == 0 ? 0 : std::string::npos;
  if (from == std::string::npos) throw NetworkError(command + " did not end with its \"" + prefix + "...\" line:\n" + out);
  return out.substr(from, out.find('\n', from) - from);
}

inline std::string last_json_block(const std::string& out) {
  size_t at = out.rfind("\n{\n");
  if (at != std::string::npos) ++at;
  else if (out.rfind("{\n", 0) == 0) at = 0;
  else throw NetworkError("no JSON record in the output:\n" + out);
  // Log lines may follow the record (a generated key is printed before it is sent): the
  // record ends at its lone "}".
  const size_t end = out.find("\n}", at);
  return end == std::string::npos ? out.substr(at) : out.substr(at, end + 2 - at);
}

// Every user tool run appends to this one log.
inline fs::path user_log(LocalNetwork& net) { return net.root() / "user" / "user-cli.log"; }

inline ToolRun user_tool(LocalNetwork& net, std::vector<std::string> args,
                         std::chrono::seconds timeout = std::chrono::seconds(300)) {
  args.insert(args.begin(), VYN_USER_CLI_BIN);
  return run_tool(args, net.root() / "user", user_log(net), timeout);
}

// The user tool's log holds what a run wrote to standard error, then a "---- <command>" line
// and its standard output: the end of both, for a failed run.
inline std::string user_log_ends(LocalNetwork& net) {
  const std::string log = read_file(user_log(net));
  const size_t run = log.rfind("\n---- ");
  return tail_text(log.substr(0, run == std::string::npos ? log.size() : run), 20) + "...\n" + tail_text(log, 20);
}

// A tool that failed because a role it talks to ended (the kernel's OOM killer, a crash)
// says so: that role, its status and its log's end follow the tool's own.
inline void expect_status(const ToolRun& r, const std::string& what, LocalNetwork& net) {
  if (r.status == 0) return;
  std::string ended;
  try {
    net.check_running(what);
  } catch (const NetworkError& e) {
    ended = std::string("\n") + e.what();
  }
  throw NetworkError(fmt::format("{} exited {}:\n{}{}", what, r.status, user_log_ends(net), ended));
}

struct Registration {
  std::string public_key;  // the user's public-key hash
  uint64_t user_id = 0;
  uint64_t checkpoint = 0;  // the checkpoint that carries the registration
};

// Registers a new secp256k1 user with the user tool, then waits until a committed
// checkpoint carries it: the coordinator answers its user id.
inline Registration register_user(LocalNetwork& net, Phases& phases,
                                  std::chrono::seconds timeout = std::chrono::seconds(600)) {
  Registration reg;
  const uint64_t before = net.latest_checkpoint();
  phases.time("register (user tool)", [&] {
    auto r = user_tool(net, {"register-user", "--rpc-config", net.config_path().string()});
    expect_status(r, "register-user", net);
    // Log records share standard output; the key record is the block from a lone "{".
    auto printed = Json::parse(last_json_block(r.out));
    reg.public_key = printed.at("public_key_hash").get<std::string>();
    said_line(r.out, "registration sent: public key " + reg.public_key + ", sign type secp256k1;", "register-user");
  });
  phases.time("registration to checkpoint", [&] {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const uint64_t latest = net.await_checkpoint(before + 1, timeout);
      auto client = vyn_rollup_utils::rpc::RpcClient::create(net.coordinator_url());
      auto id = client->call("vyn_get_user_id", Json::array({reg.public_key}));
      if (id && id->is_number_unsigned()) {
        reg.user_id = id->get<uint64_t>();
        reg.checkpoint = latest;
        return;
      }
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("user {} not registered by checkpoint {}", reg.public_key, latest));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  return reg;
}

// A user of the flow: a keystore wallet made by the user tool, registered with it.
struct User {
  std::string name;
  std::string private_key;  // 64 hexadecimal digits, as the user tool's key options take it
  std::string public_key;   // the public-key hash
  uint64_t user_id = 0;
};

inline std::string line_value(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) throw NetworkError("no \"" + label + "\" in the output:\n" + out);
  const size_t from = at + label.size(), to = out.find('\n', from);
  return out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// `wallet create` into the temporary home's keystore. The wallet shows its key as the 32
// key bytes; the registration and session commands take it in the four-limb text form,
// and name the user by the hash of its public-key record.
inline User create_wallet(LocalNetwork& net, const std::string& name) {
  const fs::path keystore = net.root() / "user" / ".vyn" / "keystore";
  fs::create_directories(keystore);
  // A fresh password per wallet: the keystore is the network's own and never opened again.
  std::string password;
  {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    unsigned char b[16];
    urandom.read(reinterpret_cast<char*>(b), sizeof b);
    for (unsigned char c : b) password += fmt::format("{:02x}", c);
  }
  auto r = user_tool(net, {"wallet", "create", "--output", (keystore / name).string(), "--password", password});
  expect_status(r, "wallet create", net);
  User u;
  u.name = name;
  const std::string shown = line_value(r.out, "Private Key: ");
  auto w = vyn_prover::Wallet::from_hex(shown);
  if (!w) throw NetworkError("wallet create printed a key the wallet does not read: " + w.error().message);
  vyn_prover::Bytes32 bytes{};
  const std::string digits = shown.rfind("0x", 0) == 0 ? shown.substr(2) : shown;
  if (digits.size() != 64) throw NetworkError("wallet key of " + std::to_string(digits.size()) + " digits");
  for (size_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  u.private_key = vyn_prover::secp_private_key_to_vhashout(bytes).to_string();
  u.public_key = vyn_prover::secp_public_key_info(w->compressed_public_key()).vfhash().to_string();
  return u;
}

// UINT64_MAX while the coordinator does not know the key.
inline uint64_t user_id_of(LocalNetwork& net, const std::string& public_key) {
  auto client = vyn_rollup_utils::rpc::RpcClient::create(net.coordinator_url());
  if (!client) throw NetworkError("client: " + client.error().message);
  auto id = client->call("vyn_get_user_id", Json::array({public_key}));
  return id && id->is_number_unsigned() ? id->get<uint64_t>() : UINT64_MAX;
}

// The user's leaf in its realm at `checkpoint`; nothing while the realm does not serve
// that checkpoint yet (it follows the coordinator a moment later).
inline std::optional<Json> try_user_leaf(LocalNetwork& net, const User& u, uint64_t checkpoint);

// Waits until the coordinator knows the user (a committed checkpoint registers it) and
// sets its user id.
inline void await_user_id(LocalNetwork& net, User& u, Clock::time_point deadline) {
  for (;;) {
    check_interrupted();
    u.user_id = user_id_of(net, u.public_key);
    if (u.user_id != UINT64_MAX) return;
    net.check_running("the registration of " + u.name);
    if (Clock::now() > deadline)
      throw NetworkError(fmt::format("{} not registered in time (latest checkpoint {})", u.name, net.latest_checkpoint()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Waits until the realm's state at the coordinator's latest checkpoint holds every user's
// leaf. The realm takes registered users into a block of its own, which a later checkpoint
// carries (not always the next one, nor the latest: a deployment may have a block of its
// own); its state shows a block's users only once that block is committed.
inline void await_realm_leaves(LocalNetwork& net, const std::vector<User*>& users, Clock::time_point deadline) {
  for (;;) {
    check_interrupted();
    const auto read = net.poll_latest_checkpoint();
    const uint64_t c = read.value_or(0);
    const User* missing = nullptr;
    for (User* u : users) {
      if (!read) break;
      const auto leaf = try_user_leaf(net, *u, c);
      if (!leaf || leaf->value("public_key", std::string()) != u->public_key) {
        missing = u;
        break;
      }
    }
    if (read && missing == nullptr) return;
    net.check_running("the realms' blocks with the users");
    if (Clock::now() > deadline) {
      const size_t realm = missing ? LocalNetwork::realm_of(missing->user_id) : 0;
      throw NetworkError(fmt::format("realm {} does not hold {} by checkpoint {} in time; its processor:\n{}", realm,
                                     missing ? missing->name : std::string("every user"), c,
                                     tail(net.role(LocalNetwork::realm_processor(realm)).log(), 30)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Sends the user's registration with the user tool.
inline void send_registration(LocalNetwork& net, const User& u) {
  auto r = user_tool(net, {"register-user", "--rpc-config", net.config_path().string(), "-p", u.private_key});
  expect_status(r, "register-user " + u.name, net);
  const auto printed = Json::parse(last_json_block(r.out));
  if (printed.at("public_key_hash").get<std::string>() != u.public_key)
    throw NetworkError("register-user printed another key than the wallet: " + printed.dump());
  said_line(r.out, "registration sent: public key " + u.public_key + ", sign type secp256k1;", "register-user " + u.name);
}

// Sends the user's registration so that it lands in `realm`, for a case that needs several
// users in one realm: keys of no one go first while `next_id`, the registration id the
// next registration gets, falls in another realm.
inline void send_registration_in_realm(LocalNetwork& net, const User& u, uint64_t& next_id, size_t realm) {
  for (int skipped = 0; LocalNetwork::realm_of(vyn_crypto::common::get_user_id_from_registration_id(next_id)) != realm;
       ++skipped, ++next_id) {
    if (skipped == 64) throw NetworkError(fmt::format("no registration id near {} lands in realm {}", next_id, realm));
    auto r = user_tool(net, {"register-user", "--rpc-config", net.config_path().string()});
    expect_status(r, "register-user (a key of no one)", net);
  }
  send_registration(net, u);
  ++next_id;
}

// Registers the users with the user tool as they come, one process each, then waits until
// the coordinator knows every one of them and each user's realm holds it in a block: a
// session starts only from a user leaf of the realm. `submitted` runs once the
// registrations are sent, before the waits, so that more requests can share their block.
inline void register_users(LocalNetwork& net, Phases& phases, std::vector<User*> users,
                           std::chrono::seconds timeout = std::chrono::seconds(600),
                           const std::function<void()>& submitted = {}) {
  phases.time("register (user tool)", [&] {
    for (User* u : users) send_registration(net, *u);
  });
  if (submitted) submitted();
  phases.time("registration to the realm's block", [&] {
    // Nothing is proven before the workers serve; a network started without waiting for
    // them has them build their circuits while the registrations go out.
    net.await_workers();
    const auto deadline = Clock::now() + timeout;
    for (User* u : users) {
      await_user_id(net, *u, deadline);
      if (LocalNetwork::realm_of(u->user_id) >= net.realms())
        throw NetworkError(fmt::format("{} has user id {}, in realm {}, which this network does not serve", u->name, u->user_id,
                                       LocalNetwork::realm_of(u->user_id)));
    }
    await_realm_leaves(net, users, deadline);
  });
}

// `pelko new` and `pelko compile` of a package of examples/ in the network's folder.
inline fs::path compile_contract(LocalNetwork& net, Phases& phases, const std::string& package,
                                 const std::vector<std::string>& methods) {
  return phases.time("compile (pelko)", [&] {
    return compile_package(package, methods, net.root() / "contracts" / package, net.root() / "contracts" / "pelko.log");
  });
}

// Sends the artifact's deployment with the user tool. The deployer is named by its key
// alone, so a deployment need not wait for the deployer's registration. Returns the contract
// id the tool says it takes (the next free one when it was sent).
inline uint64_t submit_deploy(LocalNetwork& net, Phases& phases, const User& deployer, const fs::path& artifact) {
  return phases.time("deploy (user tool)", [&] {
    auto r = user_tool(net, {"deploy-contract", "--rpc-config", net.config_path().string(), "--private-key",
                             deployer.private_key, "--contract-path", artifact.string()});
    expect_status(r, "deploy-contract", net);
    const std::string line = said_line(r.out, "deployment sent: deployer ", "deploy-contract");
    const std::regex id("; it becomes contract (\\d+) unless");
    std::smatch m;
    if (!std::regex_search(line, m, id)) throw NetworkError("deploy-contract named no contract id: " + line);
    return uint64_t{std::stoull(m[1].str())};
  });
}

// Waits until a checkpoint holds contract `contract_id`.
inline void await_contract(LocalNetwork& net, Phases& phases, uint64_t contract_id,
                           std::chrono::seconds timeout = std::chrono::seconds(600)) {
  phases.time("deploy to checkpoint", [&] {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      check_interrupted();
      auto q = user_tool(net, {"get-contract-code-definition", "--rpc-config", net.config_path().string(), "--contract-id",
                               std::to_string(contract_id)});
      if (q.status == 0) break;
      net.check_running(fmt::format("the deployment of contract {}", contract_id));
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("contract {} not deployed within {} s (latest checkpoint {}):\n{}", contract_id,
                                       timeout.count(), net.latest_checkpoint(), tail(net.role("coordinator-processor").log(), 40)));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
}

// The JSON value that follows `label` in a command's output.
inline Json json_after(const std::string& out, const std::string& label) {
  const size_t at = out.rfind(label);
  if (at == std::string::npos) throw NetworkError("no \"" + label + "\" in the output:\n" + out);
  std::istringstream in(out.substr(at + label.size()));
  Json j;
  in >> j;
  return j;
}

// The user's leaf in its realm at `checkpoint`; nothing while the realm does not serve
// that checkpoint yet (it follows the coordinator a moment later).
inline std::optional<Json> try_user_leaf(LocalNetwork& net, const User& u, uint64_t checkpoint) {
  auto r = user_tool(net, {"get-user-leaf", "--rpc-config", net.config_path().string(), "--user-id", std::to_string(u.user_id),
                           "--checkpoint-id", std::to_string(checkpoint)});
  if (r.status != 0) return std::nullopt;
  return json_after(r.out, "user_leaf_data: ");
}

inline Json user_leaf(LocalNetwork& net, const User& u, uint64_t checkpoint) {
  auto leaf = try_user_leaf(net, u, checkpoint);
  if (!leaf)
    throw NetworkError(fmt::format("get-user-leaf of {} at checkpoint {} failed:\n{}", u.name, checkpoint,
                                   user_log_ends(net)));
  return *leaf;
}

// Element 0 of a leaf of the user's state tree in a contract, read with the user tool.
inline uint64_t contract_slot(LocalNetwork& net, const User& u, uint64_t checkpoint, uint64_t contract_id, uint64_t leaf) {
  auto r = user_tool(net, {"get-user-contract-state-tree-merkle-proof", "--rpc-config", net.config_path().string(),
                           "--checkpoint-id", std::to_string(checkpoint), "--user-id", std::to_string(u.user_id),
                           "--contract-id", std::to_string(contract_id), "--height", "32", "--leaf-id", std::to_string(leaf)});
  expect_status(r, "get-user-contract-state-tree-merkle-proof", net);
  const auto proof = Json::parse(last_json_block(r.out));
  auto value = vyn_core::VHashOut::parse(proof.at("value").get<std::string>());
  if (!value) throw NetworkError("merkle proof value: " + value.error().message);
  return value->elements()[0].to_canonical_u64();
}

struct SessionResult {
  uint64_t submitted_after = 0;  // the latest checkpoint when the end cap went out
  uint64_t checkpoint = 0;       // the checkpoint that holds the session
  double proof_seconds = 0, to_checkpoint_seconds = 0;
};

// One session of calls proven on this machine and its end cap submitted to the realm edge
// (`wallet-session`), then the wait for the checkpoint whose user leaf has the new nonce.
inline SessionResult run_session(LocalNetwork& net, Phases& phases, const User& u, const Json& calls, const std::string& label,
                                 std::chrono::seconds timeout = std::chrono::seconds(600)) {
  const fs::path file = net.root() / "user" / ("calls-" + u.name + ".json");
  write_file(file, calls.dump(2) + "\n");
  SessionResult out;
  // The session starts from its realm edge's latest state: that edge must hold the
  // coordinator's latest checkpoint, which carries what the calls read (another realm's
  // user's transfer among them).
  const uint64_t start = net.latest_checkpoint();
  net.await_realm_checkpoint(LocalNetwork::realm_of(u.user_id), start, timeout);
  const uint64_t nonce = user_leaf(net, u, start).at("nonce").get<uint64_t>();
  phases.time("session proof " + label, [&] {
    // With a prove proxy the session proves through it, once it serves.
    net.await_prove_proxy();
    auto r = user_tool(net, {"wallet-session", "--rpc-config", net.session_config_path().string(), "--private-key", u.private_key,
                             "--contract-calls", file.string()},
                       std::chrono::seconds(900));
    expect_status(r, "wallet-session " + u.name, net);
    const std::string said = fmt::format("end cap submitted: user {}, proven on checkpoint ", u.user_id);
    const std::string line = said_line(r.out, said, "wallet-session " + u.name);
    const std::string tail = line.substr(said.size());
    const uint64_t on = std::stoull(tail);
    if (on < start || !tail.ends_with(fmt::format(", nonce {}", nonce + 1)))
      throw NetworkError(fmt::format("wallet-session {} said \"{}\" (the session started at checkpoint {}, leaf nonce {})",
                                     u.name, line, start, nonce));
  });
  out.proof_seconds = phases.rows().back().second;
  out.submitted_after = net.latest_checkpoint();
  phases.time("end cap to checkpoint " + label, [&] {
    // The realm edge can answer a checkpoint's leaf before the realm has applied that
    // checkpoint's block (it answers the state it has), so the latest leaf is read until
    // it has the new nonce; the checkpoint that holds the session is then the first one
    // after the submission whose leaf has it.
    const auto deadline = Clock::now() + timeout;
    auto advanced = [&](uint64_t c) {
      auto leaf = try_user_leaf(net, u, c);
      return leaf && leaf->at("nonce").get<uint64_t>() > nonce;
    };
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
      const uint64_t c = net.await_checkpoint(out.submitted_after + 1, std::max(left, std::chrono::seconds(1)));
      if (advanced(c)) {
        out.checkpoint = c;
        for (uint64_t k = out.submitted_after + 1; k < c; ++k)
          if (advanced(k)) {
            out.checkpoint = k;
            break;
          }
        return;
      }
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("the session of {} is in no checkpoint up to {} within {} s; realm processor:\n{}",
                                       u.name, c, timeout.count(),
                                       tail(net.role(LocalNetwork::realm_processor(LocalNetwork::realm_of(u.user_id))).log(), 30)));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  out.to_checkpoint_seconds = phases.rows().back().second;
  return out;
}

// Pairs of jobs that two different workers proved at overlapping times, from the watchers'
// events (an event's time is its acknowledgement, its duration runs back to the claim).
inline int64_t overlapping_job_pairs(LocalNetwork& net);

// Rows of a query of the API service's database, every column as text ("" for NULL).
inline std::vector<std::vector<std::string>> query_rows(LocalNetwork& net, const std::string& sql) {
  PGconn* c = PQconnectdb(net.postgres().url(net.database()).c_str());
  std::vector<std::vector<std::string>> rows;
  std::string err;
  if (PQstatus(c) != CONNECTION_OK) {
    err = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
    for (int i = 0; err.empty() && i < PQntuples(r); ++i) {
      auto& row = rows.emplace_back();
      for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetisnull(r, i, j) ? "" : PQgetvalue(r, i, j));
    }
    PQclear(r);
  }
  PQfinish(c);
  if (!err.empty()) throw NetworkError(err);
  return rows;
}

// Jobs acknowledged so far at every edge: the task stores' counters, the coordinator's on
// Redis database 0 and realm r's on database 1 + r.
inline int64_t acknowledged_jobs(LocalNetwork& net) {
  int64_t n = 0;
  for (size_t db = 0; db <= net.realms(); ++db) {
    vyn_test::RawRedis redis(net.redis().admin_port(), net.redis().password());
    (void)redis.command({"SELECT", std::to_string(db)});
    if (const auto v = redis.get("tasks::completed")) n += std::stoll(*v);
  }
  return n;
}

// Waits until the API service's database holds a completion event for every acknowledged
// job (the watchers forward them a moment after the acknowledgement), for up to `bound`;
// whether it does.
inline bool await_completion_events(LocalNetwork& net, std::chrono::seconds bound) {
  const int64_t acknowledged = acknowledged_jobs(net);
  const auto deadline = Clock::now() + bound;
  for (;;) {
    const auto rows = query_rows(net, "SELECT count(*) FROM worker_events WHERE status = 'COMPLETED'");
    if (!rows.empty() && std::stoll(rows[0][0]) >= acknowledged) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Per circuit type proven by the workers: the count and the mean time from claim to
// acknowledgement, as the watchers reported them.
inline void print_job_table(LocalNetwork& net, std::ostream& os) {
  const auto rows = query_rows(net,
                               "SELECT metadata->>'circuit_type', count(*), round(avg(duration)) FROM worker_events "
                               "WHERE status = 'COMPLETED' AND metadata->>'circuit_type' <> 'Unknown' "
                               "GROUP BY 1 ORDER BY 1");
  os << fmt::format("{:<44} {:>6} {:>14}\n", "job type proven", "count", "mean (claim to ack)");
  for (const auto& r : rows) os << fmt::format("{:<44} {:>6} {:>12} ms\n", r[0], r[1], r[2]);
}

// The checkpoint tree roots before and after, read from the coordinator.
inline void print_checkpoint(LocalNetwork& net, uint64_t before, uint64_t after, std::ostream& os) {
  auto root = [&](uint64_t c) {
    auto r = LocalNetwork::call(net.coordinator_url(), "vyn_get_checkpoint_tree_root", Json::array({c}));
    return r.is_string() ? r.get<std::string>() : r.dump();
  };
  os << fmt::format("checkpoint tree root at {}: {}\n", before, root(before));
  os << fmt::format("checkpoint tree root at {}: {}\n", after, root(after));
  os << fmt::format("checkpoint {} committed (latest at the coordinator: {})\n", after, net.latest_checkpoint());
}

// The main job's user side: the token compiled by pelko, two wallets, both users registered,
// the token deployed by A, a session of A (mint, transfer to B) and one of B (claim from A),
// each proven here and carried into a checkpoint; the balances read back at the end.
struct TokenFlow {
  static constexpr uint64_t minted = 1000, sent = 300;
  uint64_t first_checkpoint = 0, token = 0;
  User a, b;
  SessionResult session_a, session_b;
  uint64_t balance_a = 0, balance_b = 0;
  Json checkpoint_leaf;  // of session B's checkpoint, read with the user tool
  Clock::time_point session_a_held;  // when session A's checkpoint was seen
};

// `between` runs once session A's checkpoint is committed, before session B starts.
inline TokenFlow run_token_flow(LocalNetwork& net, Phases& phases, const std::function<void(const std::string&)>& say,
                                const std::function<void()>& between = {}) {
  TokenFlow f;
  f.first_checkpoint = net.latest_checkpoint();
  const auto artifact = compile_contract(net, phases, "token", {"mint", "transfer", "claim"});
  f.a = create_wallet(net, "alice");
  f.b = create_wallet(net, "bob");
  // The deployment goes out with the registrations and shares their block; the contract
  // id is the next one after the genesis contracts.
  uint64_t said_id = 0;
  register_users(net, phases, {&f.a, &f.b}, std::chrono::seconds(600),
                 [&] { said_id = submit_deploy(net, phases, f.a, artifact); });
  say(fmt::format("users registered: {} (user id {}, realm {}), {} (user id {}, realm {})", f.a.name, f.a.user_id,
                  LocalNetwork::realm_of(f.a.user_id), f.b.name, f.b.user_id, LocalNetwork::realm_of(f.b.user_id)));
  f.token = net.genesis_contracts();
  if (said_id != f.token)
    throw NetworkError(fmt::format("deploy-contract said contract {}, the first after the genesis is {}", said_id, f.token));
  await_contract(net, phases, f.token);
  say(fmt::format("token deployed as contract {}", f.token));
  const Json calls_a =
      Json::array({{{"contract_id", f.token}, {"method_name", "mint"}, {"inputs", {TokenFlow::minted}}},
                   {{"contract_id", f.token}, {"method_name", "transfer"}, {"inputs", {f.b.user_id, TokenFlow::sent}}}});
  f.session_a = run_session(net, phases, f.a, calls_a, "A (mint, transfer)");
  f.session_a_held = Clock::now();
  say(fmt::format("session of {} in checkpoint {}", f.a.name, f.session_a.checkpoint));
  if (between) between();
  const Json calls_b = Json::array({{{"contract_id", f.token}, {"method_name", "claim"}, {"inputs", {f.a.user_id}}}});
  f.session_b = run_session(net, phases, f.b, calls_b, "B (claim)");
  say(fmt::format("session of {} in checkpoint {}", f.b.name, f.session_b.checkpoint));
  const uint64_t c = f.session_b.checkpoint;
  // Each balance is read from its user's realm edge, once that edge holds the checkpoint.
  for (const User* u : {&f.a, &f.b}) net.await_realm_checkpoint(LocalNetwork::realm_of(u->user_id), c, std::chrono::seconds(600));
  f.balance_a = contract_slot(net, f.a, c, f.token, f.a.user_id);
  f.balance_b = contract_slot(net, f.b, c, f.token, f.b.user_id);
  auto leaf = user_tool(net, {"get-checkpoint-leaf-data", "--rpc-config", net.config_path().string(), "--checkpoint-id",
                              std::to_string(c)});
  expect_status(leaf, "get-checkpoint-leaf-data", net);
  f.checkpoint_leaf = Json::parse(last_json_block(leaf.out));
  return f;
}

// A REST route of the API service, its JSON answer.
inline Json api_get(LocalNetwork& net, const std::string& route) {
  vyn_rollup_utils::rpc::HttpCall c;
  c.url = net.api_url() + route;
  c.timeout = std::chrono::milliseconds(30000);
  auto r = vyn_rollup_utils::rpc::http_request(c);
  if (!r) throw NetworkError("GET " + route + ": " + r.error().message);
  if (r->status != 200) throw NetworkError(fmt::format("GET {} answered {}: {}", route, r->status, r->body));
  return Json::parse(r->body);
}

// The coordinator processor's record of the commit, and the checkpoint's leaf and tree
// root as the coordinator serves them. The coordinator edge checked every proof of the
// checkpoint natively before it stored it, the checkpoint's own proof among them.
inline std::string committed_and_verified(LocalNetwork& net, uint64_t checkpoint) {
  net.role("coordinator-processor")
      .await_log(fmt::format("Successfully built and committed block {},", checkpoint), std::chrono::seconds(30));
  (void)LocalNetwork::call(net.coordinator_url(), "vyn_get_checkpoint_tree_root", Json::array({checkpoint}));
  return fmt::format("checkpoint {} committed and verified", checkpoint);
}

// Seconds since the epoch of a role's log line, which starts with its UTC time
// ("2026-12-28T16:13:25.123456Z ..."); nothing for a line that does not.
inline std::optional<double> log_line_time(const std::string& line) {
  std::tm tm{};
  int micros = 0;
  if (line.size() < 27 || line[26] != 'Z' ||
      std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &micros) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(::timegm(&tm)) + micros / 1e6;
}

// Where the hand-over of proofs between the roles spends its time, read off their logs.
struct HandOverFigures {
  // A realm aggregate: the realm processor's history item ("build complete checkpoint",
  // logged right after the push) to the coordinator's "ok" in the realm edge's log.
  std::vector<double> history_to_ok_ms;
  // The realm edge's `vyn_submit_guta` call alone, from its last attempt to the "ok" (the
  // coordinator edge checks the aggregate's proof before it answers).
  std::vector<double> submit_guta_ms;
  // A worker's "Proved job" to its "Successfully submitted proof" (the edge checks the proof
  // natively before it stores it), by edge and circuit type.
  std::map<std::pair<std::string, std::string>, std::vector<double>> proof_submissions_ms;
};

inline HandOverFigures hand_over_figures(LocalNetwork& net) {
  HandOverFigures f;
  auto lines = [](const fs::path& log, auto&& each) {
    std::istringstream in(read_file(log));
    for (std::string l; std::getline(in, l);)
      if (const auto t = log_line_time(l)) each(l, *t);
  };
  auto number_after = [](const std::string& l, const std::string& label) -> std::optional<uint64_t> {
    const size_t at = l.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::strtoull(l.c_str() + at + label.size(), nullptr, 10);
  };
  for (size_t realm = 0; realm < net.realms(); ++realm) {
    std::map<uint64_t, double> pushed;
    lines(net.role(LocalNetwork::realm_processor(realm)).log(), [&](const std::string& l, double t) {
      if (auto cp = number_after(l, "build complete checkpoint: ")) pushed[*cp] = t;
    });
    // The forwarding task handles one aggregate at a time: its lines come in order.
    uint64_t current = 0;
    bool forwarding = false;
    double sent = 0;
    lines(net.role(LocalNetwork::realm_edge(realm)).log(), [&](const std::string& l, double t) {
      if (auto cp = number_after(l, "Received proof from realm processor job_id=ProvingJobDataId { checkpoint_id: ")) {
        current = *cp;
        forwarding = true;
      } else if (l.find("Sending job to coordinator") != std::string::npos) {
        sent = t;
      } else if (forwarding && l.find("Successfully submitted job to coordinator") != std::string::npos) {
        f.submit_guta_ms.push_back((t - sent) * 1000);
        if (auto it = pushed.find(current); it != pushed.end()) f.history_to_ok_ms.push_back((t - it->second) * 1000);
        forwarding = false;
      }
    });
  }
  for (size_t i = 0; i < net.workers(); ++i) {
    std::map<std::string, double> proved;  // job id text -> time
    lines(net.role(fmt::format("worker-{}", i)).log(), [&](const std::string& l, double t) {
      static const std::string proved_label = "Proved job: job_id=", sent_label = "Successfully submitted proof for job: ";
      if (const size_t at = l.find(proved_label); at != std::string::npos) {
        proved[l.substr(at + proved_label.size())] = t;
      } else if (const size_t at2 = l.find(sent_label); at2 != std::string::npos) {
        const std::string rest = l.substr(at2 + sent_label.size());
        const size_t node_at = rest.rfind(", node: ");
        if (node_at == std::string::npos) return;
        const std::string id = rest.substr(0, node_at), node = rest.substr(node_at + 8);
        auto it = proved.find(id);
        if (it == proved.end()) return;
        const size_t type_at = id.find("circuit_type: ");
        const std::string type = type_at == std::string::npos ? "?" : id.substr(type_at + 14, id.find(',', type_at) - type_at - 14);
        f.proof_submissions_ms[{node, type}].push_back((t - it->second) * 1000);
        proved.erase(it);
      }
    });
  }
  for (auto* v : {&f.history_to_ok_ms, &f.submit_guta_ms}) std::sort(v->begin(), v->end());
  for (auto& [k, v] : f.proof_submissions_ms) std::sort(v.begin(), v.end());
  return f;
}

inline double p50_of(const std::vector<double>& sorted) { return sorted.empty() ? 0 : sorted[sorted.size() / 2]; }

inline void print_hand_over(const HandOverFigures& f, std::ostream& os) {
  auto row = [&](const std::string& what, const std::vector<double>& ms) {
    if (ms.empty()) return;
    os << fmt::format("{:<56} n {:>3}  p50 {:>8.1f} ms  max {:>8.1f} ms\n", what, ms.size(), p50_of(ms), ms.back());
  };
  row("realm aggregate: history item to the coordinator's ok", f.history_to_ok_ms);
  row("realm aggregate: vyn_submit_guta", f.submit_guta_ms);
  for (const auto& [k, ms] : f.proof_submissions_ms) row("proof submission at " + k.first + ": " + k.second, ms);
}

inline int64_t overlapping_job_pairs(LocalNetwork& net) {
  const auto rows = query_rows(net,
                               "WITH j AS (SELECT public_key, \"timestamp\" AS t1, \"timestamp\" - duration * interval '1 millisecond' AS t0 "
                               "FROM worker_events WHERE status = 'COMPLETED' AND duration IS NOT NULL AND public_key IS NOT NULL) "
                               "SELECT count(*) FROM j a JOIN j b ON a.public_key < b.public_key AND a.t0 < b.t1 AND b.t0 < a.t1");
  return rows.empty() ? 0 : std::stoll(rows[0][0]);
}

}  // namespace vyn_network
