#pragma once
// The circuit builder, as far as the gate framework names it. The in-circuit forms of
// gate constraints take it by reference and call its `constant`, `arithmetic_extension`
// and `mul_many_extension`; those forms are written as templates over any builder with
// these operations (see gates/gate_circuit.hpp) and bound to this type where it is
// defined.

namespace varnak2 {

class CircuitBuilder;

}  // namespace varnak2
