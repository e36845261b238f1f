// Recursion trees: node circuits share one common data, the manager pairs leaves oldest
// first and aggregates newest first, and every root aggregate opens to its header.

#include <gtest/gtest.h>

#include "recursion_leaf.hpp"

#include <memory>
#include <optional>

#include "varnak2/gates/noop.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"

namespace {

using namespace vyn_common_circuit::treeprover::vrecursion;
using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::Target;
using F = GoldilocksField;
using T = VStandardBinaryTreeCircuitType;

// Every manager that proves with `circuits()` is built with this height. The managers of height 2
// and 4 further down never reach a prover, so they may differ.
constexpr uint8_t kHeight = 16;

const vyn_common_circuit::testing::RecursionLeaf& leaf_circuit() { return vyn_common_circuit::testing::recursion_leaf(); }
LeafProofInput leaf_input(uint64_t x) { return vyn_common_circuit::testing::recursion_leaf_input(x); }

// Builds the node circuits on the first call and hands the same set to every test after that. The
// set lives until the program ends, so references to it, such as the one a FlakyProver keeps, stay
// valid.
const PortableVTreeRecursionCircuits& circuits() {
  static const PortableVTreeRecursionCircuits c =
      PortableVTreeRecursionCircuits::create(kHeight, 1, 4, leaf_circuit().data.common_data);
  return c;
}

// Forwards to the local circuits, failing the first `fail_next` node proofs.
class FlakyProver final : public PortableVTreeRecursionCircuitsProveTrait {
 public:
  // Keeps a reference only, so the wrapped circuits must outlive this object.
  explicit FlakyProver(const PortableVTreeRecursionCircuits& inner) : inner_(inner) {}
  // Number of coming prove calls to refuse. It is mutable because the prove methods of the
  // interface are const, and it counts down to zero by itself.
  mutable int fail_next = 0;
  // Counts prove calls, refused ones included, so an expected total has to add one for each
  // failure asked for.
  mutable int proofs = 0;

  // Lookups pass straight through and are neither counted nor failed; only the four prove calls go
  // through `fail()`.
  VerifierOnlyCircuitData get_verifier_data_by_type(T t) const override { return inner_.get_verifier_data_by_type(t); }
  ProveResult prove_single_leaf_circuit(const VHashOut& w, const DeltaProof& d, const ProofWithPublicInputs& p,
                                        const VerifierOnlyCircuitData& vd) const override {
    // Asking `fail()` first means a refused call never reaches the real circuits.
    if (auto e = fail()) return *e;
    return inner_.prove_single_leaf_circuit(w, d, p, vd);
  }
  ProveResult prove_two_leaf_circuit(const VHashOut& w, const DeltaProof& a, const ProofWithPublicInputs& b,
                                     const VerifierOnlyCircuitData& c, const DeltaProof& d, const ProofWithPublicInputs& e,
                                     const VerifierOnlyCircuitData& f) const override {
    if (auto x = fail()) return *x;
    return inner_.prove_two_leaf_circuit(w, a, b, c, d, e, f);
  }
  ProveResult prove_two_agg_circuit(const MerkleProof& a, const VRecursionAggStandardHeader& b,
                                    const ProofWithPublicInputs& c, const VerifierOnlyCircuitData& d, const MerkleProof& e,
                                    const VRecursionAggStandardHeader& f, const ProofWithPublicInputs& g,
                                    const VerifierOnlyCircuitData& h) const override {
    if (auto x = fail()) return *x;
    return inner_.prove_two_agg_circuit(a, b, c, d, e, f, g, h);
  }
  ProveResult prove_left_agg_right_leaf_circuit(const MerkleProof& a, const VRecursionAggStandardHeader& b,
                                                const ProofWithPublicInputs& c, const VerifierOnlyCircuitData& d,
                                                const DeltaProof& e, const ProofWithPublicInputs& f,
                                                const VerifierOnlyCircuitData& g) const override {
    if (auto x = fail()) return *x;
    return inner_.prove_left_agg_right_leaf_circuit(a, b, c, d, e, f, g);
  }
  const SimpleVTreeRecursionManagerInclusionProofs& circuit_inclusion_proofs() const override {
    return inner_.circuit_inclusion_proofs();
  }
  VHashOut fingerprint_by_type(T t) const override { return inner_.fingerprint_by_type(t); }

