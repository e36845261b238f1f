/*
 * Lowers a symbolic execution into a flat list of definitions that refer to one another by typed
 * refs, and reads and writes the resulting circuit as JSON or CBOR. compile sends inputs, state
 * commands, assertions and outputs through injest_sfr, which remembers emitted refs so that a
 * shared value is defined once, after its operands. The counters and the definition list are
 * shared by these calls, so call order decides the numbering. CBOR decoding first tries a direct
 * byte reader and falls back to the general SerdeValue reader, which also serves JSON.
 */
#include "vynlang_core/zvk/vm/compile.hpp"

#include <optional>
#include <unordered_set>

#include "vyn_common/internal_error.hpp"

namespace vynlang_core {

// Names the ops for which emit puts the node's constant in front of the child refs: constant 5
// with one child r gives inputs {5, r}. Adding or removing an op here shifts the input positions
// for that op.
bool carries_constant_word(ZVKOpType op) {
  switch (op) {
    case ZVKOpType::SplitBits:
    case ZVKOpType::U32AndConstant:
    case ZVKOpType::U32OrConstant:
    case ZVKOpType::U32XorConstant:
    case ZVKOpType::GetStateCommandResultHash:
    case ZVKOpType::GetStateCommandResultSingle:
    case ZVKOpType::GetStateCommandResultArray:
      return true;
    default:
      return false;
  }
}

// Returns a copy of the state commands in which those aimed at the running contract carry
// running_height. A command counts as such when its contract operand is the typed ref of a
// GetContractId definition; f itself is not changed.
std::vector<ZVKStateCmdU64> state_commands_at_height(const ZVKFunctionCircuitDefinition& f, std::uint8_t running_height) {
  std::vector<ZVKStateCmdU64> out = f.state_commands;
  std::unordered_set<std::uint64_t> running;
  for (const auto& d : f.definitions)
    if (d.op_type == ZVKOpType::GetContractId) running.insert(typed_ref(d.data_type, d.index));
  if (running.empty()) return out;
  for (auto& cmd : out) {
    // Position of the contract operand: 0 for the self-user external kinds, 1 for the other-user
    // kinds. Other kinds skip the loop body's end and keep their height.
    std::size_t contract = 0;
    switch (cmd.kind) {
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotHash:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotSingle:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotRange: contract = 0; break;
      case ZVKStateCmdKind::GetOtherUserContractStateSlotHash:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotSingle:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotRange: contract = 1; break;
      default: continue;
    }
    // A command with too few operands is left as it is instead of being read out of bounds.
    if (contract < cmd.operands.size() && running.contains(cmd.operands[contract]))
      cmd.contract_state_tree_height = running_height;
  }
  return out;
}

namespace {
// Marks a slot whose value has no definition yet. A real typed ref must not equal this value, or
// it would look unemitted and be defined again.
constexpr std::uint64_t NOT_EMITTED = ~std::uint64_t{0};

std::uint64_t constant_word_of_inline(const SymFeltRef& r) {
  auto d = get_inline_def(r);
  PELKO_CHECK(d.has_value(), "an inline value has a definition form");
  return d->constant;
}
}  // namespace

// Finds the memo entry for a value. Inline values get an entry through inline_index_, others use
// their index in the store, so one VYNCompileResult must stay with one store. The returned pointer
// goes into a vector that a later call may grow, so it must not be kept across calls.
ZVKResult<VYNCompileResult::Slot> VYNCompileResult::slot_of(const SymFeltStore& store, const SymFeltRef& r) {
  auto op = ref_op_type(r);
  if (!op) return std::unexpected(op.error());
  if (is_inline_kind(*op)) {
    auto [i, is_new] = inline_index_.try_emplace(r, static_cast<std::uint32_t>(inline_refs_.size()));
    if (is_new) inline_refs_.push_back(NOT_EMITTED);
    // A node of NONE tells emit and injest_sfr that the value is inline and has no children.
    return Slot{&inline_refs_[i], *op, SymFeltRefIndex::NONE};
  }
  const std::uint32_t i = store.index_of(r);
  if (i == SymFeltRefIndex::NONE) return zvk_error("compiled value is missing from the symbolic store");
  // The table is sized to the whole store at once, so it grows again only if the store has grown
  // since.
  if (stored_refs_.size() < store.size()) stored_refs_.resize(store.size(), NOT_EMITTED);
  return Slot{&stored_refs_[i], *op, i};
}

// Appends one definition and records its ref in the slot. The children must already be emitted,
// and the caller must have checked that the data type has a counter, because counters_ is indexed
// here unchecked.
std::uint64_t VYNCompileResult::emit(const SymFeltStore& store, const SymFeltRef& r, const Slot& slot,
                                     std::span<const std::uint64_t> children) {
  const ZVKBuiltInDataType t = get_data_type(slot.op);
  const auto ti = static_cast<std::size_t>(t);
  // Indices run separately per data type: the first two Bool definitions get 0 and 1, and the
  // first U32Target also gets 0. The position in definitions is a different number.
  ZVKIndexedVarDef d{t, counters_[ti]++, slot.op, {}};
  if (slot.node == SymFeltRefIndex::NONE) {
    d.inputs.push_back(constant_word_of_inline(r));
  } else {
    const SymFeltRefValue& n = store.at(slot.node);
    d.inputs.reserve(children.size() + 1);
    if (carries_constant_word(slot.op)) d.inputs.push_back(n.constant);
    d.inputs.insert(d.inputs.end(), children.begin(), children.end());
  }
  // The ref is computed before d is moved into the list, while its index can still be read.
  const std::uint64_t ref = typed_ref(t, d.index);
  definitions.push_back(std::move(d));
  *slot.emitted = ref;
  return ref;
}

// Emits root and whatever it depends on, children first, and returns root's ref. An explicit stack
// replaces recursion, so deep expressions do not use up the call stack. stack_ and refs_ are
// members reused between calls, so this must not be entered again while it runs.
ZVKResult<std::uint64_t> VYNCompileResult::injest_sfr(const SymFeltStore& store, const SymFeltRef& root) {
  auto root_slot = slot_of(store, root);
  if (!root_slot) return std::unexpected(root_slot.error());
  if (*root_slot->emitted != NOT_EMITTED) return *root_slot->emitted;
  // A frame's slot is looked up again when it finishes: emitting may grow the inline list.
  auto& stack = stack_;
  auto& refs = refs_;
  stack.clear();
  refs.clear();
  // Guards the counters_ lookup in emit. It runs before a frame is pushed, so a type without a
  // counter ends in an error and not in an access past the end.
  auto check_type = [&](ZVKOpType op) -> ZVKResult<bool> {
    if (static_cast<std::size_t>(get_data_type(op)) >= counters_.size())
      return zvk_error("no definition can have data type " + std::string(data_type_name(get_data_type(op))));
    return true;
  };
  if (auto ok = check_type(root_slot->op); !ok) return std::unexpected(ok.error());
  stack.push_back(Frame{root, root_slot->node, root_slot->op, 0, 0});
  while (!stack.empty()) {
    // f points into the stack and is invalid after a push or pop. That is why f.next is advanced
    // before a child is pushed, and why the loop starts over afterwards.
    Frame& f = stack.back();
    const std::size_t arity = f.node == SymFeltRefIndex::NONE ? 0 : store.at(f.node).inputs.size();
    if (f.next < arity) {
      const SymFeltRef child = store.at(f.node).inputs[f.next++];
      auto cs = slot_of(store, child);
      if (!cs) return std::unexpected(cs.error());
      // A child that already has a ref is reused: for inputs {a, a}, the first a is emitted and
      // the second only adds the same ref again.
      if (*cs->emitted != NOT_EMITTED) {
        refs.push_back(*cs->emitted);
      } else {
        if (auto ok = check_type(cs->op); !ok) return std::unexpected(ok.error());
        // refs.size() is where this child's own operands will start, above those its ancestors
        // have collected so far.
        stack.push_back(Frame{child, cs->node, cs->op, 0, refs.size()});
      }
      continue;
    }
    auto slot = slot_of(store, f.ref);
    if (!slot) return std::unexpected(slot.error());
    // The frame's operands are the tail of refs. With refs {x, y, z} and child_base 1, the
    // children are {y, z}; after the truncation and push below, refs is {x, ref}, ready for the
    // parent.
    const std::span<const std::uint64_t> children(refs.data() + f.child_base, refs.size() - f.child_base);
    const std::uint64_t ref = emit(store, f.ref, *slot, children);
    // Must follow emit, since children is a view of these elements, and precede pop_back, which
    // ends f.
    refs.resize(f.child_base);
    stack.pop_back();
    refs.push_back(ref);
  }
  return refs.back();
}

ZVKResult<bool> VYNCompileResult::injest_state_cmd(const SymFeltStore& store, const ZVKStateCmdSym& cmd) {
  std::vector<std::uint64_t> refs;
  refs.reserve(cmd.operands.size());
  for (const auto& r : cmd.operands) {
    auto t = injest_sfr(store, r);
    if (!t) return std::unexpected(t.error());
    refs.push_back(*t);
  }
  // Taken after the operands are emitted, so they all lie below this position: with 7 definitions
  // so far, 7 is stored and the operands are among 0 to 6. Neighbouring commands get equal values
  // when the later one needs no new definitions.
  state_command_resolution_indices.push_back(definitions.size());
  auto c = cmd.convert_to_u64(refs);
  if (!c) return std::unexpected(c.error());
  state_commands.push_back(std::move(*c));
  return true;
}

// Fills this object's lists in a fixed order. Changing the order of the steps changes definition
// indices, and with them the refs and the serialized circuit.
ZVKResult<bool> VYNCompileResult::compile(const VExecContext& ctx, std::span<const SymFeltRef> outputs) {
  const SymFeltStore& store = ctx.store();
  const auto& types = ctx.input_types();
  // Inputs are emitted first and even when nothing uses them, so circuit_inputs[i] is the ref of
  // input i.
  for (std::size_t i = 0; i < types.size(); ++i) {
    const ZVKOpType kind = types[i] == ZVKBuiltInDataType::Bool        ? ZVKOpType::BoolInputTarget
                           : types[i] == ZVKBuiltInDataType::U32Target ? ZVKOpType::U32InputTarget
                                                                       : ZVKOpType::InputTarget;
    auto t = injest_sfr(store, make_inline_ref(kind, i));
    if (!t) return std::unexpected(t.error());
    circuit_inputs.push_back(*t);
  }
  // Commands come before assertions and outputs, so a resolution index does not count definitions
  // that only those later steps need.
  for (const auto& cmd : ctx.state_commands().commands())
    if (auto r = injest_state_cmd(store, cmd); !r) return r;
  for (const auto& a : ctx.assertions()) {
    auto l = injest_sfr(store, a.value);
    if (!l) return std::unexpected(l.error());
    auto r = injest_sfr(store, a.right);
    if (!r) return std::unexpected(r.error());
    assertions.push_back(ZVKAssertEqInfoIndexed{*l, *r, a.message});
  }
  for (const auto& o : outputs) {
    auto t = injest_sfr(store, o);
    if (!t) return std::unexpected(t.error());
    circuit_outputs.push_back(*t);
  }
  return true;
}

// Compiles into a fresh object, so numbering starts anew for each function and a failure drops the
// partial lists along with it.
ZVKResult<ZVKFunctionCircuitDefinition> VYNCompileResult::compile_exec(std::string name, std::uint32_t method_id,
                                                                       const VExecContext& ctx,
                                                                       std::span<const SymFeltRef> outputs) {
  VYNCompileResult c;
  if (auto r = c.compile(ctx, outputs); !r) return std::unexpected(r.error());
  return ZVKFunctionCircuitDefinition{std::move(name),
                                      method_id,
                                      std::move(c.circuit_inputs),
                                      std::move(c.circuit_outputs),
                                      std::move(c.state_commands),
                                      std::move(c.state_command_resolution_indices),
                                      std::move(c.assertions),
                                      std::move(c.definitions)};
}

// Both the text and the CBOR form are built from this tree. The eight member names must match the
// names arrays in read_function and CanonicalFunctionReader.
nlohmann::ordered_json to_json(const ZVKFunctionCircuitDefinition& f) {
  nlohmann::ordered_json j;
  j["name"] = f.name;
  j["method_id"] = f.method_id;
  j["circuit_inputs"] = f.circuit_inputs;
  j["circuit_outputs"] = f.circuit_outputs;
  auto cmds = nlohmann::ordered_json::array();
  for (const auto& c : f.state_commands) cmds.push_back(to_json(c));
  j["state_commands"] = std::move(cmds);
  j["state_command_resolution_indices"] = f.state_command_resolution_indices;
  auto as = nlohmann::ordered_json::array();
  for (const auto& a : f.assertions) as.push_back(to_json(a));
  j["assertions"] = std::move(as);
  auto ds = nlohmann::ordered_json::array();
  for (const auto& d : f.definitions) ds.push_back(to_json(d));
  j["definitions"] = std::move(ds);
  return j;
}

std::string to_json_text(const ZVKFunctionCircuitDefinition& f) { return to_json(f).dump(); }
std::vector<std::uint8_t> to_cbor(const ZVKFunctionCircuitDefinition& f) {
  return nlohmann::ordered_json::to_cbor(to_json(f));
}

namespace {

template <class T, class F>
ZVKResult<std::vector<T>> read_list(const SerdeValue& v, F&& reader) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto x = reader(v.at(i));
    if (!x) return std::unexpected(x.error());
    out.push_back(std::move(*x));
  }
  return out;
}

}  // namespace

