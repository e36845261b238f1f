// The native checks of the user-tree aggregation jobs, on stored inputs alone: for each
// type the header rebuilt from its record must hash to public inputs 11 to 14; tampered
// records, wrong dependency counts and the types' own refusals give their texts. The
// two-end-cap header is checked on its own.

#include <gtest/gtest.h>

#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"

namespace {

using namespace vyn_rollup_circuit::verify_witness;
using F = field::GoldilocksField;
using T = vyn_core::ProvingJobCircuitType;
using H = vyn_crypto::hash::PoseidonHash;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::GUTAStats;
using vyn_crypto::hash::CircuitInputWithDependencies;
namespace pi = vyn_data::guta::proof_input;

// Packs up to four numbers into a hash, with zeros for those left out. Tests tell hashes apart by
// their first number or by a seed and a slot: hv(20, 1) and hv(20, 2) are two different roots of
// the same seed.
VHashOut hv(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  return VHashOut{varnak2::HashOut{{F{a}, F{b}, F{c}, F{d}}}};
}

// A library of the eleven aggregation types with made-up verifier data.
const SimpleCircuitLibrary& library() {
  // Built once, on the first call, and kept for the whole run, so every test compares against the
  // same whitelist root. The counter k starts at 1 and gives each type its own data; the digest
  // uses slot 99 while the cap hashes use slots 0 to 15, so no two of these hashes coincide.
  static const auto* lib = [] {
    std::vector<std::pair<T, varnak2::VerifierOnlyCircuitData>> entries;
    uint64_t k = 1;
    for (T t : vyn_crypto::common::AGG_WHITELIST_LEAF_ORDER) {
      varnak2::VerifierOnlyCircuitData vd;
      for (size_t i = 0; i < 16; ++i) vd.constants_sigmas_cap.hashes.push_back(hv(k, i).hash);
      vd.circuit_digest = hv(k, 99).hash;
      entries.emplace_back(t, vd);
      ++k;
    }
    return new SimpleCircuitLibrary(SimpleCircuitLibrary::from_serialized(*vyn_crypto::common::assemble_circuit_library(entries)));
  }();
  return *lib;
}
// The root that rebuilt headers must carry when their record brings no whitelist of its own. It
// follows from the made-up library, so it is looked up here and not written down as a constant.
VHashOut whitelist_root() { return library().get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA)->root; }

// Fifteen public inputs with the hash in the last four places, 11 to 14. The others stay zero, so
// a result of "ok" rests on the header hash alone.
std::vector<F> pis_with(const VHashOut& header_hash) {
  std::vector<F> pis(15, F{0});
  for (size_t j = 0; j < 4; ++j) pis[11 + j] = header_hash.hash.elements[j];
  return pis;
}

// Folds the three outcomes of check_stored_input into one string that a test can compare: the
// error's message, "pending" when the call succeeds but still returns a value, and "ok" when it
// succeeds with nothing left over. The record goes through its stored encoding first, so decoding
// is tested as well.
template <class R>
std::string check(T t, const R& record, const std::vector<F>& pis, uint8_t top_height = STANDARD_TOP_TREE_HEIGHT) {
  const auto bytes = vyn_core::encode_record(record);
  auto r = check_stored_input(t, bytes, pis, library(), top_height);
  if (!r) return r.error().message;
  return r->has_value() ? "pending" : "ok";
}
// Wraps a record with n dependencies whose task indexes run from 1 to n, which keeps the ids
// distinct. Their number is what the tests vary.
template <class R>
CircuitInputWithDependencies<R> with_deps(const R& r, size_t n) {
  CircuitInputWithDependencies<R> out{r, {}};
  for (size_t i = 0; i < n; ++i) {
    VProvingJobDataID id;
    id.task_index = static_cast<uint32_t>(i + 1);
    out.dependencies.push_back(id);
  }
  return out;
}

