// Every aggregation job type proven from stored inputs with small state, through the
// manager built once for the binary, and verified natively; the shapes and the whitelist
// the circuits share; and the jobs that must fail with an error and no proof.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <bit>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_rollup_circuit/guta/manager.hpp"

namespace {

using namespace vyn_rollup_circuit::guta;
using F = field::GoldilocksField;
using T = ProvingJobCircuitType;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
using H = vyn_crypto::hash::PoseidonHash;
namespace vd = vyn_data::vdata;

VHashOut hash_of(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  return VHashOut{varnak2::HashOut{{F{a}, F{b}, F{c}, F{d}}}};
}
VHashOut seeded(uint64_t n) { return hash_of(n * 7919 + 1, n + 3, n * n + 5, 11); }

// ---- the stand-in end cap: shape (type C, degree 12, 4 public inputs) -----------------

struct StandInEndCap {
  std::shared_ptr<const varnak2::CircuitData> data;
  HashOutTarget statement;

  StandInEndCap() {
    CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    statement = b.new_virtual_hash();
    register_hash(b, statement);
    vyn_common_circuit::builder::add_vyn_type_c_common_gates(b);
    while (b.row_count() < 2048) b.add_gate(varnak2::NoopGate{}, {});
    data = std::make_shared<const varnak2::CircuitData>(b.build());
  }
  ProofWithPublicInputs prove(const UPSEndCapResultCompact& result, const GUTAStats& stats) const {
    varnak2::PartialWitness pw;
    EXPECT_TRUE(pw.set_hash_target(statement, H::v_two_to_one(result.vfhash(), stats.as_hash()).hash).has_value());
    auto p = varnak2::prove(*data, std::move(pw));
    EXPECT_TRUE(p.has_value());
    return *p;
  }
};

// ---- the store ----------------------------------------------------------------------

struct MemoryStore {
  std::map<std::array<uint8_t, 24>, vyn_core::JobBytes> bytes;
  std::map<std::array<uint8_t, 24>, ProofWithPublicInputs> proofs;

  vyn_core::Task<ProofWithPublicInputs> get_proof_by_id(const VProvingJobDataID& id) const {
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof stored"});
    co_return it->second;
  }
  vyn_core::Task<std::vector<F>> get_public_input_by_id(const VProvingJobDataID& id) const {
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof stored"});
    co_return it->second.public_inputs;
  }
  vyn_core::Task<bool> contains_id(const VProvingJobDataID& id) const { co_return proofs.contains(id.to_fixed_bytes()); }
  vyn_core::Task<vyn_core::JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const {
    auto it = bytes.find(id.to_fixed_bytes());
    if (it == bytes.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "nothing stored"});
    co_return it->second;
  }
};

template <class V>
V run(boost::asio::awaitable<V> op) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

// ---- the state: a checkpoint tree in two versions and one global user tree -----------

constexpr uint64_t WORKER_USER_ID = 7;
const VHashOut WORKER_KEY = hash_of(WORKER_USER_ID);  // (user id, 0, 0, 0)

struct Env {
  StandInEndCap end_cap;
  std::unique_ptr<VYNGUTACircuitManager> manager;
  SimpleCircuitLibrary base_library = SimpleCircuitLibrary::from_serialized({});
  SimpleCircuitLibrary library = SimpleCircuitLibrary::from_serialized({});
  MemoryStore store;
  uint32_t next_task = 1;

  Tree checkpoints_old{32};  // two checkpoints
  Tree checkpoints{32};      // three; the last is the no-change leaf
  vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots last_leaf;
  Tree users{24};

  Env() {
    vyn_crypto::common::SerializableSimpleCircuitLibrary ser;
    ser.circuits.push_back({T::UserEndCap, VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(end_cap.data->verifier_data)},
                            vyn_core::AltVerifierOnlyCircuitData::from(end_cap.data->verifier_data)});
    base_library = SimpleCircuitLibrary::from_serialized(ser);
    manager = std::make_unique<VYNGUTACircuitManager>(VYNGUTACircuitManager::new_with_library(base_library, WORKER_KEY));
    std::vector<std::pair<T, VerifierOnlyCircuitData>> entries{{T::UserEndCap, end_cap.data->verifier_data}};
    for (T t : GUTA_WHITELIST_ORDER) entries.emplace_back(t, manager->verifier_data_of(t));
    auto assembled = vyn_crypto::common::assemble_circuit_library(entries);
    EXPECT_TRUE(assembled.has_value());
    library = SimpleCircuitLibrary::from_serialized(*assembled);