 private:
  // Counts the call, then decides its fate: a filled optional is the error the caller must return,
  // an empty one lets the call go through. With `fail_next` at 1 the first call gets the error and
  // leaves 0, and the second is forwarded.
  std::optional<ProveResult> fail() const {
    ++proofs;
    if (fail_next > 0) {
      --fail_next;
      // Two layers are in play: the optional says whether to stop, and the ProveResult inside it
      // carries the prover error the manager will see.
      return ProveResult{std::unexpected(varnak2::ProverError{varnak2::ProverErrorKind::Witness, "prover offline"})};
    }
    return std::nullopt;
  }
  const PortableVTreeRecursionCircuits& inner_;
};

// The one root record verifies and opens to its header, which spans the whole tree.
void expect_root(const PortableVTreeRecursionManager& m, const VHashOut& start, T type) {
  // Must be fatal, since the record at index 0 is read below.
  ASSERT_EQ(m.agg_proofs().size(), 1u);
  EXPECT_TRUE(m.leaf_proofs().empty());
  const AggProofRecord& r = m.agg_proofs()[0];
  EXPECT_EQ(r.circuit_type, type);
  EXPECT_EQ(r.agg_header.state_transition_start, start);
  // The end of the header is compared with the manager's own tree, so a leaf that was added but
  // never aggregated would show up here as a stale root.
  EXPECT_EQ(r.agg_header.state_transition_end, m.proof_tree().root());
  EXPECT_EQ(r.agg_header.agg_circuit_whitelist_root, circuits().circuit_inclusion_proofs().circuit_whitelist_tree_root);
  // The proof exposes just four field elements, the hash of the header. The start, end and
  // whitelist root are tied to the proof only through this hash, so it is recomputed from the
  // record and compared element by element.
  const VHashOut combined = combined_header_hash(r.agg_header);
  ASSERT_EQ(r.proof.public_inputs.size(), 4u);
  for (size_t j = 0; j < 4; ++j) EXPECT_EQ(r.proof.public_inputs[j], combined.hash.elements[j]);
  // Verifier data differs by circuit type, while the common data of the two-leaf circuit serves
  // for all five types because they share it.
  const auto vd = circuits().get_verifier_data_by_type(type);
  EXPECT_TRUE(
      varnak2::verify_standard_proof(r.proof, vd, circuits().circuits().two_leaf_circuit.circuit_data->common_data)
          .has_value());
  EXPECT_EQ(r.fingerprint, circuits().fingerprint_by_type(type));
}

// Root of a tree of height `kHeight` with no leaves, which is where the first leaf's transition
// starts.
VHashOut empty_root() { return vyn_crypto::hash::PoseidonHash::get_zero_hash<VHashOut>(kHeight); }

// Pins what lets any node proof be a child of another node: one shape for all five circuits and
// one whitelist that holds their fingerprints.
TEST(RecursionTreeCircuits, FiveCircuitsShareCommonDataAndWhitelist) {
  const auto& s = circuits().circuits();
  const auto& common = s.two_leaf_circuit.circuit_data->common_data;
  EXPECT_EQ(common.degree_bits(), 13u);
  EXPECT_EQ(common.num_public_inputs, 4u);
  EXPECT_EQ(common.config, CircuitConfig::standard_recursion_config());
  // Each of the other four is compared with the two-leaf circuit, which is enough to make all five
  // equal to one another.
  EXPECT_TRUE(s.single_leaf_circuit.circuit_data->common_data == common);
  EXPECT_TRUE(s.two_agg_circuit.circuit_data->common_data == common);
  EXPECT_TRUE(s.left_leaf_right_agg_circuit.circuit_data->common_data == common);
  EXPECT_TRUE(s.left_agg_right_leaf_circuit.circuit_data->common_data == common);
  EXPECT_EQ(s.agg_verifier_data_cap_height, 4u);

  // Whitelist: fingerprints at positions 1 to 5 in type order.
  const auto& incl = circuits().circuit_inclusion_proofs();
  // Height 3 gives eight positions. The type number is the position, so 1 to 5 are filled and 0, 6
  // and 7 keep the empty value.
  vyn_crypto::hash::SimpleMerkleTree<> tree(3);
  for (uint8_t t = 1; t <= 5; ++t) tree.set_leaf(t, circuits().fingerprint_by_type(static_cast<T>(t)));
  EXPECT_EQ(incl.circuit_whitelist_tree_root, tree.root());
  // The index must equal the type number and the value must be that circuit's fingerprint; a swap
  // between the two mixed circuits, 4 and 5, would be caught by these lines.
  EXPECT_EQ(incl.left_leaf_right_agg_circuit_merkle_proof.index, 4u);
  EXPECT_EQ(incl.left_leaf_right_agg_circuit_merkle_proof.value, s.left_leaf_right_agg_circuit.fingerprint);
  EXPECT_EQ(incl.left_agg_right_leaf_circuit_merkle_proof.value, s.left_agg_right_leaf_circuit.fingerprint);
  // Recomputes the path from the leaf up to the root, so the siblings are checked as well as the
  // stored fields.
  EXPECT_TRUE(vyn_crypto::hash::verify_merkle_proof_core(incl.two_agg_circuit_merkle_proof));
  EXPECT_EQ(circuits().get_verifier_data_by_type(T::LeftLeafRightAgg), s.left_leaf_right_agg_circuit.circuit_data->verifier_data);

  // A second set built alike is identical.
  const auto again = PortableVTreeRecursionCircuits::create(kHeight, 1, 4, leaf_circuit().data.common_data);
  // The build must depend on its arguments alone. A fingerprint that changed from one build to the
  // next would move the whitelist root, which every header carries, and proofs from the two sets
  // could not be combined.
  EXPECT_EQ(again.circuit_inclusion_proofs().circuit_whitelist_tree_root, incl.circuit_whitelist_tree_root);
  for (uint8_t t = 1; t <= 5; ++t)
    EXPECT_EQ(again.fingerprint_by_type(static_cast<T>(t)), circuits().fingerprint_by_type(static_cast<T>(t)));
}

// One prover serves all the steps, so its count of proofs runs on from step to step.
TEST(RecursionTreeManager, PairingOrderAndLaterAdditions) {
  FlakyProver prover(circuits());
  {
    PortableVTreeRecursionManager m(kHeight);
    // Finalizing with nothing queued succeeds, makes no record and does not call the prover.
    ASSERT_TRUE(m.finalize_tree(prover).has_value());
    EXPECT_TRUE(m.agg_proofs().empty());
    EXPECT_EQ(prover.proofs, 0);
  }
  // Three leaves: (0, 1), then with 2 on the right; two more: (3, 4), then two aggregates.
  PortableVTreeRecursionManager m(kHeight);
  // The numbers 1, 2 and 3 choose the leaf proofs; positions come from the order of insertion and
  // start at 0.
  for (uint64_t x : {1, 2, 3}) ASSERT_TRUE(m.injest_single_leaf_proof(leaf_input(x)).has_value());
  ASSERT_TRUE(m.finalize_tree(prover).has_value());
  // Three leaves take two proofs: the pair (0, 1), then that aggregate with leaf 2 on its right,
  // which gives the root its LeftAggRightLeaf type.
  EXPECT_EQ(prover.proofs, 2);
  expect_root(m, empty_root(), T::LeftAggRightLeaf);
  // These take positions 3 and 4, behind the finished aggregate over 0 to 2.
  for (uint64_t x : {4, 5}) ASSERT_TRUE(m.injest_single_leaf_proof(leaf_input(x)).has_value());
  // The prover fails once: the leaves stay queued and a second call completes the tree.
  prover.fail_next = 1;
  auto failed = m.finalize_tree(prover);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, TreeManagerErrorKind::Prove);
  // Both leaves and the earlier aggregate are still there, so inputs leave their queue only once a
  // proof over them exists. Removing them earlier would lose leaves on a retry.
  EXPECT_EQ(m.leaf_proofs().size(), 2u);
  EXPECT_EQ(m.agg_proofs().size(), 1u);
  ASSERT_TRUE(m.finalize_tree(prover).has_value());
  // Two proofs for the first three leaves, one refused call, then the pair (3, 4) and the
  // aggregate of both halves.
  EXPECT_EQ(prover.proofs, 2 + 1 + 2);
  // The start is still the empty root: the new root covers all five leaves, not just the two added
  // last.
  expect_root(m, empty_root(), T::TwoAgg);
}