// The roots, values and siblings are unrelated made-up hashes, so this is no valid Merkle path. It
// serves tests of how a header is rebuilt from the stored fields, where old_root is slot 1 and
// new_root slot 2 of the seed.
vyn_core::DeltaMerkleProofCore<> delta(uint64_t index, size_t siblings, uint64_t seed) {
  vyn_core::DeltaMerkleProofCore<> d;
  d.old_root = hv(seed, 1);
  d.new_root = hv(seed, 2);
  d.old_value = hv(seed, 3);
  d.new_value = hv(seed, 4);
  d.index = index;
  d.siblings.assign(siblings, hv(seed, 5));
  return d;
}
// Two sub-trees of two levels meeting at level 3: a at index 5 (right of b at index 2).
pi::NCAProof nca() { return {delta(5, 2, 10), delta(2, 2, 20), 3}; }
GUTAStats stats(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return {F{a}, F{b}, F{c}, F{d}}; }
// Equal seeds give equal roots and different seeds different ones; the rows and refusals that
// compare two checkpoint roots depend on that.
vyn_core::MerkleProofCore<> checkpoint_proof(uint64_t root_seed) {
  return {hv(root_seed, 7), hv(root_seed, 8), 4, std::vector<VHashOut>(32, hv(root_seed, 9))};
}

TEST(TwoEndCapHeader, OrderOfTheEndCapsAndWrappingStats) {
  // The order of the Goldilocks field. Fees of p - 1 and 5 sum to p + 4, which the field reduces
  // to 4.
  const uint64_t p = 0xFFFFFFFF00000001ull;
  pi::VerifyTwoEndCapCircuitInput in{hv(1), {stats(p - 1, 2, 3, 4), hv(2), checkpoint_proof(30)},
                                     {stats(5, 6, 7, 8), hv(3), checkpoint_proof(31)}, nca()};
  const auto h = in.get_new_guta_header();
  EXPECT_EQ(h.guta_circuit_whitelist, hv(1));
  // The two end caps carry different checkpoint roots, from seeds 30 and 31; the header takes that
  // of end cap a.
  EXPECT_EQ(h.checkpoint_tree_root, in.a_end_cap.checkpoint_historical_merkle_proof.root);
  // a lies to the right: b's roots come first.
  EXPECT_EQ(h.state_transition.old_node_value, H::v_two_to_one(hv(20, 1), hv(10, 1)));
  EXPECT_EQ(h.state_transition.new_node_value, H::v_two_to_one(hv(20, 2), hv(10, 2)));
  // The parent's index is a child's index shifted down by the meeting level: 5 >> 3 and 2 >> 3 are
  // both 0, so either child names the same node.
  EXPECT_EQ(h.state_transition.node_index.to_canonical_u64(), 5u >> 3);
  EXPECT_EQ(h.state_transition.node_level.to_canonical_u64(), 3u);
  EXPECT_EQ(h.stats.fees_collected.to_canonical_u64(), 4u);  // p - 1 + 5 wraps
  auto swapped = in;
  // The end caps and their proofs must be swapped together, or stats and checkpoint would belong
  // to the other child's path. The node values and the summed stats then stay as they were, since
  // position and not argument order decides left and right; the checkpoint root changes, because
  // it follows whichever end cap is a.
  std::swap(swapped.a_end_cap, swapped.b_end_cap);
  std::swap(swapped.nca_proof.child_a, swapped.nca_proof.child_b);
  const auto s = swapped.get_new_guta_header();
  EXPECT_EQ(s.state_transition.old_node_value, h.state_transition.old_node_value);
  EXPECT_EQ(s.state_transition.new_node_value, h.state_transition.new_node_value);
  EXPECT_EQ(s.stats, h.stats);
  EXPECT_EQ(s.checkpoint_tree_root, swapped.a_end_cap.checkpoint_historical_merkle_proof.root);
  EXPECT_EQ(s.state_transition.node_index.to_canonical_u64(), 2u >> 3);
}

