/*
 * Gathers what a worker needs before it starts: its configuration, a signing identity taken from a
 * wallet, and a job tracker held behind a shared pointer. Loading failures come back as the error
 * side of NodeResult. The coroutine at the end does no work of its own: it adds a factory for
 * circuit managers and passes it on with the options and settings.
 */
#include "vyn_node/worker/run.hpp"

#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_circuit/coordinator/manager.hpp"

namespace vyn_node::worker {

namespace {

// Copies the causes along with the message, so the reasons beneath a wallet failure survive the
// change of error type.
NodeError from_wallet_error(const vyn_prover::WalletError& e) {
  NodeError out(e.message);
  out.causes = e.causes;
  return out;
}

}  // namespace

// The id fills the first of four elements and the rest stay zero: user 7 becomes (7, 0, 0, 0).
VHashOut reward_identity(uint64_t user_id) { return VHashOut::from_elements(user_id, 0, 0, 0); }

NodeResult<provider::Config> load_worker_config(const std::string& path) { return provider::Config::from_file(path); }

NodeResult<WorkerIdentity> load_worker_identity(const WorkerOptions& options, const vyn_prover::WalletLoadEnv& env) {
  auto wallet = vyn_prover::Wallet::load(options.private_key, options.keystore_path, options.wallet_password, env);
  if (!wallet) return std::unexpected(from_wallet_error(wallet.error()));
  auto signer = SecretKeySigner::create(wallet->private_key());
  if (!signer) return std::unexpected(signer.error());
  WorkerIdentity id;
  // What the in-memory wallet returns for this key, without building the session circuits
  // only to read the signature circuit's fingerprint.
  id.public_key = vyn_prover::secp_public_key_hash(wallet->compressed_public_key());
  // This moves from the local wallet, so the signer and the public key hash must be taken from it
  // before this line.
  id.wallet = std::make_shared<const vyn_prover::Wallet>(std::move(*wallet));
  id.signer = std::make_shared<const SecretKeySigner>(std::move(*signer));
  return id;
}

NodeResult<std::shared_ptr<SharedTracker>> load_shared_tracker(const std::string& public_key_text,
                                                               const std::filesystem::path& dir) {
  auto loaded = WorkerJobTracker::load_from_file(public_key_text, dir);
  if (!loaded) return std::unexpected(loaded.error());
  auto shared = std::make_shared<SharedTracker>();
  shared->tracker = std::move(*loaded);
  shared->dir = dir;
  return shared;
}

boost::asio::awaitable<NodeResult<void>> run(WorkerOptions options, WorkerRunSettings settings) {
  using vyn_rollup_circuit::coordinator::VYNCoordinatorCircuitManager;
  using vyn_crypto::common::SimpleCircuitLibrary;
  // The reward hash is a parameter because run_with supplies it. The pair returns the same library
  // object the manager was built with.
  auto make_provers = [](const VHashOut& reward) {
    auto library = std::make_shared<const SimpleCircuitLibrary>(verifier::get_cached_generic_verifier().library());
    auto manager = std::make_shared<const VYNCoordinatorCircuitManager>(
        VYNCoordinatorCircuitManager::new_with_library(*library, reward));
    return std::pair{manager, library};
  };
  // The factory lives in this coroutine's frame, which stays alive until the awaited call has
  // finished.
  auto r = co_await run_with(std::move(options), std::move(settings), make_provers);
  co_return r;
}

}  // namespace vyn_node::worker
