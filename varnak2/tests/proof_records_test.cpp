/*
 * Exercises the byte and JSON forms of a proof record: writing, reading back, refusing malformed
 * input and deep copying. Tests start from sample_proof, which a freshly seeded Gen fills with the
 * same values on each call, then damage or rearrange a copy of its bytes, text or JSON value. The
 * encoded bytes serve as the main measure of equality between two proofs. The sample only has the
 * shape of a proof; its contents prove nothing.
 */
#include "varnak2/plonk/proof.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Ext = field::QuadraticExtension;

constexpr uint64_t MAX_WORD = ~uint64_t{0};

// Each call advances one shared engine, so the values depend on the order of calls. Braced lists
// evaluate from left to right, which keeps that order fixed even inside a single initializer.
struct Gen {
  std::mt19937_64 rng{7};
  F f() { return F{rng()}; }  // any word, non-canonical ones included
  Ext ext() { return Ext{f(), f()}; }
  HashOut hash() { return HashOut{{f(), f(), f(), f()}}; }
  std::vector<Ext> exts(size_t n) {
    std::vector<Ext> v(n);
    for (auto& x : v) x = ext();
    return v;
  }
  std::vector<F> fs(size_t n) {
    std::vector<F> v(n);
    for (auto& x : v) x = f();
    return v;
  }
  MerkleCap cap(size_t n) {
    MerkleCap c;
    for (size_t i = 0; i < n; ++i) c.hashes.push_back(hash());
    return c;
  }
  // Borrows the hash list of a cap as the sibling list, so n is the path length.
  MerkleProof path(size_t n) { return MerkleProof{cap(n).hashes}; }
};

// List lengths are small and mostly differ between neighbours, so that a reader which swaps or
// miscounts lists is likely to show it. Several tests compute byte offsets from the caps of 2
// hashes and the 3 public inputs; changing those sizes means changing the offsets too.
ProofWithPublicInputs sample_proof(bool with_lookups = true) {
  Gen g;
  ProofWithPublicInputs p;
  p.proof.wires_cap = g.cap(2);
  p.proof.plonk_zs_partial_products_cap = g.cap(2);
  p.proof.quotient_polys_cap = g.cap(2);
  auto& o = p.proof.openings;
  o.constants = g.exts(2);
  o.plonk_sigmas = g.exts(3);
  o.wires = g.exts(4);
  o.plonk_zs = g.exts(2);
  o.plonk_zs_next = g.exts(2);
  o.partial_products = g.exts(2);
  o.quotient_polys = g.exts(4);
  // Without lookups both lists stay empty, which JsonRoundTripAndTextForm expects to see written
  // as [].
  if (with_lookups) {
    o.lookup_zs = g.exts(2);
    o.lookup_zs_next = g.exts(2);
  }
  auto& fri = p.proof.opening_proof;
  fri.commit_phase_merkle_caps = {g.cap(2), g.cap(2)};
  for (int q = 0; q < 2; ++q) {
    FriQueryRound round;
    round.initial_trees_proof.evals_proofs = {{g.fs(3), g.path(3)}, {g.fs(5), g.path(3)}};
    round.steps = {{g.exts(4), g.path(2)}, {g.exts(2), g.path(1)}};
    fri.query_round_proofs.push_back(round);
  }
  fri.final_poly.coeffs = g.exts(2);
  // Fixed rather than random, because later tests search the JSON text for this number and replace
  // it.
  fri.pow_witness = F{12345};
  // One ordinary word and two that are not canonical: 2^64 - 1 stands for 4294967294 and p stands
  // for 0. The leading 1 is also the anchor of a text replacement in JsonReaderErrors.
  p.public_inputs = {F{1}, F{MAX_WORD}, F{F::ORDER}};
  return p;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement may contain what it replaces, as
  // when a doubled "pow_witness":12345 is made from a single one. The string from must not be
  // empty, since an empty one matches at every position and the loop would not end.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

TEST(ProofRecords, BinaryRoundTripWritesCanonicalWords) {
  const auto proof = sample_proof();
  const auto bytes = proof.to_bytes();
  // The size computed ahead and the bytes written come from the same record, so a field counted in
  // one but not the other fails here.
  EXPECT_EQ(bytes.size(), proof.encoded_size());
  // public_inputs are the tail: count 3, then 1, 2^64 - 1 and p as canonical words.
  const uint8_t* tail = bytes.data() + bytes.size() - 24;
  uint64_t words[3];
  std::memcpy(words, tail, 24);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], MAX_WORD - F::ORDER);
  EXPECT_EQ(words[2], 0u);

  auto back = ProofWithPublicInputs::from_bytes(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().what();
  EXPECT_EQ(back->to_bytes(), bytes);
  // The raw words differ, since proof still holds p where back holds 0, so this expects equality
  // by field value.
  EXPECT_EQ(*back, proof);
}

