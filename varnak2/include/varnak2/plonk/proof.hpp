#pragma once
// A proof with its public inputs: the three commitment caps, the opened values and the
// FRI opening proof. Proofs cross processes only in these two forms: compact binary in
// the proof store, JSON inside JSON-RPC messages.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/fri/proof.hpp"
#include "varnak2/hash/merkle_proofs.hpp"

namespace varnak2 {

struct OpeningSet {
  std::vector<field::QuadraticExtension> constants;
  std::vector<field::QuadraticExtension> plonk_sigmas;
  std::vector<field::QuadraticExtension> wires;
  std::vector<field::QuadraticExtension> plonk_zs;
  // At g·zeta.
  std::vector<field::QuadraticExtension> plonk_zs_next;
  std::vector<field::QuadraticExtension> partial_products;
  std::vector<field::QuadraticExtension> quotient_polys;
  // Empty in a circuit without lookups.
  std::vector<field::QuadraticExtension> lookup_zs;
  std::vector<field::QuadraticExtension> lookup_zs_next;

  friend bool operator==(const OpeningSet&, const OpeningSet&) = default;

  size_t encoded_size() const;
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<OpeningSet> decode(util::ByteReader& r);
};

struct Proof {
  MerkleCap wires_cap;
  MerkleCap plonk_zs_partial_products_cap;
  MerkleCap quotient_polys_cap;
  OpeningSet openings;
  FriProof opening_proof;

  friend bool operator==(const Proof&, const Proof&) = default;

  size_t encoded_size() const;
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<Proof> decode(util::ByteReader& r);
};

struct ProofWithPublicInputs {
  Proof proof;
  std::vector<field::GoldilocksField> public_inputs;

  // Records own their vectors, so a copy shares nothing.
  ProofWithPublicInputs clone() const { return *this; }

  friend bool operator==(const ProofWithPublicInputs&, const ProofWithPublicInputs&) = default;

  size_t encoded_size() const;
  void encode(util::ByteWriter& w) const;
  // Reads from the start; bytes after the public inputs are not examined.
  static util::DecodeResult<ProofWithPublicInputs> decode(util::ByteReader& r);

  std::vector<uint8_t> to_bytes() const;
  static util::DecodeResult<ProofWithPublicInputs> from_bytes(std::span<const uint8_t> bytes);

  // Compact JSON, keys in declaration order.
  std::string to_json_text() const;
  static std::expected<ProofWithPublicInputs, ProofReadError> from_json_text(std::string_view text);
};

void to_json(nlohmann::json& j, const OpeningSet& o);
void from_json(const nlohmann::json& j, OpeningSet& o);
void to_json(nlohmann::json& j, const Proof& p);
void from_json(const nlohmann::json& j, Proof& p);
void to_json(nlohmann::json& j, const ProofWithPublicInputs& p);
void from_json(const nlohmann::json& j, ProofWithPublicInputs& p);

// The JSON text writers (found by argument lookup from proof_codec::to_json_text).
void write_json(std::string& out, const OpeningSet& o);
void write_json(std::string& out, const Proof& p);
void write_json(std::string& out, const ProofWithPublicInputs& p);

// The value tree's text and the readers straight from text (see proof_codec's).
void write_sorted_json(std::string& out, const OpeningSet& o);
void write_sorted_json(std::string& out, const Proof& p);
void write_sorted_json(std::string& out, const ProofWithPublicInputs& p);
bool read_json(util::json::Cursor& c, OpeningSet& o);
bool read_json(util::json::Cursor& c, Proof& p);
bool read_json(util::json::Cursor& c, ProofWithPublicInputs& p);

}  // namespace varnak2
