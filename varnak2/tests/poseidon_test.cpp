/*
 * Checks the 12-word Poseidon permutation over the Goldilocks field. Two fixed outputs, for the
 * inputs 0 to 11 and all zeros, anchor it, and permute_plain then serves as the reference for the
 * other single-state forms on random and extreme words. Layer operations are compared between the
 * base field and its quadratic extension. The partial-round tables are derived again from
 * ROUND_CONSTANTS and the MDS matrix with small dense matrix helpers, and the batch function is
 * held against its scalar twin. Generators have fixed seeds, so a failure repeats with the same
 * states.
 */
#include "varnak2/hash/poseidon.hpp"

#include "field/extension.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace varnak2 {
namespace {

using field::GoldilocksField;
using F = GoldilocksField;

PoseidonState state_of(const std::array<uint64_t, 12>& words) {
  PoseidonState s;
  for (size_t i = 0; i < 12; ++i) s[i] = F{words[i]};
  return s;
}

// Compares canonical values because one element can have two words: any v below 2^32 - 1 is also v
// + p, so 0 and p must count as equal here. The forms under test may end on different words for
// the same element.
void expect_same_elements(const PoseidonState& a, const PoseidonState& b) {
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(a[i].to_canonical_u64(), b[i].to_canonical_u64()) << "element " << i;
}

PoseidonState random_state(std::mt19937_64& rng, bool allow_noncanonical) {
  PoseidonState s;
  for (auto& x : s) {
    uint64_t v = rng();
    // One subtraction is enough, since 2^64 is less than 2p.
    if (!allow_noncanonical && v >= F::ORDER) v -= F::ORDER;
    x = F{v};
  }
  return s;
}

// Expected result for iota(), the input 0, 1, ..., 11.
const PoseidonState kIotaOut = state_of({0xd64e1e3efc5b8e9e, 0x53666633020aaa47, 0xd40285597c6a8825, 0x613a4f81e81231d2,
                                         0x414754bfebd051f0, 0xcb1f8980294a023f, 0x6eb2a9e4d54a9d0f, 0x1902bc3af467e056,
                                         0xf045d5eafdc6021f, 0xe4150f77caaa3be5, 0xc9bfd01d39b50cce, 0x5c0a27fcb0e1459b});
const PoseidonState kZeroOut = state_of({0x3c18a9786cb0b359, 0xc4055e3364a246c3, 0x7953db0ab48808f4, 0xc71603f33a1144ca,
                                         0xd7709673896996dc, 0x46a84e87642f44ed, 0xd032648251ee0b3c, 0x1c687363b207df62,
                                         0xdf8565563e8045fe, 0x40f5b37ff4254dae, 0xd070f637b431067c, 0x1792b1c4342109d7});

PoseidonState iota() {
  PoseidonState s;
  for (size_t i = 0; i < 12; ++i) s[i] = F{i};
  return s;
}

TEST(PoseidonPermutation, KnownOutputsAllForms) {
  const PoseidonState zero{};
  // Both pairs must deduce to the same type for the braced list to compile, which works because
  // std::pair drops the const of kIotaOut and zero.
  for (auto [in, out] : {std::pair{iota(), kIotaOut}, std::pair{zero, kZeroOut}}) {
    expect_same_elements(poseidon_permute(in), out);
    expect_same_elements(Permuter<F>::permute(in), out);
    expect_same_elements(Poseidon::permute_plain(in), out);
    expect_same_elements(Poseidon::permute_layers(in), out);
  }
}

TEST(PoseidonPermutation, FastFormMatchesPlainOnRandomAndNonCanonicalInputs) {
  std::mt19937_64 rng(7);
  for (int t = 0; t < 200; ++t) {
    PoseidonState s = random_state(rng, true);
    PoseidonState plain = Poseidon::permute_plain(s);
    expect_same_elements(poseidon_permute(s), plain);
    expect_same_elements(Poseidon::permute_layers(s), plain);
  }
  // A word given as value + p permutes like the value itself; extreme words too.
  PoseidonState shifted = iota();
  // A random word is p or more only about once in 2^32 draws, so such words are set by hand. The
  // sum must not pass 2^64, and iota's words are small enough: word 10 becomes
  // 18446744069414584331.
  for (size_t i = 0; i < 12; i += 2) shifted[i] = F{shifted[i].value + F::ORDER};
  expect_same_elements(poseidon_permute(shifted), kIotaOut);
  PoseidonState top;
  // Each word is 2^64 - 1, which stands for 2^32 - 2. No fixed output exists for this state, so
  // the plain form supplies it.
  top.fill(F{~0ULL});
  expect_same_elements(poseidon_permute(top), Poseidon::permute_plain(top));
}

// The single-state path carries lazily reduced sums through the partial rounds; words
// at the edges of the representation (0, just below and above p, 2^64 - 1) stress every
// carry and borrow correction.
TEST(PoseidonPermutation, FastFormMatchesPlainOnEdgeWords) {
  const uint64_t edges[] = {0, 1, F::EPSILON, F::ORDER - 1, F::ORDER, F::ORDER + 1, ~0ULL - 1, ~0ULL};
  std::mt19937_64 rng(11);
  for (int t = 0; t < 300; ++t) {
    PoseidonState s;
    // About half the words come from the edge list and the rest are random, which mixes extreme
    // and ordinary words within one state.
    for (auto& x : s) x = F{rng() % 2 ? edges[rng() % std::size(edges)] : rng()};
    expect_same_elements(poseidon_permute(s), Poseidon::permute_plain(s));
  }
}

TEST(PoseidonPermutation, FullRoundsAdvanceCounter) {
  PoseidonState s = iota();
  size_t round = 0;
  Poseidon::full_rounds(s, round);
  // The counter is taken by reference and must end on the next unused round, because the rounds
  // that follow pick their constants by it.
  EXPECT_EQ(round, 4u);
  PoseidonState t = iota();
  for (size_t r = 0; r < 4; ++r) {
    Poseidon::constant_layer_field(t, r);
    Poseidon::sbox_layer_field(t);
    // The constant and S-box layers change t in place, while the MDS layer returns a new state
    // that has to be assigned back.
    t = Poseidon::mds_layer_field(t);
  }
  expect_same_elements(s, t);
}

TEST(PoseidonPermutation, MdsMatrixShape) {
  // M applied to unit vectors gives its columns.
  PoseidonState e0{};
  e0[0] = F::ONE;
  auto col0 = Poseidon::mds_layer_field(e0);
  // In the layout of mds_matrix, row r of column 0 is MDS_CIRCULANT[(12 - r) % 12], with
  // MDS_DIAGONAL[0] added in row 0 only. The last eleven numbers return as last_col in
  // TellingValues.
  const uint64_t expected[12] = {25, 20, 34, 18, 39, 13, 13, 28, 2, 16, 41, 15};
  for (size_t r = 0; r < 12; ++r) EXPECT_EQ(col0[r].to_canonical_u64(), expected[r]);
}

// Both indices are the first ones out of range: 360 round constants make 30 rows of 12, numbered 0
// to 29, and the 22 partial rounds are numbered 0 to 21. EXPECT_DEATH runs each call in a child
// process, so the test itself survives.
TEST(PoseidonPermutation, TableIndexBeyondRangeIsFatal) {
  PoseidonState s{};
  EXPECT_DEATH(Poseidon::constant_layer_field(s, 30), "index out of bounds");
  EXPECT_DEATH(Poseidon::mds_partial_layer_fast_field(s, 22), "index out of bounds");
}

// --- Layer operations over the quadratic extension --------------------------------------

using FE = field::QuadraticExtension;
using ExtState = std::array<FE, 12>;

ExtState lift(const PoseidonState& s) {
  ExtState e;
  for (size_t i = 0; i < 12; ++i) e[i] = FE::from_base(s[i]);
  return e;
}

// An embedded base value x is the pair (x, 0), so a layer that leaks anything into the second
// component fails here even when the first one is right.
void expect_base_embedded(const ExtState& e, const PoseidonState& s) {
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(e[i].value[0], s[i]) << "element " << i;
    EXPECT_TRUE(e[i].value[1].is_zero()) << "element " << i;
  }
}