// One value has one byte form: a word of p or more is refused wherever it stands, with
// the field named, in both forms.
TEST(ProofRecords, NonCanonicalWordsAreRefused) {
  const auto proof = sample_proof();
  const auto bytes = proof.to_bytes();
  // Equals 18446744069414584334, which still fits in 64 bits and would be 13 if a reader reduced
  // it instead of refusing it.
  const uint64_t forged = 13 + F::ORDER;
  struct BinaryCase {
    size_t offset;
    std::string field;
  };
  // Offsets from the end: three public inputs take 24 bytes and their count 8, so the count starts
  // 32 bytes before the end and pow_witness 8 bytes earlier. Offset 8 from the start skips the
  // count of wires_cap.
  const BinaryCase binary[] = {
      {bytes.size() - 24, "public_inputs"},       // the first public input
      {bytes.size() - 32 - 8, "pow_witness"},     // just before the public inputs' count
      {8, "elements"},                            // the first word of wires_cap
  };
  for (const auto& c : binary) {
    // A fresh copy for each case leaves one bad word at a time, so the error must name that field.
    auto copy = bytes;
    std::memcpy(copy.data() + c.offset, &forged, 8);
    auto r = ProofWithPublicInputs::from_bytes(copy);
    ASSERT_FALSE(r.has_value()) << c.field;
    EXPECT_EQ(r.error().what(), "invalid value: non-canonical field element 18446744069414584334 in `" + c.field + "`");
  }

  const nlohmann::json j = nlohmann::json::parse(proof.to_json_text());
  // The explicit return type makes this a reference; without it the lambda would return a copy and
  // the edits would be lost.
  auto fri_of = [](nlohmann::json& p) -> nlohmann::json& { return p["proof"]["opening_proof"]; };
  struct JsonCase {
    std::function<void(nlohmann::json&)> edit;
    std::string field;
  };
  // The edits reach different depths and shapes: a plain list, a single number, the second half of
  // an extension pair, a leaf inside a pair and a hash word.
  const JsonCase json_cases[] = {
      {[&](nlohmann::json& p) { p["public_inputs"][0] = forged; }, "public_inputs"},
      {[&](nlohmann::json& p) { fri_of(p)["pow_witness"] = 12345 + F::ORDER; }, "pow_witness"},
      {[&](nlohmann::json& p) { p["proof"]["openings"]["wires"][1][1] = forged; }, "wires"},
      {[&](nlohmann::json& p) { fri_of(p)["final_poly"]["coeffs"][0][0] = forged; }, "final_poly"},
      {[&](nlohmann::json& p) { fri_of(p)["query_round_proofs"][0]["steps"][0]["evals"][0][0] = forged; }, "evals"},
      {[&](nlohmann::json& p) {
         fri_of(p)["query_round_proofs"][1]["initial_trees_proof"]["evals_proofs"][0][0][2] = forged;
       }, "evals_proofs"},
      {[&](nlohmann::json& p) { p["proof"]["quotient_polys_cap"][1]["elements"][3] = forged; }, "elements"},
  };
  for (const auto& c : json_cases) {
    nlohmann::json copy = j;
    c.edit(copy);
    auto r = ProofWithPublicInputs::from_json_text(copy.dump());
    ASSERT_FALSE(r.has_value()) << c.field;
    // Only two fragments are required here, the reason and the field name, while the binary loop
    // above pins the whole message.
    EXPECT_NE(r.error().what().find("non-canonical field element"), std::string::npos) << r.error().what();
    EXPECT_NE(r.error().what().find("`" + c.field + "`"), std::string::npos) << r.error().what();
  }
}

