// Counters of a serving host, shared by the supervisor and all its workers (one mapping made
// before the workers are forked), so that any worker can report the totals.
//
// Updated with lock-free atomics: safe in signal handlers and across processes.
#ifndef HOST_SERVE_COUNTERS_H_
#define HOST_SERVE_COUNTERS_H_

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace kovalumo::host {

struct ServeCounters {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> successes{0};
  std::atomic<std::uint64_t> children_reaped{0};
  std::atomic<std::uint64_t> children_failed{0};
  std::atomic<std::uint64_t> worker_restarts{0};

  // {"requests":N,...}, every counter of kCounters in its order.
  Json::Value ToJson() const;
  // "requests=N calls=N ...", the same.
  std::string Summary() const;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "counters are updated in signal handlers");

// Each counter's name, as /stats and the summary print it, and what it counts.
struct CounterInfo {
  const char* name;
  std::atomic<std::uint64_t> ServeCounters::*member;
  const char* meaning;
};
inline constexpr CounterInfo kCounters[] = {
    {"requests", &ServeCounters::requests, "requests to the API endpoint"},
    {"calls", &ServeCounters::calls, "of which reached a module's check"},
    {"successes", &ServeCounters::successes, "of which ended in a success response"},
    {"children_reaped", &ServeCounters::children_reaped, "module children reaped by the workers"},
    {"children_failed", &ServeCounters::children_failed,
     "of which ended by a signal or with a status other than 0"},
    {"worker_restarts", &ServeCounters::worker_restarts, "workers started again after dying"},
};

// A fresh, zeroed set in memory shared with every child forked afterwards; never freed.
// Returns nullptr when the mapping fails (errno set).
ServeCounters* MapSharedCounters();

}  // namespace kovalumo::host

#endif  // HOST_SERVE_COUNTERS_H_