TEST(PoseidonExtensionLayers, EmbeddedBaseValuesAgreeWithBaseLayers) {
  std::mt19937_64 rng(5);
  PoseidonState s = random_state(rng, true);
  ExtState e = lift(s);
  PoseidonState b = s;
  Poseidon::constant_layer_field(e, 7);
  Poseidon::constant_layer_field(b, 7);
  expect_base_embedded(e, b);
  Poseidon::sbox_layer_field(e);
  Poseidon::sbox_layer_field(b);
  expect_base_embedded(e, b);
  // The MDS result is only compared, not stored, so e and b go on from the S-box output. The two
  // partial MDS checks below drop their results in the same way; this is a walk through the
  // layers, not a run of the permutation.
  expect_base_embedded(Poseidon::mds_layer_field(e), Poseidon::mds_layer_field(b));
  Poseidon::partial_first_constant_layer_field(e);
  Poseidon::partial_first_constant_layer_field(b);
  expect_base_embedded(e, b);
  expect_base_embedded(Poseidon::mds_partial_layer_init_field(e), Poseidon::mds_partial_layer_init_field(b));
  expect_base_embedded(Poseidon::mds_partial_layer_fast_field(e, 3), Poseidon::mds_partial_layer_fast_field(b, 3));
  // The whole fast form over embedded values lands on the known output.
  expect_base_embedded(Poseidon::permute_layers(lift(iota())), kIotaOut);
}

