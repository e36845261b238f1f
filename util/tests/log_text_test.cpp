#include <gtest/gtest.h>

#include <string>

#include "util/log_text.hpp"

using util::log_text;

TEST(LogText, ShortTextIsKeptWhole) {
  EXPECT_EQ(log_text(""), "");
  EXPECT_EQ(log_text(std::string(1024, 'a')), std::string(1024, 'a'));
}

TEST(LogText, LongTextIsCutAndItsLengthNamed) {
  const std::string two_mib(2 << 20, 'h');
  const std::string out = log_text(two_mib);
  EXPECT_EQ(out, std::string(1024, 'h') + "... (2097152 bytes)");
  EXPECT_EQ(log_text("abcdef", 3), "abc... (6 bytes)");
}

TEST(LogText, CutNeverSplitsACharacter) {
  // "é" is two bytes: a cut after three bytes of "aéé" falls inside the second one.
  const std::string s = "a\xC3\xA9\xC3\xA9";
  EXPECT_EQ(log_text(s, 4), "a\xC3\xA9... (5 bytes)");
  EXPECT_EQ(log_text(s, 3), "a\xC3\xA9... (5 bytes)");
  EXPECT_EQ(log_text(s, 2), "a... (5 bytes)");
}