// A lone leaf has no partner and gets the single-leaf circuit, whose output can then serve as the
// left child of later work.
TEST(RecursionTreeManager, SingleLeafThenMore) {
  PortableVTreeRecursionManager m(kHeight);
  ASSERT_EQ(m.injest_single_leaf_proof(leaf_input(9)).value(), 0u);
  ASSERT_TRUE(m.finalize_tree(circuits()).has_value());
  expect_root(m, empty_root(), T::SingleLeaf);
  // The inclusion proof of leaf 0 is taken against the current tree, so its root must be the end
  // of the header.
  EXPECT_EQ(m.agg_proofs()[0].agg_header.state_transition_end,
            m.proof_tree().get_leaf(0).root);
  for (uint64_t x : {10, 11}) ASSERT_TRUE(m.injest_single_leaf_proof(leaf_input(x)).has_value());
  ASSERT_TRUE(m.finalize_tree(circuits()).has_value());
  // Leaves 1 and 2 are paired with each other first, and the pair then joins the single-leaf
  // aggregate. Adding them one at a time to the old aggregate would end in LeftAggRightLeaf
  // instead.
  expect_root(m, empty_root(), T::TwoAgg);
}

// Six leaves make three pairs, which is three proofs, and joining three aggregates into one takes
// two more. As the newest are joined first, leaves 2 to 5 come together before (0, 1) is put on
// their left.
TEST(RecursionTreeManager, SixLeavesTakeFiveNodeProofs) {
  FlakyProver prover(circuits());
  PortableVTreeRecursionManager m(kHeight);
  for (uint64_t x = 30; x < 36; ++x) ASSERT_TRUE(m.injest_single_leaf_proof(leaf_input(x)).has_value());
  ASSERT_TRUE(m.finalize_tree(prover).has_value());
  EXPECT_EQ(prover.proofs, 5);
  expect_root(m, empty_root(), T::TwoAgg);
}

