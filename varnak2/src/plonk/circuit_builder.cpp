/*
 * Collects a circuit as a growing list of gate rows plus copy constraints between targets. Rows
 * are appended by add_gate, and find_slot calls it when no partly filled row fits, so that several
 * operations can share one row. Constants and virtual targets are handed out without taking a row.
 * Opening or closing a context refreshes open_stack_, which connect attaches to each constraint it
 * records.
 */
#include "varnak2/plonk/circuit_builder.hpp"

#include "util/assert.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/multiplication_extension.hpp"

namespace varnak2 {

using field::GoldilocksField;

// Escapes quotes and backslashes and nothing else: a"b comes out as "a\"b". The reserve covers the
// two outer quotes, and escapes may still grow the string.
std::string quoted_debug(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string VerifierCircuitTarget::to_debug_string() const {
  return "VerifierCircuitTarget { constants_sigmas_cap: " + constants_sigmas_cap.to_debug_string() +
         ", circuit_digest: " + circuit_digest.to_debug_string() + " }";
}

CircuitBuilder::CircuitBuilder(CircuitConfig config)
    : config_(std::move(config)), open_stack_(context_tree_.open_stack()) {
  // Checks the stored member, because the parameter has been moved from by now.
  config_.check_fri_security();
}

// Returns the index of the new row. Too few constants are filled up with zeros, while too many, or
// a gate that needs more wires or constants than the config offers, are fatal.
size_t CircuitBuilder::add_gate(GateRef gate, std::vector<F> constants) {
  VYN_ASSERT(gate, "add_gate of an empty gate handle");
  const size_t num_wires = gate->num_wires();
  const size_t num_constants = gate->num_constants();
  if (num_wires > config_.num_wires)
    util::fatal(quoted_debug(gate.id()) + " requires " + std::to_string(num_wires) +
                " wires, but our CircuitConfig has only " + std::to_string(config_.num_wires));
  if (num_constants > config_.num_constants)
    util::fatal(quoted_debug(gate.id()) + " requires " + std::to_string(num_constants) +
                " constants, but our CircuitConfig has only " + std::to_string(config_.num_constants));
  if (constants.size() > num_constants) util::fatal("Too many constants.");

  const size_t row = row_count();
  for (const auto& [constant_index, wire_index] : gate->extra_constant_wires())
    constant_generators_.emplace_back(row, constant_index, wire_index, F::ZERO);
  constants.resize(num_constants, F::ZERO);
  // The set has to receive the handle before the next line moves it away.
  gates_.insert(gate);
  gate_instances_.push_back(GateInstance{std::move(gate), std::move(constants)});
  return row;
}

// Returns the row and operation index to use. With num_ops 3, the first call opens a row and
// returns op 0, the next two return ops 1 and 2 of that row, and the fourth opens another row. The
// constants are read just when a row is opened, so calls with equal gate and params share those of
// the call that opened it.
std::pair<size_t, size_t> CircuitBuilder::find_slot(const GateRef& gate, std::span<const F> params,
                                                    std::span<const F> constants) {
  auto [it, inserted] = open_slots_.try_emplace(gate);
  CurrentSlot& slot = it->second;
  if (inserted) slot.num_ops = gate->num_ops();
  const size_t num_ops = slot.num_ops;
  VYN_ASSERT(num_ops > 0, "find_slot on a gate type without operations");

  std::vector<F> key(params.begin(), params.end());
  size_t row;
  size_t op;
  if (auto found = slot.current_slot.find(key); found != slot.current_slot.end()) {
    row = found->second.first;
    op = found->second.second;
  } else {
    // `slot` stays valid: add_gate does not touch open_slots_.
    row = add_gate(gate, std::vector<F>(constants.begin(), constants.end()));
    op = 0;
  }
  // The last operation is being handed out, so the row must leave the map or the next call would
  // get an index past its end. With num_ops 1 nothing was stored and the erase does nothing.
  if (op + 1 == num_ops)
    slot.current_slot.erase(key);
  else
    slot.current_slot.insert_or_assign(std::move(key), std::pair<size_t, size_t>{row, op + 1});
  return {row, op};
}

// Equal values share one target. Both maps are filled together so that target_as_constant can look
// the value up again from the target.
Target CircuitBuilder::constant(F x) {
  if (auto it = constant_targets_.find(x); it != constant_targets_.end()) return it->second;
  const Target t = new_virtual_target();
  constant_targets_.emplace(x, t);
  target_constants_.emplace(t, x);
  return t;
}

// Knows just the targets made by constant(); a target merely connected to one of them gives
// nullopt.
std::optional<GoldilocksField> CircuitBuilder::target_as_constant(const Target& t) const {
  if (auto it = target_constants_.find(t); it != target_constants_.end()) return it->second;
  return std::nullopt;
}

Target CircuitBuilder::new_virtual_target() { return Target::virtual_target(virtual_target_count_++); }

std::vector<Target> CircuitBuilder::new_virtual_targets(size_t n) {
  std::vector<Target> res;
  res.reserve(n);
  for (size_t i = 0; i < n; ++i) res.push_back(new_virtual_target());
  return res;
}

// Two separate statements fix the order, so the first coefficient gets the lower index.
ExtensionTarget CircuitBuilder::new_virtual_extension_target() {
  const Target a = new_virtual_target();
  const Target b = new_virtual_target();
  return ExtensionTarget{{a, b}};
}

HashOutTarget CircuitBuilder::new_virtual_hash() {
  HashOutTarget h;
  for (Target& t : h.elements) t = new_virtual_target();
  return h;
}

void CircuitBuilder::connect(Target x, Target y) {
  // Virtual targets have no column and pass at once. The test order matters, since as_wire is
  // meant for real wires.
  const auto routable = [this](const Target& t) { return t.is_virtual() || t.as_wire().column < config_.num_routed_wires; };
  VYN_ASSERT(routable(x), "Tried to route a wire that isn't routable");
  VYN_ASSERT(routable(y), "Tried to route a wire that isn't routable");
  copy_constraints_.push_back(CopyConstraint{{x, y}, open_stack_});
}

// row_count() marks where the context starts, and the cached stack is reread after the push so
// that later constraints carry the new context.
void CircuitBuilder::open_context(std::string name, LogLevel level) {
  context_tree_.push(std::move(name), level, row_count());
  open_stack_ = context_tree_.open_stack();
}

void CircuitBuilder::close_context() {
  context_tree_.pop(row_count());
  open_stack_ = context_tree_.open_stack();
}

// Built from config_ on first use; an empty handle means not built yet. Later calls return the
// same handle, as do the two extension variants below.
const GateRef& CircuitBuilder::arithmetic_gate() {
  if (!arithmetic_gate_) arithmetic_gate_ = GateRef::make<ArithmeticGate>(ArithmeticGate::new_from_config(config_));
  return arithmetic_gate_;
}

const GateRef& CircuitBuilder::arithmetic_extension_gate() {
  if (!arithmetic_extension_gate_)
    arithmetic_extension_gate_ =
        GateRef::make<ArithmeticExtensionGate>(ArithmeticExtensionGate::new_from_config(config_));
  return arithmetic_extension_gate_;
}

const GateRef& CircuitBuilder::mul_extension_gate() {
  if (!mul_extension_gate_)
    mul_extension_gate_ = GateRef::make<MulExtensionGate>(MulExtensionGate::new_from_config(config_));
  return mul_extension_gate_;
}

}  // namespace varnak2
