// Whole calls of the built module, as the host makes them, against a floor of the same work done
// with the bare system calls and SQLite, measured in the same run. Prints one line per case:
//   CASE: call X us, floor Y us, ratio Z
// (medians of the repetitions) for the cases whose call and floor ran in this process, REP and
// TURNS lines for scripts/bench, and the parts that the account of where the time goes needs.
// The small cases also run "in turns": one call and one floor per iteration, which a noisy
// machine disturbs far less than two benchmarks a few seconds apart.
//
// Cases and what their floor is made of:
//   get10, add, del   a bare fork with _exit(0) and waitpid, at the same point of the call and the
//                     same process size; the four identity switches with setgroups/setegid/seteuid
//                     through root, and the user look-ups the module makes (getpwuid_r x2,
//                     getpwnam_r x6, getgrnam_r x2, getgrouplist x4 per call); the store operation
//                     on a kept-open connection, WAL and synchronous=FULL, the store's statements,
//                     BEGIN IMMEDIATE for writes.
//   get1k, get100k    a select of the same rows on a kept-open connection into a jsoncpp array,
//                     criteria parsed as JSON.
//
// Needs root and the tests' user database through nss_wrapper, and KOVALUMO_BOOKMARK_DB naming a
// store in a folder of the service account (scripts/bench arranges all three).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"

namespace {

using bench::User;

constexpr char kService[] = "KovaLumo";
constexpr char kAdmins[] = "administrators";

const bench::Module* g_module = nullptr;
bench::DirectStore* g_direct = nullptr;  // opened as the service account, kept open
User g_get10_user, g_writer, g_get1k_user, g_get100k_user;

User MustLookup(const char* name) {
  User user;
  if (!bench::LookupName(name, &user)) bench::Die(std::string("no user ") + name);
  return user;
}

// ---- the floor of one small call: identity, store operation, fork, in the module's order ----

// Records the user in force (to come back to), tests the target for the administrators group and
// takes on its groups and ids, or root's for an administrator.
bool IntoUser(const char* name, std::string* recorded) {
  User current, target;
  std::vector<gid_t> groups;
  if (!bench::LookupUid(geteuid(), &current) || !bench::LookupName(name, &target)) return false;
  *recorded = current.name;
  const int admin = bench::IsMemberOf(target, kAdmins);
  if (admin < 0) return false;
  const char* into = admin == 1 ? "root" : name;
  return bench::LookupName(into, &target) && bench::GroupList(target, &groups) &&
         bench::SwitchTo(target, groups);
}

bool BackTo(const std::string& name) {
  User target;
  std::vector<gid_t> groups;
  return bench::LookupName(name.c_str(), &target) && bench::GroupList(target, &groups) &&
         bench::SwitchTo(target, groups);
}

// In the module's order: into the user, into the service account, the store operation, back to
// the user, the fork, back to root; the child is reaped after the call, as the host does.
template <typename StoreOp>
bool FloorCall(const User& login, const StoreOp& store_op) {
  std::string outer, inner;
  if (!IntoUser(login.name.c_str(), &outer) || !IntoUser(kService, &inner)) return false;
  const bool stored = store_op();
  if (!BackTo(inner)) return false;
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (!BackTo(outer)) return false;
  int status = 0;
  return stored && child > 0 && waitpid(child, &status, 0) == child;
}

bool CallOk(const char* method, const User& user, const Json::Value& params) {
  KOVA::APIResponse response;
  const bool ok = bench::CallModule(*g_module, method, user, params, &response);
  benchmark::DoNotOptimize(response);
  return ok;
}

Json::Value EmptyParams() { return Json::Value(Json::objectValue); }

// ---- get10 ----

void Get10Call(benchmark::State& state) {
  const Json::Value params = EmptyParams();
  for (auto _ : state) {
    if (!CallOk("get", g_get10_user, params)) return state.SkipWithError("call failed");
  }
}

// One floor of get10. The result lives through the fork and is freed after it, as a response is.
bool Get10FloorOnce() {
  Json::Value result(Json::objectValue);
  const bool ok = FloorCall(g_get10_user, [&result] {
    const int n = g_direct->Select(g_get10_user.uid, &result["bookmarks"]);
    result["total"] = n;
    return n == 10;
  });
  benchmark::DoNotOptimize(result);
  return ok;
}

void Get10Floor(benchmark::State& state) {
  for (auto _ : state) {
    if (!Get10FloorOnce()) return state.SkipWithError("floor failed");
  }
}

// The call as lumo-host's workers make it: the child is reaped later, not waited for after each
// call. The base of the comparison with calls over HTTP.
void Get10CallReapLater(benchmark::State& state) {
  const Json::Value params = EmptyParams();
  const bench::Method m = g_module->Find(bench::kApi, 1, "get");
  for (auto _ : state) {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    KOVA::APIRequest request(g_get10_user.uid, "bench-session", g_get10_user.name, params);
    KOVA::APIResponse response;
    if (!m.check(&request, &response)) return state.SkipWithError("check failed");
    m.handler(&request, &response);
    if (response.GetState() != KOVA::APIResponse::State::kSuccess) {
      return state.SkipWithError("call failed");
    }
  }
  int status = 0;
  while (waitpid(-1, &status, 0) > 0) {
  }
}

// ---- add and del: names unique over the whole run, so that every write really writes ----

long g_serial = 0;

void RemoveAfterwards(const std::string& prefix, long first, long count) {
  bench::AsAccount service(kService);
  g_direct->DeleteMany(g_writer.uid, prefix, first, count);
}

// The parameters of the calls to come, PREFIX-first, PREFIX-first+1, ... Building them is the
// host's decoding, done before a call (the copy into the request is part of the call), so they
// are made between timed stretches; a few at a time, because a store of thousands would swell
// the process that every fork copies.
class Ahead {
 public:
  Ahead(const char* method, long first) : method_(method), next_(first) {}

