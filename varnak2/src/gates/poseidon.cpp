#include "varnak2/gates/poseidon.hpp"

#include <array>

#include "varnak2/hash/poseidon.hpp"
#include "varnak2/iop/target_io.hpp"

// See hash/poseidon.cpp: the intrinsics' pass-through operands trip these warnings.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "../hash/poseidon_simd.hpp"
#include "gates/slice_errors.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

static_assert(PoseidonGate::END == 135);

namespace {

using gate_slices::index_out_of_bounds;

using G = PoseidonGate;

// The round layers at the verifier's point: the generic operations over the extension.
struct ExtensionLayers {
  using E = QuadraticExtension;  // a wire value
  using T = QuadraticExtension;  // a state element
  using State = Poseidon::State<T>;

  static T lift(const E& x) { return x; }
  static E lower(const T& x) { return x; }
  static void constants(State& s, size_t round) { Poseidon::constant_layer_field(s, round); }
  static T sbox(const T& x) { return Poseidon::sbox_monomial(x); }
  static void sbox_all(State& s) { Poseidon::sbox_layer_field(s); }
  static void mds(State& s) { s = Poseidon::mds_layer_field(s); }
  static void partial_entry(State& s) {
    Poseidon::partial_first_constant_layer_field(s);
    s = Poseidon::mds_partial_layer_init_field(s);
  }
  static T add_constant(const T& x, uint64_t c) { return x + GoldilocksField::from_canonical_u64(c); }
  static void partial_step(State& s, size_t r) { s = Poseidon::mds_partial_layer_fast_field(s, r); }
};

// The round layers at a base point, on raw words: sums of products are accumulated wider
// than 64 bits and reduced once per element. Also the generator's arithmetic.
struct BaseLayers {
  using E = GoldilocksField;
  using T = uint64_t;
  using State = std::array<uint64_t, SPONGE_WIDTH>;

  [[gnu::always_inline]] static T lift(E x) { return x.value; }
  [[gnu::always_inline]] static E lower(T x) { return GoldilocksField{x}; }
  [[gnu::always_inline]] static void constants(State& s, size_t round) { poseidon_detail::constant_layer_native(s, round); }
  [[gnu::always_inline]] static T sbox(T x) { return poseidon_detail::sbox(x); }
  [[gnu::always_inline]] static void sbox_all(State& s) {
    for (auto& x : s) x = poseidon_detail::sbox(x);
  }
  [[gnu::always_inline]] static void mds(State& s) { poseidon_detail::mds_layer_native(s); }
  [[gnu::always_inline]] static void partial_entry(State& s) { poseidon_detail::partial_init_native(s); }
  [[gnu::always_inline]] static T add_constant(T x, uint64_t c) { return poseidon_detail::add_canonical_u64(x, c); }
  [[gnu::always_inline]] static void partial_step(State& s, size_t r) {
    const auto& w = PARTIAL_ROW_VECTORS[r];
    const auto& v = PARTIAL_COLUMN_VECTORS[r];
    const uint64_t s0 = s[0];
    poseidon_detail::Acc128 acc;
    acc.add_product(s0, MDS_CIRCULANT[0] + MDS_DIAGONAL[0]);
    for (size_t i = 1; i < SPONGE_WIDTH; ++i) acc.add_product(s[i], w[i - 1]);
    // s[i] + s0 * v < 2^128: no carry possible.
    for (size_t i = 1; i < SPONGE_WIDTH; ++i)
      s[i] = poseidon_detail::reduce128(static_cast<unsigned __int128>(s0) * v[i - 1] + s[i]);
    s[0] = acc.reduce();
  }
};

// The 123 constraints in their order, from wire(k) -> E and emit(E). In the rounds that
// store S-box inputs the state is compared with the wire before the S-box and then
// continued from the wire, which keeps every constraint at degree 7.
template <class L, class Wire, class Emit>
[[gnu::always_inline]] inline void poseidon_constraints(Wire w, Emit emit) {
  using E = typename L::E;
  const E swap = w(G::WIRE_SWAP);
  emit(swap * swap - swap);
  for (size_t i = 0; i < 4; ++i) emit(swap * (w(i + 4) - w(i)) - w(G::wire_delta(i)));

  typename L::State state;
  for (size_t i = 0; i < 4; ++i) {
    const E delta = w(G::wire_delta(i));
    state[i] = L::lift(w(i) + delta);
    state[i + 4] = L::lift(w(i + 4) - delta);
  }
  for (size_t i = 8; i < SPONGE_WIDTH; ++i) state[i] = L::lift(w(i));

  auto check_and_continue = [&](size_t i, size_t wire) __attribute__((always_inline)) {
    const E x = w(wire);
    emit(L::lower(state[i]) - x);
    state[i] = L::lift(x);
  };

  for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r) {
    L::constants(state, r);
    if (r != 0)
      for (size_t i = 0; i < SPONGE_WIDTH; ++i) check_and_continue(i, G::wire_full_sbox_0(r, i));
    L::sbox_all(state);
    L::mds(state);
  }