TEST(RecursionTreeManager, CapacityPublicInputsAndHistoricalRoots) {
  PortableVTreeRecursionManager m(2);
  const VHashOut empty = vyn_crypto::hash::PoseidonHash::get_zero_hash<VHashOut>(2);
  // The root of the untouched tree is already known as a historical root and points at position 0.
  auto missing = m.find_zero_hash_proof_for_historical_root(empty);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->index, 0u);
  const LeafProofInput leaf = leaf_input(3);
  // Height 2 has four positions but the manager takes three leaves. Position 3 stays empty, so
  // even the last root has a free position to name, which is checked further down. The same leaf
  // may be added repeatedly.
  for (uint64_t i = 0; i < 3; ++i) ASSERT_EQ(m.injest_single_leaf_proof(leaf).value(), i);
  const VHashOut root = m.proof_tree().root();
  auto full = m.injest_single_leaf_proof(leaf);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, TreeManagerErrorKind::Capacity);
  EXPECT_EQ(full.error().message, "added more proofs than the tree has capacity for");
  // A refused leaf must change nothing: the next index, the root and the queue are all as they
  // were before the call.
  EXPECT_EQ(m.next_index(), 3u);
  EXPECT_EQ(m.proof_tree().root(), root);
  EXPECT_EQ(m.leaf_proofs().size(), 3u);

  auto bad = leaf;
  // A fifth public input on an otherwise good leaf. It goes to a fresh manager with room to spare,
  // so the error can only be about the input count.
  bad.proof.public_inputs.push_back(F::ONE);
  PortableVTreeRecursionManager m2(4);
  auto r = m2.injest_single_leaf_proof(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TreeManagerErrorKind::LeafPublicInputs);
  // The count is checked before a position is used up, so the manager is still empty after the
  // refusal.
  EXPECT_EQ(m2.next_index(), 0u);

  // The current root names the next free position; earlier roots their own position.
  auto cur = m.find_zero_hash_proof_for_historical_root(root);
  ASSERT_TRUE(cur.has_value());
  EXPECT_EQ(cur->index, 3u);
  // A free position holds the all-zero hash.
  EXPECT_EQ(cur->value, VHashOut{});
  auto first = m.find_zero_hash_proof_for_historical_root(empty);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, 0u);
  // The proof found for an old root opens against the latest one: its index names the append the
  // old root came just before, while its root field is the current root.
  EXPECT_EQ(first->root, root);
  // A root the tree never had gives no value and no abort.
  EXPECT_FALSE(m.find_zero_hash_proof_for_historical_root(VHashOut::from_elements(1, 2, 3, 4)).has_value());
  // Equal leaves: the map keeps the later position.
  VHashOut p;
  // The four public inputs of a leaf are read as one hash, the same way the manager does when it
  // forms the tree leaf.
  for (size_t j = 0; j < 4; ++j) p.hash.elements[j] = leaf.proof.public_inputs[j];
  // The key is the leaf value, with the fingerprint as first argument and the public inputs as
  // second. The same leaf sits at 0, 1 and 2, and the lookup gives 2.
  EXPECT_EQ(m.leaf_index_by_hash(vyn_crypto::hash::PoseidonHash::v_two_to_one(leaf.fingerprint, p)), 2u);
}

