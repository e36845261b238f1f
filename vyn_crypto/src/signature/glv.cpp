/*
 * Splits a secp256k1 scalar k into two short parts with k = k1 + k2 * lambda modulo n. A lattice
 * basis is derived once by the extended Euclidean algorithm and then used to round k to a nearby
 * lattice point.
 */
#include "vyn_crypto/signature/secp256k1/curve/glv.hpp"

#include <vector>

namespace vyn_crypto::signature::secp256k1 {

namespace {
mpz_class hex(const char* s) { return mpz_class(s, 16); }
}  // namespace

Secp256K1Scalar glv_lambda() {
  return Secp256K1Scalar::from_noncanonical_biguint(hex("5363ad4cc05c30e0a5261c028812645a122e22ea20816678df02967c1b23bd72"));
}
Secp256K1Base glv_beta() {
  return Secp256K1Base::from_noncanonical_biguint(hex("7ae96a2b657c07106e64479eac3434e99cf0497512f58995c1396c28719501ee"));
}

const GlvBasis& glv_basis() {
  static const GlvBasis basis = [] {
    const mpz_class n = Secp256K1Scalar::order();
    const mpz_class lambda = glv_lambda().to_canonical_biguint();
    // Remainders r_i = s_i n + t_i lambda; (r_i, -t_i) lie on the lattice.
    std::vector<std::pair<mpz_class, mpz_class>> rt{{n, 0}, {lambda, 1}};
    while (rt.back().first != 0) {
      const auto& [r0, t0] = rt[rt.size() - 2];
      const auto& [r1, t1] = rt.back();
      mpz_class q = r0 / r1;
      // The new pair is built before push_back can reallocate; the references above must not be
      // used after it.
      rt.push_back({r0 - q * r1, t0 - q * t1});
    }
    const mpz_class root = sqrt(n);
    // Remainders fall steadily, so m ends at the last one not below the root. With n = 7 and
    // lambda = 2, row m + 1 is (1, -3), giving the vector (1, 3), and 1 + 3 * 2 = 7.
    size_t m = 0;
    for (size_t i = 0; i < rt.size(); ++i)
      if (rt[i].first >= root) m = i;
    const mpz_class a1 = rt[m + 1].first, b1 = -rt[m + 1].second;
    const mpz_class ca = rt[m].first, cb = -rt[m].second;
    const mpz_class da = rt[m + 2].first, db = -rt[m + 2].second;
    // Of the two neighbouring rows the shorter vector is taken, which keeps the parts small.
    const bool first_shorter = ca * ca + cb * cb <= da * da + db * db;
    GlvBasis b;
    b.a1 = a1;
    b.minus_b1 = -b1;
    b.a2 = first_shorter ? ca : da;
    b.b2 = first_shorter ? cb : db;
    return b;
  }();
  return basis;
}

namespace {
// x / n rounded to the nearest integer, halves up, for x >= 0.
mpz_class round_div(const mpz_class& x, const mpz_class& n) {
  // For x = 5 and n = 2 this is 12 / 4 = 3, so 2.5 rounds up.
  mpz_class q = (2 * x + n) / (2 * n);
  return q;
}
}  // namespace

std::tuple<Secp256K1Scalar, Secp256K1Scalar, bool, bool> decompose_secp256k1_scalar(const Secp256K1Scalar& k) {
  const GlvBasis& g = glv_basis();
  const mpz_class n = Secp256K1Scalar::order();
  const mpz_class kv = k.to_canonical_biguint();
  auto red = [&](const mpz_class& v) {
    mpz_class r = v % n;
    if (r < 0) r += n;
    return Secp256K1Scalar::from_noncanonical_biguint(r);
  };
  const Secp256K1Scalar c1 = red(round_div(g.b2 * kv, n));
  const Secp256K1Scalar c2 = red(round_div(g.minus_b1 * kv, n));
  const Secp256K1Scalar a1 = red(g.a1), a2 = red(g.a2), mb1 = red(g.minus_b1), b2 = red(g.b2);
  // Subtracting lattice vectors keeps the sum right modulo n whatever the rounding; rounding only
  // affects size.
  Secp256K1Scalar k1 = k - c1 * a1 - c2 * a2;
  Secp256K1Scalar k2 = c1 * mb1 - c2 * b2;
  const mpz_class half = n / 2;
  // A residue above n / 2 stands for a small negative number, so it is negated and flagged.
  const bool k1_neg = k1.to_canonical_biguint() > half;
  const bool k2_neg = k2.to_canonical_biguint() > half;
  if (k1_neg) k1 = -k1;
  if (k2_neg) k2 = -k2;
  return {k1, k2, k1_neg, k2_neg};
}

}  // namespace vyn_crypto::signature::secp256k1
