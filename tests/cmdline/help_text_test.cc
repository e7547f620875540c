/*
 * Pins the exact text, spaces and newlines included, that the help functions build. The first
 * tests cover line breaking and column layout on literal input; the last assembles a Program by
 * hand and compares its usage line, command help and command list. No arguments are parsed.
 */
#include "cmdline/help_text.h"

#include <gtest/gtest.h>

#include <string>

#include "cmdline/command.h"

namespace kovalumo::cmdline {
namespace {

TEST(Wrap, BreaksAtSpacesUnderTheLead) {
  // The width includes the lead and may be filled exactly: 5 + 7 columns make 12, so ccc moves
  // down, indented by the lead's 5.
  EXPECT_EQ(Wrap("  1  ", "aaa bbb ccc", 12), "  1  aaa bbb\n     ccc\n");
  EXPECT_EQ(Wrap("> ", "a-word-longer-than-the-width x", 8),
            "> a-word-longer-than-the-width\n  x\n");
  EXPECT_EQ(Wrap("> ", "", 8), "> \n");
}

TEST(DescribeOptions, SetsTheMeaningsInOneColumnAfterTheWidest) {
  EXPECT_EQ(DescribeOptions({{"-a", "first"}, {"--longer", "second"}}),
            "  -a        first\n"
            "  --longer  second\n");
  // Two 40-letter words, their space and the 6-column lead need 87 columns, so the second word
  // goes under the first.
  const std::string wrapped =
      DescribeOptions({{"-a", std::string(40, 'x') + " " + std::string(40, 'y')}});
  EXPECT_EQ(wrapped, "  -a  " + std::string(40, 'x') + "\n      " + std::string(40, 'y') + "\n");
}

struct Settings {
  std::string value;
};

// A usage line that wraps breaks between the synopsis's groups, never inside "[--opt VALUE]";
// the help sets the table's rows between the command's texts.
TEST(UsageLine, WrapsBetweenGroupsOnly) {
  const OptionTable<Settings> table = OptionTable<Settings>()
                                          .Option("--first", 0, "ONE", "", Into(&Settings::value))
                                          .Required()
                                          .Option("--second", 0, "TWO", "", Into(&Settings::value))
                                          .Option("--third", 0, "THREE", "", Into(&Settings::value))
                                          .Option("--fourth", 0, "FOUR", "", Into(&Settings::value))
                                          .Operand("OPERAND", "", Into(&Settings::value));
  // The command refers to the table and the program to the command, so both must outlive the calls
  // below.
  const Command command = {"cmd",
                           "does it",
                           [&]() -> const Syntax& { return table.syntax(); },
                           [] { return std::string("the help\n"); },
                           [] { return std::string("the end\n"); },
                           [](const Command&, const std::vector<std::string>&) { return 0; }};
  const Program program = {"program", "1.0", {&command}, nullptr};
  EXPECT_EQ(UsageLine(program, command),
            "usage: program cmd --first ONE [--second TWO] [--third THREE]\n"
            "                   [--fourth FOUR] OPERAND\n");
  // Built from the functions checked separately, so this pins the order of the parts and the blank
  // lines between them.
  EXPECT_EQ(CommandHelp(program, command), UsageLine(program, command) + "\nthe help\n\n" +
                                               DescribeOptions(HelpRows(table.syntax())) +
                                               "\nthe end\n");
  EXPECT_EQ(DescribeCommands(program), "  cmd  does it\n");
}

}  // namespace
}  // namespace kovalumo::cmdline
