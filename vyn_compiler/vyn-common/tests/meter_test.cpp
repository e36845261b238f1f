#include "vyn_common/meter.hpp"

#include <gtest/gtest.h>

namespace vyn_common {
namespace {

// A charge past a limit takes nothing and spends the meter: every later charge, of any
// resource, fails too, and the first resource that ran out is the one reported.
TEST(Meter, AChargePastTheLimitSpendsTheWholeRun) {
  Meter m(MeterLimits{.steps = 10, .elements = 5, .nodes = 100, .bytes = 100});
  EXPECT_TRUE(m.charge(Resource::Steps, 10));
  EXPECT_TRUE(m.charge(Resource::Elements, 4));
  EXPECT_FALSE(m.charge(Resource::Elements, 2));
  EXPECT_EQ(m.used(Resource::Elements), 4u);
  EXPECT_FALSE(m.ok());
  EXPECT_FALSE(m.charge(Resource::Nodes, 1));
  EXPECT_FALSE(m.charge(Resource::Steps, 0));
  EXPECT_EQ(m.exhausted(), Resource::Elements);
  EXPECT_EQ(m.message(Resource::Elements), "the program makes more than 5 array elements");
  EXPECT_STREQ(Meter::setting(Resource::Elements), "PELKO_MAX_ELEMENTS");
  // A count near the top of the range is refused, not wrapped.
  Meter big;
  EXPECT_FALSE(big.charge(Resource::Bytes, UINT64_MAX));
  EXPECT_EQ(big.used(Resource::Bytes), 0u);
}

}  // namespace
}  // namespace vyn_common