  L::partial_entry(state);
  for (size_t r = 0; r < N_PARTIAL_ROUNDS; ++r) {
    check_and_continue(0, G::wire_partial_sbox(r));
    state[0] = L::sbox(state[0]);
    // The last partial round has no constant of its own here.
    if (r + 1 < N_PARTIAL_ROUNDS) state[0] = L::add_constant(state[0], PARTIAL_ROUND_CONSTANTS[r]);
    L::partial_step(state, r);
  }

  for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r) {
    L::constants(state, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS + r);
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) check_and_continue(i, G::wire_full_sbox_1(r, i));
    L::sbox_all(state);
    L::mds(state);
  }

  for (size_t i = 0; i < SPONGE_WIDTH; ++i) emit(L::lower(state[i]) - w(G::wire_output(i)));
}

#if defined(__AVX512F__) || defined(__AVX2__)
// The constraints of POINTS consecutive points at once, lane j of every vector holding
// point j: the wires and the result are wire-major and constraint-major, so each is one
// vector load or store. Every S-box input is a wire, so no round waits on the one
// before it except through linear steps; the partial rounds use the permutation's
// block form with each round's element 0 taken from its wire.
struct VectorConstraints {
#if defined(__AVX512F__)
  using I = poseidon_simd::Avx512;
#else
  using I = poseidon_simd::Avx2;
#endif
  static constexpr size_t GROUPS = 2;
  using B = poseidon_simd::Batch<I, GROUPS>;
  using P = B::P;
  using V = I::V;
  static constexpr size_t POINTS = B::STATES;
  static constexpr uint64_t EPS = GoldilocksField::EPSILON;

  const GoldilocksField* wires;  // wire j of point p at wires[j * n + p]
  GoldilocksField* out;          // constraint c of point p at out[c * n + p]
  size_t n;
  size_t next = 0;  // the next constraint's index

  [[gnu::always_inline]] P wire(size_t j) const {
    return poseidon_simd::map<I, GROUPS>(
        [&](size_t g) { return I::load(reinterpret_cast<const uint64_t*>(wires + j * n + g * I::LANES)); });
  }

  [[gnu::always_inline]] void emit(const P& v) {
    for (size_t g = 0; g < GROUPS; ++g) I::store(reinterpret_cast<uint64_t*>(out + next * n + g * I::LANES), v.v[g]);
    ++next;
  }

  using O = poseidon_simd::Ops<I, GROUPS>;
  [[gnu::always_inline]] static P add(const P& a, const P& b) {
    return poseidon_simd::map<I, GROUPS>([&](size_t g) { return O::add(a.v[g], b.v[g]); });
  }
  [[gnu::always_inline]] static P sub(const P& a, const P& b) {
    return poseidon_simd::map<I, GROUPS>([&](size_t g) { return O::sub(a.v[g], b.v[g]); });
  }
  [[gnu::always_inline]] static P mul(const P& a, const P& b) {
    return poseidon_simd::map<I, GROUPS>(
        [&](size_t g) { return B::mul(a.v[g], I::hi32(a.v[g]), b.v[g], I::hi32(b.v[g])); });
  }
  [[gnu::always_inline]] static P add_constant(const P& x, uint64_t c) {
    const V cv = I::set1(c);
    return poseidon_simd::map<I, GROUPS>([&](size_t g) { return B::add_small(x.v[g], cv); });
  }

  enum class Checked { None, FirstHalf, SecondHalf };

