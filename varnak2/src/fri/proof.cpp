/*
 * Moves FRI proofs between memory and three outside forms: untagged binary, JSON text written
 * straight into a string, and nlohmann JSON values. Binary decoding returns the first error, the
 * cursor-based text readers return false, and the JSON value readers throw. Larger records are
 * built from the encoders and readers of their parts, so a change to one part's layout reaches
 * every proof that holds it. Within each form, writer and reader must change together.
 */
#include "field/json_errors.hpp"
#include "varnak2/fri/proof.hpp"

#include <unordered_set>

#include "util/json_reader.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;
using ExtCoeffs = field::PolynomialCoeffs<QuadraticExtension>;

// ---- Binary form ---------------------------------------------------------------------

size_t FriInitialTreeProof::encoded_size() const {
  // Must agree with encode: a count of pairs, then for each pair a counted leaf and a counted
  // path. One pair with three leaf elements and two siblings takes 8 + 8 + 24 + 8 = 48 bytes plus
  // twice HashOut::BYTES.
  size_t size = 8;
  for (const auto& [leaf, proof] : evals_proofs) size += 8 + 8 * leaf.size() + 8 + HashOut::BYTES * proof.len();
  return size;
}

void FriInitialTreeProof::encode(util::ByteWriter& w) const {
  w.put_len(evals_proofs.size());
  for (const auto& [leaf, proof] : evals_proofs) {
    proof_codec::encode_elements(w, leaf);
    proof.encode(w);
  }
}

// Reads the leaf before its path, as encode writes them; nothing in the bytes marks which part is
// which, so the order is the format.
util::DecodeResult<FriInitialTreeProof> FriInitialTreeProof::decode(util::ByteReader& r) {
  // A pair is at least its two counts.
  auto pairs = proof_codec::decode_vec<FriEvalsProof>(r, 16, [](util::ByteReader& rr) -> util::DecodeResult<FriEvalsProof> {
    auto leaf = proof_codec::decode_elements<GoldilocksField>(rr, "evals_proofs");
    if (!leaf) return std::unexpected(leaf.error());
    auto proof = MerkleProof::decode(rr);
    if (!proof) return std::unexpected(proof.error());
    return FriEvalsProof{std::move(*leaf), std::move(*proof)};
  });
  if (!pairs) return std::unexpected(pairs.error());
  return FriInitialTreeProof{std::move(*pairs)};
}

// An extension element takes 16 bytes, two base elements of 8. Eight evaluations and five siblings
// give 8 + 128 + 8 = 144 bytes plus five times HashOut::BYTES.
size_t FriQueryStep::encoded_size() const { return 8 + 16 * evals.size() + 8 + HashOut::BYTES * merkle_proof.len(); }

void FriQueryStep::encode(util::ByteWriter& w) const {
  proof_codec::encode_elements(w, evals);
  merkle_proof.encode(w);
}

util::DecodeResult<FriQueryStep> FriQueryStep::decode(util::ByteReader& r) {
  auto evals = proof_codec::decode_elements<QuadraticExtension>(r, "evals");
  if (!evals) return std::unexpected(evals.error());
  auto proof = MerkleProof::decode(r);
  if (!proof) return std::unexpected(proof.error());
  return FriQueryStep{std::move(*evals), std::move(*proof)};
}

size_t FriQueryRound::encoded_size() const {
  // The added 8 is the count in front of the steps; the initial trees proof already includes its
  // own count.
  size_t size = initial_trees_proof.encoded_size() + 8;
  for (const auto& s : steps) size += s.encoded_size();
  return size;
}

void FriQueryRound::encode(util::ByteWriter& w) const {
  initial_trees_proof.encode(w);
  w.put_len(steps.size());
  for (const auto& s : steps) s.encode(w);
}

util::DecodeResult<FriQueryRound> FriQueryRound::decode(util::ByteReader& r) {
  auto initial = FriInitialTreeProof::decode(r);
  if (!initial) return std::unexpected(initial.error());
  // 16 is the smallest step: the count of its evaluations and the count of its siblings, both
  // lists empty.
  auto steps = proof_codec::decode_vec<FriQueryStep>(r, 16, [](util::ByteReader& rr) { return FriQueryStep::decode(rr); });
  if (!steps) return std::unexpected(steps.error());
  return FriQueryRound{std::move(*initial), std::move(*steps)};
}

