#pragma once
// The FRI half of a proof: commit-phase caps, query-round openings, the final
// polynomial and the proof-of-work witness, with their JSON and compact binary forms.
//
// One proof has one byte form: writers write every field element as its canonical word
// and readers refuse any other word, naming the field. Binary readers never read past
// the end and never reserve memory ahead of the data; JSON readers throw nlohmann::json
// exceptions (for nesting into other records), and `read_json_text` turns those into an
// error value.

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "util/codec.hpp"
#include "util/json_reader.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/merkle_proofs.hpp"

namespace varnak2 {

// An opened leaf of one initial oracle and its path.
using FriEvalsProof = std::pair<std::vector<field::GoldilocksField>, MerkleProof>;

struct FriInitialTreeProof {
  // One per oracle of the FRI instance, in oracle order; a salted leaf ends with its salt.
  std::vector<FriEvalsProof> evals_proofs;

  friend bool operator==(const FriInitialTreeProof&, const FriInitialTreeProof&) = default;

  size_t encoded_size() const;
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<FriInitialTreeProof> decode(util::ByteReader& r);
};

struct FriQueryStep {
  // The coset this step folds, as many values as the step's arity.
  std::vector<field::QuadraticExtension> evals;
  MerkleProof merkle_proof;

  friend bool operator==(const FriQueryStep&, const FriQueryStep&) = default;

  size_t encoded_size() const;
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<FriQueryStep> decode(util::ByteReader& r);
};

struct FriQueryRound {
  FriInitialTreeProof initial_trees_proof;
  std::vector<FriQueryStep> steps;

  friend bool operator==(const FriQueryRound&, const FriQueryRound&) = default;

  size_t encoded_size() const;
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<FriQueryRound> decode(util::ByteReader& r);
};

struct FriProof {
  std::vector<MerkleCap> commit_phase_merkle_caps;
  std::vector<FriQueryRound> query_round_proofs;
  field::PolynomialCoeffs<field::QuadraticExtension> final_poly;
  field::GoldilocksField pow_witness;

  friend bool operator==(const FriProof&, const FriProof&) = default;

  size_t encoded_size() const;
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<FriProof> decode(util::ByteReader& r);
};

void to_json(nlohmann::json& j, const FriInitialTreeProof& p);
void from_json(const nlohmann::json& j, FriInitialTreeProof& p);
void to_json(nlohmann::json& j, const FriQueryStep& s);
void from_json(const nlohmann::json& j, FriQueryStep& s);
void to_json(nlohmann::json& j, const FriQueryRound& q);
void from_json(const nlohmann::json& j, FriQueryRound& q);
void to_json(nlohmann::json& j, const FriProof& p);
void from_json(const nlohmann::json& j, FriProof& p);

enum class ProofReadErrorKind { Json };

struct ProofReadError {
  ProofReadErrorKind kind = ProofReadErrorKind::Json;
  std::string detail;

  std::string what() const { return "invalid proof JSON: " + detail; }
};

namespace proof_codec {

// Compact JSON text, keys in declaration order (a parsed nlohmann::json object would
// sort them).
void write_json(std::string& out, field::GoldilocksField x);
void write_json(std::string& out, const field::QuadraticExtension& x);
void write_json(std::string& out, const HashOut& h);
void write_json(std::string& out, const MerkleCap& cap);
void write_json(std::string& out, const MerkleProof& proof);
void write_json(std::string& out, const field::PolynomialCoeffs<field::QuadraticExtension>& p);
void write_json(std::string& out, const FriInitialTreeProof& p);
void write_json(std::string& out, const FriQueryStep& s);
void write_json(std::string& out, const FriQueryRound& q);
void write_json(std::string& out, const FriProof& p);

template <class T>
void write_json(std::string& out, const std::vector<T>& v) {
  out.push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    write_json(out, v[i]);
  }
  out.push_back(']');
}

// The text the record's JSON value dumps (member names sorted, as a value tree keeps
// them): the form the RPC wire carries. Only these records order their members otherwise.
void write_sorted_json(std::string& out, const FriProof& p);

// Readers straight from the text, for the writers' forms with members in any order. Any
// other shape, a member unknown or repeated and a word not below p answer false: the
// caller then reads the text through a value tree, which gives the record or its error.
bool read_json(util::json::Cursor& c, field::GoldilocksField& x);
bool read_json(util::json::Cursor& c, field::QuadraticExtension& x);
bool read_json(util::json::Cursor& c, HashOut& h);
bool read_json(util::json::Cursor& c, MerkleCap& cap);
bool read_json(util::json::Cursor& c, MerkleProof& proof);
bool read_json(util::json::Cursor& c, field::PolynomialCoeffs<field::QuadraticExtension>& p);
bool read_json(util::json::Cursor& c, FriEvalsProof& pair);
bool read_json(util::json::Cursor& c, FriInitialTreeProof& p);
bool read_json(util::json::Cursor& c, FriQueryStep& s);
bool read_json(util::json::Cursor& c, FriQueryRound& q);
bool read_json(util::json::Cursor& c, FriProof& p);

template <class T>
bool read_json(util::json::Cursor& c, std::vector<T>& v) {
  v.clear();
  return c.array([&] { return read_json(c, v.emplace_back()); });
}

// A whole text of one record, or nothing where the reader above does not take it.
template <class T>
std::optional<T> read_json_text_fast(std::string_view text) {
  util::json::Cursor c(text, 64);
  T out;
  if (!read_json(c, out) || !c.at_end()) return std::nullopt;
  return out;
}

template <class T>
std::string to_json_text(const T& record) {
  std::string out;
  write_json(out, record);
  return out;
}

// The JSON value of a writer's text.
nlohmann::json json_value_of_text(std::string_view text);

template <class T>
void to_json_value(nlohmann::json& j, const T& record) {
  j = json_value_of_text(to_json_text(record));
}

[[noreturn]] void throw_invalid_type(const nlohmann::json& j, std::string_view record);
[[noreturn]] void throw_invalid_length(const nlohmann::json& j, std::string_view record, size_t expected);
[[noreturn]] void throw_missing_field(const nlohmann::json& j, std::string_view field);

// The fields of a record given as an object (by name, any order, unknown keys skipped)
// or as an array of exactly its fields in declaration order.
template <size_t N>
std::array<const nlohmann::json*, N> record_fields(const nlohmann::json& j, std::string_view record,
                                                   const std::array<std::string_view, N>& names) {
  std::array<const nlohmann::json*, N> out{};
  if (j.is_object()) {
    for (size_t i = 0; i < N; ++i) {
      auto it = j.find(names[i]);
      if (it == j.end()) throw_missing_field(j, names[i]);
      out[i] = &*it;
    }
  } else if (j.is_array()) {
    if (j.size() != N) throw_invalid_length(j, record, N);
    for (size_t i = 0; i < N; ++i) out[i] = &j[i];
  } else {
    throw_invalid_type(j, record);
  }
  return out;
}

// Parses the text, refusing a repeated field key in any object (a parsed object keeps
// only one value per key, so this is seen only while parsing).
std::expected<nlohmann::json, ProofReadError> parse_proof_json(std::string_view text);

template <class T>
std::expected<T, ProofReadError> read_json_text(std::string_view text) {
  if (auto fast = read_json_text_fast<T>(text)) return std::move(*fast);
  auto j = parse_proof_json(text);
  if (!j) return std::unexpected(j.error());
  try {
    return j->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ProofReadError{ProofReadErrorKind::Json, e.what()});
  }
}