TEST(RecursionTreeCircuits, NodeCircuitsRejectBadNeighboursAndTypeFourProves) {
  const auto& s = circuits().circuits();
  const VHashOut w = circuits().circuit_inclusion_proofs().circuit_whitelist_tree_root;
  const LeafProofInput a = leaf_input(21), b = leaf_input(22);
  // Rebuilds the leaf value outside the manager, because these cases need trees and positions the
  // manager would not produce.
  auto leaf_hash = [](const LeafProofInput& l) {
    VHashOut p;
    for (size_t j = 0; j < 4; ++j) p.hash.elements[j] = l.proof.public_inputs[j];
    return vyn_crypto::hash::PoseidonHash::v_two_to_one(l.fingerprint, p);
  };
  // Leaves at 5 and 7: the roots chain but the positions are not adjacent.
  vyn_crypto::hash::SimpleMerkleTree<> tree(kHeight);
  for (uint64_t i = 0; i < 5; ++i) tree.set_leaf(i, VHashOut::from_elements(i + 1, 0, 0, 0));
  const DeltaProof d5 = tree.set_leaf(5, leaf_hash(a));
  tree.set_leaf(6, VHashOut::from_elements(77, 0, 0, 0));
  const DeltaProof d7 = tree.set_leaf(7, leaf_hash(b));
  EXPECT_FALSE(s.two_leaf_circuit.prove_base(w, d5, a.proof, a.verifier_data, d7, b.proof, b.verifier_data).has_value());
  // Leaves at 5 and 6 whose roots do not chain (6 proven against a tree without 5).
  vyn_crypto::hash::SimpleMerkleTree<> other(kHeight);
  // Positions 0 to 4 match the first tree, so the two trees part only at position 5.
  for (uint64_t i = 0; i < 5; ++i) other.set_leaf(i, VHashOut::from_elements(i + 1, 0, 0, 0));
  // Another value stands where leaf `a` should be. The old root in `d6` therefore differs from the
  // new root in `d5`, although positions 5 and 6 are adjacent.
  other.set_leaf(5, VHashOut::from_elements(55, 0, 0, 0));
  const DeltaProof d6 = other.set_leaf(6, leaf_hash(b));
  EXPECT_FALSE(s.two_leaf_circuit.prove_base(w, d5, a.proof, a.verifier_data, d6, b.proof, b.verifier_data).has_value());

  // Type 4: a leaf on the left of a single-leaf aggregate.
  vyn_crypto::hash::SimpleMerkleTree<> t2(kHeight);
  // The two insertions must run in this order on one tree, so that the new root of `l0` is the old
  // root of `l1`.
  const DeltaProof l0 = t2.set_leaf(0, leaf_hash(a));
  const DeltaProof l1 = t2.set_leaf(1, leaf_hash(b));
  // Covers leaf 1 alone, so this aggregate starts at the root that leaf 0 produced.
  auto agg = s.single_leaf_circuit.prove_base(w, l1, b.proof, b.verifier_data);
  ASSERT_TRUE(agg.has_value()) << agg.error().what();
  // Written by hand to match what the aggregate proof hashed: its start, its end and the whitelist
  // root. A difference in any of them would no longer fit the child's public inputs.
  const VRecursionAggStandardHeader h{l1.old_root, l1.new_root, w};
  // None of the prove calls that FlakyProver forwards is for this type, so the circuit is driven
  // directly. The inclusion proof shows the right child's fingerprint to be in the whitelist, and
  // the verifier data has to belong to that same single-leaf circuit.
  auto out = s.left_leaf_right_agg_circuit.prove_base(l0, a.proof, a.verifier_data,
                                                      circuits().circuit_inclusion_proofs().single_leaf_circuit_merkle_proof,
                                                      h, *agg, circuits().get_verifier_data_by_type(T::SingleLeaf));
  ASSERT_TRUE(out.has_value()) << out.error().what();
  // The result runs from before leaf 0 to after leaf 1; the root between them, shared by both
  // children, drops out.
  const VHashOut combined = combined_header_hash({l0.old_root, l1.new_root, w});
  for (size_t j = 0; j < 4; ++j) EXPECT_EQ(out->public_inputs[j], combined.hash.elements[j]);
}

