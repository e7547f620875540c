/*
 * Pins the exact layout of help texts, spaces and line ends included: wrapping under a lead, the
 * option and command columns, and the usage line of a command built here with stub functions.
 */
#include "help_text.h"

#include <gtest/gtest.h>

#include <string>

#include "command.h"

namespace kovalumo::cmdline {
namespace {

TEST(Wrap, BreaksAtSpacesUnderTheLead) {
  // The lead takes 5 columns and "aaa bbb" 7, which fills 12 exactly; ccc must go below.
  EXPECT_EQ(Wrap("  1  ", "aaa bbb ccc", 12), "  1  aaa bbb\n     ccc\n");
  EXPECT_EQ(Wrap("> ", "a-word-longer-than-the-width x", 8),
            "> a-word-longer-than-the-width\n  x\n");
  EXPECT_EQ(Wrap("> ", "", 8), "> \n");
}

TEST(DescribeOptions, SetsTheMeaningsInOneColumnAfterTheWidest) {
  // The widest name has 8 characters; with 2 spaces on either side the meanings start after column
  // 12.
  EXPECT_EQ(DescribeOptions({{"-a", "first"}, {"--longer", "second"}}),
            "  -a        first\n"
            "  --longer  second\n");
  const std::string wrapped =
      DescribeOptions({{"-a", std::string(40, 'x') + " " + std::string(40, 'y')}});
  EXPECT_EQ(wrapped, "  -a  " + std::string(40, 'x') + "\n      " + std::string(40, 'y') + "\n");
}

std::string NoHelp() { return "the help\n"; }
int NoRun(const Command&, const std::vector<std::string>&) { return kExitSuccess; }

// A usage line that wraps breaks between the synopsis's groups, never inside "[--opt VALUE]".
TEST(UsageLine, WrapsBetweenGroupsOnly) {
  const Command command = {"cmd",
                           "--first ONE [--second TWO] [--third THREE] [--fourth FOUR] OPERAND",
                           "does it", NoHelp, NoRun};
  const Program program = {"program", "1.0", {&command}, NoHelp};
  // The fourth group would take the first line from 61 columns to 77.
  EXPECT_EQ(UsageLine(program, command),
            "usage: program cmd --first ONE [--second TWO] [--third THREE]\n"
            "                   [--fourth FOUR] OPERAND\n");
  EXPECT_EQ(CommandHelp(program, command), UsageLine(program, command) + "\nthe help\n");
  EXPECT_EQ(DescribeCommands(program), "  cmd  does it\n");
}

}  // namespace
}  // namespace kovalumo::cmdline
