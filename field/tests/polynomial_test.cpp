/*
 * Exercises coefficient-list polynomials over the base field and its extension, first their
 * arithmetic and then each way they are read and written. Coefficients run from the constant term
 * upwards. The JSON value conversion throws json::exception on a bad shape, while the text reader
 * and the binary decoder hand back an expected-style result that the tests query with has_value().
 * The value conversion and the binary form keep stored words as they are; the text reader is
 * stricter and accepts canonical words only. Tests that care about this difference compare raw
 * words or dumped text instead of field elements.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"

namespace {

using field::F;
using field::FE;
using field::PolynomialCoeffs;
using nlohmann::json;

TEST(PolynomialCoeffs, PaddedKeepsTheCoefficients) {
  const PolynomialCoeffs<F> p{{F{1}, F{2}, F{3}}};
  // Padding to the present length is allowed and changes nothing; only a smaller target is
  // refused.
  EXPECT_EQ(p.padded(3), p);
  EXPECT_EQ(p.padded(5).coeffs, (std::vector<F>{F{1}, F{2}, F{3}, F::ZERO, F::ZERO}));
  EXPECT_EQ(p.coeffs.size(), 3u);
  // The expected text is a regular expression here, so the final dot is escaped. padded() ends the
  // process on the condition that pad() below reports as an error value.
  EXPECT_DEATH(p.padded(2), "Trying to pad a polynomial of length 3 to a length of 2\\.");
  PolynomialCoeffs<F> q = p;
  auto err = q.pad(1);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error(), "Trying to pad a polynomial of length 3 to a length of 1.");
  const PolynomialCoeffs<FE> e{{FE{F{1}, F{2}}}};
  EXPECT_EQ(e.padded(2).coeffs[1], FE::ZERO);
}

TEST(PolynomialCoeffs, SumAndScalarProduct) {
  const PolynomialCoeffs<FE> a{{FE{F{1}, F{1}}, FE{F{2}, F{0}}, FE{F{3}, F{5}}}};
  const PolynomialCoeffs<FE> b{{FE{F{10}, F{0}}, FE{F{0}, F{20}}, FE{F{1}, F{1}}, FE{F{4}, F{0}}, FE{F{5}, F{6}}}};
  const auto s = a + b;
  ASSERT_EQ(s.len(), 5u);
  EXPECT_EQ(s.coeffs[0], (FE{F{11}, F{1}}));
  // Index 2 is the last one both operands have: (3,5) + (1,1) = (4,6). Index 4 exists only in b,
  // so its coefficient must come through unchanged.
  EXPECT_EQ(s.coeffs[2], (FE{F{4}, F{6}}));
  EXPECT_EQ(s.coeffs[4], (FE{F{5}, F{6}}));
  // Swapping the operands puts the longer one on the left, which covers the other length order.
  EXPECT_EQ(b + a, s);
  EXPECT_EQ(a.len(), 3u);

  const FE k{F{3}, F{1}};
  PolynomialCoeffs<FE> m = a;
  m *= k;
  const FE x{F{12345}, F{678}};
  // Scaling every coefficient by k scales the value at any point by k, so one evaluation covers
  // all three coefficients.
  EXPECT_EQ(m.eval(x), a.eval(x) * k);
}

TEST(PolynomialCoeffs, EvaluatesBaseCoefficientsAtExtensionPoints) {
  const PolynomialCoeffs<F> p{{F{5}, F{0}, F{2}}};  // 5 + 2x^2
  const FE x{F{3}, F{1}};
  EXPECT_EQ(p.eval(x), FE{F{5}} + FE{F{2}} * x * x);
  // 5 + 2 * 3^2 = 23.
  EXPECT_EQ(p.eval(F{3}), F{23});
  // No coefficients means the zero polynomial, not an error.
  EXPECT_EQ(PolynomialCoeffs<F>{}.eval(F{3}), F::ZERO);
}

TEST(PolynomialCoeffsJson, WritesTheRecordForm) {
  const PolynomialCoeffs<F> p{{F{1}, F{F::ORDER}}};  // the stored word is kept
  EXPECT_EQ(json(p).dump(), R"({"coeffs":[1,18446744069414584321]})");
  const PolynomialCoeffs<FE> e{{FE{F{1}, F{2}}, FE{F{3}, F{4}}}};
  EXPECT_EQ(json(e).dump(), R"({"coeffs":[[1,2],[3,4]]})");
  EXPECT_EQ(json(PolynomialCoeffs<F>{}).dump(), R"({"coeffs":[]})");
}

TEST(PolynomialCoeffsJson, ReadsBothShapes) {
  const PolynomialCoeffs<F> p{{F{7}, F{8}}};
  EXPECT_EQ(json::parse(R"({"coeffs":[7,8]})").get<PolynomialCoeffs<F>>(), p);
  // The record is also accepted as an array of its fields. It has one field, hence the double
  // brackets: the outer array is the record, the inner one the coefficients.
  EXPECT_EQ(json::parse(R"([[7,8]])").get<PolynomialCoeffs<F>>(), p);
  EXPECT_EQ(json::parse(R"({"other":{"x":1},"coeffs":[7,8]})").get<PolynomialCoeffs<F>>(), p);
  EXPECT_EQ(json::parse(R"({"coeffs":[[1,2]]})").get<PolynomialCoeffs<FE>>().coeffs[0], (FE{F{1}, F{2}}));
  const auto back = json(p).get<PolynomialCoeffs<F>>();
  EXPECT_EQ(back.coeffs[1].value, 8u);
}

TEST(PolynomialCoeffsJson, RejectsOtherShapes) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The first two rows fail on the length of the outer array, which must be exactly 1; the later
  // ones fail on the key or on the type of a value.
  const Case cases[] = {
      {R"([[1],[2]])", "invalid length 2, expected struct PolynomialCoeffs with 1 element"},
      {R"([])", "invalid length 0, expected struct PolynomialCoeffs with 1 element"},
      {R"({})", "missing field `coeffs`"},
      {R"({"coefs":[1]})", "missing field `coeffs`"},
      {R"("x")", "invalid type: string \"x\", expected struct PolynomialCoeffs"},
      {R"(5)", "invalid type: integer `5`, expected struct PolynomialCoeffs"},
      {R"({"coeffs":3})", "invalid type: integer `3`, expected a sequence"},
  };
  for (const auto& c : cases) {
    try {
      (void)json::parse(c.text).get<PolynomialCoeffs<F>>();
      // ADD_FAILURE records the miss without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const json::exception& e) {
      // A substring search is used because the library puts its own prefix in front of the message
      // in what().
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
    }
  }
  EXPECT_THROW((void)json::parse(R"({"coeffs":[[1,2,3]]})").get<PolynomialCoeffs<FE>>(), json::exception);
  EXPECT_THROW((void)json::parse(R"({"coeffs":[-1]})").get<PolynomialCoeffs<F>>(), json::exception);
}

TEST(PolynomialCoeffsBinary, CountThenCoefficients) {
  const PolynomialCoeffs<FE> e{{FE{F{1}, F{2}}, FE{F{3}, F{F::ORDER + 1}}}};
  util::ByteWriter w;
  field::encode(w, e);
  const auto bytes = w.bytes();
  // An 8-byte count, then two coefficients of two 8-byte words each: 8 + 32 = 40 bytes. Words are
  // little-endian, so the low bytes sit at offsets 0, 8 and 16.
  ASSERT_EQ(bytes.size(), 8u + 2 * 16);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[16], 2);
  util::ByteReader r(bytes);
  auto back = field::decode_polynomial_coeffs<FE>(r);
  ASSERT_TRUE(back.has_value());
  // The raw word is compared to show that decoding does not reduce it.
  EXPECT_EQ(back->coeffs[1].value[1].value, F::ORDER + 1);
  EXPECT_TRUE(r.finish().has_value());

  // A count larger than the input can hold is refused before any allocation.
  std::vector<uint8_t> forged(bytes.begin(), bytes.end());
  // Byte 7 is the top byte of the count, which becomes 2^60 + 2. Times 16 bytes per coefficient,
  // that wraps in 64 bits to 32, exactly the bytes that remain, so a size check by plain
  // multiplication would let it through.
  forged[7] = 0x10;
  util::ByteReader r2(forged);
  EXPECT_FALSE(field::decode_polynomial_coeffs<FE>(r2).has_value());
  // The count still says 2, but the last word is one byte short.
  std::vector<uint8_t> short_input(bytes.begin(), bytes.end() - 1);
  util::ByteReader r3(short_input);
  EXPECT_FALSE(field::decode_polynomial_coeffs<FE>(r3).has_value());
}

}  // namespace

// Outside text has one form per polynomial: a repeated "coeffs" key and a word of p or
// more are refused, where a parsed value would keep the last key and the word.
TEST(PolynomialForms, TextReaderRefusesRepeatedKeyAndNonCanonicalWords) {
  // Repeating a key other than "coeffs" is harmless.
  auto ok = field::polynomial_coeffs_from_json_text<F>(R"({"note":1,"note":2,"coeffs":[7,8]})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->coeffs, (std::vector<F>{F{7}, F{8}}));
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"coeffs":[1],"coeffs":[2]})", "duplicate field `coeffs`"},
      {R"({"coeffs":[1,18446744069414584321]})", "invalid value: non-canonical field element in `coeffs` at 1"},
      {R"({"coeffs":[1)", "malformed JSON text"},
      {R"({"coefs":[1]})", "missing field `coeffs`"},
  };
  for (const auto& c : cases) {
    auto r = field::polynomial_coeffs_from_json_text<F>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
  }
  // The word is p + 1 in the second half of an extension element, so both halves have to be
  // checked.
  auto ext = field::polynomial_coeffs_from_json_text<FE>(R"({"coeffs":[[1,18446744069414584322]]})");
  ASSERT_FALSE(ext.has_value());
  // A nested "coeffs" belongs to another record: only the top level counts.
  EXPECT_TRUE(field::polynomial_coeffs_from_json_text<F>(R"({"x":{"coeffs":1,"coeffs":2},"coeffs":[]})").has_value());
}