  // Refill() when Empty(); in a Google Benchmark loop, with the timer paused.
  bool Empty() const { return taken_ == batch_.size(); }
  void Refill() {
    batch_.clear();
    taken_ = 0;
    for (int i = 0; i < kBatch; ++i, ++next_) {
      if (method_ == "add") {
        batch_.push_back(bench::AddParams(bench::NameFor("add", next_), 1));
      } else {
        Json::Value params(Json::objectValue);
        params["name"] = bench::NameFor("del", next_);
        batch_.push_back(std::move(params));
      }
    }
  }
  const Json::Value& Next() { return batch_[taken_++]; }
  long end() const { return next_; }  // one past the last name made

 private:
  static constexpr int kBatch = 32;
  std::string method_;
  long next_;
  std::vector<Json::Value> batch_;
  size_t taken_ = 0;
};

const Json::Value& NextParams(benchmark::State& state, Ahead* ahead) {
  if (ahead->Empty()) {
    state.PauseTiming();
    ahead->Refill();
    state.ResumeTiming();
  }
  return ahead->Next();
}

bool FloorAdd(const std::string& name, const Json::Value& criteria) {
  return FloorCall(g_writer, [&] {
    return g_direct->Insert(g_writer.uid, name, "holiday", bench::Compact(criteria));
  });
}

bool FloorDel(const std::string& name) {
  return FloorCall(g_writer, [&] { return g_direct->Delete(g_writer.uid, name); });
}

void AddCall(benchmark::State& state) {
  Ahead ahead("add", g_serial);
  for (auto _ : state) {
    if (!CallOk("add", g_writer, NextParams(state, &ahead)))
      return state.SkipWithError("call failed");
  }
  RemoveAfterwards("add", g_serial, ahead.end() - g_serial);
  g_serial = ahead.end();
}

void AddFloor(benchmark::State& state) {
  const Json::Value criteria = bench::CriteriaFor(1);
  Ahead ahead("add", g_serial);
  for (auto _ : state) {
    const std::string name = NextParams(state, &ahead)["name"].asString();
    if (!FloorAdd(name, criteria)) return state.SkipWithError("floor failed");
  }
  RemoveAfterwards("add", g_serial, ahead.end() - g_serial);
  g_serial = ahead.end();
}

// Rows for the iterations to come, written in one transaction before the clock runs.
long PrepareDeletes(benchmark::State& state) {
  const long first = g_serial;
  g_serial += state.max_iterations;
  bench::AsAccount service(kService);
  g_direct->InsertMany(g_writer.uid, "del", first, state.max_iterations);
  return first;
}

void DelCall(benchmark::State& state) {
  Ahead ahead("del", PrepareDeletes(state));
  for (auto _ : state) {
    if (!CallOk("del", g_writer, NextParams(state, &ahead)))
      return state.SkipWithError("call failed");
  }
}

void DelFloor(benchmark::State& state) {
  Ahead ahead("del", PrepareDeletes(state));
  for (auto _ : state) {
    if (!FloorDel(NextParams(state, &ahead)["name"].asString())) {
      return state.SkipWithError("floor failed");
    }
  }
}

// ---- call and floor in turns ----

// One call and one floor per iteration, the order swapped every iteration, each half timed on
// its own: both halves see the same machine within a millisecond, so drift and the load of other
// processes fall on both alike. Per repetition the counters hold the medians of the halves.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
  return v[mid];
}