TEST(RecursionTreeGadgets, FourPublicInputsRequired) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  varnak2::CommonCircuitData five = leaf_circuit().data.common_data;
  // Changes the count on a copy and nothing else, so the abort can only come from this number.
  five.num_public_inputs = 5;
  // The statement runs in a child process, so `b` gains no gates here and the next check starts
  // from the same empty builder.
  EXPECT_DEATH((void)VerifyLeafProofGadget::add_virtual_to(b, 4, five, 4), "leaf proofs should have 4 public inputs");
  EXPECT_DEATH((void)VerifyAggProofGadget::add_virtual_to(b, five, 4), "children proofs should have 4 public inputs");
}

// A record carrying the type, to check its forms inside a record too.
struct TypedRecord {
  T circuit_type = T::None;
  uint64_t tag = 0;
  static constexpr std::string_view record_name = "TypedRecord";
  // The order of this list is the byte order of the record: the type first, then the tag.
  static constexpr auto fields() {
    using vyn_core::record::field;
    return std::tuple{field("circuit_type", &TypedRecord::circuit_type), field("tag", &TypedRecord::tag)};
  }
  friend bool operator==(const TypedRecord&, const TypedRecord&) = default;
};

TEST(RecursionTreeCircuitType, OneByteFormsRoundTripAndRefuseOtherNumbers) {
  using C = vyn_core::record::Codec<T>;
  // Covers the whole range, including None and Root, which have no circuit but must still be
  // stored and read back.
  for (uint8_t v = 0; v <= 6; ++v) {
    const TypedRecord rec{static_cast<T>(v), 9};
    const auto bytes = vyn_core::encode_record(rec);
    // One byte for the type and eight for the 64-bit tag.
    ASSERT_EQ(bytes.size(), 9u);
    EXPECT_EQ(bytes[0], v);
    EXPECT_EQ(vyn_core::decode_record<TypedRecord>(bytes).value(), rec);
    const auto j = vyn_core::to_json_value(rec);
    // JSON carries the number; the name appears only in the debug text checked below.
    EXPECT_EQ(j["circuit_type"], v);
    EXPECT_EQ(vyn_core::from_json_value<TypedRecord>(j).value(), rec);
  }
  EXPECT_EQ(name(T::LeftLeafRightAgg), "LeftLeafRightAgg");
  EXPECT_EQ(vyn_core::debug_string(TypedRecord{T::LeftAggRightLeaf, 1}), "TypedRecord { circuit_type: LeftAggRightLeaf, tag: 1 }");

  // The first number past the valid range and the largest a byte can hold.
  for (uint8_t v : {uint8_t{7}, uint8_t{255}}) {
    // The eight zero bytes are a complete tag, so the length is right and only the type byte can
    // be refused.
    const std::vector<uint8_t> bytes{v, 0, 0, 0, 0, 0, 0, 0, 0};
    auto d = vyn_core::decode_record<TypedRecord>(bytes);
    ASSERT_FALSE(d.has_value()) << int(v);
    EXPECT_EQ(d.error().what(), "invalid value: " + std::to_string(v) + ", expected one of: 0, 1, 2, 3, 4, 5, 6");
    auto r = C::from_json(vyn_core::record::Json(v));
    ASSERT_FALSE(r.has_value());
    // The JSON reader has to give the same wording as the byte decoder above.
    EXPECT_EQ(r.error().message, "invalid value: " + std::to_string(v) + ", expected one of: 0, 1, 2, 3, 4, 5, 6");
  }
  // Values that a loose conversion would let in: 256 cut to a byte is 0, a valid type, and 1.0,
  // "1" and true all resemble 1. Only an integer in range counts.
  for (const char* text : {"256", "-1", "1.0", "\"1\"", "null", "true"})
    EXPECT_FALSE(C::from_json(vyn_core::record::Json::parse(text)).has_value()) << text;
  // An empty buffer is reported as an error and does not abort.
  EXPECT_FALSE(vyn_core::decode_record<TypedRecord>(std::vector<uint8_t>{}).has_value());
}

