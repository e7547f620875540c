#include "process/supervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "call/host_log.h"
#include "process/children.h"

namespace kovalumo::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ServeCounters* worker_counters = nullptr;

void CountReaped(pid_t, int status) {
  ++worker_counters->children_reaped;
  if (!EndedCleanly(status)) ++worker_counters->children_failed;
}

void ReapModuleChildren(int) { ReapEnded(CountReaped); }

void AskToStop(int) { HostHttpServer::RequestStop(); }

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

void Handle(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

[[noreturn]] void RunWorker(HostHttpServer& server, ServeCounters& counters, pid_t supervisor) {
  // A worker whose supervisor is gone is told to stop like any other. Every change of the
  // effective ids clears the parent-death signal, and the modules change them in each call: it
  // is set again after every call.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != supervisor) std::exit(0);
  server.set_after_call([supervisor] {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != supervisor) HostHttpServer::RequestStop();
  });
  worker_counters = &counters;

  Handle(SIGCHLD, ReapModuleChildren, SA_RESTART | SA_NOCLDSTOP);
  Handle(SIGINT, AskToStop, SA_RESTART);
  Handle(SIGTERM, AskToStop, SA_RESTART);
  // The supervisor reloads the sessions; a worker takes them from the board.
  Handle(SIGHUP, SIG_IGN, 0);
  const sigset_t control = ControlSignals();
  sigprocmask(SIG_UNBLOCK, &control, nullptr);

  const bool clean = server.Serve();
  // The children of the last calls may still be running; they are counted before the worker
  // ends, for as long as half the grace period allows.
  ReapAll(milliseconds(kStopGraceSeconds * 1000 / 2), CountReaped);
  if (!clean) HostLog(LOG_ERR, "worker stops serving unexpectedly");
  // exit, not _exit: the worker's own objects and the sanitizers' exit checks run.
  std::exit(clean ? 0 : 1);
}

// SIGINT and SIGTERM stay blocked: `help` handles them, and unblocks them once it can.
[[noreturn]] void RunHelper(const std::function<bool()>& help, pid_t supervisor) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != supervisor) std::exit(0);
  Handle(SIGHUP, SIG_IGN, 0);
  sigset_t others;
  sigemptyset(&others);
  sigaddset(&others, SIGHUP);
  sigaddset(&others, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &others, nullptr);
  std::exit(help() ? 0 : 1);
}

// The workers of the host: each slot holds one running worker, or one due to be started.
class WorkerPool {
 public:
  // `kind` names its processes in the log ("worker").
  WorkerPool(const char* kind, int size, std::function<void()> run)
      : kind_(kind), slots_(static_cast<size_t>(size)), run_(run) {}

  // Starts a worker in every slot; false when one could not be started.
  bool StartAll() {
    bool all = true;
    for (Slot& slot : slots_) all = Start(slot) && all;
    return all;
  }

  // Takes the process `pid` that ended with `status`, when it is one of this pool's: while
  // serving, its slot is due for a new one (after kRestartDelaySeconds when it died soon after
  // its start), counted in worker_restarts; while stopping, one that did not end cleanly makes
  // the stop a failure. False when `pid` is not this pool's.
  bool Take(pid_t pid, int status, bool stopping, ServeCounters& counters) {
    const auto slot =
        std::find_if(slots_.begin(), slots_.end(), [pid](const Slot& s) { return s.pid == pid; });
    if (slot == slots_.end()) return false;
    slot->pid = 0;
    if (stopping) {
      if (!EndedCleanly(status)) {
        HostLog(LOG_ERR, "%s %d %s while stopping", kind_, static_cast<int>(pid),
                DescribeStatus(status).c_str());
        failed_ = true;
      }
      return true;
    }
    HostLog(LOG_ERR, "%s %d %s; starting another", kind_, static_cast<int>(pid),
            DescribeStatus(status).c_str());
    ++counters.worker_restarts;
    const auto ended = Clock::now();
    const bool young = ended - slot->started < std::chrono::seconds(kRestartDelaySeconds);
    Due(*slot, young ? ended + std::chrono::seconds(kRestartDelaySeconds) : ended);
    return true;
  }

  // Starts a worker in each slot whose time has come.
  void Restart() {
    for (Slot& slot : slots_) {
      if (slot.due && Clock::now() >= slot.due_at) Start(slot);
    }
  }

