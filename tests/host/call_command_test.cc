// The built lumo-host, run as a separate process with the built module, under the tests' user
// database and with a store of each test's own: "call", "tables" and the help texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host_process.h"
#include "process_credentials.h"
#include "wire_form.h"

namespace {

using host_testing::Finished;
using host_testing::kBookmarkModule;
using host_testing::kDone;
using host_testing::kHostProgram;
using host_testing::kTestModule;

// What get prints for a user without bookmarks, less the newline that RunSteps adds. The empty
// list is still an array and comes with a total of 0.
constexpr char kEmpty[] = R"({"success":true,"data":{"bookmarks":[],"total":0}})";
// The module's refusal once the parameters have passed its check. The same code 121 answers an add
// of a name the user already has and a del of a name the user does not have.
constexpr char kRefusedByStore[] = R"({"success":false,"error":{"code":121,"detail":null}})";

// Name and reason are pasted in without escaping, so they must be plain text that needs none in
// JSON. Refused("name", "type") ends in "detail":{"name":"name","reason":"type"}}}, where the
// first "name" is the key and the second the parameter at fault.
std::string Refused(const std::string& name, const std::string& reason) {
  return R"({"success":false,"error":{"code":120,"detail":{"name":")" + name + R"(","reason":")" +
         reason + R"("}}})";
}

// One call and what it must give. The line is the whole of standard output without its newline.
// The status is 0 for a success response and 1 for a refusal.
struct Step {
  const char* user;
  const char* method;
  const char* params;
  std::string line;
  int status;
};

// Each test has a store of its own, and each call is a new process, so what one step leaves for
// the next can only have come through the store.
class CallCommandTest : public ::testing::Test {
 protected:
  // The store folder is made last. A skip or a failed assertion here keeps the test's body from
  // running, so the bodies may use store_ without checking it for null.
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    // The host gets the same user database; without it alice would be unknown and every case
    // would fail as a usage error.
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    store_ = std::make_unique<host_testing::StoreFolder>();
  }

  // Takes the arguments by value because the program's path has to go in front of them as argv[0].
  // The second parameter picks the user database the host sees, which lets a test run under one
  // that lacks an account.
  Finished Run(std::vector<std::string> args, const std::string& passwd = "passwd") {
    args.insert(args.begin(), kHostProgram);
    return host_testing::RunToEnd(args, host_testing::HostEnvironment(store_->db(), passwd));
  }
  // Names neither API nor module, so these calls also rely on the command's defaults for both.
  Finished Call(const std::string& user, const std::string& method, const std::string& params) {
    return Run({"call", "--user", user, method, params});
  }
  // Steps share the store, in order.
  void RunSteps(const std::vector<Step>& steps) {
    // A mismatch does not stop the loop. As the steps build on each other, one wrong step can make
    // later ones fail too, so read the first reported step first.
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      const Finished done = Call(step.user, step.method, step.params);
      EXPECT_EQ(done.out, step.line + "\n")
          << "step " << i << ": " << step.user << " " << step.method << " " << step.params
          << "\nstandard error:\n"
          << done.err;
      EXPECT_EQ(done.status, step.status) << "step " << i;
    }
  }

  std::unique_ptr<host_testing::StoreFolder> store_;
};

