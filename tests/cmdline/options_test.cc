/*
 * Exercises command-line reading at two levels. ParseArguments turns words into option values and
 * operands for a given Syntax, and its tests go through ReadArguments, which makes the outcome
 * comparable by option name. OptionTable adds the typed side: Parse runs each row's store into a
 * Settings and insists on required rows, while Synopsis and HelpRows render the same rows as text.
 * Most tests share the table from Table(); those that need required rows, a refusing store or a
 * second value form build their own.
 */
#include "cmdline/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

namespace kovalumo::cmdline {
namespace {

// The non-empty defaults of version and params let a test tell "not given" from "given": they must
// survive a parse that does not mention them.
struct Settings {
  std::string user;
  std::string version = "1";
  std::vector<std::string> modules;
  bool quiet = false;
  std::string sessions;
  std::string method;
  std::string params = "{}";
};

// Static, so the returned reference and the syntax taken from it stay valid for the whole run. A
// modifier such as Repeatable() applies to the option just before it, here --module. The trailing
// true makes an operand optional; with both optional and no option required, the cases may leave
// out whatever they do not test.
const OptionTable<Settings>& Table() {
  static const OptionTable<Settings> table =
      OptionTable<Settings>()
          .Option("--user", 'u', "NAME", "the user", Into(&Settings::user))
          .Option("--version", 0, "N", "the version", Into(&Settings::version))
          .Option("--module", 'm', "PATH", "a module", Into(&Settings::modules))
          .Repeatable()
          .Option("--quiet", 'q', "", "say less", Sets(&Settings::quiet, true))
          .Option("--sessions", 's', "FILE", "the sessions", Into(&Settings::sessions))
          .Operand("METHOD", "", Into(&Settings::method), true)
          .Operand("PARAMS", "the parameters", Into(&Settings::params), true);
  return table;
}

using Values = std::map<std::string, std::vector<std::string>>;

// The outcome of one parse in a form that EXPECT_EQ can compare. An option that was not given has
// no key at all, whereas a given flag has the key with one empty string. Repeated values keep
// their order within an option; the order between different options is lost in the map.
struct Read {
  bool parsed = false;
  std::string error;
  bool help = false;
  Values values;  // by long name; "" for a flag
  std::vector<std::string> operands;
};

Read ReadArguments(const std::vector<std::string>& args, const Syntax& syntax) {
  Read read;
  ParsedArguments parsed;
  read.parsed = ParseArguments(args, syntax, &parsed, &read.error);
  read.help = parsed.help;
  // Values arrive with the option's index in syntax.options, so the names must come from the same
  // syntax that was parsed. Using the long name makes -u and --user compare equal.
  for (const auto& [index, value] : parsed.values) {
    read.values[syntax.options[index].name].push_back(value);
  }
  read.operands = parsed.operands;
  return read;
}

TEST(ParseArguments, ReadsEveryFormGetoptLongReads) {
  struct Case {
    std::vector<std::string> args;
    Values values;
    std::vector<std::string> operands;
  };
  // An option that needs a value takes the next word even if it looks like an option, so "--user
  // --quiet" gives the user "--quiet". In "-qubob" the flag q is followed by u, which takes the
  // rest of the word, "bob". A lone "-" is an operand, and after "--" so is "--user".
  const Case cases[] = {
      {{"--user", "bob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"--user=bob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"-u", "bob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"-ubob", "get"}, {{"--user", {"bob"}}}, {"get"}},
      {{"get", "--user", "bob", "{}"}, {{"--user", {"bob"}}}, {"get", "{}"}},
      {{"--user", "--quiet"}, {{"--user", {"--quiet"}}}, {}},
      {{"-m", "/a", "--module=/b", "-m/c"}, {{"--module", {"/a", "/b", "/c"}}}, {}},
      {{"--quiet", "b", "--", "--user"}, {{"--quiet", {""}}}, {"b", "--user"}},
      {{"-", "a"}, {}, {"-", "a"}},
      {{"--version", "-3"}, {{"--version", {"-3"}}}, {}},
      // Short forms bundled: each letter is its own option, whatever came before the word.
      {{"-qu", "bob"}, {{"--quiet", {""}}, {"--user", {"bob"}}}, {}},
      {{"-qubob"}, {{"--quiet", {""}}, {"--user", {"bob"}}}, {}},
      {{"--sessions", "/s", "-qm", "/a"},
       {{"--sessions", {"/s"}}, {"--quiet", {""}}, {"--module", {"/a"}}},
       {}},
      {{"--module=/x", "-qs", "/s"},
       {{"--module", {"/x"}}, {"--quiet", {""}}, {"--sessions", {"/s"}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Read read = ReadArguments(c.args, Table().syntax());
    ASSERT_TRUE(read.parsed) << read.error;
    EXPECT_EQ(read.values, c.values);
    EXPECT_EQ(read.operands, c.operands);
    EXPECT_FALSE(read.help);
  }
}

// --help or -h anywhere, also in a bundle after an option of either form, asks for the help and
// nothing else is checked.
TEST(ParseArguments, HelpWinsWhereverItIs) {
  // Table() declares no help option, so the parser supplies both forms itself. The repeated --user
  // and the third operand would each be refused if help did not come first.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"},
           {"a", "-h"},
           {"--quiet", "-hs", "/s"},
           {"--module=/x.so", "-hs", "/s"},
           {"-qh"},
           {"--user", "a", "--user", "b", "-h"},
           {"a", "b", "c", "--help"},
       }) {
    const Read read = ReadArguments(args, Table().syntax());
    // A request for help counts as a successful parse, so a caller must look at the help flag
    // before it uses the values.
    EXPECT_TRUE(read.parsed) << testing::PrintToString(args) << ": " << read.error;
    EXPECT_TRUE(read.help) << testing::PrintToString(args);
  }
}

TEST(ParseArguments, RefusesWithTheOptionAsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The message leaves out an attached value, and a short option that lacks its value is named in
  // both forms. A repeat is reported by the long name whichever form came second, as "--quiet -q"
  // shows. In "-ux -x" the first x is the value of -u, so just the second word is unknown. An
  // empty value is refused like a missing one.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"-ux", "-x"}, "unknown option -x"},
      {{"-qx"}, "unknown option -x"},
      // A prefix of a long name is not that name, nor one of several.
      {{"--sess", "/s"}, "unknown option --sess"},
      {{"--sess=/s"}, "unknown option --sess"},
      {{"--sess"}, "unknown option --sess"},
      {{"--qui"}, "unknown option --qui"},
      {{"--qui=yes"}, "unknown option --qui"},
      {{"--help=yes"}, "option --help takes no value"},
      {{"--quiet=yes"}, "option --quiet takes no value"},
      {{"--user"}, "option --user needs a value"},
      {{"--user="}, "option --user needs a value"},
      {{"-u"}, "option -u (--user) needs a value"},
      {{"-qu"}, "option -u (--user) needs a value"},
      {{"-u", ""}, "option -u (--user) needs a value"},
      {{"get", "--version"}, "option --version needs a value"},
      {{"-u", "a", "--user=b"}, "option --user given more than once"},
      {{"--quiet", "-q"}, "option --quiet given more than once"},
      {{"a", "b", "c"}, "unexpected operand c"},
      {{"a", ""}, "PARAMS may not be empty"},
  };
  for (const Case& c : cases) {
    const Read read = ReadArguments(c.args, Table().syntax());
    EXPECT_FALSE(read.parsed) << c.error;
    EXPECT_EQ(read.error, c.error) << testing::PrintToString(c.args);
  }
}

// Each parse starts over, whatever the last one left; POSIXLY_CORRECT does not end the options
// at the first operand.
TEST(ParseArguments, StartsOverAndKeepsItsOrderingUnderPosixlyCorrect) {
  // getopt_long keeps its position in global variables, so this parse is there to leave something
  // behind: the second result must show neither its user nor its operands.
  ASSERT_TRUE(ReadArguments({"-ua", "one", "two"}, Table().syntax()).parsed);
  ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
  const Read read = ReadArguments({"get", "-u", "b"}, Table().syntax());
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
  // variable would stay set for the tests after it.
  unsetenv("POSIXLY_CORRECT");
  ASSERT_TRUE(read.parsed) << read.error;
  EXPECT_EQ(read.operands, std::vector<std::string>{"get"});
  EXPECT_EQ(read.values, (Values{{"--user", {"b"}}}));
}

// Parses arguments that must be accepted. Help starts out true, so the check below also proves
// that Parse writes false. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
Settings Parsed(const OptionTable<Settings>& table, const std::vector<std::string>& args) {
  Settings settings;
  bool help = true;
  std::string error;
  EXPECT_TRUE(table.Parse(args, &settings, &help, &error)) << error;
  EXPECT_FALSE(help);
  return settings;
}

// Each value goes where its row says; what is not given keeps its default.
TEST(OptionTable, StoresEachValueWhereItsRowSays) {
  const Settings given = Parsed(Table(), {"-q", "--user=bob", "-m/a", "--module", "/b",
                                          "--sessions", "/s", "--version", "7", "add", "[]"});
  EXPECT_EQ(given.user, "bob");
  EXPECT_EQ(given.version, "7");
  EXPECT_EQ(given.modules, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(given.quiet);
  EXPECT_EQ(given.sessions, "/s");
  EXPECT_EQ(given.method, "add");
  EXPECT_EQ(given.params, "[]");

  const Settings defaults = Parsed(Table(), {"get"});
  EXPECT_EQ(defaults.user, "");
  EXPECT_EQ(defaults.version, "1");
  EXPECT_FALSE(defaults.quiet);
  EXPECT_EQ(defaults.params, "{}");
}

// A store's refusal is the parse's; a required option or operand must be given.
TEST(OptionTable, RefusesWhatTheRowsRefuse) {
  const OptionTable<Settings> table =
      OptionTable<Settings>()
          .Option("--user", 'u', "NAME", "the user",
                  [](const std::string& value, Settings& out, std::string* error) {
                    // A store refuses by setting the error and returning false; the text reaches
                    // the caller of Parse unchanged, as the last case below shows.
                    if (value == "root") {
                      *error = "--user takes no root";
                      return false;
                    }
                    out.user = value;
                    return true;
                  })
          .Required()
          .Operand("METHOD", "", Into(&Settings::method));
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"get"}, "needs --user NAME"},
      {{"-u", "bob"}, "needs METHOD"},
      {{"-u", "root", "get"}, "--user takes no root"},
  };
  for (const Case& c : cases) {
    Settings settings;
    bool help = false;
    std::string error;
    EXPECT_FALSE(table.Parse(c.args, &settings, &help, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  bool help = false;
  Settings settings;
  std::string error;
  // Without -h this table would refuse a line that has neither --user nor METHOD.
  EXPECT_TRUE(table.Parse({"-h"}, &settings, &help, &error)) << "help needs nothing else";
  EXPECT_TRUE(help);
}

// The usage line and the help's rows say what the table says.
TEST(OptionTable, SynopsisAndHelpRowsComeFromTheRows) {
  const OptionTable<Settings> table =
      OptionTable<Settings>()
          .Option("--sessions", 's', "FILE", "the sessions", Into(&Settings::sessions))
          .Required()
          .Option("--listen", 'l', "ADDR:PORT", "where", Into(&Settings::user))
          .OtherForm("unix:PATH", "a socket")
          .Option("--module", 'm', "PATH", "a module", Into(&Settings::modules))
          .Repeatable()
          .Option("--quiet", 0, "", "say less", Sets(&Settings::quiet, true))
          .Operand("METHOD", "", Into(&Settings::method))
          .Operand("PARAMS", "the parameters", Into(&Settings::params), true);
  // OtherForm adds an alternative to the option before it: joined with "|" here, but a row of its
  // own in the help.
  EXPECT_EQ(Synopsis(table.syntax()),
            "--sessions FILE [--listen ADDR:PORT|unix:PATH] [--module PATH]... [--quiet] METHOD "
            "[PARAMS]");
  const std::vector<OptionHelp> rows = HelpRows(table.syntax());
  std::vector<std::string> shown;
  for (const OptionHelp& row : rows) shown.push_back(row.option + " = " + row.meaning);
  // An option without a short letter is indented by four spaces, the width of "-s, ", so the long
  // names line up. METHOD has an empty meaning and gets no row. The -h row is added without being
  // declared, after the options and before the operands, and the synopsis leaves it out.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "-s, --sessions FILE = the sessions",
                       "-l, --listen ADDR:PORT = where",
                       "-l, --listen unix:PATH = a socket",
                       "-m, --module PATH = a module",
                       "    --quiet = say less",
                       "-h, --help = describe the command",
                       "PARAMS = the parameters",
                   }));
}

}  // namespace
}  // namespace kovalumo::cmdline