TEST(PoseidonExtensionLayers, LinearLayersActComponentwiseAndSboxIsSeventhPower) {
  std::mt19937_64 rng(6);
  PoseidonState c0 = random_state(rng, false), c1 = random_state(rng, false);
  ExtState e;
  // With c0 and c1 as the two components, a linear layer with base-field coefficients must give
  // the same as running it on c0 and c1 apart. The S-box mixes the components, so it is checked
  // against a power instead.
  for (size_t i = 0; i < 12; ++i) e[i] = FE::from_basefield_array({c0[i], c1[i]});
  ExtState m = Poseidon::mds_layer_field(e);
  PoseidonState m0 = Poseidon::mds_layer_field(c0), m1 = Poseidon::mds_layer_field(c1);
  ExtState f = Poseidon::mds_partial_layer_fast_field(e, 21);
  PoseidonState f0 = Poseidon::mds_partial_layer_fast_field(c0, 21), f1 = Poseidon::mds_partial_layer_fast_field(c1, 21);
  ExtState k = e;
  // 29 is the last row of round constants, as 21 above is the last partial round. The layer works
  // in place, hence the copies k and k0.
  Poseidon::constant_layer_field(k, 29);
  PoseidonState k0 = c0;
  Poseidon::constant_layer_field(k0, 29);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(m[i].value[0], m0[i]);
    EXPECT_EQ(m[i].value[1], m1[i]);
    EXPECT_EQ(f[i].value[0], f0[i]);
    EXPECT_EQ(f[i].value[1], f1[i]);
    EXPECT_EQ(k[i].value[0], k0[i]);
    EXPECT_EQ(k[i].value[1], c1[i]);  // constants touch component 0 only
  }
  ExtState sb = e;
  Poseidon::sbox_layer_field(sb);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(sb[i], e[i].exp_u64(7));
}

// --- Derivation of the fast tables from ROUND_CONSTANTS and M -------------------------

using Mat = std::vector<std::vector<F>>;
using Vec = std::vector<F>;