TEST_F(CallCommandTest, BookmarksOfEachUserAreTheirOwn) {
  // The second add of "big" differs in its keyword, and the get after it still shows "iso": a
  // refused add changes nothing. Criteria may also come as a string holding JSON; the string with
  // [{"title":"x"}] reads back as a real array. Bob's "big" lives beside alice's, and his entry
  // outlasts her del of the same name.
  const std::vector<Step> steps = {
      {"alice", "get", "{}", kEmpty, 0},
      {"alice", "add", R"({"name":"big","keyword":"iso","criteria":[{"title":"size","gt":100}]})",
       kDone, 0},
      {"alice", "add", R"({"name":"big","keyword":"other","criteria":[]})", kRefusedByStore, 1},
      {"alice", "add", R"({"name":"text","keyword":"k","criteria":"[{\"title\":\"x\"}]"})", kDone,
       0},
      {"alice", "get", "{}",
       R"({"success":true,"data":{"bookmarks":[)"
       R"({"criteria":[{"gt":100,"title":"size"}],"keyword":"iso","name":"big"},)"
       R"({"criteria":[{"title":"x"}],"keyword":"k","name":"text"}],"total":2}})",
       0},
      {"bob", "get", "{}", kEmpty, 0},
      {"bob", "del", R"({"name":"big"})", kRefusedByStore, 1},
      {"bob", "add", R"({"name":"big","keyword":"bob's","criteria":[]})", kDone, 0},
      {"bob", "get", "{}",
       R"({"success":true,"data":{"bookmarks":[{"criteria":[],"keyword":"bob's","name":"big"}],"total":1}})",
       0},
      {"carol", "get", "{}", kEmpty, 0},  // an administrator sees no one else's either
      {"alice", "del", R"({"name":"big"})", kDone, 0},
      {"alice", "del", R"({"name":"big"})", kRefusedByStore, 1},
      {"alice", "get", "{}",
       R"({"success":true,"data":{"bookmarks":[{"criteria":[{"title":"x"}],"keyword":"k","name":"text"}],"total":1}})",
       0},
      {"bob", "get", "{}",
       R"({"success":true,"data":{"bookmarks":[{"criteria":[],"keyword":"bob's","name":"big"}],"total":1}})",
       0},
  };
  RunSteps(steps);
}

TEST_F(CallCommandTest, ChecksRefuseBadParametersAndNothingIsStored) {
  // Most steps spoil one parameter and leave the others good, so the refusal can have only one
  // cause. The first leaves out all three and must name criteria, which pins which one is reported
  // first. The closing get shows that no refused add reached the store.
  const std::vector<Step> steps = {
      {"alice", "add", "{}", Refused("criteria", "required"), 1},
      {"alice", "add", R"({"keyword":"k","criteria":[]})", Refused("name", "required"), 1},
      {"alice", "add", R"({"name":"n","criteria":[]})", Refused("keyword", "required"), 1},
      {"alice", "add", R"({"name":1,"keyword":"k","criteria":[]})", Refused("name", "type"), 1},
      {"alice", "add", R"({"name":"n","keyword":5,"criteria":[]})", Refused("keyword", "type"), 1},
      {"alice", "add", R"({"name":"n","keyword":"k","criteria":"not json"})",
       Refused("criteria", "type"), 1},
      {"alice", "add", R"({"name":"n","keyword":"k","criteria":[1]})", Refused("criteria", "type"),
       1},
      {"alice", "add", R"({"name":"n","keyword":"k","criteria":[{"title":2}]})",
       Refused("criteria", "type"), 1},
      {"alice", "del", "{}", Refused("name", "required"), 1},
      {"alice", "del", R"({"name":["n"]})", Refused("name", "type"), 1},
      {"alice", "get", "{}", kEmpty, 0},
  };
  RunSteps(steps);
}

TEST_F(CallCommandTest, MissingServiceAccountIsACredentialFailure) {
  // Alice must still be in this user database: an unknown user would end as a usage error, with
  // status 2 and nothing on standard output. Here the failure comes as a response with code 503
  // and status 1.
  const Finished done = Run({"call", "--user", "alice", "get"}, "passwd-no-service");
  EXPECT_EQ(done.out, R"({"success":false,"error":{"code":503,"detail":null}})"
                      "\n")
      << done.err;
  EXPECT_EQ(done.status, 1);
}

// Standard output is kept for responses, so a caller can tell a call that was never made (status
// 2, no output) from one that was refused or failed (status 1, with a response).
TEST_F(CallCommandTest, UsageErrorsPrintNoResponseAndRunNoModuleCode) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--user", "nobody", "get"}, "no user nobody in the user database"},
      {{"--user", "alice", "get", "{\"name\":"}, "PARAMS is not valid JSON"},
      {{"--user", "alice", "get", "[]"}, "PARAMS is not a JSON object"},
      {{"--user", "alice", "get", "{\"name\":\"\xFF\"}"}, "PARAMS is not valid UTF-8"},
      {{"--user", "alice", "del", R"({"name":"\udc00"})"},
       "PARAMS is not valid JSON: a \\u escape of a surrogate without its pair at byte 10"},
      {{"--user", "alice", "frob"}, "API KOVA.Lumo.Bookmark version 1 has no method frob"},
      {{"--user", "alice", "--version", "2", "get"},
       "no module serves API KOVA.Lumo.Bookmark version 2"},
      {{"--user", "alice", "--api", "KOVA.Lumo.Other", "get"},
       "no module serves API KOVA.Lumo.Other"},
      {{"get"}, "needs --user NAME"},
      {{"--user", "alice", "get", "{}", "{}"}, "unexpected operand {}"},
      {{"--user", "alice", "--bogus", "1", "get"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "call");
    const Finished done = Run(args);
    EXPECT_EQ(done.status, 2) << c.message;
    EXPECT_EQ(done.out, "") << c.message;
    // Searched for rather than compared whole, since the table holds only the telling part of each
    // message.
    EXPECT_NE(done.err.find(c.message), std::string::npos) << done.err;
  }
  // The store is made at the module's first use of it.
  EXPECT_NE(access(store_->db().c_str(), F_OK), 0);
}