size_t FriProof::encoded_size() const {
  size_t size = 8;
  for (const auto& cap : commit_phase_merkle_caps) size += proof_codec::cap_encoded_size(cap);
  size += 8;
  for (const auto& q : query_round_proofs) size += q.encoded_size();
  // The constant 16 is the 8-byte count in front of the final polynomial's coefficients plus the
  // 8-byte proof-of-work witness that ends the encoding.
  return size + 16 + 16 * final_poly.len();
}

void FriProof::encode(util::ByteWriter& w) const {
  w.put_len(commit_phase_merkle_caps.size());
  for (const auto& cap : commit_phase_merkle_caps) cap.encode(w);
  w.put_len(query_round_proofs.size());
  for (const auto& q : query_round_proofs) q.encode(w);
  proof_codec::encode_elements(w, final_poly.coeffs);
  proof_codec::encode_element(w, pow_witness);
}

util::DecodeResult<FriProof> FriProof::decode(util::ByteReader& r) {
  auto caps = proof_codec::decode_vec<MerkleCap>(r, 8, [](util::ByteReader& rr) { return MerkleCap::decode(rr); });
  if (!caps) return std::unexpected(caps.error());
  // A round needs at least 16 bytes: the pair count of its initial trees proof and its step count.
  auto rounds =
      proof_codec::decode_vec<FriQueryRound>(r, 16, [](util::ByteReader& rr) { return FriQueryRound::decode(rr); });
  if (!rounds) return std::unexpected(rounds.error());
  auto coeffs = proof_codec::decode_elements<QuadraticExtension>(r, "final_poly");
  if (!coeffs) return std::unexpected(coeffs.error());
  auto pow = proof_codec::decode_element<GoldilocksField>(r, "pow_witness");
  if (!pow) return std::unexpected(pow.error());
  return FriProof{std::move(*caps), std::move(*rounds), ExtCoeffs{std::move(*coeffs)}, *pow};
}

// ---- JSON text -----------------------------------------------------------------------

