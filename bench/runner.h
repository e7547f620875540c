// call_bench and its two small processes (call_runner.cc): the figures of one timed request, the
// clock they are read with, and the process on the other end of a socket.
#ifndef BENCH_RUNNER_H_
#define BENCH_RUNNER_H_

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bench_support.h"

extern char** environ;

namespace bench {

constexpr size_t kMaxMessage = 1 << 16;

// One timed request. CPU time is the timing thread's and that of the children it reaped meanwhile
// (a fork's child pays for tearing down its copy of the page tables).
struct Figures {
  double wall_us = 0;
  double cpu_us = 0;
  uint64_t bytes = 0;  // the response's bytes (call_runner call)
  uint64_t hash = 0;   // FNV-1a of them, to compare with the floor's
  int32_t ok = 0;
  int32_t unused = 0;
};

inline uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// This process's page faults so far, minor and major.
inline long PageFaults() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  return self.ru_minflt + self.ru_majflt;
}

class Clock {
 public:
  Clock() {
    clock_gettime(CLOCK_MONOTONIC, &wall_);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    children_us_ = Us(children.ru_utime) + Us(children.ru_stime);
  }
  double WallSince(const Clock& start) const { return Us(wall_) - Us(start.wall_); }
  double CpuSince(const Clock& start) const {
    return Us(cpu_) - Us(start.cpu_) + children_us_ - start.children_us_;
  }

 private:
  static double Us(const timespec& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
  }
  static double Us(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  }
  timespec wall_{};
  timespec cpu_{};
  double children_us_ = 0;
};

// A call_runner started with MODE, its socket on descriptor 3, this process's environment.
class Runner {
 public:
  Runner(const std::string& program, const char* mode) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) Die("socketpair");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    const std::string arg0 = program;
    char* argv[] = {const_cast<char*>(arg0.c_str()), const_cast<char*>(mode), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
      Die("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    socket_ = pair[0];
  }
  ~Runner() {
    close(socket_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  Figures Ask(const std::string& message) const {
    if (message.size() > kMaxMessage ||
        send(socket_, message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) {
      Die("cannot send to a runner");
    }
    Figures figures;
    if (recv(socket_, &figures, sizeof(figures), 0) != sizeof(figures)) Die("a runner has gone");
    return figures;
  }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
};

}  // namespace bench

#endif  // BENCH_RUNNER_H_
