/*
 * Handles lookups through two kinds of gate row: one holds the looked-up pairs, the other lays out
 * the table itself. LookupGenerator finds the output for an input wire, and LookupTableGenerator
 * writes table entries to their slots without reading the witness. Both gates identify their table
 * by its hash in id(), while serialization refers to it by its position in the common data's list.
 * The table must therefore be in that list before a gate or generator is serialized.
 */
#include "varnak2/gates/lookup.hpp"

#include "util/math.hpp"
#include "varnak2/hash/keccak.hpp"
#include "varnak2/iop/target_io.hpp"

namespace varnak2 {

using field::GoldilocksField;

// Hashes the entries in table order, four bytes each with the low byte first; the pair (258, 3)
// gives 2, 1, 3, 0. Reordering the same entries changes the hash.
LutHash lut_hash(const std::vector<LookupEntry>& table) {
  Keccak256 k;
  for (const auto& [input, output] : table) {
    const std::array<uint8_t, 4> b{static_cast<uint8_t>(input), static_cast<uint8_t>(input >> 8),
                                   static_cast<uint8_t>(output), static_cast<uint8_t>(output >> 8)};
    k.update(b);
  }
  return k.finalize();
}

// Looks for the same table object first and compares contents only if that fails. If two listed
// tables have equal contents, a gate holding the second one thus gets index 1 and not 0, and the
// usual case needs no comparison of entries.
size_t lookup_table_index(const CommonCircuitData& common, const LookupTable& lut) {
  for (size_t i = 0; i < common.luts.size(); ++i)
    if (common.luts[i] == lut) return i;
  for (size_t i = 0; i < common.luts.size(); ++i)
    if (common.luts[i] && lut && *common.luts[i] == *lut) return i;
  util::fatal("The associated lookup table couldn't be found.");
}

namespace {

std::string hash_list(const LutHash& h) {
  std::string s = "[";
  for (size_t i = 0; i < h.size(); ++i) s += (i ? ", " : "") + std::to_string(h[i]);
  return s + "]";
}

void write_lut_hash(util::ByteWriter& w, const LutHash& h) { w.put_bytes(h); }

}  // namespace

// ---- LookupGate ---------------------------------------------------------------------

LookupGate::LookupGate(LookupTable lut_, size_t num_slots_)
    : lut(std::move(lut_)), num_slots(num_slots_), lut_hash(varnak2::lut_hash(*lut)) {}

// The hash stands in for the table, so gates over separate copies of equal tables get the same id
// when their slot counts agree.
std::string LookupGate::id() const {
  return "LookupGate {num_slots: " + std::to_string(num_slots) + ", lut_hash: " + hash_list(lut_hash) + "}";
}

void LookupGate::serialize(util::ByteWriter& w, const CommonCircuitData& common) const {
  write_usize(w, num_slots);
  write_usize(w, lookup_table_index(common, lut));
  write_lut_hash(w, lut_hash);
}

// One generator per slot, so each lookup is resolved on its own as soon as its input is known.
std::vector<WitnessGeneratorRef> LookupGate::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.reserve(num_slots);
  for (size_t s = 0; s < num_slots; ++s) res.push_back(adapt_simple_generator(LookupGenerator(row, lut, s)));
  return res;
}

// ---- LookupTableGate ----------------------------------------------------------------

LookupTableGate::LookupTableGate(LookupTable lut_, size_t num_slots_, size_t last_lut_row_)
    : lut(std::move(lut_)), num_slots(num_slots_), lut_hash(varnak2::lut_hash(*lut)), last_lut_row(last_lut_row_) {}

// Includes last_lut_row because the entries a row holds depend on it, so equal tables placed at
// different rows get different ids.
std::string LookupTableGate::id() const {
  return "LookupTableGate {num_slots: " + std::to_string(num_slots) + ", lut_hash: " + hash_list(lut_hash) +
         ", last_lut_row: " + std::to_string(last_lut_row) + "}";
}

void LookupTableGate::serialize(util::ByteWriter& w, const CommonCircuitData& common) const {
  write_usize(w, num_slots);
  write_usize(w, last_lut_row);
  write_usize(w, lookup_table_index(common, lut));
  write_lut_hash(w, lut_hash);
}

