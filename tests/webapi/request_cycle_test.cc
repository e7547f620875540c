// The request cycle driven as the host drives it, against scripted system functions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "fake_system.h"
#include "log_match.h"
#include "syslog_capture.h"
#include "webapi/lumo_api.h"

namespace kovalumo::webapi {
namespace {

using testing_support::CapturedLog;
using testing_support::IsLogLine;

// Runs `HandleAPI` on small `LumoAPI` subclasses and checks what the host can observe afterwards:
// the response, the effective uid, the log, errno and the forked child. Tests put throwing bodies
// into the global `script`, `ScriptedAPI` runs them from its overrides, and the events it records
// come back through the same global. The fork copies that global, so whatever the child records is
// lost to the parent, and tests that need news from the child use a pipe. The fixture resets the
// fake system, the log, the script and errno before each test.
constexpr char kHandlerSource[] = "src/include/webapi/lumo_api.h";
constexpr char kTaskSource[] = "src/include/common/sdk/task.h";

// Steps scripted per test; every object records what happened to it, and under which euid.
struct Script {
  // An empty function means the step only records its name.
  std::function<void()> parse, execute, form, post;
  std::vector<std::string> events;
};
// Global because `HandleAPI` constructs the object itself, leaving a test no way to hand it a
// script.
Script script;

class ScriptedAPI : public LumoAPI {
 public:
  ScriptedAPI(KOVA::APIRequest* request, KOVA::APIResponse* response) : LumoAPI(request, response) {
    Note("built");
  }
  // This body runs before the base class is torn down, so it still sees the login user's euid. The
  // log count it notes shows whether a failure was logged before or after destruction.
  ~ScriptedAPI() override { Note("destroyed"); }
  void ParseParams() override { Step("parse", script.parse); }
  void Execute() override {
    // Stored before the scripted body runs, so a case that throws from Execute fails with a result
    // already filled in.
    result_["answer"] = 42;
    Step("execute", script.execute);
  }
  void FormOutput() override { Step("form", script.form); }
  void PostActions() override { Step("post", script.post); }

 private:
  static void Note(const std::string& what) {
    // Gives entries such as "built as 1001 log 0": euid 1001, no log lines so far.
    script.events.push_back(what + " as " + std::to_string(fake_system::Get().euid) + " log " +
                            std::to_string(CapturedLog().size()));
  }
  static void Step(const std::string& name, const std::function<void()>& body) {
    // Recorded before the body runs, so a step that throws still appears in the events.
    script.events.push_back(name);
    if (body) body();
  }
};

class PlainAPI : public LumoAPI {
 public:
  using LumoAPI::LumoAPI;
};

class RequestCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_system::Reset();
    testing_support::ClearLog();
    script = Script();
    // Cleared last, after calls that might set it, because a nonzero errno adds an "[err: ...]"
    // suffix to logged messages.
    errno = 0;
  }
  void TearDown() override { fake_system::ReapForked(); }

  // The uid 1001 is what events and log lines must show while the login user is in force; 0 is the
  // host.
  KOVA::APIRequest request_{1001, "session-1", "alice", Json::Value(Json::objectValue)};
  KOVA::APIResponse response_;
};

TEST_F(RequestCycleTest, MethodOverridingNothingSucceedsWithNullAndForksOneChild) {
  HandleAPI<PlainAPI>(&request_, &response_);
  EXPECT_EQ(response_.GetState(), KOVA::APIResponse::State::kSuccess);
  EXPECT_TRUE(response_.GetData().isNull());
  // One element per child, holding its exit status, so this says both that there was one child and
  // that it ended with 0.
  EXPECT_EQ(fake_system::ReapForked(), std::vector<int>{0});
  EXPECT_TRUE(CapturedLog().empty());
  EXPECT_EQ(fake_system::Get().euid, 0u) << "the host's identity is given back";
}

TEST_F(RequestCycleTest, StepsRunInOrderAsTheLoginUserThenTheHostIsBack) {
  HandleAPI<ScriptedAPI>(&request_, &response_);
  // "post" is absent because PostActions runs in the forked child, whose copy of the events never
  // reaches this process.
  EXPECT_EQ(script.events, (std::vector<std::string>{"built as 1001 log 0", "parse", "execute",
                                                     "form", "destroyed as 1001 log 0"}));
  EXPECT_EQ(response_.GetData(), [] {
    Json::Value expected;
    expected["answer"] = 42u;  // a non-negative integer comes back unsigned
    return expected;
  }());
  EXPECT_EQ(fake_system::Get().euid, 0u);
  EXPECT_EQ(fake_system::ReapForked(), std::vector<int>{0});
}

TEST_F(RequestCycleTest, ForkIsAskedForWithOne) {
  fake_system::Get().recording = true;
  HandleAPI<PlainAPI>(&request_, &response_);
  fake_system::Get().recording = false;
  int forks = 0;
  for (const std::string& call : fake_system::Get().calls) {
    // Matches on the name alone, so a fork asked for with another argument fails the comparison
    // below instead of being passed over.
    if (call.rfind("KLIBCProcForkEx", 0) == 0) {
      EXPECT_EQ(call, "KLIBCProcForkEx 1");
      ++forks;
    }
  }
  EXPECT_EQ(forks, 1);
}

