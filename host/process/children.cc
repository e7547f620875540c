/*
 * Collects ended children within a time limit by alternating ReapEnded with a timed wait for
 * SIGCHLD, and words a wait status for the log.
 */
#include "process/children.h"

#include <signal.h>

#include <algorithm>

namespace kovalumo::host {

bool ReapAll(std::chrono::milliseconds limit, const std::function<void(pid_t, int)>& ended) {
  using Clock = std::chrono::steady_clock;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &child, &previous);
  const auto deadline = Clock::now() + limit;
  bool none_left = false;
  for (;;) {
    if (!ReapEnded(ended)) {
      none_left = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Checked after a reap, so even a zero limit collects what has already ended; a remainder
    // under 1 ms is cut to 0 and also stops the loop.
    if (left.count() <= 0) break;
    // A child that ends between the reap and the wait leaves SIGCHLD pending: the wait ends.
    const auto pause = std::min(left, std::chrono::milliseconds(100));
    // The pause is at most 100 ms, or 100,000,000 ns, so it fits in the nanoseconds field with 0
    // seconds.
    const timespec timeout{0, static_cast<long>(pause.count()) * 1000 * 1000};
    sigtimedwait(&child, nullptr, &timeout);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return none_left;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

}  // namespace kovalumo::host