    checkpoints_old.set_leaf(0, seeded(100));
    checkpoints_old.set_leaf(1, seeded(101));
    checkpoints = checkpoints_old;
    const vyn_core::VYNCheckpointGlobalStateRoots roots{seeded(1), seeded(2), seeded(3), seeded(4), seeded(5)};
    last_leaf = {{roots.vfhash(), seeded(6)}, roots};
    checkpoints.set_leaf(2, last_leaf.checkpoint_leaf.vfhash());
    for (uint64_t u : {uint64_t{3}, uint64_t{8}, uint64_t{1000}, (uint64_t{1} << 20) + 77}) users.set_leaf(u, seeded(200 + u % 97));
  }

  VProvingJobDataID new_id(T t) {
    VProvingJobDataID id;
    id.circuit_type = t;
    id.task_index = next_task++;
    return id;
  }
  template <class I>
  VProvingJobDataID put_job(T t, const I& input, std::vector<VProvingJobDataID> deps) {
    const VProvingJobDataID id = new_id(t);
    store.bytes[job_input_id(id).to_fixed_bytes()] =
        vyn_core::encode_record(vyn_crypto::hash::CircuitInputWithDependencies<I>{input, std::move(deps)});
    return id;
  }
  template <class I>
  VProvingJobDataID put_bare_job(T t, const I& input) {
    const VProvingJobDataID id = new_id(t);
    store.bytes[job_input_id(id).to_fixed_bytes()] = vyn_core::encode_record(input);
    return id;
  }
  VProvingJobDataID put_proof(T t, ProofWithPublicInputs p) {
    const VProvingJobDataID id = new_id(t);
    store.proofs[id.to_fixed_bytes()] = std::move(p);
    return id;
  }
  CircuitResult<ProofWithPublicInputs> prove(const VProvingJobDataID& id) {
    return run(manager->worker_prove_mut_async(store, library, id));
  }
  // Proves, verifies natively and stores the proof as the job's output.
  ProofWithPublicInputs prove_ok(const VProvingJobDataID& id) {
    auto p = prove(id);
    EXPECT_TRUE(p.has_value()) << vyn_core::name(id.circuit_type) << ": " << p.error().what();
    if (!p) return {};
    auto v = varnak2::verify_standard_proof(*p, manager->verifier_data_of(id.circuit_type),
                                            manager->common_data_of(id.circuit_type));
    EXPECT_TRUE(v.has_value()) << v.error().what();
    return *p;
  }

  // An end cap of user u against the checkpoint tree `cp` at leaf i, with its change.
  struct EndCap {
    vyn_data::guta::proof_input::VerifyEndCapSimpleStandardInput input;
    UPSEndCapResultCompact result;
    VProvingJobDataID id;
  };
  EndCap make_end_cap(const DeltaMerkleProofCore<VHashOut>& change, const Tree& cp, uint64_t leaf, const GUTAStats& stats) {
    EndCap e;
    e.input.guta_stats = stats;
    e.input.checkpoint_historical_merkle_proof = cp.get_leaf(leaf);
    e.input.checkpoint_root = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(
                                  e.input.checkpoint_historical_merkle_proof)
                                  .first;
    e.result = {change.old_value, change.new_value, e.input.checkpoint_root, F{change.index}};
    e.id = put_proof(T::UserEndCap, end_cap.prove(e.result, stats));
    return e;
  }

  // A type-11 job of one user's change; its proof and header.
  struct Leaf {
    ProofWithPublicInputs proof;
    VProvingJobDataID id;
    GlobalUserTreeAggregatorHeader header;
  };
  Leaf single(const DeltaMerkleProofCore<VHashOut>& change, const Tree& cp, uint64_t leaf, const GUTAStats& stats) {
    const EndCap e = make_end_cap(change, cp, leaf, stats);
    const vyn_data::guta::proof_input::VerifySingleEndCapInput in{manager->guta_whitelist_root, e.input, change.old_value,
                                                                 change.new_value, F{change.index}};
    Leaf l;
    l.id = put_job(T::GUTASingleEndCap, in, {e.id});
    l.proof = prove_ok(l.id);
    store.proofs[l.id.to_fixed_bytes()] = l.proof;
    l.header = {manager->guta_whitelist_root, cp.root(), {change.old_value, change.new_value, F{change.index}, F{24}}, stats};
    return l;
  }
};