TEST_F(CallCommandTest, ModuleFailuresBecomeHostErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    int status;
  };
  // Put in front of a case's own arguments by the lambda below. No version is given, so the
  // details speak of version 1 unless a case adds --version.
  const std::vector<std::string> test_module = {"--module", kTestModule, "--api", "Test.Host"};
  // Builds a full command line: with({"throw"}) gives call --user alice --module, the test module,
  // --api Test.Host throw. A case's own options follow the common ones, and its method comes after
  // them.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"call", "--user", "alice"};
    args.insert(args.end(), test_module.begin(), test_module.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // These failures arise once a module is involved, so they are answered with a response and
  // status 1, not as usage errors. In the echo case the parameter "user" says bob while the caller
  // stays alice with uid 1001: parameters cannot change who is calling. A method with a handler
  // but no check gets a response with code 1, unlike frob above, which has neither and ends with
  // status 2.
  const Case cases[] = {
      {with({"--session", "s-1", "echo", R"({"user":"bob","n":[1]})"}),
       R"({"success":true,"data":{"has_session":true,"params":{"n":[1],"user":"bob"},"uid":1001,"user":"alice"}})",
       0},
      {with({"--version", "2", "echo"}), R"({"success":true,"data":"version 2"})", 0},
      {with({"refuse"}),
       R"({"success":false,"error":{"code":150,"detail":"refused by the check"}})", 1},
      {with({"throw"}),
       R"({"success":false,"error":{"code":1,"detail":"Test.Host.throw (version 1): the handler threw an exception: handler exploded"}})",
       1},
      {with({"throw_int"}),
       R"({"success":false,"error":{"code":1,"detail":"Test.Host.throw_int (version 1): the handler threw an exception that is not a std::exception"}})",
       1},
      {with({"check_throws"}),
       R"({"success":false,"error":{"code":1,"detail":"Test.Host.check_throws (version 1): the check threw an exception: check exploded"}})",
       1},
      {with({"refuse_silently"}),
       R"({"success":false,"error":{"code":1,"detail":"Test.Host.refuse_silently (version 1): the check refused the call without an error"}})",
       1},
      {with({"empty"}),
       R"({"success":false,"error":{"code":1,"detail":"Test.Host.empty (version 1): the handler left no response"}})",
       1},
      {with({"unchecked"}),
       R"({"success":false,"error":{"code":1,"detail":"API Test.Host version 1 method unchecked has a handler but no check in )" +
           kTestModule + R"(; it is not served"}})",
       1},
      {{"call", "--user", "alice", "--module", "/nonexistent/x.so", "get"},
       R"({"success":false,"error":{"code":1,"detail":"cannot load module /nonexistent/x.so: /nonexistent/x.so: cannot open shared object file: No such file or directory"}})",
       1},
  };
  for (const Case& c : cases) {
    const Finished done = Run(c.args);
    // The last argument serves as the label of the case; for most cases that is the method's name.
    EXPECT_EQ(done.out, c.line + "\n") << c.args.back() << "\n" << done.err;
    EXPECT_EQ(done.status, c.status) << c.args.back();
  }
}

// The host's identity is compared whole after the call: other groups under the same ids are
// another identity.
TEST_F(CallCommandTest, ACallThatLeavesOtherGroupsFails) {
  const Finished done =
      Run({"call", "--user", "alice", "--module", kTestModule, "--api", "Test.Host", "regroup"});
  EXPECT_EQ(done.status, 1);
  // Both ids are equal on the two sides of the message, 0 and 0, and only the group lists differ.
  // A comparison of the ids alone would let this call pass.
  EXPECT_NE(done.err.find("Test.Host.regroup (version 1) returned under euid 0, egid 0, groups "
                          "{0 4242} instead of euid 0, egid 0, groups {0}"),
            std::string::npos)
      << done.err;
}

