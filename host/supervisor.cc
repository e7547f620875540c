/*
 * Forks a pool of worker processes and keeps it filled until a stop is asked for. The supervisor
 * keeps SIGCHLD, SIGINT and SIGTERM blocked and takes them with sigtimedwait in one loop that
 * reaps, restarts and stops workers. A worker inherits the blocked mask, installs its handlers,
 * and only then unblocks the signals and serves; its SIGCHLD handler reaps the children its
 * modules fork. After serving, it waits a limited time for the last of them, and its exit status
 * tells the supervisor whether it stopped cleanly.
 */
#include "supervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fork_footprint.h"
#include "host_log.h"

namespace kovalumo::host {
namespace {

using Clock = std::chrono::steady_clock;

ServeCounters* worker_counters = nullptr;

// Runs inside the SIGCHLD handler too, so it may do no more than raise the lock-free counters.
// `worker_counters` must be set before that handler can run.
void CountReaped(int status) {
  ++worker_counters->children_reaped;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++worker_counters->children_failed;
}

void ReapModuleChildren(int) {
  // The last waitpid of the loop may set errno (ECHILD when no child is left), which the
  // interrupted code could be about to read.
  const int saved = errno;
  // Several children ending close together may raise only one SIGCHLD, so the handler reaps until
  // none is ready.
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) CountReaped(status);
  errno = saved;
}

void AskToStop(int) { HostHttpServer::RequestStop(); }

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

// The children of the last calls may still be running when a worker stops; they are counted
// before it ends, for as long as the grace period allows.
void WaitForModuleChildren() {
  // With SIGCHLD blocked the handler no longer competes for the children, and the signal stays
  // pending to end the pause below early.
  const sigset_t control = ControlSignals();
  sigprocmask(SIG_BLOCK, &control, nullptr);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  // Half the grace period, so that the worker can exit by itself before the supervisor kills it at
  // the end of the whole period.
  const auto deadline = Clock::now() + std::chrono::seconds(kStopGraceSeconds / 2);
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      CountReaped(status);
      continue;
    }
    // A negative pid means that no child is left; 0 means that some still run, and they are waited
    // for until the deadline.
    if (pid < 0 || Clock::now() >= deadline) return;
    const timespec pause{0, 100 * 1000 * 1000};
    sigtimedwait(&child, nullptr, &pause);
  }
}

[[noreturn]] void RunWorker(HostHttpServer& server, ServeCounters& counters, pid_t supervisor) {
  // A worker whose supervisor is gone is told to stop like any other. Every change of the
  // effective ids clears the parent-death signal, and the modules change them in each call: it
  // is set again after every call.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The supervisor may have died between the fork and the prctl above, and then no death signal
  // would come.
  if (getppid() != supervisor) std::exit(0);
  server.set_after_call([supervisor] {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != supervisor) HostHttpServer::RequestStop();
  });
  worker_counters = &counters;
  SpareTlsAndCompressionFromForks();

  struct sigaction reap {};
  reap.sa_handler = ReapModuleChildren;
  sigemptyset(&reap.sa_mask);
  reap.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &reap, nullptr);
  struct sigaction stop {};
  stop.sa_handler = AskToStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  const sigset_t control = ControlSignals();
  // The signals were blocked since before the fork. A SIGTERM sent while the worker was starting
  // has stayed pending and reaches AskToStop now, instead of ending the process by default.
  sigprocmask(SIG_UNBLOCK, &control, nullptr);

  const bool clean = server.Serve();
  WaitForModuleChildren();
  if (!clean) HostLog(LOG_ERR, "worker stops serving unexpectedly");
  // exit, not _exit: the worker's own objects and the sanitizers' exit checks run.
  std::exit(clean ? 0 : 1);
}

// A slot of the pool: `pid` is 0 while no worker runs in it, and `restart_at` counts only while
// `restart_due` is set.
struct Worker {
  pid_t pid = 0;
  Clock::time_point started;
  bool restart_due = false;
  Clock::time_point restart_at;
};

}  // namespace

