/*
 * Makes real wait statuses by forking children that exit or are killed, and checks how they are
 * described and which count as a clean end.
 */
#include "process/children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace kovalumo::host {
namespace {

// The wait status of a child that runs `body`.
template <typename Body>
int StatusOfChild(const Body& body) {
  // The body must end the child itself with _exit or a signal; if it returned, the child would run
  // on into the waitpid meant for its parent.
  const pid_t pid = fork();
  if (pid == 0) body();
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

TEST(DescribeStatus, NamesTheExitStatusOrTheSignal) {
  const int clean = StatusOfChild([] { _exit(0); });
  const int failed = StatusOfChild([] { _exit(3); });
  const int killed = StatusOfChild([] {
    raise(SIGKILL);
    _exit(0);
  });
  EXPECT_EQ(DescribeStatus(clean), "exited with status 0");
  EXPECT_EQ(DescribeStatus(failed), "exited with status 3");
  EXPECT_EQ(DescribeStatus(killed), "was killed by signal " + std::to_string(SIGKILL));
  EXPECT_TRUE(EndedCleanly(clean));
  EXPECT_FALSE(EndedCleanly(failed));
  EXPECT_FALSE(EndedCleanly(killed));
}

}  // namespace
}  // namespace kovalumo::host