// `prepare` runs before each iteration's halves, outside their clocks.
template <typename Prepare, typename CallHalf, typename FloorHalf>
void InTurns(benchmark::State& state, const Prepare& prepare, const CallHalf& call_half,
             const FloorHalf& floor_half) {
  std::vector<double> wall[2], cpu[2];  // [0] call, [1] floor
  bool call_first = true;
  for (auto _ : state) {
    prepare();
    for (int i = 0; i < 2; ++i) {
      const int side = (i == 0) == call_first ? 0 : 1;
      const auto w0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuSeconds();
      const bool ok = side == 0 ? call_half() : floor_half();
      cpu[side].push_back((ThreadCpuSeconds() - c0) * 1e6);
      wall[side].push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count());
      if (!ok) return state.SkipWithError(side == 0 ? "call failed" : "floor failed");
    }
    call_first = !call_first;
  }
  state.counters["call_us"] = MedianOf(wall[0]);
  state.counters["floor_us"] = MedianOf(wall[1]);
  state.counters["call_cpu_us"] = MedianOf(cpu[0]);
  state.counters["floor_cpu_us"] = MedianOf(cpu[1]);
}

void Get10InTurns(benchmark::State& state) {
  const Json::Value params = EmptyParams();
  InTurns(
      state, [] {}, [&] { return CallOk("get", g_get10_user, params); }, Get10FloorOnce);
}

const Json::Value& NextUntimed(Ahead* ahead) {
  if (ahead->Empty()) ahead->Refill();
  return ahead->Next();
}

void AddInTurns(benchmark::State& state) {
  const Json::Value criteria = bench::CriteriaFor(1);
  const long first = g_serial;
  // The floor's names follow the call's, past any the call's last refill made.
  Ahead calls("add", first);
  Ahead floors("add", first + state.max_iterations + 64);
  const Json::Value* call_params = nullptr;
  std::string floor_name;
  InTurns(
      state,
      [&] {
        call_params = &NextUntimed(&calls);
        floor_name = NextUntimed(&floors)["name"].asString();
      },
      [&] { return CallOk("add", g_writer, *call_params); },
      [&] { return FloorAdd(floor_name, criteria); });
  RemoveAfterwards("add", first, floors.end() - first);
  g_serial = floors.end();
}

void DelInTurns(benchmark::State& state) {
  Ahead calls("del", PrepareDeletes(state));
  Ahead floors("del", PrepareDeletes(state));
  const Json::Value* call_params = nullptr;
  std::string floor_name;
  InTurns(
      state,
      [&] {
        call_params = &NextUntimed(&calls);
        floor_name = NextUntimed(&floors)["name"].asString();
      },
      [&] { return CallOk("del", g_writer, *call_params); }, [&] { return FloorDel(floor_name); });
}

// ---- large gets ----

