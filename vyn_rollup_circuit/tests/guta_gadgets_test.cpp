// The aggregation header, statistics and nearest-common-ancestor gadgets against their
// native twins, and the job-proving frame over a recording in-memory store.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <map>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include "ups_witness_check.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_rollup_circuit/guta/frame.hpp"
#include "vyn_rollup_circuit/guta/header.hpp"
#include "vyn_rollup_circuit/guta/nca.hpp"

namespace {

using namespace vyn_rollup_circuit::guta;
using F = field::GoldilocksField;
using ups_check::CompletedWitness;
using ups_check::Rng;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;

CircuitBuilder builder() { return CircuitBuilder(varnak2::CircuitConfig::standard_recursion_config()); }

GlobalUserTreeAggregatorHeader random_header(Rng& r) {
  // The modulus keeps the node level within 0 to 24, the levels that exist in a tree of height 24.
  return {r.hash(), r.hash(), {r.hash(), r.hash(), F{r.u32()}, F{r.u32() % 25}}, {r.f(), r.f(), r.f(), r.f()}};
}

// The circuit is described once and then filled with three random headers, so agreement with the
// native hash does not hang on one set of values.
TEST(GutaHeader, InCircuitHashIsTheNativeFieldHash) {
  Rng r(3);
  CircuitBuilder b = builder();
  const auto g = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  const HashOutTarget h = g.to_hash(b);
  for (int i = 0; i < 3; ++i) {
    const GlobalUserTreeAggregatorHeader header = random_header(r);
    varnak2::PartialWitness pw;
    ASSERT_TRUE(g.set_witness(pw, header).has_value());
    const CompletedWitness w(b, pw);
    ASSERT_TRUE(w.ok()) << *w.failure();
    EXPECT_EQ(w.hash(h), header.vfhash());
    // Index first and level last, statistics in field order: swapping changes the hash.
    GlobalUserTreeAggregatorHeader swapped = header;
    std::swap(swapped.state_transition.node_index, swapped.state_transition.node_level);
    std::swap(swapped.stats.fees_collected, swapped.stats.user_ops_processed);
    // A fresh witness is needed, because the targets in pw already hold the unswapped values and a
    // second, different assignment is an error.
    varnak2::PartialWitness pw2;
    ASSERT_TRUE(g.set_witness(pw2, swapped).has_value());
    EXPECT_NE(CompletedWitness(b, pw2).hash(h), header.vfhash());
  }
}

TEST(GutaHeader, SetWitnessStopsAtTheFirstConflict) {
  Rng r(4);
  CircuitBuilder b = builder();
  const auto g = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  const auto header = random_header(r);
  varnak2::PartialWitness pw;
  ASSERT_TRUE(g.set_witness(pw, header).has_value());
  // Assigning the same values again is accepted; only a differing value counts as a conflict.
  EXPECT_TRUE(g.set_witness(pw, header).has_value());
  varnak2::PartialWitness other;
  // Plants a different checkpoint root before the header is assigned, so the conflict arises
  // partway through set_witness. The node index being unassigned afterwards shows that the error
  // ended the call instead of being collected while the remaining fields were filled.
  ASSERT_TRUE(other.set_hash_target(g.checkpoint_tree_root, r.hash().hash).has_value());
  auto conflict = g.set_witness(other, header);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_NE(conflict.error().message.find("was set twice with different values"), std::string::npos);
  EXPECT_FALSE(other.find_target_value(g.state_transition.node_index).has_value()) << "later fields stay unassigned";
}

TEST(GutaStats, CombineWithWrapsModP) {
  CircuitBuilder b = builder();
  const auto x = GUTAStatsGadget::add_virtual_to(b);
  const auto y = GUTAStatsGadget::add_virtual_to(b);
  const auto sum = x.combine_with(b, y);
  // The first and last counters are chosen to pass the modulus: -1 + 2 gives 1 for the fees and 7
  // + (-1) gives 6 for the modified slots. The circuit's sum must match the native one in all four
  // positions.
  const GUTAStats a{F::NEG_ONE, F{5}, F{0}, F{7}};
  const GUTAStats c{F{2}, F{0}, F{0}, F::NEG_ONE};
  varnak2::PartialWitness pw;
  ASSERT_TRUE(x.set_witness(pw, a).has_value());
  ASSERT_TRUE(y.set_witness(pw, c).has_value());
  const CompletedWitness w(b, pw);
  ASSERT_TRUE(w.ok());
  const GUTAStats expected = a.combine_with(c);
  EXPECT_EQ(expected.fees_collected, F{1});
  const auto got = sum.to_targets();
  const auto want = std::array{expected.fees_collected, expected.user_ops_processed, expected.total_transactions,
                               expected.slots_modified};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(w.value(got[i]), want[i]);
}

// ---- nearest common ancestor --------------------------------------------------------

using Tree = vyn_crypto::hash::SimpleMerkleTree<>;

// The proof of `full`'s leaf cut to its lowest k levels, roots taken from the trees.
DeltaMerkleProofCore<VHashOut> cut(const DeltaMerkleProofCore<VHashOut>& full, size_t k, const Tree& before,
                                   const Tree& after) {
  // The full index is kept and only the siblings are shortened. The subtree root is node index >>
  // k, k levels above the leaf, so k = 0 leaves a proof whose roots are the leaf values
  // themselves.
  DeltaMerkleProofCore<VHashOut> p = full;
  p.siblings.resize(k);
  const auto level = static_cast<uint8_t>(GLOBAL_USER_TREE_HEIGHT - k);
  p.old_root = before.get_node_value({full.index >> k, level});
  p.new_root = after.get_node_value({full.index >> k, level});
  return p;
}

struct NcaCase {
  uint64_t a;
  uint64_t b;
};

// Two changed leaves, their partial proofs, and the NCA's values in both trees.
struct NcaFixture {
  PartialNCAProof proof;
  VHashOut old_nca;
  VHashOut new_nca;
  uint64_t nca_index = 0;
};

// Builds a before and an after tree that differ in exactly the two given leaves. ua and ub must
// not be equal, because the xor below needs a set bit for common - 1 to be valid.
NcaFixture make_nca(uint64_t ua, uint64_t ub, Rng& r) {
  Tree before(GLOBAL_USER_TREE_HEIGHT);
  // Gives the neighbours of both leaves random values, so that the lowest siblings are real hashes
  // and not the empty-subtree value. For sibling leaves such as 6 and 7 this also fills the
  // changed leaves, so their old values are random too.
  for (uint64_t u : {ua ^ 1, ub ^ 1, ua + 8, uint64_t{3}}) before.set_leaf(u % (1u << 24), r.hash());
  Tree after = before;
  const auto da = after.set_leaf(ua, r.hash());
  // Taken after the first change, yet the part kept by cut is unaffected: the first leaf lies
  // under the other child of the ancestor.
  const auto db = after.set_leaf(ub, r.hash());
  // For 6 and 7 the xor is 1, so common is 1, the ancestor sits at level 23 and no siblings are
  // kept. For 5 and 2^23 the highest differing bit is bit 23, so common is 24, the ancestor is the
  // root and each child keeps 23 siblings.
  const size_t common = 64 - static_cast<size_t>(std::countl_zero(ua ^ ub));  // levels below the NCA, plus one
  const auto nca_level = static_cast<uint8_t>(GLOBAL_USER_TREE_HEIGHT - common);
  NcaFixture f;
  f.proof = {cut(da, common - 1, before, after), cut(db, common - 1, before, after), nca_level};
  f.old_nca = before.get_node_value({ua >> common, nca_level});
  f.new_nca = after.get_node_value({ua >> common, nca_level});
  f.nca_index = ua >> common;
  return f;
}

// The level comes from the caller and not from the proof, so that a test can claim a wrong one.
GlobalUserTreeAggregatorHeader child_header(const DeltaMerkleProofCore<VHashOut>& c, uint64_t level, const VHashOut& w,
                                            const VHashOut& root, const GUTAStats& s) {
  return {w, root, {c.old_value, c.new_value, F{c.index}, F{level}}, s};
}

TEST(GutaNca, JoinsTwoChangesInTreeOrder) {
  Rng r(9);
  CircuitBuilder b = builder();
  const auto ha = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  const auto hb = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  // The join is wired to the targets of both child headers, so their transitions, roots and
  // statistics come from the headers' witnesses, and only the proof's own parts are assigned
  // separately.
  const auto join = TwoNCAStateTransitionGadget::add_virtual_to(b, ha, hb);
  const HashOutTarget out = join.new_guta_header.to_hash(b);
  const VHashOut w = r.hash(), root = r.hash();
  const GUTAStats sa{F{1}, F{2}, F{3}, F{4}}, sb{F{10}, F{20}, F{30}, F{40}};
  // Sibling leaves (NCA one level up, no siblings), either order, and far-apart leaves.
  for (const NcaCase c : {NcaCase{6, 7}, NcaCase{7, 6}, NcaCase{5, 1u << 23}, NcaCase{(1u << 23) + 9, 12}}) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    const NcaFixture f = make_nca(c.a, c.b, r);
    EXPECT_EQ(compute_old_nca_value(f.proof), f.old_nca);
    EXPECT_EQ(compute_new_nca_value(f.proof), f.new_nca);
    // Swapping the children leaves their indices with them, and these decide which one is hashed
    // on the left. The ancestor's value must therefore not change.
    PartialNCAProof swapped{f.proof.child_b, f.proof.child_a, f.proof.nearest_common_ancestor_level};
    EXPECT_EQ(compute_new_nca_value(swapped), f.new_nca) << "the hash order follows the tree";

    varnak2::PartialWitness pw;
    ASSERT_TRUE(ha.set_witness(pw, child_header(f.proof.child_a, 24, w, root, sa)).has_value());
    ASSERT_TRUE(hb.set_witness(pw, child_header(f.proof.child_b, 24, w, root, sb)).has_value());
    ASSERT_TRUE(join.update_nca_proof
                    .set_witness_params(pw, f.proof.child_a, f.proof.child_b, f.proof.nearest_common_ancestor_level)
                    .has_value());
    const CompletedWitness cw(b, pw);
    ASSERT_TRUE(cw.ok()) << *cw.failure();
    // The parent keeps the shared whitelist root and checkpoint root, moves the transition up to
    // the ancestor, and adds the statistics to 11, 22, 33 and 44.
    const GlobalUserTreeAggregatorHeader expected{
        w, root, {f.old_nca, f.new_nca, F{f.nca_index}, F{f.proof.nearest_common_ancestor_level}}, sa.combine_with(sb)};
    EXPECT_EQ(cw.hash(out), expected.vfhash());
  }
}

