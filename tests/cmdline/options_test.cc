/*
 * Tests ParseOptions and the Single look-up on one shared list of known options. Tables of cases
 * compare the values kept under each long name and the operands in their order, or the exact text
 * of a refusal. The last test parses twice in one process, since the parser must carry nothing
 * over.
 */
#include "options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

namespace kovalumo::cmdline {
namespace {

// The second field is the short letter, 0 for none; the third tells whether a value is taken
// (--quiet takes none), the fourth whether the option may be repeated (--module may).
const std::vector<Option> kKnown = {{"--user", 'u'},
                                    {"--version", 0},
                                    {"--module", 'm', true, true},
                                    {"--quiet", 0, false},
                                    {"--sessions", 's'}};

using Values = std::map<std::string, std::vector<std::string>>;

TEST(ParseOptions, ReadsEveryFormGetoptLongReads) {
  struct Case {
    std::vector<std::string> args;
    Values options;
    std::vector<std::string> operands;
  };
  // An option that needs a value takes the next argument whatever it looks like: "--user --quiet"
  // gives the user "--quiet". One without a value is kept as a single empty string. A lone "-" is
  // an operand, and so is everything after "--".
  const Case cases[] = {
      {{"--user", "bob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"--user=bob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"-u", "bob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"-ubob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"--user="}, {{"--user", {""}}}, {}},
      {{"get", "--user", "bob", "{}"}, {{"--user", {"bob"}}}, {"get", "{}"}},
      {{"--user", "--quiet"}, {{"--user", {"--quiet"}}}, {}},
      {{"-m", "/a", "--module=/b", "-m/c"}, {{"--module", {"/a", "/b", "/c"}}}, {}},
      {{"--quiet", "b", "--", "--user", "-"}, {{"--quiet", {""}}}, {"b", "--user", "-"}},
      {{"-", "a"}, {}, {"-", "a"}},
      {{"--version", "-3"}, {{"--version", {"-3"}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedOptions parsed;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.args, kKnown, &parsed, &error)) << error;
    EXPECT_EQ(parsed.options, c.options);
    EXPECT_EQ(parsed.operands, c.operands);
    EXPECT_FALSE(parsed.help);
  }
  // Help is answered by the parser itself: kKnown does not list it.
  for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"}, {"a", "-h"}}) {
    ParsedOptions parsed;
    std::string error;
    ASSERT_TRUE(ParseOptions(help, kKnown, &parsed, &error)) << error;
    EXPECT_TRUE(parsed.help);
  }
}

TEST(ParseOptions, RefusesWithTheOptionAsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // In "-ux -x" the first x is the value of -u, so the refusal is for the second argument.
  // Spellings count together: "-u a --user=b" is a repeat.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"-ux", "-x"}, "unknown option -x"},
      // A prefix of a long name is not that name, nor one of several.
      {{"--sess", "/s"}, "unknown option --sess"},
      {{"--sess=/s"}, "unknown option --sess"},
      {{"--sess"}, "unknown option --sess"},
      {{"--qui"}, "unknown option --qui"},
      {{"--help=yes"}, "option --help takes no value"},
      {{"--quiet=yes"}, "option --quiet takes no value"},
      {{"--user"}, "option --user needs a value"},
      {{"-u"}, "option -u (--user) needs a value"},
      {{"get", "--version"}, "option --version needs a value"},
      {{"-u", "a", "--user=b"}, "option --user given more than once"},
      {{"--quiet", "--quiet"}, "option --quiet given more than once"},
  };
  for (const Case& c : cases) {
    ParsedOptions parsed;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.args, kKnown, &parsed, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// Each parse starts over, whatever the last one left; POSIXLY_CORRECT does not end the options
// at the first operand.
TEST(ParseOptions, StartsOverAndKeepsItsOrderingUnderPosixlyCorrect) {
  ParsedOptions first;
  std::string error;
  ASSERT_TRUE(ParseOptions({"-ua", "one", "two", "three"}, kKnown, &first, &error)) << error;
  ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
  ParsedOptions second;
  // The outcome is held until the variable is unset: a failing ASSERT leaves the test at once and
  // would let the variable reach later ones.
  const bool parsed = ParseOptions({"get", "-u", "b"}, kKnown, &second, &error);
  unsetenv("POSIXLY_CORRECT");
  ASSERT_TRUE(parsed) << error;
  // Ending the options at the first operand would have left -u and b here as well.
  EXPECT_EQ(second.operands, std::vector<std::string>{"get"});
  ASSERT_NE(second.Single("--user"), nullptr);
  EXPECT_EQ(*second.Single("--user"), "b");
  EXPECT_EQ(second.Single("--module"), nullptr);
}

}  // namespace
}  // namespace kovalumo::cmdline