  // The state after a full round's constants is checked against its wires (round `k` of
  // its half) and goes on from them.
  template <Checked C>
  [[gnu::always_inline]] void full_round(B::State& s, size_t round, size_t k) {
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
      s[i] = add_constant(s[i], ROUND_CONSTANTS[SPONGE_WIDTH * round + i]);
      if constexpr (C != Checked::None) {
        const P x = wire(C == Checked::FirstHalf ? G::wire_full_sbox_0(k, i) : G::wire_full_sbox_1(k, i));
        emit(sub(s[i], x));
        s[i] = x;
      }
      s[i] = B::sbox(s[i]);
    }
    for (size_t g = 0; g < GROUPS; ++g) B::mds_layer(s, g);
  }

  void partial_rounds(B::State& s) {
    constexpr size_t W = SPONGE_WIDTH - 1;
    const auto& T = poseidon_simd::batch_detail::TABLES;
    std::array<P, W> cur, cur_hi;
    for (size_t r = 0; r < W; ++r) {
      cur[r] = add_constant(s[r + 1], PARTIAL_FIRST_CONSTANTS[r + 1]);
      cur_hi[r] = B::hi32(cur[r]);
    }
    P x = add_constant(s[0], PARTIAL_FIRST_CONSTANTS[0]);
    std::array<P, N_PARTIAL_ROUNDS> t, t_hi;
    for (size_t b = 0; b < N_PARTIAL_ROUNDS; b += B::BLOCK) {
      const size_t e = std::min(b + B::BLOCK, N_PARTIAL_ROUNDS);
      const bool first = b == 0;
      for (size_t k = b; k < e; ++k) {
        B::Acc acc;
        B::acc_init(acc);
        for (size_t r = 0; r < W; ++r) B::term(acc, cur[r], cur_hi[r], first ? T.row[k][r] : T.w[k][r]);
        for (size_t j = b; j < k; ++j) B::term(acc, t[j], t_hi[j], T.cross[k][j]);
        const P input = wire(G::wire_partial_sbox(k));
        emit(sub(x, input));
        const P y = B::sbox(input);
        // The last partial round has no constant of its own here.
        t[k] = k + 1 < N_PARTIAL_ROUNDS ? add_constant(y, PARTIAL_ROUND_CONSTANTS[k]) : y;
        t_hi[k] = B::hi32(t[k]);
        B::term(acc, t[k], t_hi[k], T.c25);
        x = B::acc_reduce(acc);
      }
      std::array<P, W> next_tail;
      for (size_t i = 0; i < W; ++i) {
        B::Acc acc;
        B::acc_init(acc);
        if (first)
          for (size_t r = 0; r < W; ++r) B::term(acc, cur[r], cur_hi[r], T.init[r][i]);
        for (size_t j = b; j < e; ++j) B::term(acc, t[j], t_hi[j], T.column[j][i]);
        next_tail[i] = first ? B::acc_reduce(acc) : B::acc_reduce_plus(acc, cur[i]);
      }
      for (size_t i = 0; i < W; ++i) {
        cur[i] = next_tail[i];
        cur_hi[i] = B::hi32(next_tail[i]);
      }
    }
    s[0] = x;
    for (size_t i = 0; i < W; ++i) s[i + 1] = cur[i];
  }

  // Points [0, POINTS) of the views.
  void run() {
    const P swap = wire(G::WIRE_SWAP);
    emit(sub(mul(swap, swap), swap));
    for (size_t i = 0; i < 4; ++i) emit(sub(mul(swap, sub(wire(i + 4), wire(i))), wire(G::wire_delta(i))));
    B::State s;
    for (size_t i = 0; i < 4; ++i) {
      const P delta = wire(G::wire_delta(i));
      s[i] = add(wire(i), delta);
      s[i + 4] = sub(wire(i + 4), delta);
    }
    for (size_t i = 8; i < SPONGE_WIDTH; ++i) s[i] = wire(i);
    full_round<Checked::None>(s, 0, 0);
    for (size_t r = 1; r < HALF_N_FULL_ROUNDS; ++r) full_round<Checked::FirstHalf>(s, r, r);
    partial_rounds(s);
    for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r)
      full_round<Checked::SecondHalf>(s, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS + r, r);
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) emit(sub(s[i], wire(G::wire_output(i))));
  }
};
#endif

}  // namespace

std::string PoseidonGate::id() const {
  return std::string("PoseidonGate(") + POSEIDON_FIELD_MARKER + ")<WIDTH=" + std::to_string(SPONGE_WIDTH) + ">";
}