Mat identity(size_t n) {
  Mat m(n, Vec(n, F::ZERO));
  for (size_t i = 0; i < n; ++i) m[i][i] = F::ONE;
  return m;
}

Mat mat_mul(const Mat& a, const Mat& b) {
  Mat c(a.size(), Vec(b[0].size(), F::ZERO));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t k = 0; k < b.size(); ++k)
      for (size_t j = 0; j < b[0].size(); ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

Vec mat_vec(const Mat& a, const Vec& v) {
  Vec out(a.size(), F::ZERO);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < v.size(); ++j) out[i] += a[i][j] * v[j];
  return out;
}

// Gauss-Jordan elimination: every row operation that turns a into the identity is applied to inv
// too, which ends as the inverse. The matrix must be invertible, because the pivot search goes
// down column c until it meets a non-zero entry.
Mat mat_inverse(Mat a) {
  size_t n = a.size();
  Mat inv = identity(n);
  for (size_t c = 0; c < n; ++c) {
    size_t piv = c;
    while (a[piv][c].is_zero()) ++piv;
    std::swap(a[c], a[piv]);
    std::swap(inv[c], inv[piv]);
    // Kept in a local because the loop below overwrites a[c][c] with 1 while later columns still
    // need the factor. The same holds for g, whose source a[r][c] becomes 0.
    F f = a[c][c].inverse();
    for (size_t j = 0; j < n; ++j) a[c][j] *= f, inv[c][j] *= f;
    for (size_t r = 0; r < n; ++r) {
      if (r == c || a[r][c].is_zero()) continue;
      F g = a[r][c];
      for (size_t j = 0; j < n; ++j) a[r][j] -= g * a[c][j], inv[r][j] -= g * inv[c][j];
    }
  }
  return inv;
}

// Multiplies e times from the identity, so e = 0 gives the identity. The table test needs that for
// its last column vector, where the exponent is 21 - 21.
Mat mat_pow(const Mat& a, size_t e) {
  Mat r = identity(a.size());
  for (size_t i = 0; i < e; ++i) r = mat_mul(r, a);
  return r;
}

Mat mds_matrix() {
  Mat m(12, Vec(12));
  // Each row is the circulant row shifted right by r. Adding 12 before subtracting keeps the
  // unsigned index from wrapping: row 3, column 1 reads entry (1 + 12 - 3) % 12 = 10.
  for (size_t r = 0; r < 12; ++r)
    for (size_t c = 0; c < 12; ++c)
      m[r][c] = F{MDS_CIRCULANT[(c + 12 - r) % 12] + (c == r ? MDS_DIAGONAL[r] : 0)};
  return m;
}

template <size_t N>
void expect_row(const Vec& derived, const std::array<uint64_t, N>& stored, const char* what) {
  // A size mismatch leaves this helper before derived is read out of range, but the calling test
  // carries on.
  ASSERT_EQ(derived.size(), N);
  for (size_t i = 0; i < N; ++i) EXPECT_EQ(derived[i].to_canonical_u64(), stored[i]) << what << " [" << i << "]";
}

