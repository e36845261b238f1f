#include "parse_fixture.hpp"

namespace vyn_parser_test {
namespace {

TEST(Smoke, SimpleProgramParses) {
  Parsed p(R"(
use std::prelude::*;
// a point
pub struct Point<T> { pub x: T, y: Felt }
impl<T> Point<T> {
    fn get(self) -> T { self.x }
}
fn main(a: Felt, mut b: [Felt; 3]) -> Felt {
    let mut s = 0;
    for i in 0..3 { s += b[i] * a; }
    while s > 10 { s = s - 1; }
    assert(s == 3,);
    if a < 2 { return s; } else if a == 4 { 5 } else { hash(a) }
}
)");
  std::cout << p.dump() << "\n";
}

}  // namespace
}  // namespace vyn_parser_test
