// Processes as /proc shows them, for tests that look at what a host left behind.
#ifndef TESTS_SUPPORT_PROCESSES_H_
#define TESTS_SUPPORT_PROCESSES_H_

#include <sys/types.h>

#include <vector>

namespace testing_support {

// Children of `parent` with their state letter from /proc (R, S, Z, ...).
struct ProcessInfo {
  pid_t pid;
  char state;
};
std::vector<ProcessInfo> ChildrenOf(pid_t parent);

// The number of threads of `pid` from /proc (0 when it cannot be read).
int ThreadCount(pid_t pid);

// True when `pid` has ended: gone, or a zombie waiting for a reaper that may never come (the
// first process of a container need not reap).
bool Ended(pid_t pid);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PROCESSES_H_