// Each refused attempt differs from an accepted one in a single value, so the refusal can be put
// down to that value.
TEST(GutaNca, RefusesLevelsOf32AndMismatchedRoots) {
  Rng r(10);
  CircuitBuilder b = builder();
  const auto ha = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  const auto hb = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  const auto join = TwoNCAStateTransitionGadget::add_virtual_to(b, ha, hb);
  const VHashOut w = r.hash(), root = r.hash();
  // Leaves 20 and 23 differ in their two lowest bits, so the ancestor is at level 22 and each
  // child has one sibling.
  const NcaFixture f = make_nca(20, 23, r);
  // Assigning the witness is expected to succeed even for bad values; the refusal has to come from
  // the circuit's constraints when the witness is completed.
  auto attempt = [&](uint64_t level_a, const VHashOut& root_b) {
    varnak2::PartialWitness pw;
    EXPECT_TRUE(ha.set_witness(pw, child_header(f.proof.child_a, level_a, w, root, {})).has_value());
    EXPECT_TRUE(hb.set_witness(pw, child_header(f.proof.child_b, 24, w, root_b, {})).has_value());
    EXPECT_TRUE(join.update_nca_proof
                    .set_witness_params(pw, f.proof.child_a, f.proof.child_b, f.proof.nearest_common_ancestor_level)
                    .has_value());
    return CompletedWitness(b, pw).ok();
  };
  // The control case: the true level and one common checkpoint root.
  EXPECT_TRUE(attempt(24, root));
  EXPECT_FALSE(attempt(32, root));
  EXPECT_FALSE(attempt(24, r.hash())) << "children under different checkpoint roots";
}