bool BigGetCallOnce(const User& user, long rows) {
  KOVA::APIResponse response;
  const bool ok = bench::CallModule(*g_module, "get", user, EmptyParams(), &response) &&
                  response.GetData()["bookmarks"].size() == static_cast<Json::ArrayIndex>(rows);
  benchmark::DoNotOptimize(response);
  return ok;
}

bool BigGetFloorOnce(const User& user, long rows) {
  Json::Value out(Json::arrayValue);
  const bool ok = g_direct->Select(user.uid, &out) == rows;
  benchmark::DoNotOptimize(out);
  return ok;
}

// Each process measures one large case; its first run, untimed, grows the heap to the size the
// case keeps, so that the repetitions all see the process as a host would after such calls.
using GetOnce = bool (*)(const User&, long);

void BigGet(benchmark::State& state, const User* user, long rows, GetOnce once) {
  static std::set<std::pair<long, GetOnce>> warmed;
  if (warmed.insert({rows, once}).second && !once(*user, rows)) {
    return state.SkipWithError("warm-up failed");
  }
  for (auto _ : state) {
    if (!once(*user, rows)) return state.SkipWithError("call failed");
  }
}

// ---- parts, for the account of where the time goes ----

// Resident size of this process in MiB, from /proc: what a fork has to copy the page tables of.
double ResidentMiB() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void ForkLoop(benchmark::State& state) {
  state.counters["rss_MiB"] = ResidentMiB();
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return state.SkipWithError("fork");
  }
}

void PartFork(benchmark::State& state) { ForkLoop(state); }

// After one whole get100k call: what the freed result leaves resident weighs on every later fork.
void PartForkAfter(benchmark::State& state, const User* user) {
  KOVA::APIResponse response;
  if (!bench::CallModule(*g_module, "get", *user, EmptyParams(), &response)) {
    return state.SkipWithError("call failed");
  }
  response = KOVA::APIResponse();
  ForkLoop(state);
}

void PartIdentity(benchmark::State& state) {
  std::string outer, inner;
  for (auto _ : state) {
    if (!IntoUser(g_get10_user.name.c_str(), &outer) || !IntoUser(kService, &inner) ||
        !BackTo(inner) || !BackTo(outer)) {
      return state.SkipWithError("switch failed");
    }
  }
}

void PartLookups(benchmark::State& state) {
  User u;
  std::vector<gid_t> groups;
  for (auto _ : state) {
    // The same look-ups as PartIdentity, without a switch.
    bench::LookupUid(0, &u);
    bench::LookupName(g_get10_user.name.c_str(), &u);
    bench::IsMemberOf(u, kAdmins);
    bench::LookupName(g_get10_user.name.c_str(), &u);
    bench::GroupList(u, &groups);
    bench::LookupUid(g_get10_user.uid, &u);
    bench::LookupName(kService, &u);
    bench::IsMemberOf(u, kAdmins);
    bench::LookupName(kService, &u);
    bench::GroupList(u, &groups);
    bench::LookupName(g_get10_user.name.c_str(), &u);
    bench::GroupList(u, &groups);
    bench::LookupName("root", &u);
    bench::GroupList(u, &groups);
    benchmark::DoNotOptimize(groups);
  }
}

void PartDirectGet10(benchmark::State& state) {
  for (auto _ : state) {
    Json::Value out(Json::arrayValue);
    g_direct->Select(g_get10_user.uid, &out);
    benchmark::DoNotOptimize(out);
  }
}

void PartDirectAdd(benchmark::State& state) {
  const std::string criteria = bench::Compact(bench::CriteriaFor(1));
  const long first = g_serial;
  bench::AsAccount service(kService);
  for (auto _ : state) {
    if (!g_direct->Insert(g_writer.uid, bench::NameFor("add", g_serial++), "holiday", criteria)) {
      return state.SkipWithError("insert failed");
    }
  }
  g_direct->DeleteMany(g_writer.uid, "add", first, g_serial - first);
}

