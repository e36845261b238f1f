/*
 * Turns a finished proof into bytes and JSON and back, with each type writing its own fields and
 * handing nested parts to their own functions. An opening set is walked through one array of
 * pointers to its nine vectors and a parallel array of names, which keeps its binary and JSON
 * forms in step. The binary form carries no field names, so encode, decode and encoded_size have
 * to visit the same fields, and the first two in the same order. Binary decoding stops at the
 * first error and returns it.
 */
#include "varnak2/plonk/proof.hpp"

#include <array>

#include "util/assert.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;
using ExtVec = std::vector<QuadraticExtension>;

namespace {

// The nine opened vectors in declaration order.
template <class O>
auto opening_vectors(O& o) {
  // Pointers let one loop read or fill the vectors in place; a const set yields pointers to const,
  // so the same template serves writers and readers. They point into the argument, which must
  // outlive the array. This order is the binary layout, so moving an entry changes the encoding.
  return std::array{&o.constants,        &o.plonk_sigmas,   &o.wires,     &o.plonk_zs,      &o.plonk_zs_next,
                    &o.partial_products, &o.quotient_polys, &o.lookup_zs, &o.lookup_zs_next};
}

// Position i here names position i of opening_vectors. Both arrays must change together, and so
// must the index table in the sorted writer; otherwise a vector is written or read under another
// one's key.
constexpr std::array<std::string_view, 9> OPENING_NAMES = {
    "constants",        "plonk_sigmas",   "wires",     "plonk_zs",      "plonk_zs_next",
    "partial_products", "quotient_polys", "lookup_zs", "lookup_zs_next"};

}  // namespace

// ---- Binary form ---------------------------------------------------------------------

size_t OpeningSet::encoded_size() const {
  // Each vector costs an 8-byte length plus 16 bytes per extension element. An empty set still
  // takes 9 * 8 = 72 bytes, and a vector of 3 elements adds 48.
  size_t size = 0;
  for (const ExtVec* v : opening_vectors(*this)) size += 8 + 16 * v->size();
  return size;
}

void OpeningSet::encode(util::ByteWriter& w) const {
  for (const ExtVec* v : opening_vectors(*this)) proof_codec::encode_elements(w, *v);
}

util::DecodeResult<OpeningSet> OpeningSet::decode(util::ByteReader& r) {
  OpeningSet o;
  auto vectors = opening_vectors(o);
  for (size_t i = 0; i < vectors.size(); ++i) {
    ExtVec* v = vectors[i];
    // The name goes along only for the decoder's use; the vector is identified by its position in
    // the stream alone.
    auto values = proof_codec::decode_elements<QuadraticExtension>(r, OPENING_NAMES[i]);
    if (!values) return std::unexpected(values.error());
    *v = std::move(*values);
  }
  return o;
}

// Sums the same five parts that encode writes. A field added to one and not to the other trips the
// assertion in to_bytes.
size_t Proof::encoded_size() const {
  return proof_codec::cap_encoded_size(wires_cap) + proof_codec::cap_encoded_size(plonk_zs_partial_products_cap) +
         proof_codec::cap_encoded_size(quotient_polys_cap) + openings.encoded_size() + opening_proof.encoded_size();
}

void Proof::encode(util::ByteWriter& w) const {
  wires_cap.encode(w);
  plonk_zs_partial_products_cap.encode(w);
  quotient_polys_cap.encode(w);
  openings.encode(w);
  opening_proof.encode(w);
}

util::DecodeResult<Proof> Proof::decode(util::ByteReader& r) {
  Proof p;
  // The three caps share a type, so nothing but this order tells them apart. It has to repeat the
  // order in encode, or caps would be swapped without a decoding error.
  for (MerkleCap* cap : {&p.wires_cap, &p.plonk_zs_partial_products_cap, &p.quotient_polys_cap}) {
    auto c = MerkleCap::decode(r);
    if (!c) return std::unexpected(c.error());
    *cap = std::move(*c);
  }
  auto openings = OpeningSet::decode(r);
  if (!openings) return std::unexpected(openings.error());
  p.openings = std::move(*openings);
  auto fri = FriProof::decode(r);
  if (!fri) return std::unexpected(fri.error());
  p.opening_proof = std::move(*fri);
  return p;
}