TEST(GutaNca, JsonDeltaProofIgnoresAnExtraKey) {
  Rng r(12);
  const NcaFixture f = make_nca(2, 3, r);
  auto j = vyn_core::to_json_value(f.proof);
  // Adds a key inside a nested object, so the test covers how the inner proof is parsed and not
  // just the outer record.
  j["child_a"]["unexpected"] = 17;
  auto back = vyn_core::from_json_value<PartialNCAProof>(j);
  ASSERT_TRUE(back.has_value()) << back.error().what();
  EXPECT_EQ(*back, f.proof);
}

// A gadget's option flags mark parts that are already tied to other targets. The setter must leave
// those alone, or it would assign them a second time.
TEST(GutaNca, CoreProofWitnessSkipsBoundParts) {
  Rng r(13);
  Tree t(3);
  // Leaf 2 lies in the left half of the tree and leaf 5 in the right, so the top sibling on the
  // path of leaf 5 is not an empty subtree.
  t.set_leaf(2, r.hash());
  const auto proof = t.set_leaf(5, r.hash());
  for (const uint64_t flags : {uint64_t{0}, uint64_t{0x4 | 0x20}}) {
    CircuitBuilder b = builder();
    auto g = DeltaMerkleProofGadget::add_virtual_to(b, 3);
    // The flags have to be in place before the setter runs, as it reads them to decide what to
    // skip. With 0x4 and 0x20 set, the index and the new value stay unassigned while the old value
    // is still written.
    g.option_flags.bits = flags;
    varnak2::PartialWitness pw;
    ASSERT_TRUE(set_witness_core_proof_q(g, pw, proof).has_value());
    EXPECT_EQ(pw.find_target_value(g.index).has_value(), flags == 0);
    EXPECT_EQ(pw.find_target_value(g.new_value.elements[0]).has_value(), flags == 0);
    EXPECT_TRUE(pw.find_target_value(g.old_value.elements[0]).has_value());
    // With the flags set, nothing in this small circuit supplies the index or the new value, so
    // only the unflagged gadget can be completed and its root compared.
    if (flags == 0) {
      const CompletedWitness w(b, pw);
      ASSERT_TRUE(w.ok()) << *w.failure();
      EXPECT_EQ(w.hash(g.new_root), proof.new_root);
    }
  }
  CircuitBuilder b = builder();
  // One level taller than the tree the proof came from; the mismatch must be reported as an error
  // and not padded or cut.
  const auto g = DeltaMerkleProofGadget::add_virtual_to(b, 4);
  varnak2::PartialWitness pw;
  EXPECT_FALSE(set_witness_core_proof_q(g, pw, proof).has_value()) << "three siblings for a height-4 gadget";
}