// Requires all eight members, in whatever order. A repeated known member is an error, while
// unknown members and keys that are not text are skipped.
ZVKResult<ZVKFunctionCircuitDefinition> read_function(const SerdeValue& v) {
  if (!v.is_map()) return invalid_type(v, "struct ZVKFunctionCircuitDefinition");
  ZVKFunctionCircuitDefinition f;
  constexpr std::string_view names[8] = {"name", "method_id", "circuit_inputs", "circuit_outputs",
                                         "state_commands", "state_command_resolution_indices", "assertions",
                                         "definitions"};
  bool seen[8] = {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto key = v.key_text(i);
    if (!key) continue;
    // 8 is one past the last name and stands for no match.
    std::size_t which = 8;
    for (std::size_t n = 0; n < 8; ++n)
      if (names[n] == *key) which = n;
    if (which == 8) continue;
    if (seen[which]) return zvk_decode_error("duplicate field `" + *key + "`");
    seen[which] = true;
    const SerdeValue m = v.value(i);
    ZVKResult<bool> ok = true;
    // Moves a successful result into its field or stores the error in ok, which lets the cases
    // below share one error check despite their different types.
    auto take = [&](auto r, auto& dst) {
      if (!r) ok = std::unexpected(r.error());
      else dst = std::move(*r);
    };
    switch (which) {
      case 0: take(read_text(m), f.name); break;
      case 1: take(read_u32(m), f.method_id); break;
      case 2: take(read_u64_list(m), f.circuit_inputs); break;
      case 3: take(read_u64_list(m), f.circuit_outputs); break;
      case 4: take(read_list<ZVKStateCmdU64>(m, read_state_cmd), f.state_commands); break;
      case 5: take(read_u64_list(m), f.state_command_resolution_indices); break;
      case 6: take(read_list<ZVKAssertEqInfoIndexed>(m, read_assert_eq), f.assertions); break;
      case 7: take(read_list<ZVKIndexedVarDef>(m, read_var_def), f.definitions); break;
    }
    if (!ok) return std::unexpected(ok.error());
  }
  // Reports the first absent member in the order of names, not in input order.
  for (std::size_t n = 0; n < 8; ++n)
    if (!seen[n]) return missing_field(names[n]);
  return f;
}

