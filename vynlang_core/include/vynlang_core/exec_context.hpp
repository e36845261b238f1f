/*
 * Builds the symbolic form of a contract function while its body is being traced. Each operation
 * takes and returns SymFeltRef values; a reference either carries a constant inline or names a
 * node in the context's store, so a result can be passed straight to the next call. State
 * commands, assertions and input types collect in lists of their own beside the nodes. Once the
 * trace is done, VYNCompileResult::compile_exec takes the context as const, together with the
 * output references, and turns it into a circuit definition. Branches are tracked in two separate
 * ways, by push_condition and pop_condition or by the if-block methods, each with its own fields.
 */
#pragma once
// The tracing execution context through which the compiler drives the contract operation
// set: it folds operations over constants and interns every other operation once in a
// symbolic store, and it records the assertions of the traced program.
//
// Operations returning ZVKResult stop the trace with an error value (the language server
// must survive a failed trace). The four older helpers that return a bare reference fold
// only well-formed references, which the tracer itself produces.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_ast/sym_felt.hpp"
#include "vynlang_core/zvk/contract/state_cmd.hpp"
#include "vynlang_core/zvk/ops/op_type.hpp"
#include "vynlang_core/zvk/vm/sym_felt_store.hpp"

namespace vynlang_core {

// One interned operation, in recording order.
struct SymNode {
  ZVKOpType op = ZVKOpType::Constant;
  std::vector<SymFeltRef> inputs;
  // Saturates, so a node with 300 inputs shows 255 here; loops over the operands must use
  // inputs.size().
  std::uint8_t input_count = 0;  // min(inputs.size(), 255)
  // Stays 0 for operations interned without a constant. carries_constant_word tells which kinds
  // put this word ahead of their compiled inputs.
  std::uint64_t constant = 0;
};

// An assertion of the traced program: `value` (the left side) must equal `right`.
struct RecordedAssertion {
  SymFeltRef value;
  std::string message;
  // The default lets a record made from a value and a message alone mean "value is true"; an
  // equality has to fill in both sides.
  SymFeltRef right = SymFeltRef::boolean(true);
};

// Element type of blocks_, kept apart from the conditions_ list that push_condition fills.
struct IfConditionStack {
  SymFeltRef branch_condition;
  std::vector<SymFeltRef> conditions;
};

using ZVKStateCmdSym = ZVKStateCmd<SymFeltRef>;

// Must agree with the defaulted operator== of ZVKStateCmd, which compares the kind, the operands,
// both counts and the tree height: equal commands have to hash alike. Because it is noexcept, an
// exception inside it would end the process.
struct StateCmdSymHash {
  std::size_t operator()(const ZVKStateCmdSym& c) const noexcept;
};

// The commands of a trace in recording order, with the reads de-duplicated until a write
// or call makes a repeated read observe something new.
class ZVKStateCommandStore {
 public:
  // Use the returned index rather than commands().size() - 1, since a repeated read can resolve to
  // an earlier command. Equality covers all fields, so the same slot read with another tree height
  // is a different command.
  std::size_t injest_command(ZVKStateCmdSym cmd);
  const std::vector<ZVKStateCmdSym>& commands() const { return commands_; }

 private:
  using Map = std::unordered_map<ZVKStateCmdSym, std::size_t, StateCmdSymHash>;
  std::vector<ZVKStateCmdSym> commands_;
  // Reads are split by whose state they observe, so one group can be forgotten without losing the
  // others. The mapped number is the command's position in commands_.
  Map own_reads_, external_reads_, other_user_reads_;
};

// A reference that is not an inline constant is meaningful only together with the store of the
// context that made it, so references must not be mixed between contexts.
class VExecContext {
 public:
  // A height recorded during the trace is not always final: state_commands_at_height substitutes
  // the running contract's own height in reads of that contract.
  static constexpr std::uint8_t CONTRACT_STATE_TREE_HEIGHT = 32;

  // The op type held in the top 16 bits of the tag; an unknown code is fatal.
  static ZVKOpType get_op_type(const SymFeltRef& element);

