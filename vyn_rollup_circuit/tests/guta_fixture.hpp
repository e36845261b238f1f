/*
 * Constructing Env builds the circuits, the two libraries and the trees; after that, its put_
 * helpers encode inputs or file proofs in the store, and prove runs the manager on a job id.
 * Inputs lie under job_input_id(id) and proofs under the id itself, so a child's proof must be
 * stored before a parent that lists it is proven. The single helper walks this whole path for one
 * user's change and also builds the matching header natively. Outside Env, change_two applies two
 * updates to a user tree and returns partial proofs with the ancestor's values for a join job.
 */
#pragma once
// Small state for proving aggregation jobs from stored inputs: a stand-in end-cap circuit
// of the end cap's shape, an in-memory proof store, the manager with a library of its own
// circuits, a checkpoint tree in two versions and a global user tree, and the helpers
// that cut two changes at their nearest common ancestor. Shared by the tests and the
// benchmark.

#include "memory_proof_store.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <bit>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_rollup_circuit/guta/manager.hpp"

namespace guta_fixture {


using namespace vyn_rollup_circuit::guta;
using F = field::GoldilocksField;
using T = ProvingJobCircuitType;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
using H = vyn_crypto::hash::PoseidonHash;
namespace vd = vyn_data::vdata;

inline VHashOut hash_of(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  return VHashOut{varnak2::HashOut{{F{a}, F{b}, F{c}, F{d}}}};
}
// Repeatable leaf values: seeded(1) is (7920, 4, 6, 11). The constant last element keeps a seeded
// leaf from being the all-zero hash.
inline VHashOut seeded(uint64_t n) { return hash_of(n * 7919 + 1, n + 3, n * n + 5, 11); }

// ---- the stand-in end cap: shape (type C, degree 12, 4 public inputs) -----------------

struct StandInEndCap {
  std::shared_ptr<const varnak2::CircuitData> data;
  // The hash registered as public input, kept so that prove can assign it after the circuit is
  // built.
  HashOutTarget statement;