ZVKResult<ZVKFunctionCircuitDefinition> read_function_json(std::string_view text) {
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // syntax errors and numbers out of range alike
    return zvk_decode_error(e.what());
  }
  // j stays alive until read_function has returned, so the SerdeValue is not used after its tree
  // is gone.
  return read_function(SerdeValue(j));
}

namespace {

// Reads the form the writer produces (definite lengths, text keys, each member once, no
// unknown members) straight from the bytes. Anything else, valid or not, is left to the
// general reader, which then gives the result or the error: this path only ever
// accepts what the general reader accepts, with the same value.
class CanonicalFunctionReader {
 public:
  explicit CanonicalFunctionReader(std::span<const std::uint8_t> d) : d_(d) {}

  // nullopt means only that this reader does not handle the input; the caller then decodes it from
  // the start. A half-filled f is simply dropped. pos_ is not reset, so an object is good for one
  // call.
  std::optional<ZVKFunctionCircuitDefinition> read() {
    ZVKFunctionCircuitDefinition f;
    std::uint64_t n = 0;
    // Major type 5 is a map. With 8 entries the head is the single byte 0xA8: 0xA8 >> 5 is 5 and
    // the low five bits are 8.
    if (!head(5, n) || n != 8) return std::nullopt;
    constexpr std::string_view names[8] = {"name", "method_id", "circuit_inputs", "circuit_outputs",
                                           "state_commands", "state_command_resolution_indices", "assertions",
                                           "definitions"};
    bool seen[8] = {};
    for (std::uint64_t k = 0; k < 8; ++k) {
      std::string_view key;
      if (!text(key)) return std::nullopt;
      std::size_t which = 8;
      for (std::size_t i = 0; i < 8; ++i)
        if (names[i] == key) which = i;
      // With exactly eight entries, no unknown key and no repeats, all eight members must have
      // been seen, so no missing-field check follows the loop.
      if (which == 8 || seen[which]) return std::nullopt;
      seen[which] = true;
      bool ok = false;
      switch (which) {
        case 0: {
          std::string_view v;
          // A name with non-ASCII bytes goes to the general reader, so no UTF-8 validation is
          // needed here.
          ok = text(v) && ascii(v);
          f.name = v;
          break;
        }
        case 1: {
          std::uint64_t v = 0;
          ok = unsigned_(v) && v <= 0xFFFF'FFFFull;
          f.method_id = static_cast<std::uint32_t>(v);
          break;
        }
        case 2: ok = u64_list(f.circuit_inputs); break;
        case 3: ok = u64_list(f.circuit_outputs); break;
        case 4: ok = general_list(f.state_commands, read_state_cmd); break;
        case 5: ok = u64_list(f.state_command_resolution_indices); break;
        case 6: ok = general_list(f.assertions, read_assert_eq); break;
        case 7: ok = definitions(f.definitions); break;
      }
      if (!ok) return std::nullopt;
    }
    // Bytes left over after the map also send the input to the general reader.
    if (pos_ != d_.size()) return std::nullopt;
    return f;
  }