// ---- the frame ----------------------------------------------------------------------

// An in-memory store that records every read.
struct RecordingStore {
  // Both maps are keyed by the id's 24-byte form, so ids that differ only in data type or index
  // are separate entries.
  std::map<std::array<uint8_t, 24>, vyn_core::JobBytes> bytes;
  std::map<std::array<uint8_t, 24>, ProofWithPublicInputs> proofs;
  // Mutable because the reader methods are const. Only get_bytes_by_id and get_proof_by_id add to
  // these lists; the other two methods leave no trace.
  mutable std::vector<VProvingJobDataID> byte_reads;
  mutable std::vector<VProvingJobDataID> proof_reads;

  vyn_core::Task<ProofWithPublicInputs> get_proof_by_id(const VProvingJobDataID& id) const {
    // Noted before the lookup, so a read that fails is listed as well. The tests rely on this to
    // see where the fetching stopped.
    proof_reads.push_back(id);
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof under " + id.to_hex_string()});
    co_return it->second;
  }
  vyn_core::Task<std::vector<F>> get_public_input_by_id(const VProvingJobDataID& id) const {
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof"});
    co_return it->second.public_inputs;
  }
  vyn_core::Task<bool> contains_id(const VProvingJobDataID& id) const { co_return bytes.contains(id.to_fixed_bytes()); }
  vyn_core::Task<vyn_core::JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const {
    byte_reads.push_back(id);
    auto it = bytes.find(id.to_fixed_bytes());
    if (it == bytes.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no bytes under " + id.to_hex_string()});
    co_return it->second;
  }
};
// Checks the reader interface here, where a mismatch gives a short message, before the store is
// used in the frame's templates.
static_assert(vyn_core::VProofStoreReaderAsync<RecordingStore>);

template <class T>
T run(boost::asio::awaitable<T> op) {
  // Runs the coroutine to its end on this thread; the future is read only after io.run() returns,
  // when the result is ready.
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

// A circuit that proves nothing: it hands back what the frame gathered.
template <size_t N>
struct EchoCircuit : ProvableWithProofStore<EchoCircuit<N>> {
  using Input = GUTAStats;
  // The log prefix, the number of dependencies the frame must insist on, and the message it
  // returns when the count is wrong.
  static constexpr JobFrameParams FRAME{"EchoInput: ", N, "invalid dependency count in echo input"};
  // The last job the frame passed on. It stays empty if the frame fails before reaching prove_job.
  mutable std::optional<JobContext<Input>> seen;
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const {
    seen = job;
    ProofWithPublicInputs p;
    // One value from the input is enough to make a result; the proof itself is left empty and must
    // not be verified.
    p.public_inputs = {job.input.fees_collected};
    return p;
  }
};

VProvingJobDataID id_of(ProvingJobCircuitType t, uint32_t task) {
  VProvingJobDataID id;
  id.circuit_type = t;
  id.task_index = task;
  return id;
}

// Registers one circuit type with a cap of 16 zero hashes. That is enough for the frame to find an
// entry by type, which is as far as these tests go.
SimpleCircuitLibrary library_with(ProvingJobCircuitType t) {
  vyn_crypto::common::SerializableSimpleCircuitLibrary ser;
  vyn_core::AltVerifierOnlyCircuitData vd;
  vd.constants_sigmas_cap.assign(16, VHashOut{});
  ser.circuits.push_back({t, VHashOut{}, vd});
  return SimpleCircuitLibrary::from_serialized(ser);
}

// A job with two possible dependencies of the one type that the library knows. gtest makes a new
// fixture for each test, so the store starts empty each time.
struct FrameFixture : ::testing::Test {
  RecordingStore store;
  const VProvingJobDataID job = id_of(ProvingJobCircuitType::GUTATwoGUTA, 4);
  const VProvingJobDataID dep0 = id_of(ProvingJobCircuitType::GUTASingleEndCap, 1);
  const VProvingJobDataID dep1 = id_of(ProvingJobCircuitType::GUTASingleEndCap, 2);
  const SimpleCircuitLibrary library = library_with(ProvingJobCircuitType::GUTASingleEndCap);
  const GUTAStats input{F{42}, F{1}, F{2}, F{3}};

  void put_input(std::vector<VProvingJobDataID> deps) {
    using W = vyn_crypto::hash::CircuitInputWithDependencies<GUTAStats>;
    // Writes to the job's fixed input key, so a second call replaces the earlier dependency list.
    store.bytes[job_input_id(job).to_fixed_bytes()] = vyn_core::encode_record(W{input, std::move(deps)});
  }
};

TEST_F(FrameFixture, ReadsTheInputUnderDataTypeZeroIndexZero) {
  put_input({dep0, dep1});
  store.proofs[dep0.to_fixed_bytes()] = {};
  store.proofs[dep1.to_fixed_bytes()] = {};
  EchoCircuit<2> c;
  // Asks with an id whose data type and index are those of an output. The frame must normalise it:
  // the bytes exist only under the input id, and the recorded read is compared with that id.
  const VProvingJobDataID asked = job.with_data(vyn_core::ProvingJobDataType::OutputProof, 3);
  auto out = run(c.prove_with_proof_store_async(store, library, asked, VHashOut{}));
  ASSERT_TRUE(out.has_value()) << out.error().what();
  ASSERT_EQ(store.byte_reads.size(), 1u);
  EXPECT_EQ(store.byte_reads[0], job.with_data(vyn_core::ProvingJobDataType::InputWitness, 0));
  // The comparison covers order as well as content: proofs are fetched in the order the
  // dependencies are listed.
  EXPECT_EQ(store.proof_reads, (std::vector{dep0, dep1}));
  EXPECT_EQ(c.seen->input, input);
  EXPECT_TRUE(c.seen->first_verifier_data.has_value());
}

TEST_F(FrameFixture, CountErrorComesAfterTheLogAndBeforeAnyFetch) {
  // One dependency too few, then one too many. No proofs are stored, so a fetch made before the
  // count check would fail with the store's message instead of the expected one.
  for (const auto& deps : {std::vector{dep0}, std::vector{dep0, dep1, dep1}}) {
    put_input(deps);
    store.proof_reads.clear();
    EchoCircuit<2> c;
    auto out = run(c.prove_with_proof_store_async(store, library, job, VHashOut{}));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "invalid dependency count in echo input");
    EXPECT_TRUE(store.proof_reads.empty());
  }
}

TEST_F(FrameFixture, LogsTheInputOnlyWithDebugLogging) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // The default logger is global to the process, so the old one is kept and put back once both
  // runs are done.
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("guta_frame_test", sink));
  put_input({dep0});
  EchoCircuit<2> c;
  // Both runs fail on the dependency count, as one is given and two are required. The log line
  // must appear all the same, since it is written before that check.
  for (const auto level : {spdlog::level::info, spdlog::level::debug}) {
    spdlog::set_level(level);
    auto r = run(c.prove_with_proof_store_async(store, library, job, VHashOut{}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "invalid dependency count in echo input");
  }
  spdlog::set_level(spdlog::level::info);
  spdlog::set_default_logger(previous);
  const std::string text = out.str();
  // Equal first and last positions mean the text occurs at most once; they would also be equal if
  // it were absent, which the next check rules out.
  EXPECT_EQ(text.find("EchoInput: "), text.rfind("EchoInput: ")) << "logged once, at debug level";
  EXPECT_NE(text.find("EchoInput: {"), std::string::npos);
  EXPECT_NE(text.find("\"dependencies\""), std::string::npos);
  EXPECT_TRUE(store.proof_reads.empty());
}

