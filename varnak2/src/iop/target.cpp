/*
 * Renders wires, virtual targets and their wrappers as debug text, and builds targets from column
 * ranges of one row. The wrappers' text nests that of the targets they hold, and debug_list joins
 * a pointer range for vectors and arrays alike. An extension target is built on top of the wire
 * range helper.
 */
#include "varnak2/iop/target.hpp"

#include "varnak2/iop/ext_target.hpp"

namespace varnak2 {

std::string Wire::to_debug_string() const {
  return "Wire { row: " + std::to_string(row) + ", column: " + std::to_string(column) + " }";
}

std::string Target::to_debug_string() const {
  if (is_wire()) return "Wire(" + as_wire().to_debug_string() + ")";
  return "VirtualTarget { index: " + std::to_string(a_) + " }";
}

std::vector<Target> Target::wires_from_range(size_t row, size_t start, size_t end) {
  std::vector<Target> res;
  // Also keeps end - start below from wrapping around when the range is reversed.
  if (end <= start) return res;
  res.reserve(end - start);
  for (size_t c = start; c < end; ++c) res.push_back(Target::wire(row, c));
  return res;
}

std::string BoolTarget::to_debug_string() const {
  return "BoolTarget { target: " + target.to_debug_string() + ", _private: () }";
}

// The range is half-open, and begin == end gives "[]".
std::string debug_list(const Target* begin, const Target* end) {
  std::string s = "[";
  for (const Target* t = begin; t != end; ++t) {
    if (t != begin) s += ", ";
    s += t->to_debug_string();
  }
  return s + "]";
}

std::ostream& operator<<(std::ostream& os, const Wire& w) { return os << w.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const Target& t) { return os << t.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const BoolTarget& t) { return os << t.to_debug_string(); }

ExtensionTarget ExtensionTarget::from_range(size_t row, size_t start, size_t end) {
  const std::vector<Target> wires = Target::wires_from_range(row, start, end);
  // The range must span two columns: start 6 and end 8 give columns 6 and 7, while a reversed
  // range yields no wires and is fatal too.
  if (wires.size() != 2)
    util::fatal("an extension target needs exactly 2 wires, got " + std::to_string(wires.size()));
  return ExtensionTarget{{wires[0], wires[1]}};
}

std::string ExtensionTarget::to_debug_string() const {
  return "ExtensionTarget(" + debug_list(components.data(), components.data() + 2) + ")";
}

std::ostream& operator<<(std::ostream& os, const ExtensionTarget& t) { return os << t.to_debug_string(); }

}  // namespace varnak2