struct StepFailure {
  const char* label;
  // Pointer to the member of `Script` that should throw, which lets one test body fail any step.
  std::function<void()> Script::*step;
  std::function<void()> thrower;
  int errno_value;
  int code;
  std::string message;
};

class StepFailureTest : public RequestCycleTest,
                        public ::testing::WithParamInterface<StepFailure> {};

TEST_P(StepFailureTest, BecomesOneErrorCodeOneLineNoSuccessNoChild) {
  const StepFailure& c = GetParam();
  // Parsed as `script.*(c.step)`. errno is set right before the throw so that nothing in between
  // can change it: EACCES here must end up as "[err: Permission denied]" in the line.
  script.*c.step = [&c] {
    errno = c.errno_value;
    c.thrower();
  };
  HandleAPI<ScriptedAPI>(&request_, &response_);

  EXPECT_EQ(response_.GetState(), KOVA::APIResponse::State::kError);
  EXPECT_EQ(response_.GetErrorCode(), c.code);
  EXPECT_TRUE(response_.GetDetail().isNull());
  EXPECT_TRUE(fake_system::Get().forked.empty()) << "no child after a failure";
  const auto log = CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].priority, 3);
  // Logged after the object, and with it the login user's credentials, is gone.
  EXPECT_TRUE(IsLogLine(log[0].text, kHandlerSource, 0, c.message)) << log[0].text;
  // The object saw an empty log although one line exists now, so the line was written after its
  // destruction.
  EXPECT_EQ(script.events.back(), "destroyed as 1001 log 0");
  // Must hold for the EACCES and ENOENT cases too, or the old value would be appended to a later,
  // unrelated message.
  EXPECT_EQ(errno, 0);
}

const auto kExecute = &Script::execute;
// An `Error` keeps its own code (121, 503), while anything else becomes 117, with the `what()`
// text if it is a standard exception. Labels become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepFailureTest,
    ::testing::Values(
        StepFailure{"ErrorWithReason", kExecute, [] { throw Error(Error::kStoreRefused, "r"); }, 0,
                    121, "Error: r"},
        StepFailure{"ErrorWithoutReason", &Script::form, [] { throw Error(Error::kStoreRefused); },
                    0, 121, "Error: "},
        StepFailure{"ErrorWithErrno", kExecute, [] { throw Error(Error::kCredentials, "x"); },
                    EACCES, 503, "Error: x [err: Permission denied]"},
        StepFailure{"StandardException", &Script::parse, [] { throw std::runtime_error("boom"); },
                    0, 117, "Unknown error: boom"},
        StepFailure{"AllocationFailure", &Script::parse, [] { throw std::bad_alloc(); }, 0, 117,
                    "Unknown error: std::bad_alloc"},
        StepFailure{"ThrownInt", kExecute, [] { throw 7; }, 0, 117, "Unknown error"},
        StepFailure{"ThrownIntWithErrno", kExecute, [] { throw 7; }, ENOENT, 117,
                    "Unknown error [err: No such file or directory]"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RequestCycleTest, LaterStepsDoNotRunAfterAFailure) {
  script.parse = [] { throw Error(Error::kStoreRefused); };
  HandleAPI<ScriptedAPI>(&request_, &response_);
  EXPECT_EQ(script.events,
            (std::vector<std::string>{"built as 1001 log 0", "parse", "destroyed as 1001 log 0"}));
}

// The refusal comes before the body of the `ScriptedAPI` constructor, so neither "built" nor
// "destroyed" is recorded.
TEST_F(RequestCycleTest, LoginCredentialsRefusedMeans503AndNoStep) {
  fake_system::Get().refuse_switch_to.insert("alice");
  HandleAPI<ScriptedAPI>(&request_, &response_);
  EXPECT_EQ(response_.GetErrorCode(), 503);
  EXPECT_TRUE(script.events.empty());
  const auto log = CapturedLog();
  ASSERT_EQ(log.size(), 2u) << "the switch's line, then the handler's";
  EXPECT_TRUE(IsLogLine(log[1].text, kHandlerSource, 0, "Error: ")) << log[1].text;
}

struct ForkFailure {
  const char* label;
  int errno_value;
  std::string message;
};

class ForkFailureTest : public RequestCycleTest,
                        public ::testing::WithParamInterface<ForkFailure> {};

TEST_P(ForkFailureTest, IsLoggedAndTheSuccessStays) {
  // The fork happens once the answer is settled, so its failure costs only the post actions and a
  // log line.
  fake_system::Get().fork_result = -1;
  fake_system::Get().fork_errno = GetParam().errno_value;
  HandleAPI<PlainAPI>(&request_, &response_);
  EXPECT_EQ(response_.GetState(), KOVA::APIResponse::State::kSuccess);
  const auto log = CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  // Written in the middle of the call: the login user is still in force.
  EXPECT_TRUE(IsLogLine(log[0].text, kTaskSource, 1001, GetParam().message)) << log[0].text;
  EXPECT_EQ(errno, 0);
}

// With errno 0 the suffix is left out entirely.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForkFailureTest,
    ::testing::Values(ForkFailure{"WithErrno", EAGAIN,
                                  "Failed to fork [err: Resource temporarily unavailable]"},
                      ForkFailure{"WithoutErrno", 0, "Failed to fork"}),
    [](const auto& info) { return std::string(info.param.label); });

