/*
 * Compares and prints the common data of a circuit and computes the circuit digest. Equality works
 * field by field, with lookup tables compared by content through same_tables. Printing builds a
 * single string, using append_list for the list fields, nested for the tables. The digest folds
 * the constants and sigmas cap, a separator and the degree into one hash.
 */
#include "varnak2/plonk/circuit_data.hpp"

#include "varnak2/hash/hashing.hpp"

namespace varnak2 {

namespace {

// Tables are nullable handles, and two different handles with equal entries still count as the
// same table.
bool same_tables(const std::vector<LookupTable>& a, const std::vector<LookupTable>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Equal handles, including two null ones, settle the pair without reading entries; after this
    // a single null means a difference.
    if (a[i] == b[i]) continue;
    if (!a[i] || !b[i] || *a[i] != *b[i]) return false;
  }
  return true;
}

// The callback appends one element to the string. The separator goes before every element but the
// first, so an empty list prints as [].
template <class T, class Fn>
void append_list(std::string& s, const std::vector<T>& items, Fn&& item) {
  s += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ", ";
    item(s, items[i]);
  }
  s += ']';
}

}  // namespace

// The tables come last, so their entries are read just when all the other fields already match.
bool operator==(const CommonCircuitData& a, const CommonCircuitData& b) {
  return a.config == b.config && a.fri_params == b.fri_params && a.gates == b.gates &&
         a.selectors_info == b.selectors_info && a.quotient_degree_factor == b.quotient_degree_factor &&
         a.num_gate_constraints == b.num_gate_constraints && a.num_constants == b.num_constants &&
         a.num_public_inputs == b.num_public_inputs && a.k_is == b.k_is &&
         a.num_partial_products == b.num_partial_products && a.num_lookup_polys == b.num_lookup_polys &&
         a.num_lookup_selectors == b.num_lookup_selectors && same_tables(a.luts, b.luts);
}

std::string CommonCircuitData::to_debug_string() const {
  std::string s = "CommonCircuitData { config: ";
  s += config.to_debug_string();
  s += ", fri_params: ";
  s += fri_params.to_debug_string();
  s += ", gates: ";
  append_list(s, gates, [](std::string& out, const GateRef& g) { out += g.id(); });
  s += ", selectors_info: ";
  s += selectors_info.to_debug_string();
  s += ", quotient_degree_factor: " + std::to_string(quotient_degree_factor);
  s += ", num_gate_constraints: " + std::to_string(num_gate_constraints);
  s += ", num_constants: " + std::to_string(num_constants);
  s += ", num_public_inputs: " + std::to_string(num_public_inputs);
  s += ", k_is: ";
  append_list(s, k_is, [](std::string& out, const F& k) { out += std::to_string(k.to_canonical_u64()); });
  s += ", num_partial_products: " + std::to_string(num_partial_products);
  s += ", num_lookup_polys: " + std::to_string(num_lookup_polys);
  s += ", num_lookup_selectors: " + std::to_string(num_lookup_selectors);
  s += ", luts: ";
  append_list(s, luts, [](std::string& out, const LookupTable& t) {
    // Stands in for a null table, which therefore prints as [] and is not dereferenced.
    static const std::vector<LookupEntry> none;
    append_list(out, t ? *t : none, [](std::string& o, const LookupEntry& e) {
      o += '(' + std::to_string(e.first) + ", " + std::to_string(e.second) + ')';
    });
  });
  s += " }";
  return s;
}

std::ostream& operator<<(std::ostream& os, const CommonCircuitData& c) { return os << c.to_debug_string(); }

// The hash input is the flattened cap, then the separator digest, then degree_bits. The order is
// part of the result: swapping two parts gives a different digest for the same circuit.
HashOut circuit_digest(const MerkleCap& constants_sigmas_cap, std::span<const field::GoldilocksField> separator_elements,
                       uint64_t degree_bits) {
  // Hashing the separator first turns a span of any length into a fixed number of elements, so its
  // length cannot shift the parts that follow.
  const HashOut separator_digest = PoseidonHash::hash_pad(separator_elements);
  std::vector<field::GoldilocksField> parts = constants_sigmas_cap.flatten();
  parts.reserve(parts.size() + NUM_HASH_OUT_ELTS + 1);
  parts.insert(parts.end(), separator_digest.elements.begin(), separator_digest.elements.end());
  parts.push_back(field::GoldilocksField::from_canonical_u64(degree_bits));
  return PoseidonHash::hash_no_pad(parts);
}

}  // namespace varnak2
