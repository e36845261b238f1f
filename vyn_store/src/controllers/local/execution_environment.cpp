/*
 * Builds an in-memory chain state for local proving and opens a session on it. The store is first
 * initialised, then filled by three blocks of user registrations and contract deployments, and the
 * session is placed on the latest checkpoint those blocks produced. Randomness and clock come from
 * the options, so the caller decides whether a run can be repeated.
 */
#include "vyn_store/controllers/local/execution_environment.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/assert.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_store::controllers::local {

namespace {

using vyn_core::VBCRegisterUser;
using vyn_core::VHashOut;
using vyn_data::DataError;
using vyn_data::vblock::SimpleBlockProcessor;
using vyn_data::vblock::VYNBlockCommands;

VHashOut random_hash(const RandomWords& random) { return VHashOut::rand_from(random); }

// Braced initialisation evaluates from left to right, so the two hashes are drawn in a fixed order
// and a repeatable source gives the same user again.
VBCRegisterUser random_user(const RandomWords& random) { return {random_hash(random), random_hash(random)}; }

VBCDeployContract builtin_contract(const VBCRegisterUser& owner, uint16_t height, const std::vector<VHashOut>& whitelist) {
  VBCDeployContract d;
  d.deployer = owner.get_public_key();
  d.code_definition.state_tree_height = height;
  d.code_definition.functions.push_back({0, 0, 0, 0, {}});
  d.function_whitelist = whitelist;
  return d;
}

}  // namespace

// getrandom may deliver fewer bytes than asked or be interrupted by a signal. The loop keeps what
// has arrived and asks for the rest: after 3 bytes it requests 5 more at offset 3. An interrupted
// call adds nothing and is retried; other failures trip the assertion.
uint64_t os_random_word() {
  uint64_t x = 0;
  auto* p = reinterpret_cast<unsigned char*>(&x);
  std::size_t got = 0;
  while (got < sizeof x) {
    const ssize_t n = ::getrandom(p + got, sizeof x - got, 0);
    VYN_ASSERT(n > 0 || errno == EINTR, "the operating system's random source failed");
    if (n > 0) got += std::size_t(n);
  }
  return x;
}

vyn_data::DataResult<std::shared_ptr<kvv::KVVSimpleMemoryBackingStore>> prepare_environment_blocks(
    std::vector<VBCRegisterUser> register_users, std::vector<VBCDeployContract> deploy_contracts,
    std::shared_ptr<kvv::KVVSimpleMemoryBackingStore> store, const EnvironmentOptions& options) {
  const RandomWords& random = options.random;
  std::vector<VHashOut> whitelist;
  for (int i = 0; i < 4; ++i) whitelist.push_back(random_hash(random));

  // These three users share their first hash and differ in the second, and they do not depend on
  // the random source.
  const VBCRegisterUser one{VHashOut::from_elements(1, 1, 1, 1), VHashOut::from_elements(1, 1, 1, 1)};
  const VBCRegisterUser two{VHashOut::from_elements(1, 1, 1, 1), VHashOut::from_elements(13371, 13372, 13373, 13374)};
  const VBCRegisterUser three{VHashOut::from_elements(1, 1, 1, 1), VHashOut::from_elements(13375, 13376, 13377, 13378)};
  VYNBlockCommands first;
  // The built-in users take positions 0 to 4 of the list, so the caller's first user stands at
  // position 5, the number the session uses as its default user id. Adding a built-in user would
  // shift that.
  first.register_users = {one, two, three, random_user(random), random_user(random)};
  first.register_users.insert(first.register_users.end(), std::make_move_iterator(register_users.begin()),
                              std::make_move_iterator(register_users.end()));
  // The built-in contracts come before the caller's, which start at position 2 of this list.
  first.deploy_contracts = {builtin_contract(two, 12, whitelist), builtin_contract(three, 13, whitelist)};
  first.deploy_contracts.insert(first.deploy_contracts.end(), std::make_move_iterator(deploy_contracts.begin()),
                                std::make_move_iterator(deploy_contracts.end()));
  const vyn_data::vblock::BlockProcessingContext zeros{};
  if (auto r = SimpleBlockProcessor::process_block(*store, first, zeros, options.clock); !r) {
    return std::unexpected(r.error());
  }
  // Two more blocks follow even when the caller passes nothing, so the state spans several blocks.
  for (int block = 0; block < 2; ++block) {
    VYNBlockCommands next;
    next.register_users = {random_user(random), random_user(random)};
    if (auto r = SimpleBlockProcessor::process_block(*store, next, zeros, options.clock); !r) {
      return std::unexpected(r.error());
    }
  }
  return store;
}

boost::asio::awaitable<vyn_data::DataResult<LocalSession>> prepare_environment_with_real_contract(
    std::vector<VBCRegisterUser> register_users, std::vector<VBCDeployContract> deploy_contracts,
    EnvironmentOptions options) {
  auto store = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  auto genesis = co_await store::coordinator::VYNCoordinatorStoreWriterAsyncImm::initialize_store(*store, std::nullopt);
  if (!genesis) co_return std::unexpected(DataError::from(genesis.error()));
  auto prepared = prepare_environment_blocks(std::move(register_users), std::move(deploy_contracts), store, options);
  if (!prepared) co_return std::unexpected(prepared.error());
  // Read after the blocks are processed, so that the session starts from the state they left
  // behind.
  auto latest = vyn_data::vblock::get_latest_block_state(*store);
  if (!latest) co_return std::unexpected(latest.error());
  const field::GoldilocksField checkpoint(latest->checkpoint_id);
  const field::GoldilocksField user(options.session_user_id.value_or(5));
  const field::GoldilocksField nonce(options.session_nonce.value_or(0));
  LocalSession session = LocalSession::new_at(vyn_data::vstore::KVVStoreStateReader(store), checkpoint, user, nonce,
                                              options.session_tree_height.value_or(24));
  co_return session;
}

}  // namespace vyn_store::controllers::local
