/*
 * Parses the checkout's std.vyn as one in-memory module and prints its dump; a parse error aborts
 * in ok().
 */
#include "parse_fixture.hpp"

#include <fstream>
#include <sstream>

namespace vyn_parser_test {
namespace {

TEST(Smoke, StdParses) {
  std::ifstream in(std::string(VYN_SOURCE_ROOT) + "/vyn_compiler/vyn-std/std.vyn");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  Parsed p(text);
  std::cout << p.dump() << "\n";
}

}  // namespace
}  // namespace vyn_parser_test