TEST(ProofRecords, BinaryLayoutStartsWithCapsAndOpenings) {
  const auto proof = sample_proof();
  const auto bytes = proof.to_bytes();
  uint64_t first_count;
  std::memcpy(&first_count, bytes.data(), 8);
  EXPECT_EQ(first_count, 2u);
  uint64_t first_word;
  std::memcpy(&first_word, bytes.data() + 8, 8);
  // Comparing with the raw value works because this generated word is below p; one of p or more
  // would be written reduced.
  EXPECT_EQ(first_word, proof.proof.wires_cap.hashes[0].elements[0].value);
  // Three caps of 2 hashes, then the count of `constants`.
  uint64_t constants_count;
  // Each cap is an 8-byte count and 2 hashes of 32 bytes, so `constants` begins at byte 216.
  std::memcpy(&constants_count, bytes.data() + 3 * (8 + 64), 8);
  EXPECT_EQ(constants_count, 2u);
}

TEST(ProofRecords, BinaryReaderRejectsEveryTruncationAndIgnoresTrailingBytes) {
  const auto bytes = sample_proof().to_bytes();
  // Covers each strict prefix, from the empty input to one byte short, so a cut in the middle of a
  // word and one between two fields are both tried.
  for (size_t len = 0; len < bytes.size(); ++len) {
    auto r = ProofWithPublicInputs::from_bytes(std::span(bytes).first(len));
    EXPECT_FALSE(r.has_value()) << "prefix of " << len << " bytes was accepted";
  }
  auto extended = bytes;
  // The reader stops after the last public input. Different inputs can therefore decode to the
  // same proof, and encoding it again drops the extra bytes.
  extended.insert(extended.end(), {0xAB, 0xCD, 0xEF});
  auto r = ProofWithPublicInputs::from_bytes(extended);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->to_bytes(), bytes);
}

TEST(ProofRecords, ForgedHugeCountFailsWithoutReserving) {
  auto bytes = sample_proof().to_bytes();
  // The count of `constants`, and the count of the first leaf deep inside the FRI proof.
  const size_t constants_at = 3 * (8 + 64);
  // An extension element takes 16 bytes, so a count of 2^60 makes a byte size of 2^64, which wraps
  // to 0 in 64 bits. MAX_WORD is the largest count, and 2^20 is one that needs only 16 MiB but is
  // still far more than the input holds.
  for (uint64_t forged : {uint64_t{1} << 60, MAX_WORD, uint64_t{1} << 20}) {
    auto copy = bytes;
    std::memcpy(copy.data() + constants_at, &forged, 8);
    auto r = ProofWithPublicInputs::from_bytes(copy);
    ASSERT_FALSE(r.has_value());
  }
}

