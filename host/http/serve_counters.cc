/*
 * Reports the shared counters by walking kCounters, so a counter added to that table shows up in
 * both forms, and places the set in anonymous shared memory.
 */
#include "http/serve_counters.h"

#include <sys/mman.h>

#include <new>

namespace kovalumo::host {

Json::Value ServeCounters::ToJson() const {
  Json::Value out(Json::objectValue);
  for (const CounterInfo& counter : kCounters) {
    // Each load stands alone: totals read while workers count may differ by a moment.
    out[counter.name] = Json::UInt64((this->*counter.member).load());
  }
  return out;
}

std::string ServeCounters::Summary() const {
  std::string summary;
  for (const CounterInfo& counter : kCounters) {
    if (!summary.empty()) summary += ' ';
    summary += std::string(counter.name) + "=" + std::to_string((this->*counter.member).load());
  }
  return summary;
}

ServeCounters* MapSharedCounters() {
  void* memory = mmap(nullptr, sizeof(ServeCounters), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  return new (memory) ServeCounters();
}

}  // namespace kovalumo::host