namespace proof_codec {

// Writes the representative below ORDER, the only kind that read_json accepts, so an element held
// in memory as a larger word still reads back.
void write_json(std::string& out, GoldilocksField x) { out += std::to_string(x.to_canonical_u64()); }

void write_json(std::string& out, const QuadraticExtension& x) {
  out.push_back('[');
  write_json(out, x.value[0]);
  out.push_back(',');
  write_json(out, x.value[1]);
  out.push_back(']');
}

void write_json(std::string& out, const HashOut& h) {
  out += "{\"elements\":[";
  for (size_t i = 0; i < NUM_HASH_OUT_ELTS; ++i) {
    if (i) out.push_back(',');
    write_json(out, h.elements[i]);
  }
  out += "]}";
}

// A cap is a bare list of hashes, whereas a Merkle proof wraps its list in an object with a
// "siblings" key. The readers below keep the same difference.
void write_json(std::string& out, const MerkleCap& cap) { write_json(out, cap.hashes); }

void write_json(std::string& out, const MerkleProof& proof) {
  out += "{\"siblings\":";
  write_json(out, proof.siblings);
  out.push_back('}');
}

void write_json(std::string& out, const ExtCoeffs& p) {
  out += "{\"coeffs\":";
  write_json(out, p.coeffs);
  out.push_back('}');
}

// Each pair becomes a two-item array, leaf first and Merkle proof second, which is the shape that
// both the cursor reader and from_json expect.
void write_json(std::string& out, const FriInitialTreeProof& p) {
  out += "{\"evals_proofs\":[";
  for (size_t i = 0; i < p.evals_proofs.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    write_json(out, p.evals_proofs[i].first);
    out.push_back(',');
    write_json(out, p.evals_proofs[i].second);
    out.push_back(']');
  }
  out += "]}";
}

void write_json(std::string& out, const FriQueryStep& s) {
  out += "{\"evals\":";
  write_json(out, s.evals);
  out += ",\"merkle_proof\":";
  write_json(out, s.merkle_proof);
  out.push_back('}');
}

void write_json(std::string& out, const FriQueryRound& q) {
  out += "{\"initial_trees_proof\":";
  write_json(out, q.initial_trees_proof);
  out += ",\"steps\":";
  write_json(out, q.steps);
  out.push_back('}');
}

// Keys follow the order of the binary encoding: caps, query rounds, final polynomial, witness.
void write_json(std::string& out, const FriProof& p) {
  out += "{\"commit_phase_merkle_caps\":";
  write_json(out, p.commit_phase_merkle_caps);
  out += ",\"query_round_proofs\":";
  write_json(out, p.query_round_proofs);
  out += ",\"final_poly\":";
  write_json(out, p.final_poly);
  out += ",\"pow_witness\":";
  write_json(out, p.pow_witness);
  out.push_back('}');
}

// Same content as write_json with the top-level keys in alphabetical order, as nlohmann::json
// orders its objects by default. The nested records can share the ordinary writers because their
// keys are already sorted, for example "evals" before "merkle_proof" and "initial_trees_proof"
// before "steps".
void write_sorted_json(std::string& out, const FriProof& p) {
  out += "{\"commit_phase_merkle_caps\":";
  write_json(out, p.commit_phase_merkle_caps);
  out += ",\"final_poly\":";
  write_json(out, p.final_poly);
  out += ",\"pow_witness\":";
  write_json(out, p.pow_witness);
  out += ",\"query_round_proofs\":";
  write_json(out, p.query_round_proofs);
  out.push_back('}');
}

bool read_json(util::json::Cursor& c, GoldilocksField& x) {
  uint64_t v = 0;
  // Rejects words that fit in 64 bits but are not below the modulus 2^64 - 2^32 + 1. For example,
  // 2^64 - 1 would stand for the same element as 2^32 - 2, giving one element two spellings. On
  // failure x is left as it was.
  if (!c.u64(v) || v >= GoldilocksField::ORDER) return false;
  x = GoldilocksField{v};
  return true;
}

bool read_json(util::json::Cursor& c, QuadraticExtension& x) {
  // The chain stops at the first mismatch, so a false result can leave x with only its first half
  // replaced. Callers must discard the target on failure.
  return c.take('[') && read_json(c, x.value[0]) && c.take(',') && read_json(c, x.value[1]) && c.take(']');
}

namespace {

// The callback receives a position in names, so a reader's names array and the branches that test
// the index must be kept in step.
template <size_t N, class F>
bool read_record(util::json::Cursor& c, const std::array<std::string_view, N>& names, F&& member) {
  return c.record(std::span<const std::string_view>(names), std::forward<F>(member));
}

}  // namespace

bool read_json(util::json::Cursor& c, HashOut& h) {
  static constexpr std::array<std::string_view, 1> names{"elements"};
  return read_record(c, names, [&](size_t) {
    size_t n = 0;
    // The bound is tested before the element is stored, so an extra item fails instead of writing
    // past the hash. The final comparison catches arrays that are too short.
    return c.array([&] { return n < NUM_HASH_OUT_ELTS && read_json(c, h.elements[n++]); }) && n == NUM_HASH_OUT_ELTS;
  });
}

bool read_json(util::json::Cursor& c, MerkleCap& cap) { return read_json(c, cap.hashes); }

bool read_json(util::json::Cursor& c, MerkleProof& proof) {
  static constexpr std::array<std::string_view, 1> names{"siblings"};
  return read_record(c, names, [&](size_t) { return read_json(c, proof.siblings); });
}

bool read_json(util::json::Cursor& c, ExtCoeffs& p) {
  static constexpr std::array<std::string_view, 1> names{"coeffs"};
  return read_record(c, names, [&](size_t) { return read_json(c, p.coeffs); });
}

bool read_json(util::json::Cursor& c, FriEvalsProof& pair) {
  return c.take('[') && read_json(c, pair.first) && c.take(',') && read_json(c, pair.second) && c.take(']');
}

bool read_json(util::json::Cursor& c, FriInitialTreeProof& p) {
  static constexpr std::array<std::string_view, 1> names{"evals_proofs"};
  return read_record(c, names, [&](size_t) { return read_json(c, p.evals_proofs); });
}

bool read_json(util::json::Cursor& c, FriQueryStep& s) {
  static constexpr std::array<std::string_view, 2> names{"evals", "merkle_proof"};
  return read_record(c, names, [&](size_t i) { return i == 0 ? read_json(c, s.evals) : read_json(c, s.merkle_proof); });
}

bool read_json(util::json::Cursor& c, FriQueryRound& q) {
  static constexpr std::array<std::string_view, 2> names{"initial_trees_proof", "steps"};
  return read_record(c, names,
                     [&](size_t i) { return i == 0 ? read_json(c, q.initial_trees_proof) : read_json(c, q.steps); });
}

bool read_json(util::json::Cursor& c, FriProof& p) {
  static constexpr std::array<std::string_view, 4> names{"commit_phase_merkle_caps", "query_round_proofs", "final_poly",
                                                         "pow_witness"};
  return read_record(c, names, [&](size_t i) {
    switch (i) {
      case 0: return read_json(c, p.commit_phase_merkle_caps);
      case 1: return read_json(c, p.query_round_proofs);
      case 2: return read_json(c, p.final_poly);
      // Index 3, the witness, is the only one left for this branch, as names has four entries.
      default: return read_json(c, p.pow_witness);
    }
  });
}

namespace {

// Every field name of the proof records: only these count as repeated fields; a
// repeated unknown key is skipped like any unknown key.
bool is_field_name(std::string_view key) {
  // Covers the whole proof, not just its FRI part, because parse_proof_json checks objects at
  // every depth. The views refer to string literals, so they stay valid for the life of the static
  // set.
  static const std::unordered_set<std::string_view> names = {
      "proof", "public_inputs", "wires_cap", "plonk_zs_partial_products_cap", "quotient_polys_cap", "openings",
      "opening_proof", "constants", "plonk_sigmas", "wires", "plonk_zs", "plonk_zs_next", "partial_products",
      "quotient_polys", "lookup_zs", "lookup_zs_next", "commit_phase_merkle_caps", "query_round_proofs",
      "final_poly", "pow_witness", "initial_trees_proof", "steps", "evals_proofs", "evals", "merkle_proof",
      "elements", "siblings", "coeffs"};
  return names.contains(key);
}

}  // namespace

void throw_non_canonical(const nlohmann::json& j, uint64_t word, std::string_view field) {
  // The value is passed along so that the library can add its location to the message when its
  // diagnostics are enabled.
  throw nlohmann::json::other_error::create(501, "invalid value: " + non_canonical_text(word, field), &j);
}

void throw_invalid_type(const nlohmann::json& j, std::string_view record) {
  throw nlohmann::json::type_error::create(
      302, "invalid type: " + field::json_errors::kind_text(j) + ", expected struct " + std::string(record), &j);
}

void throw_invalid_length(const nlohmann::json& j, std::string_view record, size_t expected) {
  // For an array of three items read as FriProof with four fields, the text is "invalid length 3,
  // expected struct FriProof with 4 elements".
  throw nlohmann::json::other_error::create(501,
                                            "invalid length " + std::to_string(j.size()) + ", expected struct " +
                                                std::string(record) + " with " + std::to_string(expected) +
                                                (expected == 1 ? " element" : " elements"),
                                            &j);
}

void throw_missing_field(const nlohmann::json& j, std::string_view field) {
  throw nlohmann::json::other_error::create(501, "missing field `" + std::string(field) + "`", &j);
}

// Finds repeated fields during parsing, because the finished JSON value holds a key once and can
// no longer show them. Malformed text is reported first, even if a repeat was seen before the
// break. For example, {"steps":[],"steps":[]} fails with duplicate field `steps`, while a repeated
// unknown key "a" raises no error.
std::expected<nlohmann::json, ProofReadError> parse_proof_json(std::string_view text) {
  // One list of seen names for each object still open, innermost last. The same name in a nested
  // or neighbouring object is therefore no repeat.
  std::vector<std::vector<std::string>> open_objects;
  std::string duplicate;
  nlohmann::json::parser_callback_t cb = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == E::key && !open_objects.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (is_field_name(key)) {
        auto& seen = open_objects.back();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
          // Keeps the first repeat in text order, so later ones do not change the message.
          if (duplicate.empty()) duplicate = key;
        } else {
          seen.push_back(key);
        }
      }
    }
    // True tells the parser to keep the value; the callback only watches and filters nothing out.
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value, which the next line tests.
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(ProofReadError{ProofReadErrorKind::Json, "malformed JSON text"});
  if (!duplicate.empty())
    return std::unexpected(ProofReadError{ProofReadErrorKind::Json, "duplicate field `" + duplicate + "`"});
  return j;
}