Env& env() {
  static Env* e = new Env();
  return *e;
}

// ---- checks on public inputs ---------------------------------------------------------

VHashOut pis_hash(const ProofWithPublicInputs& p, size_t first) {
  VHashOut h;
  for (size_t i = 0; i < 4; ++i) h.hash.elements[i] = p.public_inputs.at(first + i);
  return h;
}
std::array<uint64_t, 3> counters(const ProofWithPublicInputs& p) {
  return {p.public_inputs.at(8).to_canonical_u64(), p.public_inputs.at(9).to_canonical_u64(),
          p.public_inputs.at(10).to_canonical_u64()};
}
VHashOut node_of(const ProofWithPublicInputs& p) {
  std::vector<F> v(p.public_inputs.begin(), p.public_inputs.begin() + 8);
  return H::v_hash_many(v);
}
const VHashOut EIGHT_ZEROS = H::v_two_to_one(VHashOut{}, VHashOut{});

DeltaMerkleProofCore<VHashOut> cut(const DeltaMerkleProofCore<VHashOut>& full, size_t k, const Tree& before,
                                   const Tree& after) {
  DeltaMerkleProofCore<VHashOut> p = full;
  p.siblings.resize(k);
  const auto level = static_cast<uint8_t>(24 - k);
  p.old_root = before.get_node_value({full.index >> k, level});
  p.new_root = after.get_node_value({full.index >> k, level});
  return p;
}

// Two changes of the user tree, cut to below their nearest common ancestor.
struct Join {
  Tree before{24}, after{24};
  PartialNCAProof nca;
  uint8_t level = 0;
  uint64_t index = 0;
  VHashOut old_value, new_value;
};

Join change_two(Tree& users, uint64_t ua, const VHashOut& va, uint64_t ub, const VHashOut& vb) {
  Join j;
  j.before = users;
  const auto da = users.set_leaf(ua, va);
  const auto db = users.set_leaf(ub, vb);
  j.after = users;
  const size_t common = 64 - static_cast<size_t>(std::countl_zero(ua ^ ub));
  j.level = static_cast<uint8_t>(24 - common);
  j.index = ua >> common;
  j.nca = {cut(da, common - 1, j.before, j.after), cut(db, common - 1, j.before, j.after), j.level};
  j.old_value = j.before.get_node_value({j.index, j.level});
  j.new_value = j.after.get_node_value({j.index, j.level});
  return j;
}

// The siblings of a node and its ancestors, k of them.
std::vector<VHashOut> line_siblings(const Tree& t, uint64_t index, uint8_t level, size_t k) {
  std::vector<VHashOut> out;
  for (size_t i = 0; i < k; ++i) out.push_back(t.get_node_value({(index >> i) ^ 1, static_cast<uint8_t>(level - i)}));
  return out;
}

GlobalUserTreeAggregatorHeader join_header(const Join& j, const VHashOut& root, const GUTAStats& s) {
  return {env().manager->guta_whitelist_root, root, {j.old_value, j.new_value, F{j.index}, F{j.level}}, s};
}

void expect_guta_proof(const ProofWithPublicInputs& p, const GlobalUserTreeAggregatorHeader& header,
                       std::array<uint64_t, 3> jobs, const VHashOut& reward_branch) {
  ASSERT_EQ(p.public_inputs.size(), GUTA_PUBLIC_INPUTS);
  EXPECT_EQ(pis_hash(p, 11), header.vfhash());
  EXPECT_EQ(counters(p), jobs);
  EXPECT_EQ(pis_hash(p, 0), reward_branch);
  EXPECT_EQ(pis_hash(p, 4), WORKER_KEY);
}

void expect_error(const CircuitResult<ProofWithPublicInputs>& r, const std::string& part) {
  ASSERT_FALSE(r.has_value()) << "a proof where an error was expected";
  EXPECT_NE(r.error().message.find(part), std::string::npos) << r.error().message;
}

const GUTAStats SA{F{1}, F{2}, F{3}, F{4}};
const GUTAStats SB{F{10}, F{20}, F{30}, F{40}};

// ---- shapes and whitelist -------------------------------------------------------------

