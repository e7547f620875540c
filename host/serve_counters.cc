/*
 * Maps the anonymous shared memory that holds the host's counters and turns them into JSON.
 */
#include "serve_counters.h"

#include <sys/mman.h>

#include <new>

namespace kovalumo::host {

Json::Value ServeCounters::ToJson() const {
  Json::Value out(Json::objectValue);
  // Each counter is loaded on its own: a request counted meanwhile may show in one figure and not
  // yet in another.
  out["requests"] = Json::UInt64(requests.load());
  out["calls"] = Json::UInt64(calls.load());
  out["successes"] = Json::UInt64(successes.load());
  out["children_reaped"] = Json::UInt64(children_reaped.load());
  out["children_failed"] = Json::UInt64(children_failed.load());
  out["worker_restarts"] = Json::UInt64(worker_restarts.load());
  return out;
}

ServeCounters* MapSharedCounters() {
  void* memory = mmap(nullptr, sizeof(ServeCounters), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  return new (memory) ServeCounters();
}

}  // namespace kovalumo::host