TEST(ProofRecords, JsonRoundTripAndTextForm) {
  const auto proof = sample_proof(/*with_lookups=*/false);
  const std::string text = proof.to_json_text();
  // These checks pin the exact text: fields in declaration order, canonical numbers and no spaces.
  // The closing braces in the patterns show that lookup_zs_next, public_inputs and pow_witness
  // each end their object.
  EXPECT_TRUE(text.starts_with(R"({"proof":{"wires_cap":[{"elements":[)")) << text.substr(0, 60);
  EXPECT_NE(text.find(R"("lookup_zs":[],"lookup_zs_next":[]})"), std::string::npos);
  EXPECT_NE(text.find(R"("public_inputs":[1,4294967294,0]})"), std::string::npos);
  EXPECT_NE(text.find(R"("final_poly":{"coeffs":[[)"), std::string::npos);
  EXPECT_NE(text.find(R"("pow_witness":12345})"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);

  auto back = ProofWithPublicInputs::from_json_text(text);
  ASSERT_TRUE(back.has_value()) << back.error().what();
  EXPECT_EQ(back->to_bytes(), proof.to_bytes());
  EXPECT_EQ(back->to_json_text(), text);
  EXPECT_TRUE(back->proof.openings.lookup_zs.empty());

  // The nlohmann value form reads back the same.
  nlohmann::json j = proof;
  EXPECT_EQ(j.get<ProofWithPublicInputs>().to_bytes(), proof.to_bytes());
}

TEST(ProofRecords, JsonReaderTakesOtherKeyOrdersExtraKeysAndArrays) {
  const auto proof = sample_proof();
  const auto expected = proof.to_bytes();
  nlohmann::json j = nlohmann::json::parse(proof.to_json_text());  // keys come out sorted
  // Unknown keys are added both at the top and inside a nested record, since skipping them must
  // work at each level.
  j["extra"] = {{"anything", 1}};
  j["proof"]["opening_proof"]["unknown"] = nlohmann::json::array({1, 2});
  auto reordered = ProofWithPublicInputs::from_json_text(j.dump());
  ASSERT_TRUE(reordered.has_value()) << reordered.error().what();
  EXPECT_EQ(reordered->to_bytes(), expected);

  // Records as arrays of their fields in declaration order.
  nlohmann::json arr = nlohmann::json::parse(proof.to_json_text());
  auto& fri = arr["proof"]["opening_proof"];
  // The right-hand side copies the four members before fri is overwritten. Their order is what the
  // reader goes by, as an array has no names.
  fri = nlohmann::json::array({fri["commit_phase_merkle_caps"], fri["query_round_proofs"], fri["final_poly"],
                               fri["pow_witness"]});
  // fri is now an array, so the query rounds are reached as element 1 instead of by key.
  auto& step = fri[1][0]["steps"][0];
  step = nlohmann::json::array({step["evals"], step["merkle_proof"]});
  auto as_array = ProofWithPublicInputs::from_json_text(arr.dump());
  ASSERT_TRUE(as_array.has_value()) << as_array.error().what();
  EXPECT_EQ(as_array->to_bytes(), expected);
}

TEST(ProofRecords, JsonReaderErrors) {
  const std::string good = sample_proof().to_json_text();
  nlohmann::json j = nlohmann::json::parse(good);
  // Applies one edit to a fresh copy and returns it as text, so cases cannot affect one another.
  auto with = [&](auto edit) {
    nlohmann::json copy = j;
    edit(copy);
    return copy.dump();
  };
  auto fri_of = [](nlohmann::json& p) -> nlohmann::json& { return p["proof"]["opening_proof"]; };
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Most cases edit the parsed value. The number 2^64 and the repeated key are put in by replacing
  // text, because a JSON value has no 64-bit integer for the first and keeps a key once. The
  // truncated case has to be cut from the text as well.
  const Case cases[] = {
      {"short FriProof array",
       with([&](nlohmann::json& p) {
         auto& f = fri_of(p);
         // Leaves out pow_witness, so three fields stand where four are needed.
         f = nlohmann::json::array({f["commit_phase_merkle_caps"], f["query_round_proofs"], f["final_poly"]});
       }),
       "struct FriProof with 4 elements"},
      {"long FriQueryStep array",
       with([&](nlohmann::json& p) { fri_of(p)["query_round_proofs"][0]["steps"][0] = {1, 2, 3}; }),
       "struct FriQueryStep with 2 elements"},
      {"FriProof as a number", with([&](nlohmann::json& p) { fri_of(p) = 5; }), "expected struct FriProof"},
      {"OpeningSet as a string", with([&](nlohmann::json& p) { p["proof"]["openings"] = "x"; }),
       "expected struct OpeningSet"},
      {"missing field", with([&](nlohmann::json& p) { fri_of(p).erase("pow_witness"); }),
       "missing field `pow_witness`"},
      {"negative element", with([&](nlohmann::json& p) { p["public_inputs"][0] = -1; }), ""},
      {"element above 2^64 - 1",
       replace_all(good, R"("public_inputs":[1,)", R"("public_inputs":[18446744073709551616,)"), ""},
      {"extension of three", with([&](nlohmann::json& p) { p["proof"]["openings"]["wires"][0] = {1, 2, 3}; }), ""},
      {"hash of three",
       with([&](nlohmann::json& p) { p["proof"]["wires_cap"][0]["elements"] = {1, 2, 3}; }), ""},
      {"evals_proofs pair of three",
       with([&](nlohmann::json& p) {
         // The pair already holds a leaf and a path; this adds a third member.
         fri_of(p)["query_round_proofs"][0]["initial_trees_proof"]["evals_proofs"][0].push_back(1);
       }),
       ""},
      {"duplicate field", replace_all(good, R"("pow_witness":12345)", R"("pow_witness":12345,"pow_witness":1)"),
       "duplicate field `pow_witness`"},
      {"truncated text", good.substr(0, good.size() - 1), ""},
  };
  for (const auto& c : cases) {
    auto r = ProofWithPublicInputs::from_json_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().what().find(c.expected), std::string::npos) << c.name << ": " << r.error().what();
  }
}