TEST(GutaShapes, EveryFinalProofHasTheOneAggregationShape) {
  Env& e = env();
  const auto guta = vyn_common_circuit::circuits::get_lookalike_custom(2, 13, 15).common_data;
  EXPECT_EQ(e.manager->guta_common_data, guta);
  EXPECT_EQ(e.manager->guta_cap_height, 4u);
  for (T t : GUTA_WHITELIST_ORDER) {
    SCOPED_TRACE(std::string(vyn_core::name(t)));
    const auto& c = e.manager->common_data_of(t);
    EXPECT_EQ(c, guta);
    EXPECT_EQ(c.degree_bits(), 13u);
    EXPECT_EQ(c.num_public_inputs, 15u);
  }
  const auto end_cap = vyn_common_circuit::circuits::get_lookalike_custom(4, 12, 4).common_data;
  EXPECT_EQ(e.manager->end_cap_common_data, end_cap);
  EXPECT_EQ(e.end_cap.data->common_data, end_cap) << "the stand-in has the end cap's shape";
}

TEST(GutaShapes, WhitelistTreeInProtocolOrder) {
  Env& e = env();
  const auto& m = *e.manager;
  ASSERT_EQ(m.guta_inclusion_proofs.size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    const auto& p = m.guta_inclusion_proofs[i];
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.siblings.size(), 4u);
    EXPECT_EQ(p.root, m.guta_whitelist_root);
    EXPECT_EQ(vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(p).second, m.guta_whitelist_root);
    EXPECT_EQ(p.value, m.fingerprint_of(GUTA_WHITELIST_ORDER[i]));
  }
  EXPECT_EQ(m.inclusion_proof_of(T::GUTALeftGUTARightEndCap).index, 3u);
  EXPECT_EQ(m.inclusion_proof_of(T::GUTALeftEndCapRightGUTA).index, 4u);
  EXPECT_EQ(m.inclusion_proof_of(T::GUTATwoGUTAWithCheckpointUpgrade).value, m.two_guta_upgrade.fingerprint);
  EXPECT_NE(m.two_guta_upgrade.fingerprint, m.two_guta_upgrade.base_fingerprint);
  auto lib_root = e.library.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  ASSERT_TRUE(lib_root.has_value());
  EXPECT_EQ(lib_root->root, m.guta_whitelist_root);
  EXPECT_EQ(m.end_cap_fingerprint, e.base_library.internal_get_basic_info(T::UserEndCap)->get().fingerprint);
}

TEST(GutaShapes, BuildsAreDeterministic) {
  Env& e = env();
  const auto& m = *e.manager;
  EXPECT_EQ(GUTAVerifySingleEndCapCircuit::create(m.end_cap_common_data, m.end_cap_cap_height, m.end_cap_fingerprint).fingerprint,
            m.single_end_cap.fingerprint);
  EXPECT_EQ(GUTANoChangeCircuit::create(CHECKPOINT_TREE_HEIGHT).fingerprint, m.no_change.fingerprint);
  EXPECT_EQ(GUTAVerifyTwoGUTAUpgradeCheckpointCircuit::create(m.guta_common_data, m.guta_cap_height).fingerprint,
            m.two_guta_upgrade.fingerprint);
}

TEST(GutaManager, RefusesTypesItDoesNotServe) {
  Env& e = env();
  for (auto [t, n] : {std::pair{T::UserEndCap, "UserEndCap"}, std::pair{T{16}, ""},
                      std::pair{T::AggUserRegisterDeployContractsGUTA, "AggUserRegisterDeployContractsGUTA"}}) {
    auto r = e.prove(e.new_id(t));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "unsupported circuit: " + std::string(vyn_core::name(t)));
    if (*n) EXPECT_EQ(std::string(vyn_core::name(t)), n);
  }
}

// ---- jobs -----------------------------------------------------------------------------

