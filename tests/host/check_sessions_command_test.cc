// The built "lumo-host check-sessions FILE": takes what serve would take on reload, refuses
// what serve would refuse, with a status a reload can act on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host_process.h"
#include "process_credentials.h"
#include "test_sessions.h"

namespace {

using host_testing::Finished;

// Runs the command with just these arguments, so a test can also pass none, too many or an option.
Finished Check(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {host_testing::kHostProgram, "check-sessions"};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_testing::RunToEnd(argv, {});
}

TEST(CheckSessionsCommand, TakesWhatServeTakesAndRefusesTheRest) {
  SKIP_UNLESS_ROOT();  // the folder the files lie in is made as the store's
  const host_testing::StoreFolder folder;
  struct Case {
    const char* name;
    std::string text;
    unsigned mode;
    int status;
    std::string said;  // on standard output for 0, on standard error otherwise
  };
  const std::string two =
      host_testing::kAlice + " alice\n# comment\n" + host_testing::kBob + " bob\n";
  // The good file has three lines but counts 2 sessions, since the comment line is not one. An
  // empty file is valid. The "readable" case has the same text as the good one, so only its mode
  // 0640, which lets the group read, can be the reason. "short-id" has 8 characters where 16 are
  // needed. In "twice" the second user differs, and the repeated id is refused all the same.
  const Case cases[] = {
      {"good", two, 0600, 0, ": 2 sessions\n"},
      {"empty", "", 0600, 0, ": 0 sessions\n"},
      {"readable", two, 0640, 1, "group or others may read or write it"},
      {"short", "short-id alice\n", 0600, 1, "line 1: session id shorter than 16 characters"},
      {"twice", host_testing::kAlice + " alice\n" + host_testing::kAlice + " bob\n", 0600, 1,
       "line 2: session id given before"},
  };
  for (const Case& c : cases) {
    const std::string file = folder.WriteFile(c.name, c.text, c.mode);
    const Finished done = Check({file});
    EXPECT_EQ(done.status, c.status) << c.name << ": " << done.err;
    if (c.status == 0) {
      EXPECT_EQ(done.out, file + c.said) << c.name;
      EXPECT_EQ(done.err, "") << c.name;
    } else {
      EXPECT_EQ(done.out, "") << c.name;
      EXPECT_NE(done.err.find(c.said), std::string::npos) << c.name << ": " << done.err;
      // Messages name the line or the reason but must not repeat a session id. This counts most
      // for "readable" and "twice", whose files do contain alice's.
      EXPECT_EQ(done.err.find(host_testing::kAlice), std::string::npos) << c.name;
    }
  }
  // The suffix names a file that was never written, in a folder that does exist.
  const Finished missing = Check({folder.WriteFile("gone", "", 0600) + ".missing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

TEST(CheckSessionsCommand, TakesExactlyOneFile) {
  // The option --sessions belongs to serve; here the file is a bare operand. These are usage
  // errors with status 2, while a bad file gives 1.
  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{}, "needs FILE"},
      {{"a", "b"}, "unexpected operand b"},
      {{"--sessions"}, "unknown option --sessions"},
  };
  for (const auto& [args, error] : wrong) {
    const Finished done = Check(args);
    EXPECT_EQ(done.status, 2) << args.size();
    EXPECT_EQ(done.err,
              "lumo-host check-sessions: " + error + " (see lumo-host check-sessions --help)\n");
  }
  const Finished help = Check({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: lumo-host check-sessions FILE\n", 0), 0u) << help.out;
}

}  // namespace