// One row per type: a record, the header it must publish, and the dependency count.
TEST(GutaArms, EachTypeComparesItsRebuiltHeader) {
  const VHashOut wl = whitelist_root();
  const auto n = nca();
  // The transition shared by the rows that join two children through the same proof and whose
  // expected header is written out by hand.
  const auto st = pi::nca_state_transition(n);
  const pi::VerifyEndCapSimpleStandardInput cap_a{stats(1, 1, 1, 1), hv(40), checkpoint_proof(41)};
  const pi::VerifyEndCapSimpleStandardInput cap_b{stats(2, 2, 2, 2), hv(42), checkpoint_proof(43)};
  const VHashOut cp_a = cap_a.checkpoint_historical_merkle_proof.root;
  const VHashOut cp_b = cap_b.checkpoint_historical_merkle_proof.root;
  // A finished child aggregate at level 24 with index 6, the starting point of the rows that lift
  // one proof towards the cap.
  const GlobalUserTreeAggregatorHeader child{hv(50), hv(51), {hv(52), hv(53), F{6}, F{24}}, stats(3, 4, 5, 6)};

  // Holds closures because the records have different types: run takes the public inputs and
  // run_count a number of dependencies. run_count stays null for a bare record, which has no count
  // to get wrong.
  struct Row {
    T type;
    std::function<std::string(const std::vector<F>&)> run;
    GlobalUserTreeAggregatorHeader expected;
    std::string count_text;  // empty: a bare record
    std::function<std::string(size_t)> run_count;
  };
  std::vector<Row> rows;
  // A count of 0 means the record is stored bare, without the dependency wrapper. The closures
  // copy the record, since the parameter is gone by the time the rows run.
  const auto add = [&](T t, auto record, size_t deps, GlobalUserTreeAggregatorHeader expected, std::string count_text) {
    Row r{t, nullptr, expected, count_text, nullptr};
    if (deps == 0) {
      r.run = [t, record](const std::vector<F>& pis) { return check(t, record, pis); };
    } else {
      r.run = [t, record, deps](const std::vector<F>& pis) { return check(t, with_deps(record, deps), pis); };
      // The public inputs match no expected header here, so getting the count's text also shows
      // that the count is judged before the hash.
      r.run_count = [t, record](size_t k) { return check(t, with_deps(record, k), pis_with(VHashOut{})); };
    }
    rows.push_back(std::move(r));
  };
  // The whitelist hv(9) comes from the record here, not from the library. The expected header is
  // the record's own, whose contents the TwoEndCapHeader test checks.
  const pi::VerifyTwoEndCapCircuitInput r7{hv(9), cap_a, cap_b, n};
  add(T::GUTATwoEndCap, r7, 2, r7.get_new_guta_header(), "invalid dependency count in two end cap input");
  // The stats are added field by field: 1+4, 2+3, 3+2 and 4+1 all give 5. The whitelist is the
  // library's and the checkpoint root the record's hv(60).
  const pi::VerifyTwoGUTAProofGadgetStandardInputSimple r8{hv(60), hv(61), stats(1, 2, 3, 4), stats(4, 3, 2, 1), n};
  add(T::GUTATwoGUTA, r8, 2, {wl, hv(60), st, stats(5, 5, 5, 5)}, "invalid dependency count in two guta input");
  // The record's checkpoint root must equal the end cap's historical root, hence cp_a in both
  // places. Stats: 7+1, then 0+1 three times.
  const pi::VerifyLeftEndCapRightGUTAInputSimple r9{cp_a, stats(7, 0, 0, 0), cap_a, n};
  add(T::GUTALeftEndCapRightGUTA, r9, 2, {wl, cp_a, st, stats(8, 1, 1, 1)}, "invalid dependency count in two end guta input");
  const pi::VerifyLeftGUTARightEndCapInputSimple r10{cp_b, stats(0, 7, 0, 0), cap_b, n};
  add(T::GUTALeftGUTARightEndCap, r10, 2, {wl, cp_b, st, stats(2, 9, 2, 2)}, "invalid dependency count in two end guta input");
  // A lone end cap passes its stats on unchanged and takes its checkpoint root from its historical
  // proof; whitelist, node values and index come from the record, and the level is 24.
  const pi::VerifySingleEndCapInput r11{hv(8), cap_a, hv(70), hv(71), F{12}};
  add(T::GUTASingleEndCap, r11, 1, {hv(8), cp_a, {hv(70), hv(71), F{12}, F{24}}, cap_a.guta_stats},
      "invalid dependency count in two end guta input");
  const std::vector<VHashOut> siblings{hv(80), hv(81), hv(82)};
  // Three siblings lift the child by three levels: index 6 >> 3 = 0 and level 24 - 3 = 21.
  const pi::VerifyGUTAToCapCircuitInputSimple r13{child, siblings};
  const auto lifted = r13.get_new_guta_header();
  EXPECT_EQ(lifted.state_transition.node_index.to_canonical_u64(), 0u);
  EXPECT_EQ(lifted.state_transition.node_level.to_canonical_u64(), 21u);
  add(T::GUTAVerifyToCap, r13, 1, lifted, "invalid dependency count in two end guta input");
  pi::GUTARegisterUserFullInput reg1, reg2;
  // The first user's index has 3 in its top four bits, the second's has 0. A header that took its
  // node from the last registration would therefore name the wrong realm.
  reg1.global_user_tree_update_proof = delta((uint64_t{3} << 20) + 5, 24, 90);
  reg2.global_user_tree_update_proof = delta(7, 24, 91);
  const pi::VerifyGUTARegisterUsersCircuitInputSimple r12{child, siblings, {reg1, reg2}};
  // Registrations after the lift change one thing in the header: the new node value becomes the
  // last registration's new root.
  auto h12 = lifted;
  h12.state_transition.new_node_value = reg2.global_user_tree_update_proof.new_root;
  add(T::GUTARegisterUsers, r12, 1, h12, "invalid dependency count in two end guta input");
  // The old root comes from the first registration and the new root from the last. Index 3 is (3 *
  // 2^20 + 5) >> 20, at level 4 of the 24, and the stats are empty.
  const pi::GUTAOnlyRegisterUsersInput r14{hv(100), {reg1, reg2}};
  add(T::GUTAOnlyRegisterUsers, r14, 0,
      {wl, hv(100), {reg1.global_user_tree_update_proof.old_root, reg2.global_user_tree_update_proof.new_root, F{3}, F{4}}, {}},
      "");
  // Nothing changes, so the user tree root stands as both old and new value of the node at index
  // 0, level 0.
  pi::GUTANoChangeFullInput r15;
  r15.checkpoint_tree_proof = checkpoint_proof(110);
  r15.checkpoint_leaf.global_state_roots.user_tree_root = hv(111);
  add(T::GUTANoChange, r15, 0, {wl, r15.checkpoint_tree_proof.root, {hv(111), hv(111), F{0}, F{0}}, {}}, "");
  // Both historical proofs use seed 120, since their roots have to agree; that common root becomes
  // the header's checkpoint root.
  const pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple r55{checkpoint_proof(120), checkpoint_proof(120),
                                                                       stats(1, 0, 0, 0), stats(0, 1, 0, 0), n};
  add(T::GUTATwoGUTAWithCheckpointUpgrade, r55, 2, {wl, r55.historical_checkpoint_proof_a.root, st, stats(1, 1, 0, 0)},
      "invalid dependency count in two guta input");
  const pi::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple r56{child, siblings, checkpoint_proof(130)};
  add(T::GUTAVerifyToCapWithCheckpointUpgrade, r56, 1, r56.get_new_guta_header(), "invalid dependency count in guta to cap input");
  // The checkpoint root is the one of the historical proof, not the child's hv(51).
  EXPECT_EQ(r56.get_new_guta_header().checkpoint_tree_root, r56.historical_checkpoint_proof.root);

  ASSERT_EQ(rows.size(), 11u);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(vyn_core::name(r.type)));
    EXPECT_EQ(r.run(pis_with(r.expected.vfhash())), "ok");
    auto other = r.expected;
    // One changed stats field is enough to change the header's hash, so the same record must now
    // be refused.
    other.stats.slots_modified += F{1};
    EXPECT_EQ(r.run(pis_with(other.vfhash())), "invalid guta header hash");
    if (r.run_count) {
      // Three dependencies fit no row, as the wrapped records expect one or two.
      EXPECT_EQ(r.run_count(3), r.count_text);
    }
  }
}

