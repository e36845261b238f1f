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

// A peer's words never start a line of their own nor reach the terminal as its commands.
TEST(LogText, ControlsLineBreaksAndStrayBytesAreWrittenAsEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"refused\nend cap submitted: 7", "refused\\nend cap submitted: 7"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
      {std::string("nul\0x", 5), "nul\\u{0}x"},
      {"del\x7f", "del\\u{7f}"},
      {"c1 \xC2\x9B" "31m", "c1 \\u{9b}31m"},                     // a one-character CSI
      {"sep \xE2\x80\xA8 \xE2\x80\xA9", "sep \\u{2028} \\u{2029}"},  // line and paragraph separators
      {"stray \x9b \xC3 \xED\xA0\x80", "stray \\x9b \\xc3 \\xed\\xa0\\x80"},
      {"kept: \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \\n", "kept: \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_text(c.in), c.out) << c.in;
    EXPECT_EQ(log_text(log_text(c.in)), c.out) << c.in;  // the escapes are text themselves
  }
}

TEST(LogText, TheBoundHoldsForTheEscapedTextAndNoEscapeIsSplit) {
  const std::string lines(4096, '\n');
  const std::string out = log_text(lines);
  EXPECT_EQ(out, [] {
    std::string s;
    for (int i = 0; i < 512; ++i) s += "\\n";
    return s;
  }() + "... (4096 bytes)");
  EXPECT_EQ(log_text("ab\x1b", 7), "ab... (3 bytes)");
  EXPECT_EQ(log_text("ab\x1b", 8), "ab\\u{1b}");
}
