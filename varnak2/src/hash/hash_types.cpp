/*
 * Converts a four-element hash to and from bytes, the binary stream, JSON and printed text. Output
 * goes through canonical u64 values, so equal field elements give equal text and bytes. The JSON
 * readers and decode refuse a number at or above the field order and report it as an error value,
 * while from_bytes and from_vec treat a wrong length as fatal. JSON text passes through
 * hash_out_from_json_text, then hash_out_from_json for the outer shape, then elements_from_json
 * for the four numbers.
 */
#include "varnak2/hash/hash_types.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

#include "util/assert.hpp"

namespace varnak2 {

using field::GoldilocksField;

// Joins the fixed text of the kind and the detail with a space, as in "invalid length 3, expected
// an array of length 4"; without a detail the fixed text stands alone.
std::string HashOutError::what() const {
  std::string text;
  switch (kind) {
    case HashOutErrorKind::InvalidLength: text = "invalid length"; break;
    case HashOutErrorKind::DuplicateField: text = "duplicate field `elements`"; break;
    case HashOutErrorKind::MissingField: text = "missing field `elements`"; break;
    case HashOutErrorKind::InvalidType: text = "invalid type"; break;
    case HashOutErrorKind::InvalidValue: text = "invalid value"; break;
  }
  return detail.empty() ? text : text + " " + detail;
}

namespace {

std::string show_elements(std::span<const GoldilocksField> v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(v[i].to_canonical_u64());
  }
  return s + "]";
}

// Signed and unsigned integers share one name, so a caller that must tell them apart has to test
// the value itself.
const char* json_kind(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::number_integer: return "integer";
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::array: return "sequence";
    default: return "value";
  }
}

HashOutError error(HashOutErrorKind kind, std::string detail = {}) { return HashOutError{kind, std::move(detail)}; }

std::expected<HashOut, HashOutError> elements_from_json(const nlohmann::json& j) {
  if (!j.is_array()) return std::unexpected(error(HashOutErrorKind::InvalidType, std::string(json_kind(j)) + ", expected an array of length 4"));
  if (j.size() != NUM_HASH_OUT_ELTS)
    return std::unexpected(error(HashOutErrorKind::InvalidLength, std::to_string(j.size()) + ", expected an array of length 4"));
  HashOut h;
  for (size_t i = 0; i < NUM_HASH_OUT_ELTS; ++i) {
    const auto& e = j[i];
    // The parser stores a non-negative integer as unsigned, a negative one as signed, and one too
    // large for 64 bits as floating point. So -1 ends as InvalidValue, while 1.0 or 2^64 ends as
    // InvalidType.
    if (e.is_number_unsigned()) {
      const uint64_t v = e.get<uint64_t>();
      // Refusing values from ORDER up leaves one accepted number for each field element; otherwise
      // ORDER itself would be a second spelling of 0.
      if (v >= GoldilocksField::ORDER)
        return std::unexpected(error(HashOutErrorKind::InvalidValue, "non-canonical field element " + std::to_string(v) + " in `elements`"));
      h.elements[i] = GoldilocksField::from_canonical_u64(v);
    } else if (e.is_number_integer()) {
      return std::unexpected(error(HashOutErrorKind::InvalidValue, "integer `" + e.dump() + "`, expected u64"));
    } else {
      return std::unexpected(error(HashOutErrorKind::InvalidType, std::string(json_kind(e)) + ", expected u64"));
    }
  }
  return h;
}

}  // namespace

// Reads four little-endian u64 words from the first 32 bytes. A longer span is accepted and its
// tail ignored; a shorter one is fatal.
HashOut HashOut::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < BYTES) [[unlikely]]
    util::fatal("called `Result::unwrap()` on an `Err` value: TryFromSliceError(()) (" + std::to_string(bytes.size()) +
                " bytes, need 32)");
  HashOut h;
  for (size_t i = 0; i < NUM_HASH_OUT_ELTS; ++i) {
    uint64_t v = 0;
    // Byte b lands at bit 8 * b, so the bytes 01 02 00 00 00 00 00 00 give 0x0201 = 513 on a host
    // of either byte order.
    for (size_t b = 0; b < 8; ++b) v |= uint64_t{bytes[8 * i + b]} << (8 * b);
    h.elements[i] = GoldilocksField::from_canonical_u64(v);
  }
  return h;
}