TEST(GutaJobs, LeavesJoinsAndTheTopLine) {
  Env& e = env();
  const VHashOut R = e.checkpoints.root();
  const Join j = change_two(e.users, 6, seeded(6), 9, seeded(9));
  ASSERT_EQ(j.level, 20);
  const auto a = e.single(j.nca.child_a, e.checkpoints, 2, SA);
  expect_guta_proof(a.proof, a.header, {0, 0, 1}, EIGHT_ZEROS);
  const auto b = e.single(j.nca.child_b, e.checkpoints, 2, SB);

  // Another reward leaf changes only public inputs 4 to 7.
  auto other = run(e.manager->single_end_cap.prove_with_proof_store_async(e.store, e.library, a.id, hash_of(1, 2, 3, 4)));
  ASSERT_TRUE(other.has_value()) << other.error().what();
  for (size_t i = 0; i < 15; ++i)
    if (i < 4 || i > 7) EXPECT_EQ(other->public_inputs[i], a.proof.public_inputs[i]) << i;
  EXPECT_EQ(pis_hash(*other, 4), hash_of(1, 2, 3, 4));

  using vyn_data::guta::proof_input::VerifyTwoGUTAProofGadgetStandardInputSimple;
  const VerifyTwoGUTAProofGadgetStandardInputSimple two{R, R, SA, SB, j.nca};
  const auto two_id = e.put_job(T::GUTATwoGUTA, two, {a.id, b.id});
  const auto p8 = e.prove_ok(two_id);
  const auto h8 = join_header(j, R, SA.combine_with(SB));
  expect_guta_proof(p8, h8, {0, 0, 3}, H::v_two_to_one(node_of(a.proof), node_of(b.proof)));
  e.store.proofs[two_id.to_fixed_bytes()] = p8;

  const auto siblings = line_siblings(j.after, j.index, j.level, j.level);
  const vyn_data::guta::proof_input::VerifyGUTAToCapCircuitInputSimple to_cap{h8, siblings};
  const auto p13 = e.prove_ok(e.put_job(T::GUTAVerifyToCap, to_cap, {two_id}));
  const auto h13 = to_cap.get_new_guta_header();
  EXPECT_EQ(h13.state_transition.new_node_value, j.after.root());
  expect_guta_proof(p13, h13, {0, 0, 4}, H::v_two_to_one(node_of(p8), VHashOut{}));

  // Failures: each an error and no proof.
  VerifyTwoGUTAProofGadgetStandardInputSimple other_root = two;
  other_root.b_checkpoint_tree_root = e.checkpoints_old.root();
  expect_error(e.prove(e.put_job(T::GUTATwoGUTA, other_root, {a.id, b.id})), "");
  expect_error(e.prove(e.put_job(T::GUTATwoGUTA, two, {b.id, a.id})), "");
  const auto stray = e.make_end_cap(j.nca.child_a, e.checkpoints, 2, SA);
  VProvingJobDataID disguised = stray.id;
  disguised.circuit_type = T::GUTASingleEndCap;
  e.store.proofs[disguised.to_fixed_bytes()] = e.store.proofs[stray.id.to_fixed_bytes()];
  expect_error(e.prove(e.put_job(T::GUTATwoGUTA, two, {disguised, b.id})), "does not have the shape");
  expect_error(e.prove(e.put_job(T::GUTAVerifyToCap, to_cap, {stray.id})),
               "could not find inclusion proof for parent = GUTAVerifyToCap, child = UserEndCap");
  expect_error(e.prove(e.put_job(T::GUTAVerifyToCap, to_cap, {two_id, two_id})), "invalid dependency count in guta to cap input");
}