nlohmann::json json_value_of_text(std::string_view text) {
  // The writer's text is all integers, arrays and objects: the common-shape reader takes it.
  if (auto read = util::json::read_common_shapes<nlohmann::json>(text, 64)) return std::move(*read);
  // Text that the first reader does not take goes to the library's parser, which throws on
  // malformed input.
  return nlohmann::json::parse(text);
}

}  // namespace proof_codec

// ---- JSON values ---------------------------------------------------------------------

namespace {

// A JSON array whose items all read as T.
template <class T>
std::vector<T> read_vec(const nlohmann::json& j) {
  // Checked first because iterating a JSON object would visit its values, and a record would then
  // pass for a list.
  if (!j.is_array())
    throw nlohmann::json::type_error::create(302, "invalid type: expected a sequence", &j);
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& item : j) out.push_back(item.get<T>());
  return out;
}

}  // namespace

// nlohmann::json finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the proof types.
void to_json(nlohmann::json& j, const FriInitialTreeProof& p) { proof_codec::to_json_value(j, p); }
void to_json(nlohmann::json& j, const FriQueryStep& s) { proof_codec::to_json_value(j, s); }
void to_json(nlohmann::json& j, const FriQueryRound& q) { proof_codec::to_json_value(j, q); }
void to_json(nlohmann::json& j, const FriProof& p) { proof_codec::to_json_value(j, p); }

