// Processes as /proc shows them, for tests that look at what a host left behind, and the
// reaping of this process's own children.
#ifndef TESTS_SUPPORT_PROCESSES_H_
#define TESTS_SUPPORT_PROCESSES_H_

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace testing_support {

// Children of `parent` with their state letter from /proc (R, S, Z, ...) and their name (comm).
struct ProcessInfo {
  pid_t pid;
  char state;
  std::string name;
};
std::vector<ProcessInfo> ChildrenOf(pid_t parent);

// The inodes of the sockets that `pid` holds open, from /proc/PID/fd.
std::set<unsigned long> SocketsHeldBy(pid_t pid);
// The inodes of the Unix sockets open in this network namespace, from /proc/net/unix.
std::set<unsigned long> UnixSockets();

// The number of threads of `pid` from /proc (0 when it cannot be read).
int ThreadCount(pid_t pid);
// The peak resident memory of `pid` (VmHWM), in KiB (0 when it cannot be read).
long PeakMemoryKiB(pid_t pid);

// The names (the last part of the path) of the files that `pid` maps, from /proc/PID/maps,
// each once: "libc.so.6", ... Empty when the process is gone or its maps cannot be read.
std::set<std::string> MappedFileNames(pid_t pid);

// True when `pid` has ended: gone, or a zombie waiting for a reaper that may never come (the
// first process of a container need not reap).
bool Ended(pid_t pid);

// A wait status as a shell reports it: the exit status, or 128 + the signal that ended the
// process.
int ExitStatus(int wait_status);

// Waits for every child of this process to end and returns their ExitStatus values; returns
// when none is left. A signal that interrupts the wait (a fuzzer's timer, say) does not end it.
std::vector<int> ReapChildren();

// Waits at most `limit_ms` (no bound when negative) for the child `pid` to end: its ExitStatus,
// or -1 when it still runs (a bound against a hung child, not a measure of speed) or is no child.
int WaitForChild(pid_t pid, int limit_ms);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PROCESSES_H_