TEST(PoseidonTables, DerivationReproducesStoredTables) {
  const Mat m = mds_matrix();
  const Mat m_inv = mat_inverse(m);

  // Constants carried back through the linear layers, last partial round first.
  auto round_consts = [](size_t k) {
    Vec c(12);
    // Partial rounds come after 4 full rounds, so partial round 0 starts at word 48 and round 21
    // covers words 300 to 311.
    for (size_t i = 0; i < 12; ++i) c[i] = F{ROUND_CONSTANTS[12 * (4 + k) + i]};
    return c;
  };
  // The loop below fills entries 20 down to 0, so entry 21 stays zero, as the stored table has it.
  Vec partial_round(22, F::ZERO);
  Vec carried = round_consts(21);
  for (size_t k = 21; k >= 1; --k) {
    // Adding c after M equals adding M^-1 c before it, which moves the constants of round k back
    // into round k - 1.
    Vec d = mat_vec(m_inv, carried);
    // A partial round applies the S-box to word 0 only, so word 0 of the moved constants cannot
    // pass it and stays behind as a single constant. Words 1 to 11 meet no S-box and merge into
    // the previous round's constants.
    partial_round[k - 1] = d[0];
    carried = round_consts(k - 1);
    for (size_t i = 1; i < 12; ++i) carried[i] += d[i];
  }
  expect_row(carried, PARTIAL_FIRST_CONSTANTS, "PARTIAL_FIRST_CONSTANTS");
  expect_row(partial_round, PARTIAL_ROUND_CONSTANTS, "PARTIAL_ROUND_CONSTANTS");

  // Splits M without its corner M[0][0]: m_hat is the lower right 11 by 11 block, m0 the rest of
  // row 0 and m_col the rest of column 0.
  Mat m_hat(11, Vec(11));
  Vec m0(11), m_col(11);
  for (size_t i = 0; i < 11; ++i) {
    for (size_t j = 0; j < 11; ++j) m_hat[i][j] = m[i + 1][j + 1];
    m0[i] = m[0][i + 1];
    m_col[i] = m[i + 1][0];
  }
  const Mat m_hat_inv = mat_inverse(m_hat);
  for (size_t k = 0; k < 22; ++k) {
    // For k = 21 the power is 0 and the vector is m_col itself; each earlier round has one more
    // factor of m_hat.
    expect_row(mat_vec(mat_pow(m_hat, 21 - k), m_col), PARTIAL_COLUMN_VECTORS[k], "PARTIAL_COLUMN_VECTORS");
    Mat p = mat_pow(m_hat_inv, 22 - k);
    // A row vector times a matrix, w = m0 * m_hat^-(22 - k), so the sum runs over the row index i
    // of p. mat_vec would sum over the other index.
    Vec w(11, F::ZERO);
    for (size_t j = 0; j < 11; ++j)
      for (size_t i = 0; i < 11; ++i) w[j] += m0[i] * p[i][j];
    expect_row(w, PARTIAL_ROW_VECTORS[k], "PARTIAL_ROW_VECTORS");
  }
  const Mat m22 = mat_pow(m_hat, 22);
  for (size_t r = 0; r < 11; ++r) {
    Vec transposed_row(11);
    // The stored matrix is the transpose of m_hat^22, so row r of the table is column r of the
    // power.
    for (size_t c = 0; c < 11; ++c) transposed_row[c] = m22[c][r];
    expect_row(transposed_row, PARTIAL_INIT_MATRIX[r], "PARTIAL_INIT_MATRIX");
  }
}