// Public inputs are base field elements of 8 bytes after an 8-byte length: 3 inputs add 8 + 24 =
// 32 bytes to the proof.
size_t ProofWithPublicInputs::encoded_size() const { return proof.encoded_size() + 8 + 8 * public_inputs.size(); }

void ProofWithPublicInputs::encode(util::ByteWriter& w) const {
  proof.encode(w);
  proof_codec::encode_elements(w, public_inputs);
}

util::DecodeResult<ProofWithPublicInputs> ProofWithPublicInputs::decode(util::ByteReader& r) {
  auto proof = Proof::decode(r);
  if (!proof) return std::unexpected(proof.error());
  auto pis = proof_codec::decode_elements<GoldilocksField>(r, "public_inputs");
  if (!pis) return std::unexpected(pis.error());
  // Built only after both parts have decoded, so a caller gets either a complete value or an
  // error.
  return ProofWithPublicInputs{std::move(*proof), std::move(*pis)};
}

// Measures first so that the buffer can be reserved once, then checks that the bytes written match
// the measurement. The check is what ties the encoded_size functions to the encode functions.
std::vector<uint8_t> ProofWithPublicInputs::to_bytes() const {
  const size_t size = encoded_size();
  util::ByteWriter w;
  w.reserve(size);
  encode(w);
  VYN_ASSERT(w.size() == size, "proof encoding size differs from its measured size");
  return std::move(w).take();
}

util::DecodeResult<ProofWithPublicInputs> ProofWithPublicInputs::from_bytes(std::span<const uint8_t> bytes) {
  util::ByteReader r(bytes);
  return decode(r);
}

// ---- JSON ----------------------------------------------------------------------------

void write_json(std::string& out, const OpeningSet& o) {
  using proof_codec::write_json;
  out.push_back('{');
  auto vectors = opening_vectors(o);
  for (size_t i = 0; i < vectors.size(); ++i) {
    // The comma goes before every entry but the first, so none trails the last one.
    if (i) out.push_back(',');
    out += '"';
    out += OPENING_NAMES[i];
    out += "\":";
    write_json(out, *vectors[i]);
  }
  out.push_back('}');
}

void write_json(std::string& out, const Proof& p) {
  using proof_codec::write_json;
  out += "{\"wires_cap\":";
  write_json(out, p.wires_cap);
  out += ",\"plonk_zs_partial_products_cap\":";
  write_json(out, p.plonk_zs_partial_products_cap);
  out += ",\"quotient_polys_cap\":";
  write_json(out, p.quotient_polys_cap);
  out += ",\"openings\":";
  // The using-declaration above hides this namespace's overloads from ordinary lookup; this call
  // finds the OpeningSet overload through its argument's type.
  write_json(out, p.openings);
  out += ",\"opening_proof\":";
  write_json(out, p.opening_proof);
  out.push_back('}');
}

void write_json(std::string& out, const ProofWithPublicInputs& p) {
  using proof_codec::write_json;
  out += "{\"proof\":";
  write_json(out, p.proof);
  out += ",\"public_inputs\":";
  write_json(out, p.public_inputs);
  out.push_back('}');
}

void write_sorted_json(std::string& out, const OpeningSet& o) {
  using proof_codec::write_json;
  // The names' sorted order, as indices into the declaration order.
  static constexpr std::array<size_t, 9> SORTED = {0, 7, 8, 5, 1, 3, 4, 6, 2};
  auto vectors = opening_vectors(o);
  out.push_back('{');
  // Entry n of the output is vector SORTED[n], and one index picks both name and data. For n = 1
  // the index is 7, so lookup_zs follows constants.
  for (size_t n = 0; n < SORTED.size(); ++n) {
    if (n) out.push_back(',');
    out += '"';
    out += OPENING_NAMES[SORTED[n]];
    out += "\":";
    write_json(out, *vectors[SORTED[n]]);
  }
  out.push_back('}');
}

void write_sorted_json(std::string& out, const Proof& p) {
  using proof_codec::write_json;
  using proof_codec::write_sorted_json;
  // The keys are spelled out in alphabetical order here. The caps use the plain writer, while the
  // openings and the opening proof have keys of their own to sort.
  out += "{\"opening_proof\":";
  write_sorted_json(out, p.opening_proof);
  out += ",\"openings\":";
  write_sorted_json(out, p.openings);
  out += ",\"plonk_zs_partial_products_cap\":";
  write_json(out, p.plonk_zs_partial_products_cap);
  out += ",\"quotient_polys_cap\":";
  write_json(out, p.quotient_polys_cap);
  out += ",\"wires_cap\":";
  write_json(out, p.wires_cap);
  out.push_back('}');
}

