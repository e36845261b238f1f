#pragma once
// Circuit forms of extension-field and extension-algebra values.

#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/iop/target.hpp"

namespace varnak2 {

// The two components of one quadratic-extension value, component 0 first.
struct ExtensionTarget {
  std::array<Target, 2> components{};

  // The wires (row, start) and (row, start + 1); the range must be exactly two columns.
  static ExtensionTarget from_range(size_t row, size_t start, size_t end);

  constexpr const Target& operator[](size_t i) const { return components[i]; }
  constexpr Target& operator[](size_t i) { return components[i]; }
  constexpr const std::array<Target, 2>& to_target_array() const { return components; }

  friend constexpr bool operator==(const ExtensionTarget&, const ExtensionTarget&) = default;

  // ExtensionTarget([first, second])
  std::string to_debug_string() const;
};

// The two extension components of one extension-algebra value.
struct ExtensionAlgebraTarget {
  std::array<ExtensionTarget, 2> components{};

  constexpr const ExtensionTarget& operator[](size_t i) const { return components[i]; }
  constexpr ExtensionTarget& operator[](size_t i) { return components[i]; }

  friend constexpr bool operator==(const ExtensionAlgebraTarget&, const ExtensionAlgebraTarget&) = default;
};

std::ostream& operator<<(std::ostream& os, const ExtensionTarget& t);

// The extension constant c, obtained as the circuit forms do: the constant 0 first,
// then c's components 0 and 1 (so the constant one is the requests 0, 1, 0).
// `Builder` offers `Target constant(field::GoldilocksField)`.
template <class Builder>
ExtensionTarget constant_extension(Builder& builder, const field::QuadraticExtension& c) {
  (void)builder.constant(field::GoldilocksField::ZERO);
  const Target c0 = builder.constant(c[0]);
  const Target c1 = builder.constant(c[1]);
  return ExtensionTarget{{c0, c1}};
}

// The circuit constant of an extension-algebra element. The request order fixes which
// virtual-target indices new constants receive: 0 three times (the zero fill), then
// each extension component as `constant_extension` asks for it.
template <class Builder>
ExtensionAlgebraTarget constant_ext_algebra(Builder& builder, const field::ExtensionAlgebra& c) {
  ExtensionAlgebraTarget res;
  for (int i = 0; i < 3; ++i) (void)builder.constant(field::GoldilocksField::ZERO);
  res[0] = constant_extension(builder, c[0]);
  res[1] = constant_extension(builder, c[1]);
  return res;
}

}  // namespace varnak2

template <>
struct std::hash<varnak2::ExtensionTarget> {
  size_t operator()(const varnak2::ExtensionTarget& t) const noexcept {
    std::hash<varnak2::Target> h;
    return h(t[0]) * 31 + h(t[1]);
  }
};