TEST(RecursionTreeCircuitsDeathTest, NoneAndRootHaveNoCircuit) {
  // Fetching the set here, in the parent, lets forked death-test children inherit it ready made.
  const auto& c = circuits();
  const auto& incl = c.circuit_inclusion_proofs();
  EXPECT_DEATH((void)c.get_verifier_data_by_type(T::None), "tried to get verifier data for a circuit with type None");
  EXPECT_DEATH((void)c.get_verifier_data_by_type(T::Root), "tried to get verifier data for a circuit with type Root");
  EXPECT_DEATH((void)inclusion_proof_by_type(incl, T::None), "tried to get an inclusion proof for circuit type 'None'");
  EXPECT_DEATH((void)inclusion_proof_by_type(incl, T::Root), "tried to get an inclusion proof for circuit type 'Root'");
  EXPECT_DEATH((void)c.fingerprint_by_type(T::Root), "tried to get a fingerprint for a circuit with type Root");
  // The same lookup answers for a real type, so the aborts above are due to None and Root and not
  // to the lookup as a whole.
  EXPECT_EQ(inclusion_proof_by_type(incl, T::LeftAggRightLeaf).index, 5u);
}

TEST(RecursionTreeCircuits, ShorterLeafCapWritesButDoesNotProve) {
  const auto& s = circuits().circuits();
  const VHashOut w = circuits().circuit_inclusion_proofs().circuit_whitelist_tree_root;
  const LeafProofInput a = leaf_input(40);
  VHashOut p;
  for (size_t j = 0; j < 4; ++j) p.hash.elements[j] = a.proof.public_inputs[j];
  vyn_crypto::hash::SimpleMerkleTree<> tree(kHeight);
  const DeltaProof d = tree.set_leaf(0, vyn_crypto::hash::PoseidonHash::v_two_to_one(a.fingerprint, p));
  VerifierOnlyCircuitData short_cap = a.verifier_data;
  // Cuts the copied cap to its first eight hashes; the leaf value, the delta proof and the proof
  // itself stay those of the untouched leaf.
  short_cap.constants_sigmas_cap.hashes.resize(8);
  varnak2::PartialWitness pw;
  // Writing a cap that is too short is no error in itself. The refusal comes when the proof is
  // attempted, on the next line.
  EXPECT_TRUE(s.single_leaf_circuit.single.set_witness(pw, d, a.proof, short_cap).has_value());
  EXPECT_FALSE(s.single_leaf_circuit.prove_base(w, d, a.proof, short_cap).has_value());
  // The control: the same inputs with the whole cap do prove, so the cut is the sole cause of the
  // failure above.
  EXPECT_TRUE(s.single_leaf_circuit.prove_base(w, d, a.proof, a.verifier_data).has_value());
}

// Attestations need no proofs, only the proof tree: leaves with made-up fingerprints.
LeafProofInput fake_leaf(const VHashOut& fingerprint, const VHashOut& public_inputs_hash) {
  LeafProofInput l;
  l.fingerprint = fingerprint;
  l.proof.public_inputs.assign(public_inputs_hash.hash.elements.begin(), public_inputs_hash.hash.elements.end());
  return l;
}