TEST(PoseidonTables, TellingValues) {
  EXPECT_EQ(ROUND_CONSTANTS[0], 0xb585f766f2144405ULL);
  EXPECT_EQ(ROUND_CONSTANTS[359], 0xbc8dfb627fe558fcULL);
  // Stored constants must be canonical, since expect_row compares them as plain integers with
  // canonical values.
  for (uint64_t c : ROUND_CONSTANTS) EXPECT_LT(c, F::ORDER);
  EXPECT_EQ(PARTIAL_FIRST_CONSTANTS[0], 0x3cc3f892184df408ULL);
  EXPECT_EQ(PARTIAL_FIRST_CONSTANTS[11], 0xc33448feadc78f0cULL);
  EXPECT_EQ(PARTIAL_ROUND_CONSTANTS[0], 0x74cb2e819ae421abULL);
  EXPECT_EQ(PARTIAL_ROUND_CONSTANTS[20], 0x1aca78f31c97c876ULL);
  EXPECT_EQ(PARTIAL_ROUND_CONSTANTS[21], 0u);
  EXPECT_EQ(PARTIAL_INIT_MATRIX[0][0], 0x80772dc2645b280bULL);
  EXPECT_EQ(PARTIAL_INIT_MATRIX[0][10], 0x42392870da5737cfULL);
  EXPECT_EQ(PARTIAL_INIT_MATRIX[10][0], 0xd841e8ef9dde8ba0ULL);
  EXPECT_EQ(PARTIAL_INIT_MATRIX[10][10], 0x80772dc2645b280bULL);
  // The matrix mirrors across its anti-diagonal: entry [0][1] equals [9][10], and [0][0] equals
  // [10][10], as the literals above show.
  for (size_t i = 0; i < 11; ++i)
    for (size_t j = 0; j < 11; ++j) EXPECT_EQ(PARTIAL_INIT_MATRIX[i][j], PARTIAL_INIT_MATRIX[10 - j][10 - i]);
  EXPECT_EQ(PARTIAL_ROW_VECTORS[0][0], 0x3d999c961b7c63b0ULL);
  EXPECT_EQ(PARTIAL_ROW_VECTORS[21][10], 0x0bc051640145b19bULL);
  EXPECT_EQ(PARTIAL_COLUMN_VECTORS[0][0], 0x94877900674181c3ULL);
  EXPECT_EQ(PARTIAL_COLUMN_VECTORS[0][10], 0x3ee8011c2b37f77cULL);
  const std::array<uint64_t, 11> last_col = {20, 34, 18, 39, 13, 13, 28, 2, 16, 41, 15};
  EXPECT_EQ(PARTIAL_COLUMN_VECTORS[21], last_col);
}

// --- Many states -------------------------------------------------------------------------

TEST(PoseidonMany, VectorPathMatchesScalarOnRandomStates) {
  std::mt19937_64 rng(11);
  // Lengths around the lane-group sizes, so that the tail loop runs too.
  for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 100u}) {
    std::vector<PoseidonState> a(n);
    for (auto& s : a) s = random_state(rng, true);
    // The copy must be taken before the first call, because both functions permute in place.
    std::vector<PoseidonState> b = a;
    poseidon_permute_many(a);
    poseidon_permute_many_scalar(b);
    for (size_t i = 0; i < n; ++i) {
      // Adds the state's index to a failure message, which otherwise names only the element.
      SCOPED_TRACE(i);
      expect_same_elements(a[i], b[i]);
    }
  }
  // Mixing two inputs with different outputs shows up a state that lands in the wrong place, which
  // nine equal states would hide.
  std::vector<PoseidonState> known = {iota(), PoseidonState{}, iota(), iota(), PoseidonState{}, iota(), iota(), iota(), iota()};
  poseidon_permute_many(known);
  expect_same_elements(known[0], kIotaOut);
  expect_same_elements(known[4], kZeroOut);
  expect_same_elements(known[8], kIotaOut);
}

// Words at the edges of the reductions (p and above, all-ones, zero halves) in every lane
// position, over lengths that take each lane-group width and the scalar tail.
TEST(PoseidonMany, VectorPathMatchesScalarOnEdgeWords) {
  const std::array<uint64_t, 10> edges = {0,
                                          1,
                                          F::ORDER - 1,
                                          F::ORDER,
                                          F::ORDER + 1,
                                          ~uint64_t{0},
                                          0xFFFFFFFF00000000ULL,
                                          0x00000000FFFFFFFFULL,
                                          0x8000000000000000ULL,
                                          0xFFFFFFFEFFFFFFFFULL};
  std::mt19937_64 rng(12);
  for (size_t n : {24u, 32u, 56u, 63u, 64u, 97u}) {
    std::vector<PoseidonState> a(n);
    // About a third of the words are random and the others come from the edge list, so
    // neighbouring states hold different edge words at the same position.
    for (auto& s : a)
      for (auto& x : s) x = F{rng() % 3 == 0 ? rng() : edges[rng() % edges.size()]};
    std::vector<PoseidonState> b = a;
    poseidon_permute_many(a);
    poseidon_permute_many_scalar(b);
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      expect_same_elements(a[i], b[i]);
    }
  }
}

}  // namespace
}  // namespace varnak2