TEST_F(CallCommandTest, TablesOfTheBookmarkModule) {
  const Finished done = Run({"tables", kBookmarkModule});
  // Compared whole, so the order is held as well: the methods come as add, get, del, but the
  // checks as add, del, get. Reordering the entries of either table changes this output.
  EXPECT_EQ(done.out,
            "method KOVA.Lumo.Bookmark 1 add\n"
            "method KOVA.Lumo.Bookmark 1 get\n"
            "method KOVA.Lumo.Bookmark 1 del\n"
            "check KOVA.Lumo.Bookmark 1 add\n"
            "check KOVA.Lumo.Bookmark 1 del\n"
            "check KOVA.Lumo.Bookmark 1 get\n");
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.status, 0);
}

TEST_F(CallCommandTest, TablesOfWhatIsNoModule) {
  // A shared library that does load but does not export the entry point, so the failure is in the
  // symbol lookup and not in opening the file. The macro must expand to a string literal, as it is
  // joined to the next one at compile time.
  const std::string library = KOVALUMO_BUILD_LIB "/libwebapi-QSX5.so";
  const Finished done = Run({"tables", library});
  EXPECT_EQ(done.out, "");
  // The message goes on after the last colon with a reason that is not pinned here, hence the
  // search.
  EXPECT_NE(done.err.find("module " + library + ": cannot resolve symbol GetAPITable: "),
            std::string::npos)
      << done.err;
  EXPECT_EQ(done.status, 1);

  // Without an operand the command line itself is wrong, which gives status 2 instead of the 1 for
  // a file that is no module.
  const Finished none = Run({"tables"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 2);
}

// Only the sign-in processes of serve load PAM's library, and nothing loads libcrypto: the
// loader's own account of every file it loads, the module's and the dlopen'ed ones included.
TEST_F(CallCommandTest, NeitherTablesNorCallLoadsPamOrLibcrypto) {
  const std::vector<std::vector<std::string>> commands = {
      {"tables", kBookmarkModule},
      {"call", "--user", "alice", "get", "{}"},
  };
  // Each command is copied, not bound by reference, because the program's path is inserted in
  // front of it. The trace takes the command's name before that, while it is still args[0].
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[0]);
    args.insert(args.begin(), kHostProgram);
    std::vector<std::string> env = host_testing::HostEnvironment(store_->db());
    // Makes the dynamic loader of glibc write to standard error about the files it handles, which
    // is why the checks below search done.err.
    env.push_back("LD_DEBUG=files");
    const Finished done = host_testing::RunToEnd(args, env);
    EXPECT_EQ(done.status, 0) << done.err;
    // Guards the two checks that follow: if the loader wrote no trace at all, they would find
    // neither library and pass without having shown anything.
    EXPECT_NE(done.err.find("file=" + kBookmarkModule), std::string::npos)
        << "the loader told nothing of the module it loaded";
    // The searched text stops at ".so", so a version suffix such as ".0" after it still matches.
    EXPECT_EQ(done.err.find("file=libpam.so"), std::string::npos) << done.err;
    EXPECT_EQ(done.err.find("file=libcrypto.so"), std::string::npos) << done.err;
  }
}

TEST_F(CallCommandTest, EachCommandHasHelp) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  };
  // Help asked for with --help, help or -h ends with status 0 and goes to standard output. The
  // call and serve entries give only the start of their usage line, which is enough for the prefix
  // check below.
  const Case cases[] = {
      {{"--help"}, "usage: lumo-host COMMAND [ARGS]\n"},
      {{"help"}, "usage: lumo-host COMMAND [ARGS]\n"},
      {{"tables", "--help"}, "usage: lumo-host tables MODULE\n"},
      {{"call", "--help"}, "usage: lumo-host call --user NAME"},
      {{"serve", "-h"}, "usage: lumo-host serve --sessions FILE"},
  };
  for (const Case& c : cases) {
    const Finished done = Run(c.args);
    EXPECT_EQ(done.status, 0) << c.args[0];
    // rfind with position 0 can match only at the very start, so this is a prefix test: nothing
    // may be printed before the usage line.
    EXPECT_EQ(done.out.rfind(c.first_line, 0), 0u) << done.out;
  }
  for (const char* flag : {"--version", "-V"}) {
    const Finished version = Run({flag});
    EXPECT_EQ(version.status, 0) << flag;
    // regex_match must cover the whole output, so exactly three dotted numbers and one newline
    // pass, whatever the numbers are.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("lumo-host [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
  }
  const Finished unknown = Run({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command frobnicate"), std::string::npos) << unknown.err;
}

}  // namespace
