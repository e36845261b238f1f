#pragma once
// The byte form in which generators and gates write their parameters: words and field
// elements as 8 little-endian bytes (field elements canonical), targets as a wire flag
// followed by row and column or by the virtual index. Writes to memory cannot fail.

#include <cstddef>
#include <cstdint>
#include <span>

#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"

namespace varnak2 {

inline void write_usize(util::ByteWriter& w, uint64_t v) { w.put_u64(v); }
inline void write_bool(util::ByteWriter& w, bool v) { w.put_bool(v); }
inline void write_field(util::ByteWriter& w, field::GoldilocksField x) { w.put_u64(x.to_canonical_u64()); }

inline void write_target(util::ByteWriter& w, const Target& t) {
  if (t.is_wire()) {
    w.put_bool(true);
    w.put_u64(t.as_wire().row);
    w.put_u64(t.as_wire().column);
  } else {
    w.put_bool(false);
    w.put_u64(t.virtual_index());
  }
}

inline void write_target_vec(util::ByteWriter& w, std::span<const Target> ts) {
  w.put_len(ts.size());
  for (const Target& t : ts) write_target(w, t);
}

inline void write_target_bool(util::ByteWriter& w, const BoolTarget& b) { write_target(w, b.target); }

// The two components, no count.
inline void write_target_ext(util::ByteWriter& w, const ExtensionTarget& t) {
  write_target(w, t[0]);
  write_target(w, t[1]);
}

}  // namespace varnak2