TEST(RecursionTreeGadgets, AttestationsOfPlainAndTreeAwareProofs) {
  using vyn_crypto::hash::PoseidonHash;
  const VHashOut fp0 = VHashOut::from_elements(1, 2, 3, 4), p0 = VHashOut::from_elements(5, 6, 7, 8);
  const VHashOut fp1 = VHashOut::from_elements(9, 10, 11, 12), inner = VHashOut::from_elements(13, 14, 15, 16);
  PortableVTreeRecursionManager m(kHeight);
  ASSERT_TRUE(m.injest_single_leaf_proof(fake_leaf(fp0, p0)).has_value());
  // Leaf 1 commits to the root the tree had before it (holding leaf 0 only).
  const VHashOut r1 = m.proof_tree().root();
  ASSERT_TRUE(m.injest_single_leaf_proof(fake_leaf(fp1, PoseidonHash::v_two_to_one(r1, inner))).has_value());
  // A third leaf moves the root on, so `r1` is truly historical. It shares its fingerprint with
  // leaf 0 and its inputs hash with `inner`, which the forgeries below make use of.
  ASSERT_TRUE(m.injest_single_leaf_proof(fake_leaf(fp0, inner)).has_value());
  const VHashOut root = m.proof_tree().root();

  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  const auto plain = AttestProofInTreeGadget::add_virtual_to(b, kHeight);
  const auto aware = AttestTreeAwareProofInTreeGadget::add_virtual_to(b, kHeight);
  // The order fixes the public input layout: 0 to 3 hold the plain root, 4 to 7 the root of the
  // tree-aware gadget, 8 to 11 the inputs hash it derives. The checks after proving rely on these
  // offsets.
  for (auto t : plain.root.elements) b.append_public_input(t);
  for (auto t : aware.root.elements) b.append_public_input(t);
  for (auto t : aware.public_inputs_hash.elements) b.append_public_input(t);
  const varnak2::CircuitData data = b.build(std::make_shared<varnak2::SeededRandomSource>(6));

  // Each call starts a new witness, so values from one case cannot collide with the next. The
  // writes are expected to succeed for forged input too, which leaves the refusal to the proof.
  auto prove = [&](const AttestProofInTreeInput& a, const vyn_crypto::common::AttestTreeAwareProofInTreeInput& t) {
    varnak2::PartialWitness pw;
    EXPECT_TRUE(plain.set_witness(pw, a).has_value());
    EXPECT_TRUE(pw.set_hash_target(aware.fingerprint, t.fingerprint.hash).has_value());
    EXPECT_TRUE(pw.set_hash_target(aware.inner_public_inputs_hash, t.inner_public_inputs_hash.hash).has_value());
    EXPECT_TRUE(aware.inclusion_proof.set_witness_proof(pw, t.inclusion_proof).has_value());
    EXPECT_TRUE(aware.historical_root_proof.set_witness_proof_core(pw, t.historical_root_proof).has_value());
    varnak2::SeededRandomSource rng(7);
    return varnak2::prove(data, std::move(pw), &rng);
  };
  const auto historical = m.find_zero_hash_proof_for_historical_root(r1);
  ASSERT_TRUE(historical.has_value());
  // `r1` was the root just before position 1 was filled, hence index 1.
  EXPECT_EQ(historical->index, 1u);
  // Both inclusion proofs are taken after the third insertion, so they open against the same
  // current root.
  const AttestProofInTreeInput a{fp0, p0, m.proof_tree().get_leaf(0)};
  const vyn_crypto::common::AttestTreeAwareProofInTreeInput t{fp1, inner, *historical, m.proof_tree().get_leaf(1)};
  auto ok = prove(a, t);
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  for (size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(ok->public_inputs[j], root.hash.elements[j]);
    EXPECT_EQ(ok->public_inputs[4 + j], root.hash.elements[j]);
    // The gadget outputs the full public inputs hash of leaf 1, rebuilt from the old root and the
    // inner hash.
    EXPECT_EQ(ok->public_inputs[8 + j], PoseidonHash::v_two_to_one(r1, inner).hash.elements[j]);
  }

  // Each forgery alone makes the circuit unsatisfiable.
  auto wrong_pis = a;
  // Together with `fp0` this is exactly what leaf 2 holds, but the inclusion proof still opens
  // leaf 0.
  wrong_pis.public_inputs_hash = inner;
  EXPECT_FALSE(prove(wrong_pis, t).has_value());
  auto wrong_leaf = a;
  // The reverse case: an honest proof for leaf 2, beside the public inputs of leaf 0.
  wrong_leaf.inclusion_proof = m.proof_tree().get_leaf(2);
  EXPECT_FALSE(prove(wrong_leaf, t).has_value());
  auto other_history = t;  // the empty tree is not the root leaf 1 committed to
  // A real historical root, found at index 0, but one step too early for leaf 1. The dereference
  // relies on the manager knowing the empty root.
  other_history.historical_root_proof = *m.find_zero_hash_proof_for_historical_root(empty_root());
  EXPECT_FALSE(prove(a, other_history).has_value());
  auto later_history = t;  // the root after leaf 1 is not either
  // The path of position 2 stands for the root just before leaf 2, which already holds leaf 1 and
  // so cannot be what leaf 1 committed to.
  later_history.historical_root_proof = m.proof_tree().get_leaf(2);
  EXPECT_FALSE(prove(a, later_history).has_value());
  auto wrong_inner = t;
  // The history is right here, but hashing `r1` with `p0` does not give the public inputs that
  // leaf 1 was added with.
  wrong_inner.inner_public_inputs_hash = p0;
  EXPECT_FALSE(prove(a, wrong_inner).has_value());
}

}  // namespace