  // The Noop rows bring the count to 2048 = 2^11, so the rows that build adds on top push the
  // padded size to 2^12.
  StandInEndCap() {
    CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    statement = b.new_virtual_hash();
    register_hash(b, statement);
    vyn_common_circuit::builder::add_vyn_type_c_common_gates(b);
    while (b.row_count() < 2048) b.add_gate(varnak2::NoopGate{}, {});
    data = std::make_shared<const varnak2::CircuitData>(b.build());
  }
  // The statement is the hash of the result's hash and the statistics' hash, so changing either
  // one changes the public inputs. No other constraint is placed on it, which lets a test prove an
  // end cap for whatever result it makes up.
  ProofWithPublicInputs prove(const UPSEndCapResultCompact& result, const GUTAStats& stats) const {
    varnak2::PartialWitness pw;
    const auto set = pw.set_hash_target(statement, H::v_two_to_one(result.vfhash(), stats.as_hash()).hash);
    VYN_ASSERT(set.has_value(), "stand-in end-cap witness");
    auto p = varnak2::prove(*data, std::move(pw));
    VYN_ASSERT(p.has_value(), "stand-in end-cap proof");
    return std::move(*p);
  }
};

// ---- the store ----------------------------------------------------------------------

using MemoryStore = vyn_common_circuit::testing::MemoryProofStore;

template <class V>
V run(boost::asio::awaitable<V> op) {
  // The context is private to this call and runs on the calling thread. io.run() has to come
  // before fut.get(): it is what drives the coroutine, and the future would otherwise block
  // forever. An exception thrown in the coroutine comes out of get().
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

// ---- the state: a checkpoint tree in two versions and one global user tree -----------

constexpr uint64_t WORKER_USER_ID = 7;
inline const VHashOut WORKER_KEY = hash_of(WORKER_USER_ID);  // (user id, 0, 0, 0)

struct Env {
  StandInEndCap end_cap;
  std::unique_ptr<VYNGUTACircuitManager> manager;
  // Holds the end cap's entry alone, which is what the manager is built from. The constructor
  // replaces this empty value.
  SimpleCircuitLibrary base_library = SimpleCircuitLibrary::from_serialized({});
  // Holds the end cap and the manager's whitelisted circuits; prove hands this one to the manager,
  // so that jobs can depend on proofs of those circuits too.
  SimpleCircuitLibrary library = SimpleCircuitLibrary::from_serialized({});
  MemoryStore store;
  // Taken and advanced by new_id, so two jobs of the same type still get different store keys.
  uint32_t next_task = 1;

  Tree checkpoints_old{32};  // two checkpoints
  Tree checkpoints{32};      // three; the last is the no-change leaf
  vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots last_leaf;
  Tree users{24};
  Tree registrations{24};  // the last checkpoint's registration tree: ids 1, 3 and 5

  // The steps depend on each other: the manager needs base_library, and the full library needs the
  // verifier data of the manager's circuits, so it can only be assembled last.
  Env() {
    vyn_crypto::common::SerializableSimpleCircuitLibrary ser;
    ser.circuits.push_back({T::UserEndCap, VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(end_cap.data->verifier_data)},
                            vyn_core::AltVerifierOnlyCircuitData::from(end_cap.data->verifier_data)});
    base_library = SimpleCircuitLibrary::from_serialized(ser);
    manager = std::make_unique<VYNGUTACircuitManager>(VYNGUTACircuitManager::new_with_library(base_library, WORKER_KEY));
    std::vector<std::pair<T, VerifierOnlyCircuitData>> entries{{T::UserEndCap, end_cap.data->verifier_data}};
    for (T t : GUTA_WHITELIST_ORDER) entries.emplace_back(t, manager->verifier_data_of(t));
    auto assembled = vyn_crypto::common::assemble_circuit_library(entries);
    VYN_ASSERT(assembled.has_value(), "circuit library of the manager's circuits");
    library = SimpleCircuitLibrary::from_serialized(*assembled);

    checkpoints_old.set_leaf(0, seeded(100));
    checkpoints_old.set_leaf(1, seeded(101));
    // Copied before leaf 2 is set, so checkpoints_old keeps the root of the tree with two leaves.
    checkpoints = checkpoints_old;
    registrations.set_leaf(1, seeded(301));
    registrations.set_leaf(3, seeded(303));
    registrations.set_leaf(5, seeded(505));
    // The registration root is read after its three leaves are set. A leaf added to registrations
    // later would no longer match last_leaf or the checkpoint tree.
    const vyn_core::VYNCheckpointGlobalStateRoots roots{seeded(1), seeded(2), seeded(3), seeded(4), registrations.root()};
    last_leaf = {{roots.vfhash(), seeded(6)}, roots};
    checkpoints.set_leaf(2, last_leaf.checkpoint_leaf.vfhash());
    // The remainders keep the four leaf values apart: the seeds come to 203, 208, 230 and 283.
    for (uint64_t u : {uint64_t{3}, uint64_t{8}, uint64_t{1000}, (uint64_t{1} << 20) + 77}) users.set_leaf(u, seeded(200 + u % 97));
  }

  // A registration job proven against the last checkpoint leaf.
  template <class I>
  I at_last_checkpoint(I in) const {
    // Only inputs that have a checkpoint_leaf member are changed; others come back as they were,
    // so a caller can pass either kind. The proof and the leaf are replaced together because leaf
    // 2 of the tree is the hash of last_leaf.
    if constexpr (requires { in.checkpoint_leaf; }) {
      in.checkpoint_tree_proof = checkpoints.get_leaf(2);
      in.checkpoint_leaf = last_leaf;
    }
    return in;
  }

  VProvingJobDataID new_id(T t) {
    VProvingJobDataID id;
    id.circuit_type = t;
    id.task_index = next_task++;
    return id;
  }
  template <class I>
  VProvingJobDataID put_job(T t, const I& input, std::vector<VProvingJobDataID> deps) {
    // The record goes under the input id derived from the job id, while the caller gets the job id
    // itself, which is the one to pass to prove or to list as a dependency.
    const VProvingJobDataID id = new_id(t);
    store.bytes[job_input_id(id).to_fixed_bytes()] =
        vyn_core::encode_record(vyn_crypto::hash::CircuitInputWithDependencies<I>{input, std::move(deps)});
    return id;
  }
  template <class I>
  VProvingJobDataID put_bare_job(T t, const I& input) {
    // Encodes the input with no dependency list after it, for circuits whose input record is the
    // plain type. A job stored by put_job has a different byte layout.
    const VProvingJobDataID id = new_id(t);
    store.bytes[job_input_id(id).to_fixed_bytes()] = vyn_core::encode_record(input);
    return id;
  }
  VProvingJobDataID put_proof(T t, ProofWithPublicInputs p) {
    const VProvingJobDataID id = new_id(t);
    // Proofs are filed under the id as it is, without job_input_id, so the returned id can go
    // straight into a dependency list.
    store.proofs[id.to_fixed_bytes()] = std::move(p);
    return id;
  }
  CircuitResult<ProofWithPublicInputs> prove(const VProvingJobDataID& id) {
    return run(manager->worker_prove_mut_async(store, library, id));
  }
  // Proves and verifies natively.
  CircuitResult<ProofWithPublicInputs> prove_verified(const VProvingJobDataID& id) {
    auto p = prove(id);
    if (!p) return p;
    // The id's circuit type picks the verifier data, so a proof made by a different circuit than
    // the one the id names is reported as an error here.
    if (auto v = verify(*p, id.circuit_type); !v) return std::unexpected(v.error());
    return p;
  }
  CircuitResult<void> verify(const ProofWithPublicInputs& p, T t) const {
    auto v = varnak2::verify_standard_proof(p, manager->verifier_data_of(t), manager->common_data_of(t));
    if (!v) return std::unexpected(CircuitError{v.error().what()});
    return {};
  }

  // An end cap of user u against the checkpoint tree `cp` at leaf i, with its change.
  struct EndCap {
    vyn_data::guta::proof_input::VerifyEndCapSimpleStandardInput input;
    UPSEndCapResultCompact result;
    VProvingJobDataID id;
  };
  // The change must come from the user tree and already hold both leaf values. The result takes
  // its checkpoint root from the input's own Merkle proof, so the two agree on it.
  EndCap make_end_cap(const DeltaMerkleProofCore<VHashOut>& change, const Tree& cp, uint64_t leaf, const GUTAStats& stats) {
    EndCap e;
    e.input.guta_stats = stats;
    e.input.checkpoint_historical_merkle_proof = cp.get_leaf(leaf);
    e.input.checkpoint_root = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(
                                  e.input.checkpoint_historical_merkle_proof)
                                  .first;
    e.result = {change.old_value, change.new_value, e.input.checkpoint_root, F{change.index}};
    // Proven only once the result is complete, since the statement hashes it.
    e.id = put_proof(T::UserEndCap, end_cap.prove(e.result, stats));
    return e;
  }

  // A type-11 job of one user's change; its proof and header.
  struct Leaf {
    ProofWithPublicInputs proof;
    VProvingJobDataID id;
    GlobalUserTreeAggregatorHeader header;
  };
  // Proves one user's change as a job that depends on a fresh end-cap proof, and stops the test if
  // proving or verifying fails.
  Leaf single(const DeltaMerkleProofCore<VHashOut>& change, const Tree& cp, uint64_t leaf, const GUTAStats& stats) {
    const EndCap e = make_end_cap(change, cp, leaf, stats);
    const vyn_data::guta::proof_input::VerifySingleEndCapInput in{manager->guta_whitelist_root, e.input, change.old_value,
                                                                 change.new_value, F{change.index}};
    Leaf l;
    l.id = put_job(T::GUTASingleEndCap, in, {e.id});
    auto p = prove_verified(l.id);
    VYN_ASSERT(p.has_value(), "a type-11 child job: " + p.error().message);
    l.proof = std::move(*p);
    // Filed under the job's own id so that an aggregation job can list l.id as a dependency.
    store.proofs[l.id.to_fixed_bytes()] = l.proof;
    // Built natively from the same values, for use as the child header in a parent's input. The
    // node level is 24 because the change is at a leaf of the height-24 user tree.
    l.header = {manager->guta_whitelist_root, cp.root(), {change.old_value, change.new_value, F{change.index}, F{24}}, stats};
    return l;
  }
};


// ---- checks on public inputs ---------------------------------------------------------

inline VHashOut pis_hash(const ProofWithPublicInputs& p, size_t first) {
  // Reads four consecutive public inputs starting at first; at() throws if the proof has fewer.
  VHashOut h;
  for (size_t i = 0; i < 4; ++i) h.hash.elements[i] = p.public_inputs.at(first + i);
  return h;
}
inline std::array<uint64_t, 3> counters(const ProofWithPublicInputs& p) {
  // These three inputs follow the two hashes in positions 0 to 7.
  return {p.public_inputs.at(8).to_canonical_u64(), p.public_inputs.at(9).to_canonical_u64(),
          p.public_inputs.at(10).to_canonical_u64()};
}
inline VHashOut node_of(const ProofWithPublicInputs& p) {
  // The proof must carry at least eight public inputs, as the range is not checked.
  std::vector<F> v(p.public_inputs.begin(), p.public_inputs.begin() + 8);
  return H::v_hash_many(v);
}
inline const VHashOut EIGHT_ZEROS = H::v_two_to_one(VHashOut{}, VHashOut{});

inline DeltaMerkleProofCore<VHashOut> cut(const DeltaMerkleProofCore<VHashOut>& full, size_t k, const Tree& before,
                                   const Tree& after) {
  DeltaMerkleProofCore<VHashOut> p = full;
  // Siblings run from the leaf upwards, so resizing keeps the lowest k. The index stays whole: for
  // index 5 and k = 2 the new root is node 1 at level 22. With k = 0 no sibling is left and both
  // roots are the leaf's own values.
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

// Writes both leaves into the caller's tree. The two users must differ: equal ids would give
// common = 0, and common - 1 would wrap around.
inline Join change_two(Tree& users, uint64_t ua, const VHashOut& va, uint64_t ub, const VHashOut& vb) {
  Join j;
  j.before = users;
  const auto da = users.set_leaf(ua, va);
  // This proof is taken with the first change already in place. That affects only siblings at or
  // above the point where the paths meet, and cut drops those.
  const auto db = users.set_leaf(ub, vb);
  j.after = users;
  // Number of low bits to shift off before both indices agree. For users 20 and 23 the xor is 3,
  // so common is 2, the ancestor is node 5 at level 22, and each child keeps one sibling.
  const size_t common = 64 - static_cast<size_t>(std::countl_zero(ua ^ ub));
  j.level = static_cast<uint8_t>(24 - common);
  j.index = ua >> common;
  j.nca = {cut(da, common - 1, j.before, j.after), cut(db, common - 1, j.before, j.after), j.level};
  j.old_value = j.before.get_node_value({j.index, j.level});
  j.new_value = j.after.get_node_value({j.index, j.level});
  return j;
}

// The siblings of a node and its ancestors, k of them.
inline std::vector<VHashOut> line_siblings(const Tree& t, uint64_t index, uint8_t level, size_t k) {
  std::vector<VHashOut> out;
  // Step i looks at the ancestor i levels up and flips its lowest index bit to get the sibling.
  // From index 5 at level 3 with k = 2 this gives node 4 at level 3, then node 3 at level 2. k
  // must not exceed level.
  for (size_t i = 0; i < k; ++i) out.push_back(t.get_node_value({(index >> i) ^ 1, static_cast<uint8_t>(level - i)}));
  return out;
}


}  // namespace guta_fixture