  // How long until the next restart is due, at most `longest`.
  milliseconds UntilRestart(milliseconds longest) const {
    const auto now = Clock::now();
    for (const Slot& slot : slots_) {
      if (!slot.due) continue;
      const auto until = std::chrono::duration_cast<milliseconds>(slot.due_at - now);
      longest = std::max(milliseconds(0), std::min(longest, until));
    }
    return longest;
  }

  void StopAll(int signal) {
    for (const Slot& slot : slots_) {
      if (slot.pid > 0) kill(slot.pid, signal);
    }
  }

  // Kills the workers that have not stopped in the grace period.
  void KillRemaining() {
    for (const Slot& slot : slots_) {
      if (slot.pid <= 0) continue;
      HostLog(LOG_ERR, "%s %d did not stop in %d s; killed", kind_, static_cast<int>(slot.pid),
              kStopGraceSeconds);
    }
    StopAll(SIGKILL);
    failed_ = true;
  }

  bool AnyRunning() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.pid > 0; });
  }
  bool failed() const { return failed_; }

 private:
  struct Slot {
    pid_t pid = 0;
    Clock::time_point started;
    bool due = false;
    Clock::time_point due_at;
  };

  static void Due(Slot& slot, Clock::time_point at) {
    slot.due = true;
    slot.due_at = at;
  }

  bool Start(Slot& slot) {
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    if (pid == 0) {
      run_();
      std::_Exit(1);  // a worker never comes back here
    }
    if (pid < 0) {
      HostLog(LOG_ERR, "cannot start a %s: %m", kind_);
      Due(slot, Clock::now() + std::chrono::seconds(kRestartDelaySeconds));
      return false;
    }
    slot.pid = pid;
    slot.started = Clock::now();
    slot.due = false;
    return true;
  }

  const char* kind_;
  std::vector<Slot> slots_;
  std::function<void()> run_;
  bool failed_ = false;
};

}  // namespace

int Supervise(HostHttpServer& server, ServeCounters& counters, int workers,
              const std::function<void()>& ready, const std::function<void()>& reload, int helpers,
              const std::function<bool()>& help) {
  const sigset_t control = ControlSignals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &control, &previous);
  // An ignored signal is discarded, never pending, so sigtimedwait would miss it: a shell starts
  // background jobs with SIGINT ignored, and an ignored SIGCHLD leaves nothing to wait for.
  for (const int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) Handle(signal, SIG_DFL, 0);
  const pid_t self = getpid();

  WorkerPool pool("worker", workers, [&] { RunWorker(server, counters, self); });
  WorkerPool helper_pool("sign-in process", helpers, [&] { RunHelper(help, self); });
  const bool started = helper_pool.StartAll() && pool.StartAll();
  bool stopping = !started;
  auto stop_began = Clock::now();
  if (stopping) {
    pool.StopAll(SIGTERM);
    helper_pool.StopAll(SIGTERM);
  } else {
    ready();
  }

  for (;;) {
    const milliseconds wait = stopping ? milliseconds(500) : pool.UntilRestart(milliseconds(60000));
    const timespec timeout{static_cast<time_t>(wait.count() / 1000),
                           static_cast<long>(wait.count() % 1000) * 1000 * 1000};
    const int signal = sigtimedwait(&control, nullptr, &timeout);
    if (signal == SIGHUP && !stopping) reload();
    if ((signal == SIGINT || signal == SIGTERM) && !stopping) {
      HostLog(LOG_NOTICE, "stopping on signal %d", signal);
      stopping = true;
      stop_began = Clock::now();
      pool.StopAll(SIGTERM);
      helper_pool.StopAll(SIGTERM);
    }
    ReapEnded([&](pid_t pid, int status) {
      if (!pool.Take(pid, status, stopping, counters)) {
        helper_pool.Take(pid, status, stopping, counters);
      }
    });
    if (!stopping) {
      pool.Restart();
      helper_pool.Restart();
      continue;
    }
    if (!pool.AnyRunning() && !helper_pool.AnyRunning()) break;
    if (Clock::now() - stop_began > std::chrono::seconds(kStopGraceSeconds)) {
      pool.KillRemaining();
      helper_pool.KillRemaining();
    }
  }

  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return started && !pool.failed() && !helper_pool.failed() ? 0 : 1;
}

}  // namespace kovalumo::host
