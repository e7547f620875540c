// Reading the sessions file, as the host does at start and each worker after a reload: the
// parse of N sessions, up to the 1 MiB the host accepts (55,000 of the shortest lines, as here).
// The complexity fit shows whether the cost grows with N or faster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "wire/sessions.h"

namespace {

// N lines "ID u": ids of the shortest length accepted.
std::string SessionsText(int64_t sessions) {
  std::string text;
  char line[32];
  for (int64_t i = 0; i < sessions; ++i) {
    std::snprintf(line, sizeof(line), "%016llx u\n", static_cast<unsigned long long>(i));
    text += line;
  }
  return text;
}

void BM_ParseSessions(benchmark::State& state) {
  const std::string text = SessionsText(state.range(0));
  if (text.size() > kovalumo::host::kLargestSessionsFile) {
    state.SkipWithError("more sessions than the host reads");
    return;
  }
  for (auto _ : state) {
    kovalumo::host::SessionTable table;
    std::string error;
    if (!table.Parse(text, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(table.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseSessions)
    ->Name("sessions/parse")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(55000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
