#pragma once
// The compiler back end: the type-check front end, the symbolic interpreter that turns
// contract methods into compiled functions, the test runner and the constant evaluator
// the type checker uses.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyn_common/meter.hpp"
#include "vyn_interpreter/error.hpp"
#include "vyn_parser/parser.hpp"
#include "vyn_sema/lib.hpp"
#include "vynlang_core/exec_context.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace vyn_interpreter {

using vyn_parser::CrateGraph;
using vyn_sema::CheckedExprNode;
using vyn_sema::CheckedProgram;
using vyn_sema::CheckedValueRef;
using vyn_sema::TypeChecker;
using vyn_sema::TypeId;
using vynlang_core::VExecContext;
using vynlang_core::ZVKFunctionCircuitDefinition;
using Ctx = vyn_sema::TypeCheckerVisitorContext;
using vyn_ast::SymFeltRef;

// Loops stop with an error past this many iterations.
inline constexpr std::uint64_t kMaxLoopIterations = std::uint64_t{1} << 20;
// Calls nested deeper than this stop with an error (a recursive function never ends).
inline constexpr std::size_t kMaxCallDepth = 128;
// The run's meter (see vyn_common/meter.hpp) holds all entries of one program together:
// every method, test and constant, all instances and all files. An expression is one
// step, and work over the elements of a value is counted per element: a read at a
// symbolic index compares and selects each and leaves circuit nodes behind (4), a write
// there reads then writes each (8), a merge of two arrays or a flattening takes one per
// element. The step default lets a loop of the language's own bound run a body of a few
// expressions, so the loop's own limit is what such a loop meets first.
inline constexpr std::uint64_t kDefaultMaxSteps = vyn_common::MeterLimits{}.steps;
// Elements (array elements, tuple and struct fields, inputs) the evaluation of one program
// may make: at this default the largest program stays within a gigabyte or so.
inline constexpr std::uint64_t kDefaultMaxElements = vyn_common::MeterLimits{}.elements;

// The environment settings that change the meter's limits.
inline constexpr const char* kMaxStepsSetting = "PELKO_MAX_STEPS";
inline constexpr const char* kMaxElementsSetting = "PELKO_MAX_ELEMENTS";
// What an allocation that failed is reported as (the entries add the budgets' values).
inline constexpr std::string_view kOutOfMemory =
    "out of memory: the program needs more than this machine gives it; lower its budgets PELKO_MAX_STEPS and "
    "PELKO_MAX_ELEMENTS";

struct Budgets {
  std::uint64_t max_steps = kDefaultMaxSteps;
  std::uint64_t max_elements = kDefaultMaxElements;
  std::uint64_t max_nodes = vyn_common::MeterLimits{}.nodes;
  std::uint64_t max_text_bytes = vyn_common::MeterLimits{}.bytes;

  // The defaults, with PELKO_MAX_STEPS, PELKO_MAX_ELEMENTS, PELKO_MAX_NODES and
  // PELKO_MAX_TEXT_BYTES where set (decimal, above 0).
  static std::expected<Budgets, std::string> from_environment();
  vyn_common::MeterLimits limits() const { return {max_steps, max_elements, max_nodes, max_text_bytes}; }
  // A fresh meter for one run.
  std::shared_ptr<vyn_common::Meter> meter() const { return std::make_shared<vyn_common::Meter>(limits()); }
};

struct Checked {
  std::unique_ptr<TypeChecker> type_checker;
  std::unique_ptr<Ctx> visitor_context;
};

struct InterpretResult {
  std::vector<ZVKFunctionCircuitDefinition> definitions;
  std::unique_ptr<TypeChecker> type_checker;
  std::unique_ptr<Ctx> visitor_context;
};

// Where the front end writes the "formatted:" dump and the test runner its pass lines;
// null writes nothing.
struct Output {
  std::ostream* out = nullptr;
};