void PartDirectDel(benchmark::State& state) {
  long next = PrepareDeletes(state);
  bench::AsAccount service(kService);
  for (auto _ : state) {
    if (!g_direct->Delete(g_writer.uid, bench::NameFor("del", next++))) {
      return state.SkipWithError("delete failed");
    }
  }
}

// The copy SetSuccess makes of the result, with its destruction.
void PartCopy(benchmark::State& state, const User* user) {
  Json::Value result(Json::objectValue);
  g_direct->Select(user->uid, &result["bookmarks"]);
  for (auto _ : state) {
    Json::Value copy(result);
    benchmark::DoNotOptimize(copy);
  }
}

// A bare fork while the process holds two result trees, as at the module's fork.
void PartForkHolding(benchmark::State& state, const User* user) {
  Json::Value result(Json::arrayValue);
  g_direct->Select(user->uid, &result);
  const Json::Value copy(result);
  ForkLoop(state);
  benchmark::DoNotOptimize(copy);
}

// Freeing a result tree, with or without a fork since it was built: after a fork every page the
// allocator writes takes a fault (a copy while the child lives, a write-enable after), which is
// what the module pays for the trees it frees after its fork. Only the freeing is timed.
void PartFree(benchmark::State& state, const User* user, bool after_fork) {
  for (auto _ : state) {
    auto tree = std::make_unique<Json::Value>(Json::arrayValue);
    g_direct->Select(user->uid, tree.get());
    if (after_fork) {
      const pid_t child = fork();
      if (child == 0) _exit(0);
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child) return state.SkipWithError("fork");
    }
    const auto start = std::chrono::steady_clock::now();
    tree.reset();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void PartEncode(benchmark::State& state, const User* user) {
  Json::Value result(Json::objectValue);
  g_direct->Select(user->uid, &result["bookmarks"]);
  KOVA::APIResponse response;
  response.SetSuccess(result);
  size_t size = 0;
  for (auto _ : state) {
    const std::string text = response.Encode();
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// ---- the printed lines ----

// Besides the table: one "REP name real_us cpu_us" line per repetition, which scripts/bench
// gathers from several processes, and the CASE lines (medians) for the cases whose call and floor
// both ran in this process.
class CaseReporter : public benchmark::ConsoleReporter {
 public:
  CaseReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) {
        failed_.push_back(name + ": " + run.error_message);
        continue;
      }
      // The unit is microseconds throughout.
      const Times t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") median_[name] = t;
      } else {
        single_[name] = t;
        reps_.push_back("REP " + name + " " + std::to_string(t.real) + " " + std::to_string(t.cpu));
        const auto call = run.counters.find("call_us");
        if (call != run.counters.end()) {
          reps_.push_back("TURNS " + name + " " + std::to_string(call->second.value) + " " +
                          std::to_string(run.counters.at("floor_us").value) + " " +
                          std::to_string(run.counters.at("call_cpu_us").value) + " " +
                          std::to_string(run.counters.at("floor_cpu_us").value));
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, Times> all = single_;
    for (const auto& [name, t] : median_) all[name] = t;
    printf("\n");
    for (const std::string& rep : reps_) printf("%s\n", rep.c_str());
    for (const char* c : {"get10", "add", "del", "get1k", "get100k"}) {
      const auto call = all.find(std::string(c) + "/call");
      const auto floor = all.find(std::string(c) + "/floor");
      if (call != all.end() && floor != all.end()) {
        printf("%s: call %.1f us, floor %.1f us, ratio %.2f\n", c, call->second.real,
               floor->second.real, call->second.real / floor->second.real);
      }
    }
    for (const std::string& f : failed_) printf("FAILED %s\n", f.c_str());
    fflush(stdout);
  }

  bool Failed() const { return !failed_.empty(); }

 private:
  struct Times {
    double real = 0;
    double cpu = 0;
  };
  std::map<std::string, Times> median_;
  std::map<std::string, Times> single_;
  std::vector<std::string> reps_;
  std::vector<std::string> failed_;
};

template <typename Fn>
void Register(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void CheckEnvironment() {
  if (geteuid() != 0) bench::Die("run as root: the calls switch the effective user");
  User service;
  if (!bench::LookupName(kService, &service) || service.uid != 990) {
    bench::Die(
        "the tests' user database is not in force (run under nss_wrapper, see scripts/bench)");
  }
  if (getenv("KOVALUMO_BOOKMARK_DB") == nullptr) bench::Die("KOVALUMO_BOOKMARK_DB is not set");
}

}  // namespace

// scripts/bench runs the small cases in one process and each large case, call and floor apart, in
// a process of its own (--benchmark_filter): a process that has held a 100,000-bookmark result
// stays large, every fork then copies its page tables, and every page written after a fork takes a
// fault, whichever benchmark comes next.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CheckEnvironment();

  const char* module_path = getenv("LUMO_BENCH_MODULE");
  static const bench::Module module(module_path != nullptr ? module_path : KOVALUMO_MODULE_PATH);
  g_module = &module;
  g_get10_user = MustLookup("alice");
  g_writer = MustLookup("bob");
  g_get1k_user = MustLookup("erin");
  g_get100k_user = MustLookup("carol");  // an administrator: the call runs as root

  // One call makes the store and its table; the rows of the read cases are then written directly.
  if (!CallOk("get", g_get10_user, EmptyParams())) bench::Die("the first call failed");
  {
    bench::AsAccount service(kService);
    g_direct = new bench::DirectStore(getenv("KOVALUMO_BOOKMARK_DB"));
    g_direct->EnsureRows(g_get10_user.uid, "get", 10);
    g_direct->EnsureRows(g_writer.uid, "none", 0);
    g_direct->EnsureRows(g_get1k_user.uid, "get", 1000);
    g_direct->EnsureRows(g_get100k_user.uid, "get", 100000);
  }

  Register("get10/call", Get10Call);
  Register("get10/floor", Get10Floor);
  Register("add/call", AddCall);
  Register("add/floor", AddFloor);
  Register("del/call", DelCall);
  Register("del/floor", DelFloor);
  Register("get10/in_turns", Get10InTurns);
  Register("add/in_turns", AddInTurns);
  Register("del/in_turns", DelInTurns);
  Register("part/get10_call_reaped_later", Get10CallReapLater);
  Register("part/fork", PartFork);
  Register("part/identity_4_switches", PartIdentity);
  Register("part/lookups_only", PartLookups);
  Register("part/direct_select10", PartDirectGet10);
  Register("part/direct_add", PartDirectAdd);
  Register("part/direct_del", PartDirectDel);

  Register("get1k/call",
           [](benchmark::State& s) { BigGet(s, &g_get1k_user, 1000, BigGetCallOnce); });
  Register("get1k/floor",
           [](benchmark::State& s) { BigGet(s, &g_get1k_user, 1000, BigGetFloorOnce); });
  Register("get100k/call",
           [](benchmark::State& s) { BigGet(s, &g_get100k_user, 100000, BigGetCallOnce); });
  Register("get100k/floor",
           [](benchmark::State& s) { BigGet(s, &g_get100k_user, 100000, BigGetFloorOnce); });
  Register("big/copy_result_1k", [](benchmark::State& s) { PartCopy(s, &g_get1k_user); });
  Register("big/copy_result_100k", [](benchmark::State& s) { PartCopy(s, &g_get100k_user); });
  for (const bool after_fork : {false, true}) {
    benchmark::RegisterBenchmark(
        after_fork ? "big/free_100k_after_fork" : "big/free_100k",
        [after_fork](benchmark::State& s) { PartFree(s, &g_get100k_user, after_fork); })
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  Register("big/encode_100k", [](benchmark::State& s) { PartEncode(s, &g_get100k_user); });
  Register("big/fork_holding_100k",
           [](benchmark::State& s) { PartForkHolding(s, &g_get100k_user); });
  Register("big/fork_after_100k", [](benchmark::State& s) { PartForkAfter(s, &g_get100k_user); });

  CaseReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  delete g_direct;
  return reporter.Failed() ? 1 : 0;
}
