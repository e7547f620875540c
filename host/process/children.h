// Reaping the children of the process: the one loop that every part of the host uses, so that a
// child is never left a zombie and never taken from another part.
#ifndef HOST_CHILDREN_H_
#define HOST_CHILDREN_H_

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace kovalumo::host {

// True for a wait status of a child that exited with status 0.
inline bool EndedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// How a child ended, for a log line after its name: "exited with status 1", "was killed by
// signal 9".
std::string DescribeStatus(int status);

// Reaps every child that has ended, without waiting, passing each to `ended(pid, status)`.
// Returns false once the process has no child left. errno is kept, so that this is
// async-signal-safe whenever `ended` is.
template <typename Ended>
bool ReapEnded(const Ended& ended) {
  const int saved = errno;
  bool children_left = true;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      ended(pid, status);
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    children_left = pid == 0;
    break;
  }
  errno = saved;
  return children_left;
}

// Reaps children as they end, passing each to `ended`, until none is left or `limit` has
// passed. Returns true when none is left. SIGCHLD is blocked meanwhile, so a handler of it does
// not take the children away.
bool ReapAll(std::chrono::milliseconds limit, const std::function<void(pid_t, int)>& ended);

}  // namespace kovalumo::host

#endif  // HOST_CHILDREN_H_
