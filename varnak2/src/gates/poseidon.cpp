#include "varnak2/gates/poseidon.hpp"

#include <array>

#include "varnak2/hash/poseidon.hpp"
#include "varnak2/iop/target_io.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

static_assert(PoseidonGate::END == 135);

namespace {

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

[[noreturn]] void index_out_of_bounds(size_t len, size_t index) {
  util::fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
              std::to_string(index));
}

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
