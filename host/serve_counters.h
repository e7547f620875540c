// Counters of a serving host, shared by the supervisor and all its workers (one mapping made
// before the workers are forked), so that any worker can report the totals.
//
// Updated with lock-free atomics: safe in signal handlers and across processes.
#ifndef HOST_SERVE_COUNTERS_H_
#define HOST_SERVE_COUNTERS_H_

#include <json/value.h>

#include <atomic>
#include <cstdint>

namespace kovalumo::host {

struct ServeCounters {
  std::atomic<std::uint64_t> requests{0};         // requests to the API endpoint
  std::atomic<std::uint64_t> calls{0};            // of which reached a module's check
  std::atomic<std::uint64_t> successes{0};        // of which ended in a success response
  std::atomic<std::uint64_t> children_reaped{0};  // module children reaped by the workers
  std::atomic<std::uint64_t> children_failed{0};  // of which ended by a signal or non-zero
  std::atomic<std::uint64_t> worker_restarts{0};  // workers started again after dying

  Json::Value ToJson() const;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "counters are updated in signal handlers");

// A fresh, zeroed set in memory shared with every child forked afterwards; never freed.
// Returns nullptr when the mapping fails (errno set).
ServeCounters* MapSharedCounters();

}  // namespace kovalumo::host

#endif  // HOST_SERVE_COUNTERS_H_
