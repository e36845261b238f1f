// The secp256k1 base and scalar fields on GMP.

#include "field/secp256k1.hpp"

#include "util/assert.hpp"

namespace field {

// Does the field arithmetic by turning four 64-bit limbs, least significant first, into a GMP
// integer, computing there, and storing the result back as limbs. Stored limbs may hold a value at
// or above the modulus, so operands pass through to_canonical_biguint first, and add, mul and neg
// store reduced results. try_inverse does its arithmetic through mul.
mpz_class biguint_from_array(const std::array<uint64_t, 4>& limbs) {
  mpz_class v;
  mpz_import(v.get_mpz_t(), limbs.size(), -1, sizeof(uint64_t), 0, 0, limbs.data());
  return v;
}

mpz_class biguint_from_u32_digits(std::span<const uint32_t> digits) {
  mpz_class v;
  mpz_import(v.get_mpz_t(), digits.size(), -1, sizeof(uint32_t), 0, 0, digits.data());
  return v;
}

std::vector<uint64_t> biguint_to_u64_digits(const mpz_class& v) {
  VYN_ASSERT(sgn(v) >= 0, "big unsigned integer is negative");
  // mpz_sizeinbase gives 1 for zero, hence the separate empty result; otherwise bits are rounded
  // up to whole digits, so 2^64 with 65 bits gives (65 + 63) / 64 = 2.
  const size_t n = (mpz_sizeinbase(v.get_mpz_t(), 2) + 63) / 64;
  std::vector<uint64_t> d(sgn(v) == 0 ? 0 : n);
  size_t count = 0;
  if (!d.empty()) mpz_export(d.data(), &count, -1, sizeof(uint64_t), 0, 0, v.get_mpz_t());
  d.resize(count);
  return d;
}

namespace {
template <class Params>
const mpz_class& modulus() {
  static const mpz_class m = biguint_from_u32_digits(Params::MODULUS_DIGITS);
  return m;
}
}  // namespace

template <class Params>
mpz_class Secp256K1Field<Params>::order() {
  return modulus<Params>();
}

template <class Params>
mpz_class Secp256K1Field<Params>::to_canonical_biguint() const {
  mpz_class v = biguint_from_array(value);
  // One subtraction is enough: four limbs hold less than 2^256, and both secp256k1 moduli are
  // above 2^255.
  if (v >= modulus<Params>()) v -= modulus<Params>();
  return v;
}

template <class Params>
Secp256K1Field<Params> Secp256K1Field<Params>::from_noncanonical_biguint(const mpz_class& v) {
  const std::vector<uint64_t> d = biguint_to_u64_digits(v);
  // No reduction happens here: a value from the modulus up to 2^256 - 1 is stored as it is, and a
  // larger one is fatal.
  if (d.size() > 4) util::fatal("error converting to u64 array");
  Self r{};
  for (size_t i = 0; i < d.size(); ++i) r.value[i] = d[i];
  return r;
}

template <class Params>
Secp256K1Field<Params> Secp256K1Field<Params>::add(const Self& x, const Self& y) {
  mpz_class s = x.to_canonical_biguint() + y.to_canonical_biguint();
  if (s >= modulus<Params>()) s -= modulus<Params>();
  return from_noncanonical_biguint(s);
}

template <class Params>
Secp256K1Field<Params> Secp256K1Field<Params>::mul(const Self& x, const Self& y) {
  mpz_class prod = x.to_canonical_biguint() * y.to_canonical_biguint();
  mpz_class r;
  mpz_tdiv_r(r.get_mpz_t(), prod.get_mpz_t(), modulus<Params>().get_mpz_t());
  return from_noncanonical_biguint(r);
}

template <class Params>
Secp256K1Field<Params> Secp256K1Field<Params>::neg(const Self& x) {
  // Without this case zero would give modulus - 0, which would be stored unreduced.
  if (x == ZERO) return ZERO;
  return from_noncanonical_biguint(modulus<Params>() - x.to_canonical_biguint());
}

template <class Params>
std::optional<Secp256K1Field<Params>> Secp256K1Field<Params>::try_inverse() const {
  // Since the modulus m is prime, x^(m - 2) is the inverse of any non-zero x; zero has none.
  if (*this == ZERO) return std::nullopt;
  // e = m - 1 - 1; for each 64-bit digit of e, most significant first:
  // r = r^(2^64) (64 squarings by mul), then r = r * x^digit.
  const mpz_class e = modulus<Params>() - 1 - 1;
  const std::vector<uint64_t> digits = biguint_to_u64_digits(e);
  Self r = ONE;
  for (size_t k = digits.size(); k-- > 0;) {
    for (int s = 0; s < 64; ++s) r = mul(r, r);
    const uint64_t d = digits[k];
    Self t = ONE, c = *this;
    const uint64_t nbits = util::bits_u64(d);
    // c is x^(2^i) at bit i, so a digit of 5 (binary 101) gives t = x * x^4.
    for (uint64_t i = 0; i < nbits; ++i) {
      if ((d >> i) & 1) t = mul(t, c);
      c = mul(c, c);
    }
    r = mul(r, t);
  }
  return r;
}

template struct Secp256K1Field<Secp256K1BaseParams>;
template struct Secp256K1Field<Secp256K1ScalarParams>;

}  // namespace field
