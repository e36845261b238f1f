#pragma once
// Packages written to a temporary folder, compiled with the interpreter, and their
// compiled functions run natively.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vyn_interpreter/interpreter.hpp"
#include "vynlang_core/zvk/vm/executor.hpp"
#include "vynlang_testing/package_dir.hpp"

namespace interp_test {

using namespace vyn_interpreter;  // NOLINT
namespace fs = std::filesystem;
using vynlang_testing::TempDir;

// One package of one file: compile the methods, keep what came out.
struct Compiled {
  TempDir dir;
  fs::path entry;
  std::string printed;
  GeneralResult<InterpretResult> result = std::unexpected(GeneralError("not run"));

  bool ok() const { return result.has_value(); }
  std::string error() const { return result ? std::string("ok") : result.error().message; }
  const ZVKFunctionCircuitDefinition& def(std::size_t i = 0) const { return result->definitions.at(i); }
};

inline std::unique_ptr<Compiled> compile(const std::string& source, std::vector<std::string> methods,
                                         std::optional<std::string> contract = std::nullopt) {
  auto c = std::make_unique<Compiled>();
  c->entry = c->dir.write("app/src/main.vyn", source);
  CrateGraph graph;
  graph.add_node(c->entry);
  std::ostringstream out;
  c->result = interpret(std::move(contract), std::move(methods), std::move(graph), Output{&out});
  c->printed = out.str();
  return c;
}

struct Outcome {
  std::vector<std::uint64_t> outputs;
  std::string failure;  // the first refused definition or failed assertion
};

// Evaluates a pure compiled function (no state commands) over field inputs.
inline Outcome execute(const ZVKFunctionCircuitDefinition& f, const std::vector<std::uint64_t>& inputs) {
  vynlang_core::SimpleZVKExecutor ex;
  for (auto v : inputs) ex.inputs.push_back(vynlang_core::Felt{v});
  Outcome r;
  for (const auto& d : f.definitions) {
    if (auto ok = ex.process_var_def(d); !ok) {
      r.failure = ok.error().message;
      return r;
    }
  }
  for (const auto& a : f.assertions) {
    auto l = ex.resolve_target(a.left);
    auto rr = ex.resolve_target(a.right);
    if (!l || !rr) {
      r.failure = "unresolved assertion";
      return r;
    }
    if (l->to_canonical_u64() != rr->to_canonical_u64()) {
      r.failure = "assertion failed: " + a.message;
      return r;
    }
  }
  for (auto ref : f.circuit_outputs) {
    auto v = ex.resolve_target(ref);
    if (!v) {
      r.failure = v.error().message;
      return r;
    }
    r.outputs.push_back(v->to_canonical_u64());
  }
  return r;
}

}  // namespace interp_test