struct ChildFailure {
  const char* label;
  std::function<void()> thrower;
  std::string message;
};

class ChildFailureTest : public RequestCycleTest,
                         public ::testing::WithParamInterface<ChildFailure> {};

TEST_P(ChildFailureTest, ChildLogsAndExitsZeroWhileTheParentKeepsItsSuccess) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The child's captured log lives in its own memory, so its lines are mirrored into a pipe that
  // the fork inherits.
  testing_support::MirrorLogTo(pipe_fds[1]);
  script.post = GetParam().thrower;
  HandleAPI<ScriptedAPI>(&request_, &response_);
  testing_support::MirrorLogTo(-1);
  // The read loop below ends only when every write end is closed; leaving this one open would hang
  // the test.
  close(pipe_fds[1]);

  EXPECT_EQ(response_.GetState(), KOVA::APIResponse::State::kSuccess);
  ASSERT_EQ(fake_system::Get().forked.size(), 1u);
  // Taken before reaping; the log line must carry the child's pid, not the parent's.
  const pid_t child = fake_system::Get().forked[0];
  // Reaping before reading works because a short line fits in the pipe; a child writing more than
  // the pipe holds would block and never exit.
  EXPECT_EQ(fake_system::ReapForked(), std::vector<int>{0});
  std::string child_log;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) child_log.append(buffer, n);
  close(pipe_fds[0]);
  EXPECT_TRUE(CapturedLog().empty()) << "the parent logs nothing";
  // Has to stop the test here, since `pop_back` on an empty string is undefined.
  ASSERT_FALSE(child_log.empty());
  child_log.pop_back();  // the mirror's newline
  EXPECT_TRUE(IsLogLine(child_log, kTaskSource, 1001, GetParam().message, child)) << child_log;
}

// The code appears only for an `Error`, as in "121 why"; a thrown double leaves the bare message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildFailureTest,
    ::testing::Values(ChildFailure{"Error", [] { throw Error(Error::kStoreRefused, "why"); },
                                   "Failed to execute, 121 why"},
                      ChildFailure{"StandardException", [] { throw std::logic_error("bad"); },
                                   "Failed to execute, bad"},
                      ChildFailure{"Anything", [] { throw 3.5; }, "Failed to execute"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RequestCycleTest, ChildNeverReturnsIntoTheHost) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  HandleAPI<PlainAPI>(&request_, &response_);
  // Only the parent gets here; a child that came back would write a byte.
  if (fake_system::Get().forked.empty()) {
    ssize_t ignored = write(pipe_fds[1], "x", 1);
    (void)ignored;
    // Keeps a returned child from running the remaining tests a second time, and its status 1 also
    // fails the parent's check for 0.
    _exit(1);
  }
  close(pipe_fds[1]);
  char byte;
  EXPECT_EQ(fake_system::ReapForked(), std::vector<int>{0});
  // Zero means end of file: both write ends are closed and no byte was written.
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0);
  close(pipe_fds[0]);
}

// The child is a copy of the host in the middle of a call: the host's exit handlers (flushing
// its files, removing its pid file, ...) are not the child's to run.
int exit_handler_pipe = -1;
// The fork copies this value, so in a child it differs from `getpid()`.
pid_t exit_handler_owner = 0;

// Stays registered until the process ends, so it must do nothing in the parent or once the pipe is
// reset to -1.
void NoteExitHandlerInChild() {
  if (exit_handler_pipe >= 0 && getpid() != exit_handler_owner) {
    ssize_t ignored = write(exit_handler_pipe, "x", 1);
    (void)ignored;
  }
}

TEST_F(RequestCycleTest, ChildRunsNoExitHandlerOfTheHost) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Both globals are set before the call so that the child's copy has them; a child leaving
  // through `exit` would then write a byte.
  exit_handler_pipe = pipe_fds[1];
  exit_handler_owner = getpid();
  ASSERT_EQ(atexit(NoteExitHandlerInChild), 0);
  HandleAPI<PlainAPI>(&request_, &response_);
  EXPECT_EQ(fake_system::ReapForked(), std::vector<int>{0});
  // Disarms the handler before the descriptor is closed, also for children forked by later tests.
  exit_handler_pipe = -1;
  close(pipe_fds[1]);
  char byte;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0) << "an exit handler ran in the child";
  close(pipe_fds[0]);
}

}  // namespace
}  // namespace kovalumo::webapi