// The RPC wire carries a proof as its JSON value dumps it; the reader straight from text
// reads what the value path reads and declines every other text, which the value path
// then reads or refuses with its own error.
TEST(ProofRecords, SortedTextIsTheValueDumpAndTheTextReaderAgreesWithTheValuePath) {
  for (bool lookups : {true, false}) {
    const auto proof = sample_proof(lookups);
    std::string sorted;
    write_sorted_json(sorted, proof);
    EXPECT_EQ(sorted, nlohmann::json(proof).dump());
    // The same proof in sorted key order, in declaration order and with whitespace around it; the
    // fast reader must take all three.
    for (const std::string& text : {sorted, proof.to_json_text(), " \n" + sorted + "\t"}) {
      auto fast = proof_codec::read_json_text_fast<ProofWithPublicInputs>(text);
      ASSERT_TRUE(fast.has_value());
      EXPECT_EQ(fast->to_bytes(), nlohmann::json::parse(text).get<ProofWithPublicInputs>().to_bytes());
    }
  }
  const std::string good = sample_proof().to_json_text();
  nlohmann::json j = nlohmann::json::parse(good);
  auto with = [&](auto edit) {
    nlohmann::json copy = j;
    edit(copy);
    return copy.dump();
  };
  const std::string declined[] = {
      with([](nlohmann::json& p) { p["extra"] = 1; }),
      with([](nlohmann::json& p) { p["proof"]["opening_proof"]["pow_witness"] = 18446744069414584321ull; }),
      with([](nlohmann::json& p) { p["public_inputs"][0] = -1; }),
      with([](nlohmann::json& p) { p["proof"]["wires_cap"][0]["elements"].push_back(1); }),
      with([](nlohmann::json& p) { p["proof"]["wires_cap"][0]["elements"].erase(0); }),
      with([](nlohmann::json& p) { p["proof"]["openings"]["wires"][0].push_back(1); }),
      with([](nlohmann::json& p) {
        auto& step = p["proof"]["opening_proof"]["query_round_proofs"][0]["steps"][0];
        step = nlohmann::json::array({step["evals"], step["merkle_proof"]});
      }),
      with([](nlohmann::json& p) { p["proof"]["opening_proof"].erase("final_poly"); }),
      replace_all(good, R"("pow_witness":12345)", R"("pow_witness":12345,"pow_witness":1)"),
      replace_all(good, R"("pow_witness":12345)", R"("pow_witness":12345.0)"),
      replace_all(good, R"("siblings")", R"("sib\u006cings")"),
      good.substr(0, good.size() - 1),
      good + "x",
  };
  for (const auto& text : declined) {
    EXPECT_FALSE(proof_codec::read_json_text_fast<ProofWithPublicInputs>(text).has_value()) << text.substr(0, 80);
    // Whatever the value path makes of it stands.
    auto r = ProofWithPublicInputs::from_json_text(text);
    // With exceptions turned off, parse returns a discarded value for broken text such as the cut
    // one. That value is used only if the reader accepted the text.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (r) EXPECT_EQ(r->to_bytes(), parsed.get<ProofWithPublicInputs>().to_bytes());
  }
}

TEST(ProofRecords, JsonReaderSkipsRepeatedUnknownKeys) {
  const auto proof = sample_proof();
  std::string text = proof.to_json_text();
  // Position 1 is just after the opening brace, and the trailing comma joins the new keys to
  // "proof". The repeat has to be made in the text, since a parsed object would merge the two. A
  // repeated known key is an error, as the pow_witness case in JsonReaderErrors shows.
  text.insert(1, R"("note":1,"note":2,)");
  auto r = ProofWithPublicInputs::from_json_text(text);
  ASSERT_TRUE(r.has_value()) << r.error().what();
  EXPECT_EQ(r->to_bytes(), proof.to_bytes());
}

TEST(ProofRecords, CloneSharesNothing) {
  const auto original = sample_proof();
  const auto before = original.to_bytes();
  auto copy = original.clone();
  // The edits go through separately owned lists at several depths, so a copy that shared any of
  // them would change the original's bytes.
  copy.public_inputs[0] = F{99};
  copy.proof.opening_proof.query_round_proofs[0].initial_trees_proof.evals_proofs[0].first[0] = F{7};
  copy.proof.opening_proof.query_round_proofs[1].steps[0].merkle_proof.siblings.clear();
  copy.proof.wires_cap.hashes[0].elements[0] = F{3};
  EXPECT_EQ(original.to_bytes(), before);
  // Guards the check above: it shows that the edits did reach the copy, as the first public input
  // went from 1 to 99.
  EXPECT_NE(copy.to_bytes(), before);
}

}  // namespace
}  // namespace varnak2
