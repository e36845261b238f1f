// What the circuit cache charges, against circuits as this build makes them: the rows a
// registration counts for a function are the rows of its circuit and both minifiers, and
// the bytes charged for a built circuit are what it adds to the resident set, within a
// quarter; the estimate a build reserves is never short of it.

#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <string>

#include "vyn_prover/local/native/circuit_cache.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vynlang_core/exec_context.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace {

using namespace vynlang_core;
namespace native = vyn_prover::local::native;
using vyn_prover::zvk::ZorvikContractFunctionCircuit;

size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A function that reads `n` slots of another user's state: rows grow with `n`.
ZVKFunctionCircuitDefinition reads(uint64_t n) {
  VExecContext ctx;
  const auto felt = [](uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); };
  const auto read = ctx.get_other_user_contract_state_range_at(felt(16), make_inline_ref(ZVKOpType::GetUserId, 0),
                                                               make_inline_ref(ZVKOpType::GetContractId, 0), felt(0), felt(n));
  EXPECT_TRUE(read) << read.error().message;
  const std::vector outputs{read->front()};
  return VYNCompileResult::compile_exec("reads", 9, ctx, outputs).value();
}

TEST(CircuitCacheSizes, RowsAndBytesChargedAreThoseOfTheBuiltChain) {
  // The first build also fills the process's own tables: it is not measured. Each circuit
  // stays, so that no build reuses the memory of an earlier one.
  std::vector<ZorvikContractFunctionCircuit> kept;
  kept.push_back(ZorvikContractFunctionCircuit::create(reads(16), 16, 16, false).value());
  // 2^12 rows with minifiers of 2^12, and 2^14 rows whose first minifier takes 2^13.
  for (const uint64_t n : {16, 3000}) {
    SCOPED_TRACE(n);
    const auto f = reads(n);
    const size_t placed = ZorvikContractFunctionCircuit::count_rows(f, 16, 16, false).value();
    malloc_trim(0);
    const size_t before = resident_bytes();
    const auto& c = kept.emplace_back(ZorvikContractFunctionCircuit::create(f, 16, 16, false).value());
    malloc_trim(0);
    const size_t grown = resident_bytes() - before;

    uint64_t rows = c.circuit_data->common_data.degree();
    for (const auto& step : c.minifier_chain->steps()) rows += step.circuit_data().common_data.degree();
    EXPECT_EQ(native::function_chain_rows(placed), rows) << "placed " << placed;

    const size_t charged = native::circuit_data_bytes(*c.circuit_data) + native::minifier_chain_bytes(*c.minifier_chain);
    EXPECT_NEAR(static_cast<double>(charged), static_cast<double>(grown), 0.25 * static_cast<double>(charged))
        << "charged " << charged << ", resident grew by " << grown;
    const size_t reserved = rows * native::CIRCUIT_BYTES_PER_ROW;
    EXPECT_GE(reserved, charged);
    EXPECT_LE(reserved, charged + charged / 4);
  }
}

}  // namespace