// A registration-only aggregate names its realm's node at the realms' configured level:
// the top bits of its first user's index, as many as that level.
TEST(GutaArms, RegistrationOnlyHeadersNameTheRealmAtTheConfiguredLevel) {
  const VHashOut wl = whitelist_root();
  pi::GUTARegisterUserFullInput reg;
  // 22 is 10110 in binary, so the index's top bits differ by level: 101 = 5 at level 3, 1011 = 11
  // at level 4, 10110 = 22 at level 5, and the whole index at level 24.
  reg.global_user_tree_update_proof = delta((uint64_t{22} << 19) + 5, 24, 90);
  const auto& p = reg.global_user_tree_update_proof;
  const pi::GUTAOnlyRegisterUsersInput in{hv(100), {reg}};
  const auto header = [&](uint64_t index, uint64_t level) {
    return GlobalUserTreeAggregatorHeader{wl, hv(100), {p.old_root, p.new_root, F{index}, F{level}}, {}}.vfhash();
  };
  for (const uint8_t top : {uint8_t{3}, uint8_t{4}, uint8_t{5}, uint8_t{24}}) {
    SCOPED_TRACE(int(top));
    EXPECT_EQ(check(T::GUTAOnlyRegisterUsers, in, pis_with(header(p.index >> (24 - top), top)), top), "ok");
    // A header fixed at level 4 must fail wherever another level is configured; at 4 it is the
    // very header accepted above.
    if (top != 4) {
      EXPECT_EQ(check(T::GUTAOnlyRegisterUsers, in, pis_with(header(p.index >> 20, 4)), top), "invalid guta header hash");
    }
  }
  // Level 24 is the users' own level and still valid; 25 is the first one too deep and is refused
  // with its own text, not with a hash mismatch.
  EXPECT_EQ(check(T::GUTAOnlyRegisterUsers, in, pis_with(header(0, 25)), 25), "the realms' level lies below the user tree");
}

