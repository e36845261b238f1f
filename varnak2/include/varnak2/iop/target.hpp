#pragma once
// Circuit variables. A target names one witness value: a trace cell (`Wire`) or a
// virtual target that occupies no cell. Targets are small values, copied freely.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "util/assert.hpp"

namespace varnak2 {

struct Wire {
  uint64_t row = 0;
  uint64_t column = 0;

  friend constexpr auto operator<=>(const Wire&, const Wire&) = default;

  // Wire { row: 3, column: 7 }
  std::string to_debug_string() const;
};

class Target {
 public:
  enum class Kind : uint8_t { Wire, VirtualTarget };

  // The virtual target 0; exists so that fixed arrays of targets can be declared.
  constexpr Target() = default;

  static constexpr Target wire(uint64_t row, uint64_t column) { return Target(Kind::Wire, row, column); }
  static constexpr Target wire(Wire w) { return wire(w.row, w.column); }
  static constexpr Target virtual_target(uint64_t index) { return Target(Kind::VirtualTarget, index, 0); }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_wire() const { return kind_ == Kind::Wire; }
  constexpr bool is_virtual() const { return kind_ == Kind::VirtualTarget; }

  constexpr Wire as_wire() const {
    if (!is_wire()) util::fatal("not a wire target");
    return Wire{a_, b_};
  }
  constexpr uint64_t virtual_index() const {
    if (!is_virtual()) util::fatal("not a virtual target");
    return a_;
  }

  // The flat witness index: cells row-major, virtual targets after the trace.
  constexpr size_t index(size_t num_wires, size_t degree) const {
    return is_wire() ? a_ * num_wires + b_ : degree * num_wires + a_;
  }

  // The wires (row, c) for c in [start, end), ascending; empty when end <= start.
  static std::vector<Target> wires_from_range(size_t row, size_t start, size_t end);

  friend constexpr bool operator==(const Target&, const Target&) = default;
  // Wires before virtual targets; wires by (row, column).
  friend constexpr auto operator<=>(const Target&, const Target&) = default;

  // Wire(Wire { row: 3, column: 7 }) or VirtualTarget { index: 12 }
  std::string to_debug_string() const;

 private:
  constexpr Target(Kind k, uint64_t a, uint64_t b) : kind_(k), a_(a), b_(b) {}

  // A virtual target keeps b_ at 0, so the defaulted equality compares case and fields.
  Kind kind_ = Kind::VirtualTarget;
  uint64_t a_ = 0;  // row, or the virtual index
  uint64_t b_ = 0;  // column
};

// A target standing for a boolean; the witness reader checks the value.
struct BoolTarget {
  struct Private {
    friend constexpr bool operator==(Private, Private) = default;
  };

  Target target;
  Private _private{};

  static constexpr BoolTarget new_unsafe(Target t) { return BoolTarget{t, {}}; }

  friend constexpr bool operator==(const BoolTarget&, const BoolTarget&) = default;

  // BoolTarget { target: ..., _private: () }
  std::string to_debug_string() const;
};

std::ostream& operator<<(std::ostream& os, const Wire& w);
std::ostream& operator<<(std::ostream& os, const Target& t);
std::ostream& operator<<(std::ostream& os, const BoolTarget& t);

// Debug form of a list of targets: [a, b, ...].
std::string debug_list(const Target* begin, const Target* end);

}  // namespace varnak2

template <>
struct std::hash<varnak2::Target> {
  size_t operator()(const varnak2::Target& t) const noexcept {
    // Case and payload; the mix keeps nearby cells apart.
    uint64_t h = t.is_wire() ? (t.as_wire().row * 0x9E3779B97F4A7C15ULL) ^ (t.as_wire().column + 0x632BE59BD9B4E019ULL)
                             : t.virtual_index() ^ 0xD6E8FEB86659FD93ULL;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return static_cast<size_t>(h);
  }
};