class Interpreter final : public vyn_sema::Evaluator {
 public:
  Interpreter() = default;
  explicit Interpreter(VExecContext context) : context(std::move(context)) {}

  VExecContext context;
  // In test runs an assertion that fails on constants fails the run at once.
  bool test_mode = false;
  // The run's meter; entries run over one checked program share the checker's (see
  // `program_meter`), so steps and elements of all constants and entries add up.
  std::shared_ptr<vyn_common::Meter> meter = std::make_shared<vyn_common::Meter>();

  // ---- entries ----------------------------------------------------------------------------
  static GeneralResult<Checked> typecheck(const VExecContext& context, CrateGraph graph, Output output = {},
                                          Budgets budgets = {});
  static GeneralResult<Checked> typecheck_single(const VExecContext& context,
                                                 const std::filesystem::path& file, Output output = {},
                                                 Budgets budgets = {});
  // Runs every test function of the checked program; returns the compiled functions of the
  // ordinary tests that completed, in run order.
  GeneralResult<std::vector<ZVKFunctionCircuitDefinition>> test(TypeChecker& checker, Ctx& ctx,
                                                                 Output output = {});

  // ---- interpretation ---------------------------------------------------------------------
  // Declares fresh circuit inputs for a parameter of the type.
  Result<CheckedValueRef> to_input(TypeId type_id, const Ctx& ctx);
  Result<CheckedValueRef> interpret_function(TypeChecker& checker, TypeId function,
                                             std::vector<CheckedValueRef> args, Ctx& ctx);
  Result<CheckedValueRef> interpret_expr(const CheckedProgram& program, vyn_sema::ExprId id, Ctx& ctx);
  // Number of field elements of a value of the type.
  // Each type visited is a step of `meter` (a struct of two fields of the type before it
  // doubles the walk at every level).
  static Result<std::uint64_t> calculate_type_size(TypeId type_id, const Ctx& ctx, vyn_common::Meter& meter);
  static bool is_constant(const SymFeltRef& element);

  // ---- the checker's evaluator ------------------------------------------------------------
  vyn_sema::Result<CheckedValueRef> evaluate_expr(const CheckedProgram& program, const CheckedExprNode& expr,
                                                  Ctx& ctx) override;
  vyn_sema::Status count_elements(std::uint64_t n, const vyn_sema::Location& location) override;
  std::shared_ptr<vyn_common::Meter> run_meter() override { return meter; }

  // The evaluator for a type checker of one program, holding that program's budgets.
  static std::unique_ptr<Interpreter> for_checking(const VExecContext& context, const Budgets& budgets);
  // Kept for callers that ran it between parse and check: the checker now charges the
  // copies of the source's repeats itself, as it visits them.
  static void count_source_copies(TypeChecker& checker, const vyn_parser::Program& program);
  // The meter of the run the checker's program belongs to, else `fallback`.
  static std::shared_ptr<vyn_common::Meter> program_meter(const TypeChecker& checker,
                                                          std::shared_ptr<vyn_common::Meter> fallback);

 private:
  friend struct Eval;
  GeneralResult<std::vector<ZVKFunctionCircuitDefinition>> run_tests(TypeChecker& checker, Ctx& ctx, Output output);
  std::size_t call_depth_ = 0;
  // Per type id: 0 not yet known, 1 a fixed type, 2 a type with an unknown part.
  std::vector<std::uint8_t> unknown_types_;
};

// Compiles the named methods (free functions of the first module, or members of the
// contract type) in the given order.
GeneralResult<InterpretResult> interpret(std::optional<std::string> contract_name,
                                         std::vector<std::string> method_names, CrateGraph graph,
                                         Output output = {}, Budgets budgets = {});

// The method id of a compiled function: SHA-256 of "name(p[size],...)", first four bytes
// little-endian.
std::uint32_t method_id(std::string_view name,
                        const std::vector<std::pair<std::string, std::uint64_t>>& parameters);

}  // namespace vyn_interpreter