std::vector<WitnessGeneratorRef> LookupTableGate::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.reserve(num_slots);
  for (size_t s = 0; s < num_slots; ++s)
    res.push_back(adapt_simple_generator(LookupTableGenerator(row, lut, s, num_slots, last_lut_row)));
  return res;
}

// ---- LookupGenerator ----------------------------------------------------------------

std::string LookupGenerator::to_debug_string() const {
  return "LookupGenerator { row: " + std::to_string(row) + ", lut: " + std::to_string(lut->size()) +
         " entries, slot_nb: " + std::to_string(slot_nb) + " }";
}

WitnessResult LookupGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  // Kept at full width for the comparisons: an input of 65537 is not cut down to match entry 1.
  const uint64_t v = witness.target_value(Target::wire(row, LookupGate::wire_ith_looking_inp(slot_nb))).to_canonical_u64();
  const std::vector<LookupEntry>& table = *lut;
  const LookupEntry* found = nullptr;
  // Fast path for tables whose entry v has input v. In {(0, 5), (1, 7)} input 1 is found at once;
  // in {(10, 5), (11, 7)} input 11 is past the end and needs the scan, which takes the first
  // match.
  if (v < table.size() && table[v].first == v) {
    found = &table[v];
  } else {
    for (const LookupEntry& e : table)
      if (e.first == v) {
        found = &e;
        break;
      }
  }
  // An input that is not in the table is an error returned to the caller, and the output wire
  // stays unset.
  if (!found) return std::unexpected(WitnessError::generator_failed("Incorrect input value provided"));
  out.push(Target::wire(row, LookupGate::wire_ith_looking_out(slot_nb)), GoldilocksField::from_canonical_u64(found->second));
  return {};
}

void LookupGenerator::serialize(util::ByteWriter& w, const CommonCircuitData& common) const {
  write_usize(w, row);
  write_usize(w, slot_nb);
  write_usize(w, lookup_table_index(common, lut));
}

// ---- LookupTableGenerator -----------------------------------------------------------

std::string LookupTableGenerator::to_debug_string() const {
  return "LookupTableGenerator { row: " + std::to_string(row) + ", lut: " + std::to_string(lut->size()) +
         " entries, slot_nb: " + std::to_string(slot_nb) + ", num_slots: " + std::to_string(num_slots) +
         ", last_lut_row: " + std::to_string(last_lut_row) + " }";
}

// Maps a row and slot to a table position. The table fills rows downwards, entry 0 being in the
// highest row and the end of the table in last_lut_row. With 10 entries, 4 slots and last_lut_row
// 20, first_row is 20 + 3 - 1 = 22, so row 22 slot 1 is entry 1 and row 20 slot 3 is entry 11. The
// row must not exceed first_row, as the subtraction is unsigned.
size_t LookupTableGenerator::entry_index() const {
  const size_t first_row = last_lut_row + util::ceil_div_usize(lut->size(), num_slots) - 1;
  return (first_row - row) * num_slots + slot_nb;
}

WitnessResult LookupTableGenerator::run_once(const PartitionWitness&, GeneratedValues& out) const {
  const std::vector<LookupEntry>& table = *lut;
  const size_t index = entry_index();
  // Must come before the padding below, which reads table[0].
  if (table.empty()) util::fatal("Empty LUTs are not supported.");
  // Slots past the end of the table repeat entry 0, so they still hold a valid pair. In the
  // example of 10 entries with 4 slots, positions 10 and 11 are filled this way.
  const LookupEntry& e = index < table.size() ? table[index] : table[0];
  out.push(Target::wire(row, LookupTableGate::wire_ith_looked_inp(slot_nb)), GoldilocksField::from_canonical_u64(e.first));
  out.push(Target::wire(row, LookupTableGate::wire_ith_looked_out(slot_nb)), GoldilocksField::from_canonical_u64(e.second));
  return {};
}

// Stores what entry_index needs plus the table's list position, not the entries themselves.
void LookupTableGenerator::serialize(util::ByteWriter& w, const CommonCircuitData& common) const {
  write_usize(w, row);
  write_usize(w, slot_nb);
  write_usize(w, num_slots);
  write_usize(w, last_lut_row);
  write_usize(w, lookup_table_index(common, lut));
}

}  // namespace varnak2