// A vector read item by item: the count is checked against the bytes left, and at most
// 1 MiB of items is reserved ahead.
template <class T, class ReadItem>
util::DecodeResult<std::vector<T>> decode_vec(util::ByteReader& r, size_t min_item_size, ReadItem&& read_item) {
  auto n = r.get_len(min_item_size);
  if (!n) return std::unexpected(n.error());
  std::vector<T> out;
  out.reserve(std::min<uint64_t>(*n, (size_t{1} << 20) / sizeof(T)));
  for (uint64_t i = 0; i < *n; ++i) {
    auto item = read_item(r);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The first word of `x` at or above p, if any.
inline std::optional<uint64_t> non_canonical_word(field::GoldilocksField x) {
  if (x.value >= field::GoldilocksField::ORDER) return x.value;
  return std::nullopt;
}
inline std::optional<uint64_t> non_canonical_word(const field::QuadraticExtension& x) {
  if (auto w = non_canonical_word(x.value[0])) return w;
  return non_canonical_word(x.value[1]);
}
inline std::string non_canonical_text(uint64_t word, std::string_view field) {
  return "non-canonical field element " + std::to_string(word) + " in `" + std::string(field) + "`";
}
[[noreturn]] void throw_non_canonical(const nlohmann::json& j, uint64_t word, std::string_view field);

template <class T>
util::DecodeResult<T> decode_element(util::ByteReader& r, std::string_view field) {
  auto x = T::decode(r);
  if (!x) return x;
  if (auto w = non_canonical_word(*x))
    return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue, non_canonical_text(*w, field)});
  return x;
}

template <class T>
util::DecodeResult<std::vector<T>> decode_elements(util::ByteReader& r, std::string_view field) {
  return decode_vec<T>(r, sizeof(T), [field](util::ByteReader& rr) { return decode_element<T>(rr, field); });
}

// JSON: a sequence of field elements, each canonical.
template <class T>
std::vector<T> read_elements(const nlohmann::json& j, std::string_view field) {
  if (!j.is_array()) throw nlohmann::json::type_error::create(302, "invalid type: expected a sequence", &j);
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    T x = item.get<T>();
    if (auto w = non_canonical_word(x)) throw_non_canonical(item, *w, field);
    out.push_back(x);
  }
  return out;
}

inline void encode_element(util::ByteWriter& w, field::GoldilocksField x) { w.put_u64(x.to_canonical_u64()); }
inline void encode_element(util::ByteWriter& w, const field::QuadraticExtension& x) {
  encode_element(w, x.value[0]);
  encode_element(w, x.value[1]);
}

template <class T>
void encode_elements(util::ByteWriter& w, const std::vector<T>& v) {
  w.put_len(v.size());
  for (const T& x : v) encode_element(w, x);
}

inline size_t cap_encoded_size(const MerkleCap& cap) { return 8 + HashOut::BYTES * cap.len(); }

}  // namespace proof_codec

}  // namespace varnak2
