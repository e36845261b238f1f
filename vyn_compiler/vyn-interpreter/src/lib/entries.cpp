/*
 * Takes a program from source files to circuit definitions. typecheck parses the crate graph, lets
 * StorageProcessor add its code, formats the first module and then runs the checker, which is
 * given an Interpreter for constants. interpret and test go on from a checked program: they find
 * the functions to run, and compile_one makes inputs for the parameters, runs the body with Eval
 * and hands the flattened result to the circuit compiler. Work is charged to a shared meter, and
 * the outer entries turn std::bad_alloc into an error.
 */
#include <cstdlib>
#include <new>
#include <sstream>

#include "eval.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_fmt/formatter.hpp"
#include "vyn_interpreter/report.hpp"
#include "vyn_interpreter/storage.hpp"
#include "vyn_sema/rules.hpp"

namespace vyn_interpreter {

namespace builtin = vyn_sema::builtin;
using vyn_sema::CheckedArrayNode;
using vyn_sema::CheckedConstNode;
using vyn_sema::CheckedFunctionNode;
using vyn_sema::CheckedStructNode;
using vyn_sema::Type;

// Reads a length that the type system holds as a constant: the size type must be a const node,
// whose id leads to a Felt or U32 in the constants table. Both ids are checked first because they
// index tables. Another kind of value is an error, not a length of zero.
Result<std::uint64_t> array_length(const CheckedArrayNode& a, const Ctx& ctx) {
  const auto& st = ctx.symbol_table;
  if (a.size_ty.value >= st.type_count()) return std::unexpected(Error::invalid("type id outside the type table"));
  const auto* c = st.type(a.size_ty).get_if<CheckedConstNode>();
  if (c == nullptr) return std::unexpected(Error::invalid("Array size must be a const type"));
  if (c->value.value >= st.constants.size()) return std::unexpected(Error::invalid("constant id outside the table"));
  const CheckedValueRef v = st.get_constant_value(c->value);
  // f and u point into the borrowed value, so the guard has to live until numeric has read them.
  auto g = v.borrow();
  if (const auto* f = g->get_if<CheckedValue::Felt>()) return numeric(f->value);
  if (const auto* u = g->get_if<CheckedValue::U32>()) return numeric(u->value);
  return std::unexpected(Error::invalid("Array size must be a numeric constant"));
}

namespace {

// Every input is an element of the run: a struct of two fields of the struct before it
// doubles the inputs at each level.
Result<CheckedValueRef> input_of(VExecContext& cx, TypeId id, const Ctx& ctx, std::size_t depth,
                                 vyn_common::Meter& meter, const Location& location) {
  // Builds a value shaped like the type, with a new circuit input at each felt, bool or u32 leaf.
  // Leaves are made in the order of the walk: an array of two (felt, u32) tuples adds a felt, a
  // u32, a felt and a u32. A change to the walk therefore changes the order of the inputs.
  const auto& st = ctx.symbol_table;
  if (id.value >= st.type_count()) return std::unexpected(Error::invalid("type id outside the type table"));
  // Bounds the recursion: a type deeper than 256 levels gives an error rather than using more
  // native stack.
  if (depth > 256) return std::unexpected(Error::invalid("parameter type nests too deeply"));
  const Type& t = st.type(id);
  if (t.is<Type::Felt>()) return felt_value(cx.add_input());
  if (t.is<Type::Bool>()) return bool_value(cx.add_bool_input());
  if (t.is<Type::U32>()) return u32_value(cx.add_u32_input());
  if (const auto* a = t.get_if<CheckedArrayNode>()) {
    VYN_TRY(n, array_length(*a, ctx));
    if (n > kMaxLoopIterations) return std::unexpected(Error::invalid("array parameter is too long"));
    // Asked for before the elements are built, so a budget that is too small stops the work first.
    // Nested containers ask again each time they are reached: an array of 3 arrays of 4 asks for
    // 3, then three times for 4, which is 15 in all.
    VYN_CHECK(make_elements(meter, n, location));
    CheckedValue::Array out{id, {}};
    for (std::uint64_t i = 0; i < n; ++i) {
      VYN_TRY(e, input_of(cx, a->inner_ty, ctx, depth + 1, meter, location));
      out.elements.push_back(std::move(e));
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  if (const auto* s = t.get_if<CheckedStructNode>()) {
    VYN_CHECK(make_elements(meter, s->fields.size(), location));
    CheckedValue::Struct out{id, {}};
    for (const auto& [name, field] : s->fields) {
      VYN_TRY(e, input_of(cx, field.ty, ctx, depth + 1, meter, location));
      out.fields.insert_or_assign(name, std::move(e));
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  if (const auto* tu = t.get_if<Type::Tuple>()) {
    VYN_CHECK(make_elements(meter, tu->elements.size(), location));
    CheckedValue::Tuple out{id, {}};
    for (TypeId e : tu->elements) {
      VYN_TRY(v, input_of(cx, e, ctx, depth + 1, meter, location));
      out.elements.emplace_back(e, std::move(v));
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  // A type that is not a scalar, array, struct or tuple can't be a parameter of an entry.
  return std::unexpected(Error::invalid("Unsupported type in to_input: " + vyn_sema::debug_string(t)));
}

// Counts the felt, bool and u32 leaves of a type, each as 1: an array of 3 (felt, u32) tuples is 3
// * 2 = 6. An empty struct, tuple or array counts 0. No result exceeds 2^62: array products above
// it are refused, and sums are held at it.
Result<std::uint64_t> size_of(TypeId id, const Ctx& ctx, std::size_t depth, vyn_common::Meter& meter) {
  const auto& st = ctx.symbol_table;
  if (id.value >= st.type_count()) return std::unexpected(Error::invalid("type id outside the type table"));
  if (depth > 256) return std::unexpected(Error::invalid("type nests too deeply"));
  // Each visit costs one step, because a type shared by several fields is walked again for each of
  // them.
  if (!meter.charge(vyn_common::Resource::Steps, 1)) return std::unexpected(over_budget(meter));
  const Type& t = st.type(id);
  if (t.is<Type::Felt>() || t.is<Type::Bool>() || t.is<Type::U32>()) return 1;
  if (const auto* a = t.get_if<CheckedArrayNode>()) {
    VYN_TRY(n, array_length(*a, ctx));
    // The element type is sized once and multiplied, however long the array is.
    VYN_TRY(e, size_of(a->inner_ty, ctx, depth + 1, meter));
    // Divides instead of multiplying, so the test itself can't overflow. e is checked first
    // because an element type of size 0 would divide by zero.
    if (e != 0 && n > (std::uint64_t{1} << 62) / e) return std::unexpected(Error::invalid("type is too large"));
    return n * e;
  }
  std::uint64_t total = 0;
  if (const auto* s = t.get_if<CheckedStructNode>()) {
    for (const auto& [name, field] : s->fields) {
      VYN_TRY(e, size_of(field.ty, ctx, depth + 1, meter));
      // Both terms are at most 2^62, so the sum is at most 2^63 and fits in 64 bits before min
      // cuts it back.
      total = std::min(total + e, std::uint64_t{1} << 62);
    }
    return total;
  }
  if (const auto* tu = t.get_if<Type::Tuple>()) {
    for (TypeId e : tu->elements) {
      VYN_TRY(n, size_of(e, ctx, depth + 1, meter));
      total = std::min(total + n, std::uint64_t{1} << 62);
    }
    return total;
  }
  return std::unexpected(Error::invalid("Unsupported type for size calculation: " + vyn_sema::debug_string(t)));
}

std::string name_of(const Ctx& ctx, vyn_ast::IdentId id) { return ctx.program().interner[id].str(); }

// Where an interpreter error was raised, when it says.
std::optional<Location> raised_at(const Error& e) {
  if (const auto* x = e.get_if<errors::InvalidProgram>()) return x->location;
  if (const auto* x = e.get_if<errors::UncertainLoopCondition>()) return x->loop_location;
  if (const auto* x = e.get_if<errors::AssertionFailure>()) return x->location;
  return std::nullopt;
}

// The caller must have checked that setting is not null, as to_sema and entry_error do; it is
// joined into the text as it stands.
std::string budget_label(const errors::InvalidProgram& stop) {
  return stop.message + " (a budget set by " + stop.setting + ")";
}

// The checker's form of an interpreter error, at the place it was raised.
vyn_sema::Error to_sema(const Error& e) {
  // A checker error that passed through the interpreter comes back as it was, so its own kind and
  // location are kept.
  if (const auto* s = e.get_if<errors::SemaError>()) return s->error;
  const auto at = raised_at(e);
  // Tested before the budget case: a budget stop without a location becomes a plain message too,
  // since BudgetExceeded has to name a place.
  if (!at) return vyn_sema::Error::message(e.what());
  if (const auto* stop = e.get_if<errors::InvalidProgram>(); stop != nullptr && stop->setting != nullptr) {
    return vyn_sema::Error(vyn_sema::errors::BudgetExceeded{*at, budget_label(*stop)});
  }
  return vyn_sema::Error(vyn_sema::errors::RunError{*at, e.what()});
}

// An error as a report at the place it was raised (a budget stop naming its setting), with
// its display text as the cause; one without a place as its display text.
GeneralError entry_error(const Error& e, const Ctx& ctx) {
  if (const auto* s = e.get_if<errors::SemaError>()) {
    return GeneralError(lowering_sema_error(s->error, ctx), GeneralError(e.what()));
  }
  const auto at = raised_at(e);
  if (!at) return GeneralError::from(e);
  const auto* stop = e.get_if<errors::InvalidProgram>();
  const bool budget = stop != nullptr && stop->setting != nullptr;
  const std::string label = budget ? budget_label(*stop) : e.what();
  // The report reads the source file again and can fail; the label alone then stands in for it.
  auto report = build_report(*at, budget ? "BudgetExceeded" : "RunError", label, ctx.program());
  return GeneralError(report ? *report : label, GeneralError(e.what()));
}

// Reads just the step and element limits of b, which is why Interpreter::test can pass Budgets
// with no more than those two given.
GeneralError out_of_memory(const Budgets& b) {
  // Refused by the run's own account: its budget, not the machine's.
  if (const auto* account = vyn_common::MemoryAccount::current(); account != nullptr && account->exceeded())
    return GeneralError("error[BudgetExceeded]: " + account->refusal());
  return GeneralError(std::string(kOutOfMemory) + " (now " + std::to_string(b.max_steps) + " steps and " +
                      std::to_string(b.max_elements) + " array elements)");
}

bool is_budget_stop(const Error& e) {
  const auto* stop = e.get_if<errors::InvalidProgram>();
  return stop != nullptr && stop->setting != nullptr;
}

}  // namespace

// The fields are filled by position, so the order here must match that of Budgets. An error from
// MeterLimits is passed on as it is.
std::expected<Budgets, std::string> Budgets::from_environment() {
  auto limits = vyn_common::MeterLimits::from_environment();
  if (!limits) return std::unexpected(limits.error());
  return Budgets{limits->steps, limits->elements, limits->nodes, limits->bytes};
}

// The meter must be set before the interpreter is used: to_input and count_elements dereference it
// without a null check.
std::unique_ptr<Interpreter> Interpreter::for_checking(const VExecContext& context, const Budgets& budgets) {
  auto in = std::make_unique<Interpreter>(context);
  in->meter = budgets.meter();
  return in;
}

void Interpreter::count_source_copies(TypeChecker&, const vyn_parser::Program&) {
  // Nothing to charge ahead: the checker charges each copy of a repeat as it visits it.
}

// Prefers the checker's meter, so what a run spends comes on top of what was charged there before.
// The fallback serves a checker without one.
std::shared_ptr<vyn_common::Meter> Interpreter::program_meter(const TypeChecker& checker,
                                                              std::shared_ptr<vyn_common::Meter> fallback) {
  return checker.meter ? checker.meter : std::move(fallback);
}

// Hashes the function name with one part per parameter, made of its name and size: a parameter a
// of size 3 gives "a[3]". Renaming a parameter or changing its size therefore changes what goes
// into the id.
std::uint32_t method_id(std::string_view name, const std::vector<std::pair<std::string, std::uint64_t>>& parameters) {
  std::vector<std::string> parts;
  parts.reserve(parameters.size());
  for (const auto& [p, size] : parameters) parts.push_back(p + "[" + std::to_string(size) + "]");
  return vyn_crypto::hash::gen_zorvik_contract_function_method_id(name, parts);
}

// Starts the walk at depth 0. The caller gives no source position, so an empty Location is passed
// for element charges.
Result<CheckedValueRef> Interpreter::to_input(TypeId type_id, const Ctx& ctx) {
  return input_of(context, type_id, ctx, 0, *meter, Location{});
}

Result<std::uint64_t> Interpreter::calculate_type_size(TypeId type_id, const Ctx& ctx, vyn_common::Meter& meter) {
  return size_of(type_id, ctx, 0, meter);
}

Result<CheckedValueRef> Interpreter::interpret_function(TypeChecker& checker, TypeId function,
                                                        std::vector<CheckedValueRef> args, Ctx& ctx) {
  Eval e{*this, context, checker.checked_program, ctx};
  return e.function(function, std::move(args));
}

Result<CheckedValueRef> Interpreter::interpret_expr(const CheckedProgram& program, vyn_sema::ExprId id, Ctx& ctx) {
  Eval e{*this, context, program, ctx};
  return e.expr(id);
}

vyn_sema::Result<CheckedValueRef> Interpreter::evaluate_expr(const CheckedProgram& program, const CheckedExprNode& expr,
                                                             Ctx& ctx) {
  // A constant is evaluated outside any function: give it a frame of its own.
  const std::size_t frames = ctx.symbol_table.frames.size();
  if (frames == 0) ctx.symbol_table.frames.emplace_back();
  Eval e{*this, context, program, ctx};
  auto r = e.node(expr);
  // Runs on success and failure alike, before the result is looked at. It drops the frame added
  // above and any that a failed evaluation left behind, so the checker finds the stack no deeper
  // than it was.
  ctx.symbol_table.frames.resize(frames);
  if (!r) {
    // The constant's top operator stops at the constant's own expression.
    locate(r.error(), expr.known_location());
    return std::unexpected(to_sema(r.error()));
  }
  return std::move(*r);
}

// Lets the checker charge elements to this interpreter's meter, with a refusal already in the
// checker's own error form.
vyn_sema::Status Interpreter::count_elements(std::uint64_t n, const vyn_sema::Location& location) {
  if (auto r = make_elements(*meter, n, location); !r) return std::unexpected(to_sema(r.error()));
  return {};
}

// ---- front end ------------------------------------------------------------------------------

namespace {

// The steps have a fixed order. Storage code has to be in the program before the check sees it,
// and the formatter works on the local program, so it must run before that is moved into the
// visitor context.
GeneralResult<Checked> typecheck_program(const VExecContext& context, CrateGraph graph, Output output,
                                         const Budgets& budgets) {
  vyn_parser::Program program;
  vyn_parser::ParseLimits limits;
  limits.max_nodes = budgets.max_nodes;
  if (auto parsed = vyn_parser::Parser(program, std::move(graph), &context, limits).parse(); !parsed) {
    // The report is the message and the plain error its chain of causes, so callers can print
    // either.
    return std::unexpected(GeneralError(lowering_parse_error(parsed.error(), program),
                                        GeneralError::from(Error(errors::ParseError{parsed.error()}))));
  }
  auto checker = std::make_unique<TypeChecker>(CheckedProgram{}, Interpreter::for_checking(context, budgets));
  {
    vyn_ast::DefaultVisitorContext<SymFeltRef> visitor(program);
    // A copy, because the storage pass can change the program through the visitor while the crates
    // are walked.
    const auto crates = program.crate_graph;
    auto done = crates.ts([&](const vyn_ast::CrateId& root) -> vyn_sema::Status {
      StorageProcessor processor;
      // The callback returns the checker's status type, so just the text of a storage error is
      // carried on, without its location.
      if (auto r = processor.run(root, visitor); !r) return std::unexpected(vyn_sema::Error::message(r.error().what()));
      return {};
    });
    if (!done) return std::unexpected(GeneralError(done.error().what()));
  }
  // Formatting starts at ModuleId{0}, and interpret looks names up there, so at least one module
  // has to exist.
  if (program.modules.size() == 0) return std::unexpected(GeneralError("program has no module"));
  {
    vyn_ast::DefaultVisitorContext<SymFeltRef> visitor(program);
    vyn_fmt::Formatter<SymFeltRef> formatter;
    // A borrowed pointer: the checker holds the meter and outlives the formatter, which ends with
    // this block.
    formatter.meter = checker->meter.get();
    // Runs even when no output is asked for, so a program the formatter refuses, for instance one
    // that nests too deeply, fails with or without a stream.
    if (auto r = formatter.visit_module(vyn_ast::ModuleId{0}, visitor); !r) {
      return std::unexpected(GeneralError(lowering_common_error(r.error(), program)));
    }
    (void)checker->meter->charge(vyn_common::Resource::Bytes, formatter.output.size());
    if (output.out != nullptr) *output.out << "formatted:\n" << formatter.output << "\n";
  }
  Interpreter::count_source_copies(*checker, program);
  // From here the program lives in ctx and the local one has been moved from, so later reports
  // must go through ctx.
  auto ctx = std::make_unique<Ctx>(std::move(program));
  if (auto r = vyn_sema::visit_program(*checker, *ctx); !r) {
    return std::unexpected(GeneralError(lowering_sema_error(r.error(), *ctx), GeneralError(r.error().what())));
  }
  return Checked{std::move(checker), std::move(ctx)};
}

}  // namespace

GeneralResult<Checked> Interpreter::typecheck(const VExecContext& context, CrateGraph graph, Output output,
                                              Budgets budgets) {
  try {
    // budgets is passed by reference and not moved, since the handler below reads it for its
    // message.
    return typecheck_program(context, std::move(graph), output, budgets);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(budgets));
  }
}

// Makes a graph of one file and then takes the same path as typecheck, including its handling of
// memory failure.
GeneralResult<Checked> Interpreter::typecheck_single(const VExecContext& context, const std::filesystem::path& file,
                                                     Output output, Budgets budgets) {
  CrateGraph graph;
  graph.add_node(file);
  return typecheck(context, std::move(graph), output, budgets);
}

// ---- compile entry --------------------------------------------------------------------------

namespace {

// Runs one checked function on new inputs and makes its circuit definition. Each call builds its
// own Interpreter from the snapshot, while the meter is shared and keeps counting from one
// function to the next.
Result<ZVKFunctionCircuitDefinition> compile_one(const VExecContext& snapshot, TypeChecker& checker, TypeId fn,
                                                 Ctx& ctx, bool test_mode, bool expect_no_parameters,
                                                 std::shared_ptr<vyn_common::Meter> meter) {
  const auto& st = ctx.symbol_table;
  if (fn.value >= st.type_count()) return std::unexpected(Error(errors::UndefinedFunction{}));
  const auto* f = st.type(fn).get_if<CheckedFunctionNode>();
  // A function without a body can't be run and is treated like an unknown one.
  if (f == nullptr || !f->body) return std::unexpected(Error(errors::UndefinedFunction{}));
  // A copy, because f points into the type table and the run below gets ctx to change.
  const CheckedFunctionNode function = *f;
  const std::string name = name_of(ctx, function.name.id);
  if (expect_no_parameters && !function.parameters.empty()) {
    return std::unexpected(Error::invalid("test function " + name + " must have no parameters", function.location));
  }
  Interpreter in(snapshot);
  in.test_mode = test_mode;
  in.meter = std::move(meter);
  std::vector<CheckedValueRef> args;
  std::vector<std::pair<std::string, std::uint64_t>> descriptors;
  // A parameter's or the result's type the entry cannot take is reported where it is declared.
  auto at = [](auto r, const Location& where) {
    if (!r) locate(r.error(), where);
    return r;
  };
  // Parameters are handled in declared order, which fixes both the order of the circuit inputs and
  // the order of the descriptors that go into the method id.
  for (const auto& p : function.parameters) {
    VYN_TRY(v, at(input_of(in.context, p.ty, ctx, 0, *in.meter, p.location), p.location));
    args.push_back(std::move(v));
    VYN_TRY(size, at(Interpreter::calculate_type_size(p.ty, ctx, *in.meter), p.location));
    descriptors.emplace_back(name_of(ctx, p.name.id), size);
  }
  auto ran = in.interpret_function(checker, fn, std::move(args), ctx);
  if (!ran) {
    // An error raised before any expression was evaluated is reported at the entry.
    auto* stop = std::get_if<errors::InvalidProgram>(&ran.error().kind);
    // Fills in a missing location for InvalidProgram alone. An assertion failure without one stays
    // as it is, and entry_error later gives it as plain text.
    if (stop != nullptr && !stop->location) stop->location = function.location;
    return std::unexpected(std::move(ran).error());
  }
  // A result that can't be flattened into outputs is reported at the function's own location.
  VYN_TRY(outputs, at(flatten(*ran), function.location));
  return zv(vynlang_core::VYNCompileResult::compile_exec(name, method_id(name, descriptors), in.context, outputs));
}

}  // namespace

namespace {

// Resolves all names first and compiles after, so an unknown name fails before a function is run.
// With a contract the names are members found through the checker; without one they are looked up
// in the scope of module 0. The first function that fails ends the call, and definitions made
// before it are dropped. With no method names the result holds the checked program and no
// definitions.
GeneralResult<InterpretResult> interpret_program(std::optional<std::string> contract_name,
                                                 std::vector<std::string> method_names, CrateGraph graph,
                                                 Output output, const Budgets& budgets) {
  VExecContext context;
  auto checked = Interpreter::typecheck(context, std::move(graph), output, budgets);
  if (!checked) return std::unexpected(std::move(checked).error());
  TypeChecker& checker = *checked->type_checker;
  Ctx& ctx = *checked->visitor_context;
  const vyn_sema::ScopeId scope = ctx.symbol_table.module(vyn_ast::ModuleId{0}).scope_id;
  auto lookup = [&](const std::string& name) {
    const auto id = ctx.program().interner.intern_ident(name);
    return ctx.symbol_table.get_type_id(scope, vyn_sema::TypeKey::named(id));
  };
  std::vector<TypeId> functions;
  std::optional<TypeId> contract;
  if (contract_name) {
    contract = lookup(*contract_name);
    if (!contract) return std::unexpected(GeneralError::from(Error(errors::UndefinedFunction{})));
  }
  for (const std::string& m : method_names) {
    if (!contract) {
      auto fn = lookup(m);
      if (!fn) return std::unexpected(GeneralError::from(Error(errors::UndefinedFunction{})));
      functions.push_back(*fn);
      continue;
    }
    const auto id = ctx.program().interner.intern_ident(m);
    auto member = checker.find_member(*contract, std::nullopt, id, ctx);
    if (!member) return std::unexpected(GeneralError::from(Error::sema(member.error())));
    functions.push_back(*member);
  }
  // One starting context for all functions in the list, whatever their order.
  const VExecContext snapshot = context;
  const auto meter = Interpreter::program_meter(checker, budgets.meter());
  InterpretResult out;
  for (TypeId fn : functions) {
    auto def = compile_one(snapshot, checker, fn, ctx, false, false, meter);
    if (!def) return std::unexpected(entry_error(def.error(), ctx));
    out.definitions.push_back(std::move(*def));
  }
  // The definitions are handed out together with the checker and context they came from. `checker`
  // and `ctx` refer to objects these pointers own, so ownership is passed on after their last use.
  out.type_checker = std::move(checked->type_checker);
  out.visitor_context = std::move(checked->visitor_context);
  return out;
}

}  // namespace

GeneralResult<InterpretResult> interpret(std::optional<std::string> contract_name, std::vector<std::string> method_names,
                                         CrateGraph graph, Output output, Budgets budgets) {
  try {
    // typecheck already turns bad_alloc into an error of its own, so the handler here mainly
    // serves the lookups and the compile step after it.
    return interpret_program(std::move(contract_name), std::move(method_names), std::move(graph), output, budgets);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(budgets));
  }
}

// ---- test runner ----------------------------------------------------------------------------

namespace {

bool has_attribute(const CheckedFunctionNode& f, vyn_ast::IdentId name) {
  for (const auto& a : f.attrs) {
    if (a.name.id == name) return true;
  }
  return false;
}

// Collects a module's own tests before those of its children, and knows a test by its TEST
// attribute, not by its name. Only function nodes are added, which run_tests relies on.
void collect_tests(const Ctx& ctx, vyn_ast::ModuleId module, std::vector<TypeId>& tests) {
  const auto& st = ctx.symbol_table;
  const auto& m = st.module(module);
  for (const auto& [key, id] : st.scope(m.scope_id).types) {
    if (id.value >= st.type_count()) continue;
    const auto* f = st.type(id).get_if<CheckedFunctionNode>();
    if (f != nullptr && has_attribute(*f, vyn_ast::predeclared::TEST)) tests.push_back(id);
  }
  for (vyn_ast::ModuleId child : m.children) collect_tests(ctx, child, tests);
}

}  // namespace

GeneralResult<std::vector<ZVKFunctionCircuitDefinition>> Interpreter::test(TypeChecker& checker, Ctx& ctx,
                                                                            Output output) {
  try {
    return run_tests(checker, ctx, output);
  } catch (const std::bad_alloc&) {
    // No Budgets is at hand here, so the limits for the message are read back from the meter the
    // run was charged to.
    const auto& m = program_meter(checker, meter);
    return std::unexpected(out_of_memory(Budgets{m->limit(vyn_common::Resource::Steps), m->limit(vyn_common::Resource::Elements)}));
  }
}

// Runs the tests one after another and stops at the first failure. A plain test must complete and
// a SHOULD_PANIC test must end in an error. A test that breaks this sets test_failed on the
// returned error, which tells it from a budget stop, where the flag is not set here.
GeneralResult<std::vector<ZVKFunctionCircuitDefinition>> Interpreter::run_tests(TypeChecker& checker, Ctx& ctx,
                                                                                 Output output) {
  std::vector<TypeId> tests;
  const auto crates = ctx.program().crate_graph;
  auto collected = crates.ts([&](const vyn_ast::CrateId& root) -> std::expected<void, vyn_common::Error> {
    collect_tests(ctx, root, tests);
    return {};
  });
  if (!collected) return std::unexpected(GeneralError(std::string(collected.error().what())));
  const VExecContext snapshot = context;
  // One meter for all tests, so a long test leaves less for those after it.
  const auto run = program_meter(checker, meter);
  std::vector<ZVKFunctionCircuitDefinition> out;
  for (TypeId fn : tests) {
    // Dereferenced without a null check, because collect_tests has taken function nodes alone.
    const auto& f = *ctx.symbol_table.type(fn).get_if<CheckedFunctionNode>();
    const std::string name = name_of(ctx, f.name.id);
    const bool should_panic = has_attribute(f, vyn_ast::predeclared::SHOULD_PANIC);
    // Has to come before compile_one, which refuses parameters with an ordinary error: a
    // SHOULD_PANIC test would count that as its panic and pass.
    if (!f.parameters.empty()) {
      GeneralError e("Test " + name + " failed with error: test functions take no parameters");
      e.test_failed = true;
      return std::unexpected(std::move(e));
    }
    auto def = compile_one(snapshot, checker, fn, ctx, true, true, run);
    // A budget that ran out is the program's error, never a test's outcome.
    if (!def && is_budget_stop(def.error())) return std::unexpected(entry_error(def.error(), ctx));
    if (def && should_panic) {
      GeneralError e("Test " + name + " should have panicked but completed");
      e.test_failed = true;
      return std::unexpected(std::move(e));
    }
    if (!def && !should_panic) {
      // Uses the debug form, which names the error kind and, for kinds that hold one, the
      // location, since no source report is made for a failed test.
      GeneralError e("Test " + name + " failed with error: " + def.error().debug());
      e.test_failed = true;
      return std::unexpected(std::move(e));
    }
    // An expected panic gives no definition, so the result can hold fewer entries than there were
    // tests. Without an output stream the pass is not announced.
    if (!def) {
      if (output.out != nullptr) *output.out << "Test " << name << " passed: Panicked as expected\n";
      continue;
    }
    out.push_back(std::move(*def));
  }
  return out;
}

}  // namespace vyn_interpreter