int Supervise(HostHttpServer& server, ServeCounters& counters, int workers,
              const std::function<void()>& ready) {
  const sigset_t control = ControlSignals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &control, &previous);
  // An ignored signal is discarded, never pending, so sigtimedwait would miss it: a shell starts
  // background jobs with SIGINT ignored, and an ignored SIGCHLD leaves nothing to wait for.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (const int signal : {SIGCHLD, SIGINT, SIGTERM}) sigaction(signal, &standard, nullptr);
  // Taken before the fork: a worker asking for its parent later could already be given the process
  // that adopted it.
  const pid_t self = getpid();

  auto start = [&](Worker& worker) {
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    // RunWorker does not return, so only the supervisor goes past this line.
    if (pid == 0) RunWorker(server, counters, self);
    if (pid < 0) {
      HostLog(LOG_ERR, "cannot start a worker: %m");
      worker.restart_due = true;
      worker.restart_at = Clock::now() + std::chrono::seconds(kRestartDelaySeconds);
      return false;
    }
    worker.pid = pid;
    worker.started = Clock::now();
    worker.restart_due = false;
    return true;
  };

  std::vector<Worker> pool(static_cast<size_t>(workers));
  bool started_all = true;
  // start stands before && so that each slot is tried even after one has failed.
  for (Worker& worker : pool) started_all = start(worker) && started_all;
  // If a worker could not be started, `ready` is not called; those that did start are stopped and
  // the loop below waits for them.
  bool stopping = !started_all;
  bool failed = !started_all;
  Clock::time_point stop_began = Clock::now();
  if (stopping) {
    for (const Worker& worker : pool) {
      if (worker.pid > 0) kill(worker.pid, SIGTERM);
    }
  } else {
    ready();
  }

  for (;;) {
    const auto now = Clock::now();
    // While stopping, 500 ms, so that the grace period is checked often; else a minute, cut to the
    // nearest restart. One due in 3000 ms gives 3000, one overdue by 20 ms gives 0.
    auto wait = std::chrono::milliseconds(stopping ? 500 : 60 * 1000);
    for (const Worker& worker : pool) {
      if (!stopping && worker.restart_due) {
        const auto until =
            std::chrono::duration_cast<std::chrono::milliseconds>(worker.restart_at - now);
        wait = std::max(std::chrono::milliseconds(0), std::min(wait, until));
      }
    }
    const timespec timeout{static_cast<time_t>(wait.count() / 1000),
                           static_cast<long>(wait.count() % 1000) * 1000 * 1000};
    // On a timeout this is -1 and the round goes on all the same: reaping and restarts do not
    // depend on which signal came.
    const int signal = sigtimedwait(&control, nullptr, &timeout);
    if ((signal == SIGINT || signal == SIGTERM) && !stopping) {
      HostLog(LOG_NOTICE, "stopping on signal %d", signal);
      stopping = true;
      stop_began = Clock::now();
      for (const Worker& worker : pool) {
        if (worker.pid > 0) kill(worker.pid, SIGTERM);
      }
    }

    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      for (Worker& worker : pool) {
        if (worker.pid != pid) continue;
        // The slot must forget the pid once it is reaped, since the system may give that number to
        // another process and the kill calls go by it.
        worker.pid = 0;
        if (stopping) {
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            HostLog(LOG_ERR, "worker %d %s while stopping", static_cast<int>(pid),
                    DescribeStatus(status).c_str());
            failed = true;
          }
          break;
        }
        HostLog(LOG_ERR, "worker %d %s; starting another", static_cast<int>(pid),
                DescribeStatus(status).c_str());
        ++counters.worker_restarts;
        const auto ended = Clock::now();
        worker.restart_due = true;
        // A worker that dies soon after its start is replaced only after the delay, so that one
        // failing at once does not make the host fork without pause.
        worker.restart_at = ended - worker.started < std::chrono::seconds(kRestartDelaySeconds)
                                ? ended + std::chrono::seconds(kRestartDelaySeconds)
                                : ended;
        break;
      }
    }

    if (stopping) {
      bool any = false;
      for (const Worker& worker : pool) any = any || worker.pid > 0;
      if (!any) break;
      if (Clock::now() - stop_began > std::chrono::seconds(kStopGraceSeconds)) {
        for (const Worker& worker : pool) {
          if (worker.pid <= 0) continue;
          HostLog(LOG_ERR, "worker %d did not stop in %d s; killed", static_cast<int>(worker.pid),
                  kStopGraceSeconds);
          // The killed workers are reaped in a later round, and the loop ends when no slot has a
          // pid.
          kill(worker.pid, SIGKILL);
        }
        failed = true;
      }
      continue;
    }
    for (Worker& worker : pool) {
      if (worker.restart_due && Clock::now() >= worker.restart_at) start(worker);
    }
  }

  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return failed ? 1 : 0;
}

}  // namespace kovalumo::host
