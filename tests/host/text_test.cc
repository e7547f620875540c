/*
 * Pins down the text helpers on literal inputs: trimming, bounded decimal parsing,
 * bracket-expression membership and the naming of byte counts. The tests share no state, and the
 * table-driven loops print the failing input.
 */
#include "wire/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

namespace kovalumo::host {
namespace {

TEST(Trim, CutsTheGivenBlanksAtBothEnds) {
  EXPECT_EQ(Trim("  a b \t"), "a b");
  // Carriage return is cut only when the second argument names it; the default set leaves it in
  // place.
  EXPECT_EQ(Trim("\r a \r", " \r"), "a");
  EXPECT_EQ(Trim("\r a \r"), "\r a \r");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim(""), "");
}

TEST(ParseInteger, DecimalWithinBoundsAndNothingElse) {
  struct Case {
    const char* text;
    long long min;
    long long max;
    bool ok;
    long long value;
  };
  const Case cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"11", 0, 10, false, 0},
      {"-3", -5, 5, true, -3},
      {"-6", -5, 5, false, 0},
      {"-1", 1, 64, false, 0},
      {"2147483647", INT_MIN, INT_MAX, true, INT_MAX},
      {"-2147483648", INT_MIN, INT_MAX, true, INT_MIN},
      {"2147483648", INT_MIN, INT_MAX, false, 0},
      {"9999999999999999999", 0, LLONG_MAX, false, 0},
      {"", 0, 10, false, 0},
      {"-", -5, 5, false, 0},
      {"+1", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1x", 0, 10, false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -99, so finding it afterwards shows that a refused text, such as "11" with
    // maximum 10, left the output untouched.
    long long value = -99;
    EXPECT_EQ(ParseInteger(c.text, c.min, c.max, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;
  }
  long long value = -99;
  EXPECT_FALSE(ParseUnsigned("-0", 10, &value));
  // Leading zeros are accepted and do not mean octal: "0010" gives 10, not 8.
  EXPECT_TRUE(ParseUnsigned("0010", 10, &value));
  EXPECT_EQ(value, 10);
}

TEST(InBracketExpression, ReadsRangesAndSingleCharacters) {
  // Each expression, and the characters of 0 to 127 it holds.
  const std::pair<const char*, const char*> cases[] = {
      {"[A-Ca-b0-2-._~+/=]", "+-./012=ABC_ab~"},
      {"[-a]", "-a"},
      {"[a-]", "-a"},
      {"[x]", "x"},
      {"[]", ""},
      {"no brackets", ""},
  };
  for (const auto& [expression, held] : cases) {
    std::string found;
    // Characters are gathered in ascending code order, so the expected strings must be sorted that
    // way: "[a-]" yields "-a".
    for (int c = 0; c < 128; ++c) {
      if (InBracketExpression(expression, static_cast<char>(c))) found += static_cast<char>(c);
    }
    EXPECT_EQ(found, held) << expression;
  }
}

TEST(ByteSize, NamesTheLargestWholeUnit) {
  EXPECT_EQ(ByteSize(1 << 20), "1 MiB");
  EXPECT_EQ(ByteSize(3 << 20), "3 MiB");
  EXPECT_EQ(ByteSize(64 << 10), "64 KiB");
  // 1049600 bytes is no whole number of MiB but exactly 1025 * 1024, so KiB is used.
  EXPECT_EQ(ByteSize((1 << 20) + (1 << 10)), "1025 KiB");
  EXPECT_EQ(ByteSize(1000), "1000 bytes");
  EXPECT_EQ(ByteSize(0), "0 bytes");
}

}  // namespace
}  // namespace kovalumo::host