void PoseidonGate::serialize(util::ByteWriter&, const CommonCircuitData&) const {}

std::vector<QuadraticExtension> PoseidonGate::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  // The swap flag is read first; past it the reads run through increasing indices.
  if (w.size() <= WIRE_SWAP) index_out_of_bounds(w.size(), WIRE_SWAP);
  if (w.size() < END) index_out_of_bounds(w.size(), w.size());
  std::vector<QuadraticExtension> res;
  res.reserve(NUM_CONSTRAINTS);
  poseidon_constraints<ExtensionLayers>([&](size_t k) { return w[k]; },
                                        [&](const QuadraticExtension& c) { res.push_back(c); });
  return res;
}

void PoseidonGate::eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const {
  const PackedStridedView& w = vars.local_wires;
  poseidon_constraints<BaseLayers>([&](size_t k) { return w[k]; }, [&](GoldilocksField c) { sink.push(c); });
}

std::vector<GoldilocksField> PoseidonGate::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  // Too few wires: the one-point form reports it.
  if (vars.local_wires().size() < END * n) return Gate::eval_unfiltered_base_batch(vars);
  std::vector<GoldilocksField> res(n * NUM_CONSTRAINTS, GoldilocksField::ZERO);
  size_t p = 0;
#if defined(__AVX512F__) || defined(__AVX2__)
  for (; p + VectorConstraints::POINTS <= n; p += VectorConstraints::POINTS) {
    VectorConstraints vc{vars.local_wires().data() + p, res.data() + p, n};
    vc.run();
  }
#endif
  StridedConstraintSink sink(res, n, 0);
  for (; p < n; ++p) {
    sink.restart(p);
    eval_unfiltered_base_one(vars.view(p), sink);
  }
  return res;
}

std::vector<WitnessGeneratorRef> PoseidonGate::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.push_back(adapt_simple_generator(PoseidonGenerator(row)));
  return res;
}

std::string PoseidonGenerator::to_debug_string() const {
  return "PoseidonGenerator { row: " + std::to_string(row) + ", _phantom: " + POSEIDON_FIELD_MARKER + " }";
}

std::vector<Target> PoseidonGenerator::dependencies() const {
  std::vector<Target> deps = Target::wires_from_range(row, 0, SPONGE_WIDTH);
  deps.push_back(Target::wire(row, G::WIRE_SWAP));
  return deps;
}

WitnessResult PoseidonGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  std::array<GoldilocksField, SPONGE_WIDTH> input;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) input[i] = witness.target_value(Target::wire(row, i));
  const GoldilocksField swap = witness.target_value(Target::wire(row, G::WIRE_SWAP));

  auto put = [&](size_t wire, GoldilocksField v) { out.push(Target::wire(row, wire), v); };
  auto put_word = [&](size_t wire, uint64_t v) {
    put(wire, GoldilocksField::from_canonical_u64(GoldilocksField{v}.to_canonical_u64()));
  };

  for (size_t i = 0; i < 4; ++i) put(G::wire_delta(i), (input[i + 4] - input[i]) * swap);
  // Any flag but one leaves the inputs in place; the gate's first constraint rejects it.
  if (swap.is_one())
    for (size_t i = 0; i < 4; ++i) std::swap(input[i], input[i + 4]);

  std::array<uint64_t, SPONGE_WIDTH> state;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) state[i] = input[i].value;
  PoseidonTrace trace;
  poseidon_permute_traced(state, trace);
  // The first round's S-box inputs are affine in the inputs and have no wires.
  for (size_t r = 1; r < HALF_N_FULL_ROUNDS; ++r)
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) put_word(G::wire_full_sbox_0(r, i), trace.full_sbox_in[r][i]);
  for (size_t r = 0; r < N_PARTIAL_ROUNDS; ++r) put_word(G::wire_partial_sbox(r), trace.partial_sbox_in[r]);
  for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r)
    for (size_t i = 0; i < SPONGE_WIDTH; ++i)
      put_word(G::wire_full_sbox_1(r, i), trace.full_sbox_in[HALF_N_FULL_ROUNDS + r][i]);

  for (size_t i = 0; i < SPONGE_WIDTH; ++i) put_word(G::wire_output(i), state[i]);
  return {};
}

void PoseidonGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const { write_usize(dst, row); }

}  // namespace varnak2