TEST(GutaJobs, EndCapPairsAndMixedJoins) {
  Env& e = env();
  const VHashOut R = e.checkpoints.root();
  // Sibling leaves; the second end cap ran against an older checkpoint root.
  const Join j = change_two(e.users, 20, seeded(20), 21, seeded(21));
  ASSERT_EQ(j.level, 23);
  const auto ea = e.make_end_cap(j.nca.child_a, e.checkpoints, 2, SA);
  const auto eb = e.make_end_cap(j.nca.child_b, e.checkpoints, 0, SB);
  const vyn_data::guta::proof_input::VerifyTwoEndCapCircuitInput two{e.manager->guta_whitelist_root, ea.input, eb.input,
                                                                     j.nca};
  const auto p7 = e.prove_ok(e.put_job(T::GUTATwoEndCap, two, {ea.id, eb.id}));
  expect_guta_proof(p7, join_header(j, R, SA.combine_with(SB)), {0, 0, 1}, EIGHT_ZEROS);
  expect_error(e.prove(e.put_job(T::GUTATwoEndCap, two, {ea.id})), "invalid dependency count in two end cap input");

  // Type 9: end cap first; type 10: aggregation proof first.
  const Join j9 = change_two(e.users, 40, seeded(40), 44, seeded(44));
  const auto e9 = e.make_end_cap(j9.nca.child_a, e.checkpoints, 1, SA);
  const auto g9 = e.single(j9.nca.child_b, e.checkpoints, 2, SB);
  const vyn_data::guta::proof_input::VerifyLeftEndCapRightGUTAInputSimple in9{R, SB, e9.input, j9.nca};
  const auto p9 = e.prove_ok(e.put_job(T::GUTALeftEndCapRightGUTA, in9, {e9.id, g9.id}));
  const VHashOut branch9 = H::v_two_to_one(node_of(g9.proof), VHashOut{});
  expect_guta_proof(p9, join_header(j9, R, SA.combine_with(SB)), {0, 0, 2}, branch9);
  expect_error(e.prove(e.put_job(T::GUTALeftEndCapRightGUTA, in9, {g9.id, e9.id})), "");

  const Join j10 = change_two(e.users, 50, seeded(50), 52, seeded(52));
  const auto g10 = e.single(j10.nca.child_a, e.checkpoints, 2, SA);
  const auto e10 = e.make_end_cap(j10.nca.child_b, e.checkpoints, 2, SB);
  const vyn_data::guta::proof_input::VerifyLeftGUTARightEndCapInputSimple in10{R, SA, e10.input, j10.nca};
  const auto p10 = e.prove_ok(e.put_job(T::GUTALeftGUTARightEndCap, in10, {g10.id, e10.id}));
  expect_guta_proof(p10, join_header(j10, R, SA.combine_with(SB)), {0, 0, 2},
                    H::v_two_to_one(node_of(g10.proof), VHashOut{}));
}

TEST(GutaJobs, RegistrationsAndAnUnchangedBlock) {
  Env& e = env();
  const VHashOut R = e.checkpoints.root();
  const uint64_t u1 = vyn_crypto::common::get_user_id_from_registration_id(1);
  const uint64_t u3 = vyn_crypto::common::get_user_id_from_registration_id(3);
  const uint64_t c = u1 ^ 5;
  constexpr size_t K = 11;
  ASSERT_EQ(u1 >> K, u3 >> K);
  ASSERT_EQ(c >> K, u1 >> K);
  Tree registrations(24);
  const VHashOut pk1 = seeded(301), pk3 = seeded(303);
  registrations.set_leaf(1, pk1);
  registrations.set_leaf(3, pk3);
  auto leaf_hash = [](const VHashOut& pk, uint64_t uid) {
    vd::VYNUserLeaf l;
    l.public_key = pk;
    l.user_state_tree_root = default_user_state_root();
    l.user_id = uid;
    return l.vfhash();
  };
  // Registers u1 and u3 into `users`, proofs cut to the node K levels up.
  auto register_both = [&](Tree& users) {
    std::vector<GUTARegisterUserFullInput> regs;
    for (auto [r, uid, pk] : {std::tuple{1ull, u1, pk1}, std::tuple{3ull, u3, pk3}}) {
      const Tree before = users;
      const auto d = users.set_leaf(uid, leaf_hash(pk, uid));
      regs.push_back({registrations.get_leaf(r), cut(d, K, before, users)});
    }
    return regs;
  };

  // Type 12: a child's change lifted K levels, then two registrations in that node.
  const Tree start = e.users;
  const auto dc = e.users.set_leaf(c, seeded(77));
  const Tree after_child = e.users;
  const auto child = e.single(dc, e.checkpoints, 2, SA);
  const auto line = line_siblings(after_child, c, 24, K);
  const auto regs = register_both(e.users);
  const vyn_data::guta::proof_input::VerifyGUTARegisterUsersCircuitInputSimple in12{child.header, line, regs};
  const auto p12 = e.prove_ok(e.put_job(T::GUTARegisterUsers, in12, {child.id}));
  const uint8_t level = 24 - K;
  const GlobalUserTreeAggregatorHeader h12{e.manager->guta_whitelist_root, R,
                                           {start.get_node_value({c >> K, level}), e.users.get_node_value({c >> K, level}),
                                            F{c >> K}, F{level}},
                                           SA};
  expect_guta_proof(p12, h12, {0, 0, 2}, H::v_two_to_one(node_of(child.proof), VHashOut{}));
  auto too_many = in12;
  too_many.guta_register_user_inputs.assign(33, regs[0]);
  expect_error(e.prove(e.put_job(T::GUTARegisterUsers, too_many, {child.id})), "provided too many guta_register_user_inputs");

  // Type 14: the same registrations into an empty tree, no child.
  Tree fresh(24);
  const auto fresh_regs = register_both(fresh);
  const vyn_data::guta::proof_input::GUTAOnlyRegisterUsersInput in14{R, fresh_regs};
  const auto p14 = e.prove_ok(e.put_bare_job(T::GUTAOnlyRegisterUsers, in14));
  const GlobalUserTreeAggregatorHeader h14{e.manager->guta_whitelist_root, R,
                                           {H::get_zero_hash<VHashOut>(K), fresh.get_node_value({u1 >> K, level}),
                                            F{u1 >> K}, F{level}},
                                           {}};
  expect_guta_proof(p14, h14, {0, 1, 0}, EIGHT_ZEROS);
  // A user whose leaf is not empty cannot be registered again.
  Tree again = fresh;
  const vyn_data::guta::proof_input::GUTAOnlyRegisterUsersInput twice{R, register_both(again)};
  expect_error(e.prove(e.put_bare_job(T::GUTAOnlyRegisterUsers, twice)), "");

  // Type 15: the last checkpoint leaf, the user tree root unchanged.
  const vyn_data::guta::proof_input::GUTANoChangeFullInput in15{e.checkpoints.get_leaf(2), e.last_leaf};
  const auto p15 = e.prove_ok(e.put_bare_job(T::GUTANoChange, in15));
  const VHashOut user_root = e.last_leaf.global_state_roots.user_tree_root;
  const GlobalUserTreeAggregatorHeader h15{e.manager->guta_whitelist_root, R, {user_root, user_root, F{0}, F{0}}, {}};
  expect_guta_proof(p15, h15, {0, 0, 1}, EIGHT_ZEROS);
}