 private:
  std::size_t remaining() const { return d_.size() - pos_; }

  // A definite head of the given major type.
  bool head(std::uint8_t major, std::uint64_t& arg) {
    if (pos_ >= d_.size()) return false;
    const std::uint8_t ib = d_[pos_];
    if ((ib >> 5) != major) return false;
    const std::uint8_t info = ib & 0x1f;
    ++pos_;
    // Values below 24 sit in the head byte itself. Codes 24 to 27 announce 1, 2, 4 or 8 argument
    // bytes, and 28 to 31 are reserved or indefinite forms, which are refused.
    if (info < 24) {
      arg = info;
      return true;
    }
    if (info > 27) return false;
    const std::size_t len = std::size_t{1} << (info - 24);
    if (remaining() < len) return false;
    std::uint64_t v = 0;
    // The argument is big-endian: for 19 01 00 in hex, the low bits are 25, so two bytes are read
    // and give 256.
    for (std::size_t i = 0; i < len; ++i) v = (v << 8) | d_[pos_++];
    arg = v;
    return true;
  }
  bool unsigned_(std::uint64_t& v) { return head(0, v); }
  bool text(std::string_view& out) {
    std::uint64_t len = 0;
    // Comparing with remaining() avoids computing pos_ + len, which a huge length could overflow.
    // The view set below points into the input and lives only as long as those bytes.
    if (!head(3, len) || len > remaining()) return false;
    out = std::string_view(reinterpret_cast<const char*>(d_.data() + pos_), static_cast<std::size_t>(len));
    pos_ += static_cast<std::size_t>(len);
    return true;
  }
  static bool ascii(std::string_view s) {
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  }
  // An element takes at least one byte, so a count above the remaining bytes cannot be met.
  // Refusing it here keeps a short input from causing a huge resize or reserve.
  bool array(std::uint64_t& n) { return head(4, n) && n <= remaining(); }
  bool u64_list(std::vector<std::uint64_t>& out) {
    std::uint64_t n = 0;
    if (!array(n)) return false;
    out.resize(static_cast<std::size_t>(n));
    for (auto& v : out)
      if (!unsigned_(v)) return false;
    return true;
  }
  bool definitions(std::vector<ZVKIndexedVarDef>& out) {
    std::uint64_t n = 0;
    if (!array(n)) return false;
    out.resize(static_cast<std::size_t>(n));
    for (auto& d : out)
      if (!definition(d)) return false;
    return true;
  }
  // Applies the same range and code checks as read_var_def but wants exactly the four known keys.
  // If those checks change in one place, the other must follow, or the two readers will disagree.
  bool definition(ZVKIndexedVarDef& d) {
    std::uint64_t n = 0;
    if (!head(5, n) || n != 4) return false;
    // Each key owns one bit, 1, 2, 4 or 8. Four entries without a repeat therefore leave 15, which
    // means that nothing is missing.
    unsigned seen = 0;
    for (int k = 0; k < 4; ++k) {
      std::string_view key;
      if (!text(key)) return false;
      std::uint64_t v = 0;
      unsigned bit = 0;
      if (key == "data_type") {
        if (!unsigned_(v) || v > 0xFF) return false;
        auto t = data_type_from(static_cast<std::uint8_t>(v));
        if (!t) return false;
        d.data_type = *t;
        bit = 1;
      } else if (key == "index") {
        if (!unsigned_(d.index)) return false;
        bit = 2;
      } else if (key == "op_type") {
        if (!unsigned_(v) || v > 0xFFFF || !is_known_op_code(static_cast<std::uint16_t>(v))) return false;
        d.op_type = static_cast<ZVKOpType>(v);
        bit = 4;
      } else if (key == "inputs") {
        if (!u64_list(d.inputs)) return false;
        bit = 8;
      } else {
        return false;
      }
      if (seen & bit) return false;
      seen |= bit;
    }
    return true;
  }
  // A list whose elements the general reader reads, one element at a time.
  template <class T, class F>
  bool general_list(std::vector<T>& out, F&& reader) {
    std::uint64_t n = 0;
    if (!array(n)) return false;
    out.reserve(static_cast<std::size_t>(n));
    // The elements sit two levels below the root.
    cbor::ReaderOptions opt;
    // decode_prefix gets only the element's bytes and takes the element for a root, so the two
    // outer levels are subtracted from its depth limit by hand.
    opt.max_depth -= 2;
    for (std::uint64_t k = 0; k < n; ++k) {
      std::size_t used = 0;
      auto item = cbor::decode_prefix(d_.subspan(pos_), used, opt);
      if (!item) return false;
      auto v = reader(SerdeValue(*item));
      if (!v) return false;
      out.push_back(std::move(*v));
      // The element was decoded from a subspan, so used counts from pos_ and is added to move on
      // to the next element.
      pos_ += used;
    }
    return true;
  }

  std::span<const std::uint8_t> d_;
  // Offset of the next unread byte. It must not pass d_.size(), or the unsigned subtraction in
  // remaining() would wrap around.
  std::size_t pos_ = 0;
};

}  // namespace

// Tries the direct reader first. Error messages come from the general path alone, so input that
// the direct reader declines is decoded again from its first byte.
ZVKResult<ZVKFunctionCircuitDefinition> read_function_cbor(std::span<const std::uint8_t> bytes) {
  if (auto f = CanonicalFunctionReader(bytes).read()) return std::move(*f);
  auto item = cbor::decode_one(bytes);
  if (!item) return std::unexpected(item.error());
  return read_function(SerdeValue(*item));
}

}  // namespace vynlang_core
