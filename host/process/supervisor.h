// The serving host's process tree: one supervisor that holds the listening socket and forks
// single-threaded workers that share it. Each worker reaps the children its modules fork; the
// supervisor reaps only workers, so the two never take each other's children.
#ifndef HOST_SUPERVISOR_H_
#define HOST_SUPERVISOR_H_

#include <functional>

#include "http/http_service.h"
#include "http/serve_counters.h"
#include "limits/host_limits.h"

namespace kovalumo::host {

// Forks `workers` workers serving `server` (already bound), calls `ready` once they are all
// started, and supervises them: a worker that ends while the host is not stopping is started
// again (counted in worker_restarts). On SIGHUP, calls `reload` (in the supervisor; the workers
// ignore SIGHUP). On SIGINT or SIGTERM, forwards SIGTERM to the workers and waits for them.
// Returns 0 when every worker stopped cleanly, 1 otherwise.
//
// Must be called from a process with one thread. SIGINT, SIGTERM, SIGHUP and SIGCHLD are blocked
// in the supervisor while it runs; the workers handle them: SIGCHLD reaps module children with
// waitpid(-1, WNOHANG), counting them and those that did not exit with 0 in `counters`.
//
// With `helpers` > 0, also forks that many helper processes that run `help` (they check
// passwords: see signin_service.h), started again like workers when they end, and stopped with
// them. `help` starts with SIGINT and SIGTERM blocked, handles them and unblocks them itself;
// it returns true when it ended because a stop was asked for.
int Supervise(HostHttpServer& server, ServeCounters& counters, int workers,
              const std::function<void()>& ready, const std::function<void()>& reload,
              int helpers = 0, const std::function<bool()>& help = {});

}  // namespace kovalumo::host

#endif  // HOST_SUPERVISOR_H_