void from_json(const nlohmann::json& j, FriInitialTreeProof& p) {
  auto [pairs] = proof_codec::record_fields<1>(j, "FriInitialTreeProof", {"evals_proofs"});
  if (!pairs->is_array()) throw nlohmann::json::type_error::create(302, "invalid type: expected a sequence", pairs);
  // Pairs are collected aside and moved in at the end, so an exception partway leaves p unchanged.
  std::vector<FriEvalsProof> out;
  out.reserve(pairs->size());
  for (const auto& pair : *pairs) {
    if (!pair.is_array() || pair.size() != 2)
      throw nlohmann::json::other_error::create(501, "invalid value: expected a tuple of size 2", &pair);
    out.emplace_back(proof_codec::read_elements<GoldilocksField>(pair[0], "evals_proofs"), pair[1].get<MerkleProof>());
  }
  p.evals_proofs = std::move(out);
}

void from_json(const nlohmann::json& j, FriQueryStep& s) {
  auto [evals, proof] = proof_codec::record_fields<2>(j, "FriQueryStep", {"evals", "merkle_proof"});
  // Assigned straight into s: if the Merkle proof then fails to read, s already holds the new
  // evaluations.
  s.evals = proof_codec::read_elements<QuadraticExtension>(*evals, "evals");
  s.merkle_proof = proof->get<MerkleProof>();
}

void from_json(const nlohmann::json& j, FriQueryRound& q) {
  auto [initial, steps] = proof_codec::record_fields<2>(j, "FriQueryRound", {"initial_trees_proof", "steps"});
  q.initial_trees_proof = initial->get<FriInitialTreeProof>();
  q.steps = read_vec<FriQueryStep>(*steps);
}

void from_json(const nlohmann::json& j, FriProof& p) {
  auto [caps, rounds, final_poly, pow] = proof_codec::record_fields<4>(
      j, "FriProof", {"commit_phase_merkle_caps", "query_round_proofs", "final_poly", "pow_witness"});
  p.commit_phase_merkle_caps = read_vec<MerkleCap>(*caps);
  p.query_round_proofs = read_vec<FriQueryRound>(*rounds);
  p.final_poly = final_poly->get<ExtCoeffs>();
  // Conversion and range check are separate steps here. Checking afterwards lets the error name
  // final_poly and the offending word; the witness below gets the same treatment.
  for (const auto& c : p.final_poly.coeffs)
    if (auto w = proof_codec::non_canonical_word(c)) proof_codec::throw_non_canonical(*final_poly, *w, "final_poly");
  p.pow_witness = pow->get<GoldilocksField>();
  if (auto w = proof_codec::non_canonical_word(p.pow_witness)) proof_codec::throw_non_canonical(*pow, *w, "pow_witness");
}

}  // namespace varnak2