HashOut HashOut::from_vec(std::vector<GoldilocksField> v) {
  if (v.size() != NUM_HASH_OUT_ELTS) [[unlikely]]
    util::fatal("called `Result::unwrap()` on an `Err` value: " + show_elements(v));
  HashOut h;
  std::copy(v.begin(), v.end(), h.elements.begin());
  return h;
}

// Uses the same word and byte order as from_bytes, so the two must change together.
std::array<uint8_t, HashOut::BYTES> HashOut::to_bytes() const {
  std::array<uint8_t, BYTES> out;
  for (size_t i = 0; i < NUM_HASH_OUT_ELTS; ++i) {
    uint64_t v = elements[i].to_canonical_u64();
    for (size_t b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return out;
}

void HashOut::encode(util::ByteWriter& w) const {
  for (auto e : elements) w.put_u64(e.to_canonical_u64());
}

util::DecodeResult<HashOut> HashOut::decode(util::ByteReader& r) {
  HashOut h;
  // Stops at the first word that is missing or out of range; the words already read from the
  // stream are not put back.
  for (auto& e : h.elements) {
    auto v = r.get_u64();
    if (!v) return std::unexpected(v.error());
    if (*v >= GoldilocksField::ORDER)
      return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue,
                                               "non-canonical field element " + std::to_string(*v) + " in `elements`"});
    e = GoldilocksField::from_canonical_u64(*v);
  }
  return h;
}

void to_json(nlohmann::json& j, const HashOut& h) {
  auto arr = nlohmann::json::array();
  for (auto e : h.elements) arr.push_back(e.to_canonical_u64());
  j = nlohmann::json{{"elements", std::move(arr)}};
}

std::expected<HashOut, HashOutError> hash_out_from_json(const nlohmann::json& j) {
  // A struct may also come as a sequence of its fields, here a single one: [[1,2,3,4]] is
  // accepted, while the flat [1,2,3,4] fails with length 4.
  if (j.is_array()) {
    if (j.size() != 1)
      return std::unexpected(error(HashOutErrorKind::InvalidLength, std::to_string(j.size()) + ", expected struct HashOut with 1 element"));
    return elements_from_json(j[0]);
  }
  if (j.is_object()) {
    // Other keys in the object are ignored.
    auto it = j.find("elements");
    if (it == j.end()) return std::unexpected(error(HashOutErrorKind::MissingField));
    return elements_from_json(*it);
  }
  return std::unexpected(error(HashOutErrorKind::InvalidType, std::string(json_kind(j)) + ", expected struct HashOut"));
}

std::expected<HashOut, HashOutError> hash_out_from_json_text(std::string_view text) {
  // A parsed object keeps one value per key, so a repeated "elements" is caught while
  // parsing.
  size_t elements_keys = 0;
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 is a key of the outermost object, so an "elements" key nested deeper is not counted.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "elements") ++elements_keys;
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value. It is tested first, so malformed
  // text with a repeated key is reported as malformed.
  if (j.is_discarded()) return std::unexpected(error(HashOutErrorKind::InvalidValue, "malformed JSON"));
  if (elements_keys > 1 && j.is_object()) return std::unexpected(error(HashOutErrorKind::DuplicateField));
  return hash_out_from_json(j);
}

// The hook behind json::get<HashOut>(). It turns the error value into the library's exception, and
// h is written only on success.
void from_json(const nlohmann::json& j, HashOut& h) {
  auto r = hash_out_from_json(j);
  if (!r) throw nlohmann::json::other_error::create(501, r.error().what(), &j);
  h = *r;
}

std::ostream& operator<<(std::ostream& os, const HashOut& h) {
  return os << "HashOut { elements: " << show_elements(h.elements) << " }";
}

}  // namespace varnak2