  // Has no checked twin. op_lt, op_eq and op_bool_and do, under the try_op_ names, and those can
  // report a bad operand instead of relying on it being well formed.
  SymFeltRef op_select(const SymFeltRef& condition, const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_lt(const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_eq(const SymFeltRef& a, const SymFeltRef& b);
  SymFeltRef op_bool_and(const SymFeltRef& a, const SymFeltRef& b);
  // new where the open branch condition holds, old elsewhere.
  SymFeltRef cset(const SymFeltRef& old_value, const SymFeltRef& new_value);
  // Returns nothing, so a caller that has to learn about a refused operand needs assert_eq.
  void assert_true(const SymFeltRef& value, std::string message);

  // Branch conditions pushed directly by the type checker, outermost first.
  void push_condition(const SymFeltRef& condition) { conditions_.push_back(condition); }
  // pop_back on an empty vector is undefined, hence the test. An extra pop is silently ignored, so
  // callers must pair their pushes and pops themselves.
  void pop_condition() {
    if (!conditions_.empty()) conditions_.pop_back();
  }

  // ---- recorders
  ZVKResult<SymFeltRef> op_std_binary_op(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_std_binary_op_u32(ZVKOpType op, const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_std_unary_op(ZVKOpType op, const SymFeltRef& a);

  // ---- inputs
  SymFeltRef add_input();
  SymFeltRef add_u32_input();
  SymFeltRef add_bool_input();
  const std::vector<ZVKBuiltInDataType>& input_types() const { return input_types_; }

  // ---- casts
  ZVKResult<SymFeltRef> op_cast_u32(const SymFeltRef& a);
  ZVKResult<SymFeltRef> op_cast_felt(const SymFeltRef& a);
  ZVKResult<SymFeltRef> op_cast_bool(const SymFeltRef& a);

  // ---- boolean
  ZVKResult<SymFeltRef> op_bool_not(const SymFeltRef& a);
  ZVKResult<SymFeltRef> try_op_bool_and(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_bool_or(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_bool_xor(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_bool_and_many(std::span<const SymFeltRef> values);
  ZVKResult<SymFeltRef> op_bool_or_many(std::span<const SymFeltRef> values);

  // ---- arithmetic and comparison
  ZVKResult<SymFeltRef> op_add(const SymFeltRef& a, const SymFeltRef& b);
  // On field operands the result wraps around GOLDILOCKS_ORDER: 0 - 1 is 0xFFFFFFFF00000000, not a
  // negative number.
  ZVKResult<SymFeltRef> op_sub(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_mul(const SymFeltRef& a, const SymFeltRef& b);
  // Zero has no inverse in the field (felt_inverse gives nullopt), so a constant zero divisor has
  // no quotient to fold to.
  ZVKResult<SymFeltRef> op_div(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_add(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_sub(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_mul(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_div(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_mod(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_exp(const SymFeltRef& base, const SymFeltRef& exponent);
  ZVKResult<SymFeltRef> op_u32_mod(const SymFeltRef& a, const SymFeltRef& b);
  // A constant power must stay below 2^32 to have a 32-bit value: u32_pow yields 2147483648 for
  // 2^31 and nullopt for 2^32.
  ZVKResult<SymFeltRef> op_u32_exp(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> try_op_eq(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_neq(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> try_op_lt(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_lte(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_gt(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_gte(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_neg(const SymFeltRef& a);
  ZVKResult<SymFeltRef> op_u32_xor(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_or(const SymFeltRef& a, const SymFeltRef& b);
  ZVKResult<SymFeltRef> op_u32_and(const SymFeltRef& a, const SymFeltRef& b);
  // Constant folding has to match the circuit's rule in op_type.hpp: the distance is not reduced
  // modulo 32. So 1 shifted by 31 gives 0x80000000, 1 shifted by 32 gives 0, and 0x80000001
  // shifted by 1 loses its top bit and gives 2.
  ZVKResult<SymFeltRef> op_u32_shl(const SymFeltRef& value, const SymFeltRef& distance);
  ZVKResult<SymFeltRef> op_u32_shr(const SymFeltRef& value, const SymFeltRef& distance);

  // ---- assertions and conditional blocks
  ZVKResult<bool> assert_eq(const SymFeltRef& left, const SymFeltRef& right, std::string message);
  // Block calls follow the source: this one first, then the else-if and else calls of the same
  // chain, then end_if_block. Nested blocks must be closed before the outer one continues.
  ZVKResult<SymFeltRef> start_if_block(const SymFeltRef& condition);
  ZVKResult<bool> start_else_if_block(const SymFeltRef& condition);
  ZVKResult<bool> start_else_block();
  ZVKResult<SymFeltRef> end_if_block();
  ZVKResult<SymFeltRef> resolve_current_condition();
  // Refers to a live field that changes as blocks open and close; copy it to keep the value. It is
  // the constant true before the first block opens.
  const SymFeltRef& current_block_condition() const { return current_condition_; }

  // ---- hashing and bits
  ZVKResult<std::array<SymFeltRef, 4>> hash(std::span<const SymFeltRef> values);
  ZVKResult<std::array<SymFeltRef, 4>> hash_two_to_one(const std::array<SymFeltRef, 4>& left,
                                                       const std::array<SymFeltRef, 4>& right);
  // The counterpart of sum_bits for values that fit in bit_count bits: 5 in three bits is 1, 0, 1,
  // which sums back to 5.
  ZVKResult<std::vector<SymFeltRef>> split_bits(const SymFeltRef& value, std::size_t bit_count);
  ZVKResult<SymFeltRef> sum_bits(std::span<const SymFeltRef> bits);
  std::array<SymFeltRef, 4> get_user_public_key_hash();

  // ---- state commands
  static constexpr std::size_t CHECKPOINT_STATS_LEN = 38;
  ZVKResult<std::array<SymFeltRef, 4>> cset_state_hash_at(const SymFeltRef& slot_index,
                                                          const std::array<SymFeltRef, 4>& value);
  ZVKResult<std::array<SymFeltRef, 4>> get_state_hash_at(const SymFeltRef& slot_index);
  ZVKResult<std::array<SymFeltRef, 4>> get_other_contract_state_hash_at(const SymFeltRef& tree_height,
                                                                        const SymFeltRef& contract_id,
                                                                        const SymFeltRef& slot_index);
  ZVKResult<std::array<SymFeltRef, 4>> get_other_user_contract_state_hash_at(const SymFeltRef& tree_height,
                                                                             const SymFeltRef& user_id,
                                                                             const SymFeltRef& contract_id,
                                                                             const SymFeltRef& slot_index);
  ZVKResult<std::array<SymFeltRef, 4>> clear_entire_tree();
  // num_outputs is a plain number because the size of the result must be known during the trace;
  // result_count returns the same number for this kind of command.
  ZVKResult<std::vector<SymFeltRef>> cinvoke_external_contract_function_sync(const SymFeltRef& contract_id,
                                                                             const SymFeltRef& method_id,
                                                                             std::span<const SymFeltRef> args,
                                                                             std::uint32_t num_outputs);
  // Takes no output count: result_count gives 4 for the deferred kind, whatever the called
  // function returns.
  ZVKResult<std::array<SymFeltRef, 4>> cinvoke_external_contract_function_deferred(const SymFeltRef& contract_id,
                                                                                   const SymFeltRef& method_id,
                                                                                   std::span<const SymFeltRef> args);
  ZVKResult<std::vector<SymFeltRef>> get_checkpoint_stats(const SymFeltRef& checkpoint_id);
  // Takes the contract before the user, while the get_other_user_ methods take the user first. All
  // are SymFeltRef, so the compiler does not catch a swap.
  ZVKResult<SymFeltRef> op_get_state_felt(const SymFeltRef& tree_height, const SymFeltRef& contract_id,
                                          const SymFeltRef& user_id, const SymFeltRef& sub_slot_index);
  // The length comes as a reference, yet the command stores a 32-bit number and the returned
  // vector needs a size, so it has to be known during the trace.
  ZVKResult<std::vector<SymFeltRef>> get_other_user_contract_state_range_at(const SymFeltRef& tree_height,
                                                                            const SymFeltRef& user_id,
                                                                            const SymFeltRef& contract_id,
                                                                            const SymFeltRef& sub_slot_index,
                                                                            const SymFeltRef& length);
  ZVKResult<SymFeltRef> op_set_state_felt(const SymFeltRef& sub_slot_index, const SymFeltRef& value);
  // The values follow two fixed operands in the command. Three values therefore make five
  // operands, and result_count gets back 5 - 2 = 3.
  ZVKResult<SymFeltRef> cset_state_range_at(const SymFeltRef& sub_slot_index, std::span<const SymFeltRef> values);
  // The key and signature are sixteen 32-bit words each; the node's operands are the key,
  // then the signature, then the message hash, as the circuit reads them.
  ZVKResult<SymFeltRef> op_secp256k1_verify(std::span<const SymFeltRef> public_key,
                                            const std::array<SymFeltRef, 4>& message_hash,
                                            std::span<const SymFeltRef> signature);
  // The literal indices here and below are positions among the CHECKPOINT_STATS_LEN statistics, so
  // they must change together with that layout.
  ZVKResult<SymFeltRef> get_fees_collected(const SymFeltRef& checkpoint_id) { return stat(checkpoint_id, 0); }
  ZVKResult<SymFeltRef> get_user_ops_processed(const SymFeltRef& checkpoint_id) { return stat(checkpoint_id, 1); }
  ZVKResult<SymFeltRef> get_total_transactions(const SymFeltRef& checkpoint_id) { return stat(checkpoint_id, 2); }
  ZVKResult<SymFeltRef> get_slots_modified(const SymFeltRef& checkpoint_id) { return stat(checkpoint_id, 3); }
  ZVKResult<SymFeltRef> get_deploy_contracts_completed(const SymFeltRef& id) { return stat(id, 4); }
  ZVKResult<SymFeltRef> get_register_users_completed(const SymFeltRef& id) { return stat(id, 5); }
  ZVKResult<SymFeltRef> get_gutas_completed(const SymFeltRef& id) { return stat(id, 6); }
  // The index is the first of four consecutive statistics: 12 covers 12 to 15, and the next two
  // roots start at 16 and 20 without overlap.
  ZVKResult<std::array<SymFeltRef, 4>> get_register_users_root(const SymFeltRef& id) { return stat_hash(id, 12); }
  ZVKResult<std::array<SymFeltRef, 4>> get_gutas_root(const SymFeltRef& id) { return stat_hash(id, 16); }
  ZVKResult<std::array<SymFeltRef, 4>> get_deploy_contracts_root(const SymFeltRef& id) { return stat_hash(id, 20); }
  const ZVKStateCommandStore& state_commands() const { return state_commands_; }

  // Recording another operation can reallocate the vector, so do not hold a reference to one of
  // its elements across further op calls.
  const std::vector<SymNode>& nodes() const { return nodes_; }
  // The stored node behind a store reference; fatal for an inline constant.
  const SymNode& node(const SymFeltRef& element) const;
  const SymFeltStore& store() const { return store_; }
  const std::vector<RecordedAssertion>& assertions() const { return assertions_; }

 private:
  // The conjunction of the conditions pushed by push_condition; false when none is open.
  bool current_condition(SymFeltRef& out);
  SymFeltRef intern(ZVKOpType op, std::initializer_list<SymFeltRef> inputs, std::uint64_t constant = 0);
  SymFeltRef intern_node(SymFeltRefValue node);
  // Element i of a multi-valued result.
  SymFeltRef element_at(const SymFeltRef& r, std::uint64_t i);
  // Serves operators that have both a 32-bit and a field form, such as U32Add and Add, by choosing
  // one of the two given kinds.
  ZVKResult<SymFeltRef> u32_or_field(ZVKOpType u32_op, ZVKOpType field_op, const SymFeltRef& a,
                                     const SymFeltRef& b);

  // Being const, it cannot intern a new node; any conjunction it hands back must already have been
  // built. current_condition is not const and has no such limit.
  SymFeltRef command_condition() const;
  ZVKResult<SymFeltRef> stat(const SymFeltRef& id, std::size_t i);
  ZVKResult<std::array<SymFeltRef, 4>> stat_hash(const SymFeltRef& id, std::size_t first);
  ZVKResult<SymFeltRef> create_contract_state_get_ref(std::uint8_t height, const SymFeltRef& contract,
                                                      const SymFeltRef& user, const SymFeltRef& sub_slot,
                                                      std::uint32_t length);
  // Takes no tree height, unlike the read helper above it.
  ZVKResult<SymFeltRef> create_contract_state_ref(const SymFeltRef& contract, const SymFeltRef& user,
                                                  const SymFeltRef& condition, const SymFeltRef& sub_slot,
                                                  std::span<const SymFeltRef> values);
  // Commands store the height as one byte, so the result must be a number from 0 to 255 by the
  // time the command is recorded.
  ZVKResult<std::uint8_t> tree_height_of(const SymFeltRef& tree_height, const SymFeltRef& contract_id);
  std::array<SymFeltRef, 4> four_elements(const SymFeltRef& r);
  // Belongs before any use of get_op_type on outside references, because that call is fatal on an
  // unknown code while the checked operations must return an error value.
  ZVKResult<bool> check_operands(std::span<const SymFeltRef> refs);

  SymFeltStore store_;
  ZVKStateCommandStore state_commands_;
  // node() finds an entry here from a store reference, so this list has to stay in step with
  // store_.
  std::vector<SymNode> nodes_;
  std::vector<SymFeltRef> conditions_;
  std::vector<RecordedAssertion> assertions_;
  // One list for all three kinds of input, so positions count across kinds: a felt, a u32 and a
  // bool added in that order are entries 0, 1 and 2.
  std::vector<ZVKBuiltInDataType> input_types_;
  std::vector<IfConditionStack> blocks_;
  SymFeltRef current_condition_ = SymFeltRef::boolean(true);
};

}  // namespace vynlang_core