TEST_F(FrameFixture, FirstMissingProofStopsTheFetches) {
  put_input({dep0, dep1});
  // Only the second proof is present. The error must name the first, and the second must not be
  // requested at all.
  store.proofs[dep1.to_fixed_bytes()] = {};
  EchoCircuit<2> c;
  auto out = run(c.prove_with_proof_store_async(store, library, job, VHashOut{}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "no proof under " + dep0.to_hex_string());
  EXPECT_EQ(store.proof_reads, (std::vector{dep0}));
}

TEST_F(FrameFixture, UnknownDependencyTypeFailsAfterBothFetches) {
  // A type that library_with did not register. Both proofs are stored, so the only thing left to
  // fail is the lookup of the first dependency's type.
  const VProvingJobDataID odd = id_of(ProvingJobCircuitType::GUTANoChange, 7);
  put_input({odd, dep1});
  store.proofs[odd.to_fixed_bytes()] = {};
  store.proofs[dep1.to_fixed_bytes()] = {};
  EchoCircuit<2> c;
  auto out = run(c.prove_with_proof_store_async(store, library, job, VHashOut{}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "circuit type 'GUTANoChange' not registered");
  // Two reads show that the lookup comes after all the proofs are fetched.
  EXPECT_EQ(store.proof_reads.size(), 2u);
}

TEST_F(FrameFixture, TruncatedBytesAndMissingInputAreErrors) {
  // With zero dependencies the frame expects the bare input record, so the bytes below are encoded
  // without the dependency wrapper.
  EchoCircuit<0> bare;
  auto missing = run(bare.prove_with_proof_store_async(store, library, job, VHashOut{}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "no bytes under " + job_input_id(job).to_hex_string());

  auto bytes = vyn_core::encode_record(input);
  // Drops the last three bytes, so decoding runs out of data inside the final field.
  bytes.resize(bytes.size() - 3);
  store.bytes[job_input_id(job).to_fixed_bytes()] = bytes;
  auto truncated = run(bare.prove_with_proof_store_async(store, library, job, VHashOut{}));
  ASSERT_FALSE(truncated.has_value());
  // rfind with position 0 tests for a prefix, so the decoder may add details after these words.
  EXPECT_EQ(truncated.error().message.rfind("unexpected end of input", 0), 0u) << truncated.error().message;
  EXPECT_TRUE(store.proof_reads.empty());

  // The same key with the complete record now succeeds, which ties the failure above to the
  // missing bytes.
  store.bytes[job_input_id(job).to_fixed_bytes()] = vyn_core::encode_record(input);
  auto ok = run(bare.prove_with_proof_store_async(store, library, job, VHashOut{}));
  ASSERT_TRUE(ok.has_value());
  // With no first dependency there is no type to look up, so the verifier data stays empty.
  EXPECT_FALSE(bare.seen->first_verifier_data.has_value());
}

}  // namespace
