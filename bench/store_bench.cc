// Per-operation cost of the bookmark store through its public API: on the calling thread's kept
// connection, against a connection opened for the one operation.
//
// A fresh open is a new thread per operation: the store keeps one connection per thread, so the
// thread opens its own (file checks, open, WAL and synchronous pragmas, schema check, statements
// prepared) and closes it when it ends. Thread start and join are in that figure too; the
// thread_only case measures them alone. Two kinds of fresh open:
//   fresh_alone       no other connection is open, so closing is the last close of the database:
//                     SQLite checkpoints the WAL into the database and removes it (extra fsyncs);
//   fresh_beside_kept the main thread keeps a connection open, as the other workers of a busy host
//                     would, so the close is a plain close.
//
// Runs as root in a private folder of its own: the store accepts a folder owned by the effective
// user with mode 0700, and root owns this one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "bench_support.h"
#include "kovalumo/db/bookmark.h"

namespace {

constexpr unsigned kReader = 1001;  // owns 10 bookmarks
constexpr unsigned kWriter = 1002;  // bookmarks added and removed

std::string g_main;  // the store that is measured
std::string g_side;  // another store, to make the main thread let go of its connection

enum class Mode { kKept, kFreshAlone, kFreshBesideKept };

void UseMain() { setenv("KOVALUMO_BOOKMARK_DB", g_main.c_str(), 1); }

// Any operation, to make the calling thread's connection point at the current location.
void Touch() {
  Json::Value out;
  kovalumo::db::BookmarkTable().GetEntry(kReader, out);
}

// Before the loop: the main thread's connection open on the main store (kept, beside) or on the
// side store (alone), so that nothing else holds the main one.
void Arrange(Mode mode) {
  if (mode == Mode::kFreshAlone) {
    setenv("KOVALUMO_BOOKMARK_DB", g_side.c_str(), 1);
    Touch();
  }
  UseMain();
  if (mode != Mode::kFreshAlone) Touch();
}

template <typename Op>
void RunOp(Mode mode, const Op& op) {
  if (mode == Mode::kKept) {
    op();
  } else {
    std::thread worker(op);
    worker.join();
  }
}

void Get10(benchmark::State& state, Mode mode) {
  Arrange(mode);
  int rows = 0;
  for (auto _ : state) {
    RunOp(mode, [&] {
      Json::Value out;
      kovalumo::db::BookmarkTable table;
      rows = table.GetEntry(kReader, out);
      benchmark::DoNotOptimize(out);
    });
  }
  if (rows != 10) state.SkipWithError("the reader does not have 10 bookmarks");
}

long g_added = 0;

void Add(benchmark::State& state, Mode mode) {
  const Json::Value criteria = bench::CriteriaFor(1);
  const long first = g_added;
  Arrange(mode);
  int failed = 0;
  for (auto _ : state) {
    kovalumo::db::Bookmark bookmark;
    bookmark.SetUID(kWriter).SetName(bench::NameFor("add", g_added++)).SetKeyword("holiday");
    bookmark.SetCriteria(criteria);
    RunOp(mode, [&] { failed += kovalumo::db::BookmarkTable().AddEntry(bookmark) == 1 ? 0 : 1; });
  }
  // Outside the clock: the writer's table keeps its size from one run to the next.
  bench::DirectStore(g_main).DeleteMany(kWriter, "add", first, g_added - first);
  if (failed != 0) state.SkipWithError("an add failed");
}

long g_deleted = 0;

void Del(benchmark::State& state, Mode mode) {
  const long first = g_deleted;
  // The names to remove, written in one transaction before the clock runs.
  bench::DirectStore(g_main).InsertMany(kWriter, "del", first, state.max_iterations);
  Arrange(mode);
  int failed = 0;
  for (auto _ : state) {
    const std::string name = bench::NameFor("del", g_deleted++);
    RunOp(mode,
          [&] { failed += kovalumo::db::BookmarkTable().DelEntry(kWriter, name) == 1 ? 0 : 1; });
  }
  if (failed != 0) state.SkipWithError("a del failed");
}

void ThreadOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::thread worker([] { benchmark::ClobberMemory(); });
    worker.join();
  }
}

template <typename Fn>
void Register(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

std::string MakePrivateFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/store-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) bench::Die("mkdtemp " + pattern);
  return pattern;  // mode 0700, owned by us
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::string folder = MakePrivateFolder();
  g_main = folder + "/main/bookmark.db";
  g_side = folder + "/side/bookmark.db";
  UseMain();
  Touch();  // creates the store and its table
  bench::DirectStore(g_main).EnsureRows(kReader, "get", 10);

  struct {
    const char* name;
    Mode mode;
  } const modes[] = {{"kept", Mode::kKept},
                     {"fresh_alone", Mode::kFreshAlone},
                     {"fresh_beside_kept", Mode::kFreshBesideKept}};
  for (const auto& m : modes) {
    const Mode mode = m.mode;
    Register(std::string("get10/") + m.name, [mode](benchmark::State& s) { Get10(s, mode); });
    Register(std::string("add/") + m.name, [mode](benchmark::State& s) { Add(s, mode); });
    Register(std::string("del/") + m.name, [mode](benchmark::State& s) { Del(s, mode); });
  }
  Register("thread_only", ThreadOnly);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
