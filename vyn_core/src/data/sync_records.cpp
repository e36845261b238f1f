/*
 * Hashes checkpoint, aggregation and user records, and stores the block state as a fixed 60-byte
 * record. Each hash lays its fields out in a fixed order, runs flat lists of field elements
 * through sponge, and joins digests pairwise with compress. Field order and nesting are therefore
 * part of every digest, and moving one changes the result. The store record has no tags or
 * version, so its writer and reader must agree on every offset.
 */
#include "vyn_core/data/sync_records.hpp"

#include "varnak2/hash/hashing.hpp"

namespace vyn_core {

namespace {
using field::GoldilocksField;
using varnak2::HashOut;

VHashOut compress(const VHashOut& l, const VHashOut& r) { return VHashOut{varnak2::compress(l.hash, r.hash)}; }
VHashOut sponge(std::span<const GoldilocksField> in) { return VHashOut{varnak2::hash_n_to_4_no_pad(in)}; }

void put_be64(uint8_t* p, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}
void put_le64(uint8_t* p, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_be64(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
uint64_t get_le64(const uint8_t* p) {
  uint64_t v = 0;
  // Widening comes before the shift: a plain byte promotes to int, and shifting that by 32 or more
  // is undefined.
  for (size_t i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
}  // namespace

// Builds the digest from the inside out: the transition, then the stats, then the checkpoint root,
// and the whitelist outermost. The left and right operands of each compress are fixed as well.
VHashOut GlobalUserTreeAggregatorHeader::vfhash() const {
  const auto& st = state_transition;
  const auto& o = st.old_node_value.elements();
  const auto& n = st.new_node_value.elements();
  const std::array<GoldilocksField, 10> t_in{st.node_index, o[0], o[1], o[2], o[3], n[0], n[1], n[2], n[3], st.node_level};
  const VHashOut t = sponge(t_in);
  const VHashOut s = compress(t, stats.as_hash());
  const VHashOut c = compress(checkpoint_tree_root, s);
  return compress(guta_circuit_whitelist, c);
}

kvv::KVVResult<kvv::Bytes> VYNL2BlockState::to_bytes() const {
  kvv::Bytes out(STORE_SIZE);
  // The only big-endian field. With it first, comparing records byte by byte orders them by
  // checkpoint_id, since 255 ends in 00 FF and 256 in 01 00. The other fields are little-endian.
  put_be64(out.data(), checkpoint_id);
  put_le64(out.data() + 8, next_add_withdrawal_id);
  put_le64(out.data() + 16, next_process_withdrawal_id);
  put_le64(out.data() + 24, next_deposit_id);
  put_le64(out.data() + 32, total_deposits_claimed_epoch);
  put_le64(out.data() + 40, next_user_id);
  put_le64(out.data() + 48, end_balance);
  for (size_t i = 0; i < 4; ++i) out[56 + i] = static_cast<uint8_t>(next_contract_id >> (8 * i));
  return out;
}

kvv::KVVResult<VYNL2BlockState> VYNL2BlockState::from_bytes(kvv::BytesView b) {
  // This check covers every read below, which go up to byte 59 without testing the length again.
  if (b.size() != STORE_SIZE)
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode, "expected 60 bytes for deserializing VYNL2BlockState, got " +
                                                                        std::to_string(b.size()) + " bytes"});
  VYNL2BlockState s;
  s.checkpoint_id = get_be64(b.data());
  s.next_add_withdrawal_id = get_le64(b.data() + 8);
  s.next_process_withdrawal_id = get_le64(b.data() + 16);
  s.next_deposit_id = get_le64(b.data() + 24);
  s.total_deposits_claimed_epoch = get_le64(b.data() + 32);
  s.next_user_id = get_le64(b.data() + 40);
  s.end_balance = get_le64(b.data() + 48);
  s.next_contract_id = uint32_t(b[56]) | uint32_t(b[57]) << 8 | uint32_t(b[58]) << 16 | uint32_t(b[59]) << 24;
  return s;
}

// Flattens the stats by a running index: eight words fill slots 0 to 7, four hashes of four
// elements fill 8 to 23, and the da_challenges_claimed words start at 24. VFELTS_LEN has to match
// that total, because out[i++] is not bounds-checked.
std::array<GoldilocksField, VYNCheckpointLeafStats::VFELTS_LEN> VYNCheckpointLeafStats::to_vfelts_array() const {
  std::array<GoldilocksField, VFELTS_LEN> out{};
  size_t i = 0;
  auto word = [&](uint64_t v) { out[i++] = GoldilocksField{v}; };
  auto hash = [&](const VHashOut& h) {
    for (auto e : h.elements()) out[i++] = e;
  };
  word(fees_collected);
  word(user_ops_processed);
  word(total_transactions);
  word(slots_modified);
  word(pm_jobs_completed.deploy_contracts_completed);
  word(pm_jobs_completed.register_users_completed);
  word(pm_jobs_completed.gutas_completed);
  word(block_time);
  hash(random_seed);
  hash(pm_rewards_commitment.register_users_root);
  hash(pm_rewards_commitment.gutas_root);
  hash(pm_rewards_commitment.deploy_contracts_root);
  for (uint64_t v : da_challenges_claimed) word(v);
  return out;
}

std::vector<GoldilocksField> VYNCheckpointLeafStats::to_vfelts() const {
  auto a = to_vfelts_array();
  return {a.begin(), a.end()};
}

// Hashes the same array that to_vfelts returns, so the digest and the exported elements can't
// drift apart.
VHashOut VYNCheckpointLeafStats::vfhash() const {
  auto a = to_vfelts_array();
  return sponge(a);
}

// The tree is lopsided: contract with deposit, user with withdrawal, those two digests together,
// and the registration root joined last on the right.
VHashOut VYNCheckpointGlobalStateRoots::vfhash() const {
  const VHashOut a = compress(contract_tree_root, deposit_tree_root);
  const VHashOut b = compress(user_tree_root, withdrawal_tree_root);
  return compress(compress(a, b), user_registration_tree_root);
}

VHashOut UPSEndCapResultCompact::vfhash() const {
  const auto& s = start_user_leaf_hash.elements();
  const auto& e = end_user_leaf_hash.elements();
  // Uses the ten-slot layout of GlobalUserTreeAggregatorHeader::vfhash: index, start hash, end
  // hash, and a last slot that holds node_level there and the constant 24 here.
  const std::array<GoldilocksField, 10> in{user_id, s[0], s[1], s[2], s[3], e[0], e[1], e[2], e[3], GoldilocksField{24}};
  return compress(checkpoint_tree_root_hash, sponge(in));
}

}  // namespace vyn_core
