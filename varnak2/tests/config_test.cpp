/*
 * Pins down the circuit and FRI configuration: standard values, debug text, the security estimate,
 * and how each reduction strategy turns a degree into a list of layer arities. A schedule is a
 * list of bit counts, each subtracted from the degree bits, with the rest left to the final
 * polynomial. The size-minimising strategy is checked against a hand-computed size formula and an
 * exhaustive search. The last case captures the strategy's log output by swapping sinks on a
 * shared logger and putting them back afterwards.
 */
#include "varnak2/plonk/config.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "varnak2/util/timing.hpp"

namespace varnak2 {
namespace {

using V = std::vector<uint64_t>;

TEST(CircuitConfigTest, StandardValuesAndVariants) {
  const CircuitConfig c = CircuitConfig::standard_recursion_config();
  EXPECT_EQ(c.num_wires, 135u);
  EXPECT_EQ(c.num_routed_wires, 80u);
  EXPECT_EQ(c.num_constants, 2u);
  EXPECT_TRUE(c.use_base_arithmetic_gate);
  EXPECT_EQ(c.security_bits, 100u);
  EXPECT_EQ(c.num_challenges, 2u);
  EXPECT_FALSE(c.zero_knowledge);
  EXPECT_EQ(c.max_quotient_degree_factor, 8u);
  EXPECT_EQ(c.fri_config.rate_bits, 3u);
  EXPECT_EQ(c.fri_config.cap_height, 4u);
  EXPECT_EQ(c.fri_config.proof_of_work_bits, 16u);
  EXPECT_EQ(c.fri_config.reduction_strategy, FriReductionStrategy::constant_arity_bits(4, 5));
  EXPECT_EQ(c.fri_config.num_query_rounds, 28u);

  // The variants are built by changing one field of the standard config, so the equality also
  // proves that nothing else differs.
  CircuitConfig wide = c;
  wide.num_wires = 136;
  EXPECT_EQ(CircuitConfig::wide_recursion_config(), wide);
  CircuitConfig zk = c;
  zk.zero_knowledge = true;
  EXPECT_EQ(CircuitConfig::zero_knowledge_recursion_config(), zk);
  EXPECT_NE(zk, c);
}

TEST(CircuitConfigTest, DebugTextOfStandardConfig) {
  EXPECT_EQ(CircuitConfig::standard_recursion_config().to_debug_string(),
            "CircuitConfig { num_wires: 135, num_routed_wires: 80, num_constants: 2, use_base_arithmetic_gate: true, "
            "security_bits: 100, num_challenges: 2, zero_knowledge: false, max_quotient_degree_factor: 8, "
            "fri_config: FriConfig { rate_bits: 3, cap_height: 4, proof_of_work_bits: 16, "
            "reduction_strategy: ConstantArityBits(4, 5), num_query_rounds: 28 } }");
}

TEST(CircuitConfigTest, DebugTextOfParamsAndStrategies) {
  const FriParams p = FriConfig{}.fri_params(16, true);
  EXPECT_EQ(p.to_debug_string(),
            "FriParams { config: FriConfig { rate_bits: 3, cap_height: 4, proof_of_work_bits: 16, "
            "reduction_strategy: ConstantArityBits(4, 5), num_query_rounds: 28 }, hiding: true, degree_bits: 16, "
            "reduction_arity_bits: [4, 4, 4] }");
  // The offset of "hiding" is found in p's text but applied to the other one. That works because
  // everything before it is the printed FriConfig, which is the same in both.
  EXPECT_EQ(FriConfig{}.fri_params(3, false).to_debug_string().substr(p.to_debug_string().find("hiding")),
            "hiding: false, degree_bits: 3, reduction_arity_bits: [] }");
  EXPECT_EQ(FriReductionStrategy::fixed({3, 2}).to_debug_string(), "Fixed([3, 2])");
  EXPECT_EQ(FriReductionStrategy::fixed({}).to_debug_string(), "Fixed([])");
  // An absent cap prints as None and a present one is wrapped, as in Some(4).
  EXPECT_EQ(FriReductionStrategy::min_size(std::nullopt).to_debug_string(), "MinSize(None)");
  EXPECT_EQ(FriReductionStrategy::min_size(4).to_debug_string(), "MinSize(Some(4))");
}

TEST(CircuitConfigTest, SecurityCheck) {
  CircuitConfig c;
  // 28 query rounds times 3 rate bits plus 16 proof-of-work bits make 100, equal to the required
  // level, and equality passes.
  EXPECT_EQ(c.fri_security_bits(), 100u);
  c.check_fri_security();
  c.fri_config.num_query_rounds = 27;
  EXPECT_EQ(c.fri_security_bits(), 97u);
  EXPECT_DEATH(c.check_fri_security(), "FRI params fall short of target security");
  // The field bounds the check whatever the query count.
  c.fri_config.num_query_rounds = 1000;
  // The queries alone would give 1000 * 3 + 16 = 3016 bits; the estimate stops at 128, so asking
  // for 129 fails with any number of rounds.
  EXPECT_EQ(c.fri_security_bits(), 128u);
  c.security_bits = 129;
  EXPECT_DEATH(c.check_fri_security(), "FRI params fall short of target security");
}

TEST(FriParamsTest, StandardScheduleByDegree) {
  struct Case {
    uint64_t degree_bits;
    V schedule;
    uint64_t final_poly_len;
  };
  // A layer of 4 bits is taken while more than 5 degree bits remain. From 14 the steps are 10, 6
  // and 2, which gives three layers and a final polynomial of 2^2 = 4. From 9 a single step
  // reaches 5 and stops, leaving 2^5 = 32.
  const std::vector<Case> cases = {
      {0, {}, 1},         {5, {}, 32},        {6, {4}, 4},           {9, {4}, 32},
      {10, {4, 4}, 4},    {13, {4, 4}, 32},   {14, {4, 4, 4}, 4},    {16, {4, 4, 4}, 16},
      {17, {4, 4, 4}, 32}, {18, {4, 4, 4, 4}, 4}, {22, {4, 4, 4, 4, 4}, 4},
  };
  for (const Case& k : cases) {
    const FriParams p = FriConfig{}.fri_params(k.degree_bits, false);
    // The degree is streamed into the message because the loop would otherwise not say which case
    // failed.
    EXPECT_EQ(p.reduction_arity_bits, k.schedule) << k.degree_bits;
    EXPECT_EQ(p.final_poly_len(), k.final_poly_len) << k.degree_bits;
    EXPECT_EQ(p.degree_bits, k.degree_bits);
    EXPECT_EQ(p.config, FriConfig{});
  }
  const FriParams p16 = FriConfig{}.fri_params(16, false);
  EXPECT_EQ(p16.total_arities(), 12u);
  EXPECT_EQ(p16.max_arity_bits(), std::optional<uint64_t>(4));
  const FriParams p5 = FriConfig{}.fri_params(5, false);
  EXPECT_EQ(p5.total_arities(), 0u);
  // With no layers there is no largest arity, so the result is nullopt and not 0.
  EXPECT_EQ(p5.max_arity_bits(), std::nullopt);
}

TEST(FriParamsTest, ConstantArityBitsStopsAtCapHeight) {
  // d + rate - a >= cap: with cap height 6, degree 8 and rate 1 only one layer fits.
  EXPECT_EQ(FriReductionStrategy::constant_arity_bits(2, 0).reduction_arity_bits(8, 1, 6, 28), (V{2}));
  // With cap height 0 only the degree limit stops the loop: 8, 6, 4, 2, 0.
  EXPECT_EQ(FriReductionStrategy::constant_arity_bits(2, 0).reduction_arity_bits(8, 1, 0, 28), (V{2, 2, 2, 2}));
  // The steps are 8, 5, 2; at 2 the remaining degree no longer exceeds the final limit.
  EXPECT_EQ(FriReductionStrategy::constant_arity_bits(3, 2).reduction_arity_bits(8, 1, 0, 28), (V{3, 3}));
}

// The two calls reach the same assertion in different ways. In the first, 2 + 0 - 3 wraps to 2^64
// - 1 in unsigned arithmetic. In the second nothing wraps: at d = 2 the sum is 2 + 3 - 3 = 2,
// which still meets cap height 0, so the assertion is what prevents d from going below zero.
TEST(FriParamsDeathTest, ConstantArityBitsPastTheDegree) {
  // d = 2 < a = 3: the wrapped sum passes the loop test, then the assertion stops it.
  const auto s = FriReductionStrategy::constant_arity_bits(3, 0);
  EXPECT_DEATH(s.reduction_arity_bits(2, 0, 0, 28), "assertion failed: degree_bits >= arity_bits");
  // d = 5, a = 3: the second layer finds d = 2.
  EXPECT_DEATH(s.reduction_arity_bits(5, 3, 0, 28), "assertion failed: degree_bits >= arity_bits");
}

TEST(FriParamsTest, FixedIgnoresTheDegree) {
  const auto s = FriReductionStrategy::fixed({3, 2});
  // Degree 0 gets the same list although its layers add up to 5 bits; a fixed schedule is not
  // checked against the degree here.
  for (uint64_t d : {0, 5, 20}) EXPECT_EQ(s.reduction_arity_bits(d, 3, 4, 28), (V{3, 2}));
}

TEST(FriParamsTest, StrategyEquality) {
  EXPECT_NE(FriReductionStrategy::min_size(std::nullopt), FriReductionStrategy::min_size(4));
  EXPECT_EQ(FriReductionStrategy::min_size(std::nullopt), FriReductionStrategy::min_size(std::nullopt));
  EXPECT_EQ(FriReductionStrategy::constant_arity_bits(4, 5), FriReductionStrategy::constant_arity_bits(4, 5));
  EXPECT_NE(FriReductionStrategy::constant_arity_bits(4, 5), FriReductionStrategy::constant_arity_bits(5, 4));
  EXPECT_EQ(FriReductionStrategy::fixed({1, 2}), FriReductionStrategy::fixed({1, 2}));
  EXPECT_NE(FriReductionStrategy::fixed({1, 2}), FriReductionStrategy::fixed({1}));
  // Both carry an empty payload, so the kind of strategy has to take part in the comparison.
  EXPECT_NE(FriReductionStrategy::fixed({}), FriReductionStrategy::min_size(std::nullopt));
}

TEST(MinSizeTest, ProofSizeEstimate) {
  // The estimate starts at degree plus rate bits. A layer of a bits costs 4 * queries * ((2^a - 1)
  // + current bits) and then lowers the current bits by a; the final polynomial costs 4 *
  // 2^(current bits - rate bits). With no layers and no bits only 4 * 2^0 = 4 is left.
  EXPECT_EQ(relative_proof_size(0, 0, 28, {}), 4u);
  // Degree 10, rate 3: no layer gives 4 * 2^10.
  EXPECT_EQ(relative_proof_size(10, 3, 28, {}), 4096u);
  // [4]: 4 * 28 * (15 + 13), then 4 * 2^(9 - 3).
  EXPECT_EQ(relative_proof_size(10, 3, 28, {4}), 4u * 28 * 28 + 256);
  // [4, 2]: second layer at 9 bits, final polynomial of 2^(7 - 3).
  EXPECT_EQ(relative_proof_size(10, 3, 28, {4, 2}), 4u * 28 * 28 + 4u * 28 * (3 + 9) + 4 * 16);
  // 2 + 3 = 5 bits less a layer of 3 leaves 2, below the rate of 3, so the final exponent would be
  // negative.
  EXPECT_DEATH(relative_proof_size(2, 3, 28, {3}), "assertion failed: current_layer_bits >= rate_bits");
}

// The exhaustive search, written out: every non-increasing schedule under the cap.
void all_schedules(uint64_t remaining, uint64_t cap, V& prefix, std::vector<V>& out) {
  // Stopping is allowed at any depth, so the prefix itself is a candidate, including the empty
  // one. For remaining 3 and cap 2 the output is [], [1], [1, 1], [1, 1, 1], [2] and [2, 1].
  out.push_back(prefix);
  for (uint64_t a = 1; a <= std::min(cap, remaining); ++a) {
    prefix.push_back(a);
    // Passing a as the next cap keeps the list non-increasing, and reducing remaining keeps its
    // sum within the degree. The pop afterwards restores the shared prefix for the next a.
    all_schedules(remaining - a, a, prefix, out);
    prefix.pop_back();
  }
}

TEST(MinSizeTest, SearchFindsTheSmallestSchedule) {
  for (uint64_t degree_bits : {0, 3, 8, 13}) {
    for (uint64_t max_bits : {1, 2, 4}) {
      const auto [schedule, size] = min_size_arity_bits_helper(degree_bits, 3, 28, max_bits, {});
      V prefix;
      std::vector<V> candidates;
      all_schedules(degree_bits, max_bits, prefix, candidates);
      uint64_t best = UINT64_MAX;
      for (const V& c : candidates) best = std::min(best, relative_proof_size(degree_bits, 3, 28, c));
      // Sizes are compared, not schedules, so a tie between two equally small schedules cannot
      // fail the case. The next check then ties the reported size to the schedule actually
      // returned.
      EXPECT_EQ(size, best) << degree_bits << " " << max_bits;
      EXPECT_EQ(relative_proof_size(degree_bits, 3, 28, schedule), size);
      for (uint64_t a : schedule) EXPECT_LE(a, max_bits);
    }
  }
  const auto [empty, size0] = min_size_arity_bits_helper(0, 0, 28, 4, {});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(size0, 4u);
  // The last argument is a schedule already begun. Three bits out of 2 + 3 leave 2, below the
  // rate, so the helper dies as soon as it has to estimate it.
  EXPECT_DEATH(min_size_arity_bits_helper(2, 3, 28, 4, {3}), "assertion failed: current_layer_bits >= rate_bits");
}

TEST(MinSizeTest, StrategyCapsTheFirstLayer) {
  const auto capped = FriReductionStrategy::min_size(2).reduction_arity_bits(16, 3, 4, 28);
  EXPECT_FALSE(capped.empty());
  // The cap is given for the first layer, and since layers never grow it bounds the later ones
  // too.
  for (uint64_t a : capped) EXPECT_LE(a, 2u);
  // Absent cap = 4, and the cap height plays no part.
  const auto dflt = FriReductionStrategy::min_size(std::nullopt).reduction_arity_bits(16, 3, 4, 28);
  // The cap heights differ, 4 against 0, which is what shows that this argument is ignored.
  EXPECT_EQ(dflt, FriReductionStrategy::min_size(4).reduction_arity_bits(16, 3, 0, 28));
  EXPECT_EQ(dflt, min_size_arity_bits_helper(16, 3, 28, 4, {}).first);
  EXPECT_TRUE(FriReductionStrategy::min_size(std::nullopt).reduction_arity_bits(0, 0, 0, 28).empty());
}

TEST(MinSizeTest, LogsAtDebugOnly) {
  // The logger is looked up by name and shared with the code under test, so its sinks and level
  // are saved here and restored at the end.
  spdlog::logger& log = *target_logger("varnak2::fri::reduction_strategies");
  auto saved_sinks = log.sinks();
  const auto saved_level = log.level();
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // The pattern keeps only the message text, without time or level, so the output can be compared.
  sink->set_pattern("%v");
  log.sinks() = {sink};

  log.set_level(spdlog::level::info);
  // At info level the search still runs but must write nothing.
  FriReductionStrategy::min_size(2).reduction_arity_bits(6, 3, 0, 28);
  EXPECT_EQ(out.str(), "");

  log.set_level(spdlog::level::debug);
  const auto schedule = FriReductionStrategy::min_size(2).reduction_arity_bits(6, 3, 0, 28);
  const uint64_t size = relative_proof_size(6, 3, 28, schedule);
  const std::string text = out.str();
  // The leading "0." expects the search to finish in under a second.
  EXPECT_TRUE(text.starts_with("min_size_arity_bits took 0.")) << text;
  // Starting the expected text with the seconds unit and a line break proves that the summary
  // directly follows the timing line.
  EXPECT_NE(text.find("s\nSmallest arity_bits " + debug_u64_list(schedule) + " results in estimated FRI proof size of " +
                      std::to_string(size) + " elements\n"),
            std::string::npos)
      << text;

  // The sink refers to the local stream, so leaving it installed would let later log calls write
  // to a destroyed object. The checks above are EXPECTs, which do not return early, so this point
  // is reached after a failed check too.
  log.sinks() = saved_sinks;
  log.set_level(saved_level);
}

}  // namespace
}  // namespace varnak2