// The two keys are already in order, since "proof" sorts before "public_inputs"; only the nested
// proof differs from the plain writer's output.
void write_sorted_json(std::string& out, const ProofWithPublicInputs& p) {
  using proof_codec::write_json;
  out += "{\"proof\":";
  write_sorted_json(out, p.proof);
  out += ",\"public_inputs\":";
  write_json(out, p.public_inputs);
  out.push_back('}');
}

bool read_json(util::json::Cursor& c, OpeningSet& o) {
  using proof_codec::read_json;
  auto vectors = opening_vectors(o);
  // The callback gets the index of a name in the list passed to record, which is why the names
  // must line up with the vectors.
  return c.record(OPENING_NAMES, [&](size_t i) { return read_json(c, *vectors[i]); });
}

bool read_json(util::json::Cursor& c, Proof& p) {
  using proof_codec::read_json;
  static constexpr std::array<std::string_view, 5> names{"wires_cap", "plonk_zs_partial_products_cap",
                                                         "quotient_polys_cap", "openings", "opening_proof"};
  return c.record(names, [&](size_t i) {
    // Case numbers are positions in the names array above, so reordering the names means
    // renumbering the cases. The default stands for index 4.
    switch (i) {
      case 0: return read_json(c, p.wires_cap);
      case 1: return read_json(c, p.plonk_zs_partial_products_cap);
      case 2: return read_json(c, p.quotient_polys_cap);
      case 3: return read_json(c, p.openings);
      default: return read_json(c, p.opening_proof);
    }
  });
}

bool read_json(util::json::Cursor& c, ProofWithPublicInputs& p) {
  using proof_codec::read_json;
  static constexpr std::array<std::string_view, 2> names{"proof", "public_inputs"};
  return c.record(names, [&](size_t i) { return i == 0 ? read_json(c, p.proof) : read_json(c, p.public_inputs); });
}

void to_json(nlohmann::json& j, const OpeningSet& o) { proof_codec::to_json_value(j, o); }
void to_json(nlohmann::json& j, const Proof& p) { proof_codec::to_json_value(j, p); }
void to_json(nlohmann::json& j, const ProofWithPublicInputs& p) { proof_codec::to_json_value(j, p); }

void from_json(const nlohmann::json& j, OpeningSet& o) {
  // The fields come back in the order of the requested names, so index i picks the matching vector
  // whatever the key order in the object.
  auto fields = proof_codec::record_fields<9>(j, "OpeningSet", OPENING_NAMES);
  auto vectors = opening_vectors(o);
  for (size_t i = 0; i < fields.size(); ++i) *vectors[i] = proof_codec::read_elements<QuadraticExtension>(*fields[i], OPENING_NAMES[i]);
}

void from_json(const nlohmann::json& j, Proof& p) {
  // The bindings take their meaning from position: the first belongs to the first name in the
  // list, and so on. The three caps have the same type, so the compiler would not notice a swap.
  auto [wires, zs, quotient, openings, opening_proof] = proof_codec::record_fields<5>(
      j, "Proof", {"wires_cap", "plonk_zs_partial_products_cap", "quotient_polys_cap", "openings", "opening_proof"});
  p.wires_cap = wires->get<MerkleCap>();
  p.plonk_zs_partial_products_cap = zs->get<MerkleCap>();
  p.quotient_polys_cap = quotient->get<MerkleCap>();
  p.openings = openings->get<OpeningSet>();
  p.opening_proof = opening_proof->get<FriProof>();
}

void from_json(const nlohmann::json& j, ProofWithPublicInputs& p) {
  auto [proof, pis] = proof_codec::record_fields<2>(j, "ProofWithPublicInputs", {"proof", "public_inputs"});
  p.proof = proof->get<Proof>();
  p.public_inputs = proof_codec::read_elements<GoldilocksField>(*pis, "public_inputs");
}

std::string ProofWithPublicInputs::to_json_text() const { return proof_codec::to_json_text(*this); }

std::expected<ProofWithPublicInputs, ProofReadError> ProofWithPublicInputs::from_json_text(std::string_view text) {
  return proof_codec::read_json_text<ProofWithPublicInputs>(text);
}

}  // namespace varnak2