TEST(GutaArms, OwnRefusals) {
  const auto n = nca();
  const pi::VerifyEndCapSimpleStandardInput cap{stats(1, 1, 1, 1), hv(40), checkpoint_proof(41)};
  // The end cap's historical root must be the aggregate's checkpoint root, whatever the hash.
  EXPECT_EQ(check(T::GUTALeftEndCapRightGUTA, with_deps(pi::VerifyLeftEndCapRightGUTAInputSimple{hv(1), {}, cap, n}, 2),
                  pis_with(VHashOut{})),
            "left endcap historical merkle proof root not equal to right guta checkpoint tree root");
  EXPECT_EQ(check(T::GUTALeftGUTARightEndCap, with_deps(pi::VerifyLeftGUTARightEndCapInputSimple{hv(1), {}, cap, n}, 2),
                  pis_with(VHashOut{})),
            "right endcap historical merkle proof root not equal to left guta checkpoint tree root");
  // Seeds 1 and 2 give two different historical roots.
  EXPECT_EQ(check(T::GUTATwoGUTAWithCheckpointUpgrade,
                  with_deps(pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple{checkpoint_proof(1), checkpoint_proof(2), {}, {}, n}, 2),
                  pis_with(VHashOut{})),
            "historical checkpoint proof roots differ");
  EXPECT_EQ(check(T::GUTAOnlyRegisterUsers, pi::GUTAOnlyRegisterUsersInput{hv(1), {}}, pis_with(VHashOut{})),
            "must provide at least one guta_register_user_input");
  // The one dependency is the right count, so the refusal comes from the empty registration list.
  EXPECT_EQ(check(T::GUTARegisterUsers, with_deps(pi::VerifyGUTARegisterUsersCircuitInputSimple{}, 1), pis_with(VHashOut{})),
            "must provide at least one guta_register_user_input");
  // Bytes of another record: the decoder's error.
  const std::string wrong = check(T::GUTAVerifyToCap, pi::GUTAOnlyRegisterUsersInput{hv(1), {}}, pis_with(VHashOut{}));
  // The decoder's exact text is left open; it is enough that the bytes are neither accepted nor
  // taken as far as the hash comparison.
  EXPECT_NE(wrong, "ok");
  EXPECT_NE(wrong, "invalid guta header hash");
  // Without the aggregation whitelist in the library, the library's error.
  const auto empty = SimpleCircuitLibrary::from_serialized({});
  // A no-change record holds no whitelist root, so rebuilding its header needs the library's
  // inclusion proof, which an empty library cannot give.
  const auto bytes = vyn_core::encode_record(pi::GUTANoChangeFullInput{});
  EXPECT_EQ(check_stored_input(T::GUTANoChange, bytes, pis_with(VHashOut{}), empty).error().message,
            "could not find inclusion proof for parent = GUTATwoGUTA, child = GUTATwoGUTA");
  // Types outside the aggregation family have no arm.
  EXPECT_FALSE(arm_of(T::UserEndCap).has_value());
  EXPECT_FALSE(arm_of(T::AddL1Deposit).has_value());
  EXPECT_EQ(arm_of(T::GUTAVerifyToCapWithCheckpointUpgrade)->log_text, std::string("verify guta to cap with checkpoint upgrade: "));
}

}  // namespace