TEST(GutaJobs, CheckpointUpgradesProveWithAWorkerRewardLeaf) {
  Env& e = env();
  Tree first(32);
  first.set_leaf(0, seeded(100));
  const Join j = change_two(e.users, 60, seeded(60), 63, seeded(63));
  // Children against two older checkpoints, upgraded to the current root.
  const auto a = e.single(j.nca.child_a, first, 0, SA);
  const auto b = e.single(j.nca.child_b, e.checkpoints_old, 1, SB);
  using vyn_data::guta::proof_input::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple;
  const VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple in55{e.checkpoints.get_leaf(0), e.checkpoints.get_leaf(1),
                                                                    SA, SB, j.nca};
  const auto p55 = e.prove_ok(e.put_job(T::GUTATwoGUTAWithCheckpointUpgrade, in55, {a.id, b.id}));
  expect_guta_proof(p55, join_header(j, e.checkpoints.root(), SA.combine_with(SB)), {0, 0, 3},
                    H::v_two_to_one(node_of(a.proof), node_of(b.proof)));
  EXPECT_FALSE(varnak2::verify_standard_proof(p55, e.manager->two_guta_upgrade.base_circuit_data->verifier_data,
                                              e.manager->two_guta_upgrade.base_circuit_data->common_data)
                   .has_value());

  using vyn_data::guta::proof_input::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple;
  const auto siblings = line_siblings(j.after, 63, 24, 24);
  const VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple in56{b.header, siblings, e.checkpoints.get_leaf(1)};
  const auto p56 = e.prove_ok(e.put_job(T::GUTAVerifyToCapWithCheckpointUpgrade, in56, {b.id}));
  expect_guta_proof(p56, in56.get_new_guta_header(), {0, 0, 2}, H::v_two_to_one(node_of(b.proof), VHashOut{}));
  EXPECT_EQ(in56.get_new_guta_header().checkpoint_tree_root, e.checkpoints.root());

  // A zero checkpoint leaf whose roots match still fails: index 3 is empty.
  const auto now = e.single(j.nca.child_b, e.checkpoints, 2, SB);
  const VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple zero56{now.header, siblings, e.checkpoints.get_leaf(3)};
  expect_error(e.prove(e.put_job(T::GUTAVerifyToCapWithCheckpointUpgrade, zero56, {now.id})), "");
  const auto now_a = e.single(j.nca.child_a, e.checkpoints, 2, SA);
  const VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple zero55{e.checkpoints.get_leaf(3), e.checkpoints.get_leaf(2),
                                                                      SA, SB, j.nca};
  expect_error(e.prove(e.put_job(T::GUTATwoGUTAWithCheckpointUpgrade, zero55, {now_a.id, now.id})), "");
}

}  // namespace
