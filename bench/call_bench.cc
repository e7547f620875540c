// Whole calls of the built module, as a host makes them, against a floor of the same work done
// directly, measured in turns in the same run: one call and one floor per iteration, the order
// swapped every iteration, so that a noisy machine disturbs both alike.
//
// Call: what a host does for one request up to the response's bytes, timed inside the smallest
// host there is (`call_runner call`, a process of its own that loads the module and nothing else):
// the method found in the tables, the check, the handler, APIResponse::Encode(), the child reaped,
// the response freed.
//
// Floor, the same work done directly: the four identity switches with the module's look-ups,
// each user and group once per call as the host has them answered (getpwuid_r, getpwnam_r x2,
// getgrnam_r, getgrouplist x3: setgroups/setegid/seteuid through root); the store operation on a
// kept-open SQLite connection with the store's durability (WAL, synchronous=FULL, its statements,
// BEGIN IMMEDIATE and COMMIT for writes); for a get the same jsoncpp value built (criteria parsed
// back as the store does); the same bytes encoded; one bare fork + _exit(0) + waitpid of the
// smallest process that can make the call (`call_runner fork`: the same libraries loaded, nothing
// else touched), whose own timing is added; then freeing what the reply held. Every iteration
// checks that call and floor produced the same bytes.
//
// CPU time: the timing thread's and that of the children it reaped, on both sides.
// Per repetition the counters call_us, floor_us, call_cpu_us, floor_cpu_us hold the medians of the
// halves; scripts/bench reads them from --benchmark_out.
//
// Needs root and the tests' user database through nss_wrapper (or the system's own accounts, see
// SystemGet10User), and KOVALUMO_BOOKMARK_DB naming a store in a folder of the service account
// (scripts/bench arranges all three).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "runner.h"

namespace {

using bench::Figures;
using bench::User;

constexpr char kService[] = "KovaLumo";
constexpr char kAdmins[] = "administrators";

bench::DirectStore* g_direct = nullptr;  // opened as the service account, kept open
const bench::Runner* g_host = nullptr;   // call_runner call
const bench::Runner* g_bare = nullptr;   // call_runner fork
User g_get10_user, g_writer, g_get1k_user, g_get100k_user;

User MustLookup(const char* name) {
  User user;
  if (!bench::LookupName(name, &user)) bench::Die(std::string("no user ") + name);
  return user;
}

// ---- the call ----

Figures Call(const char* method, const User& user, const Json::Value& params) {
  return g_host->Ask(std::string(method) + " " + std::to_string(user.uid) + " " + user.name + " " +
                     bench::Compact(params));
}

// ---- the floor: identity, store operation, value, bytes, fork, in the module's order ----

// The users and groups of one call, each looked up once, as the host has the module's look-ups
// answered (kova/user_db_scope.h): the user in force, the login user and the service account,
// the administrators group, and the group lists of those it switches to.
class CallIdentities {
 public:
  // Records the user in force (to come back to), tests the target for the administrators group
  // and takes on its groups and ids, or root's for an administrator.
  bool Into(const char* name, std::string* recorded) {
    const User* current = ById(geteuid());
    const User* target = ByName(name);
    if (current == nullptr || target == nullptr) return false;
    *recorded = current->name;
    if (!admins_known_) {
      admins_known_ = true;
      admins_ = bench::ReadGroup(kAdmins, &admins_gid_, &admin_members_);
    }
    // A group that cannot be found has no members, as the module takes it.
    const bool admin = admins_ == 0 && (target->gid == admins_gid_ ||
                                        std::find(admin_members_.begin(), admin_members_.end(),
                                                  target->name) != admin_members_.end());
    return BackTo(admin ? "root" : name);
  }

  bool BackTo(const std::string& name) {
    const User* target = ByName(name);
    const std::vector<gid_t>* groups = target != nullptr ? GroupsOf(*target) : nullptr;
    return groups != nullptr && bench::SwitchTo(*target, *groups);
  }

 private:
  const User* ById(uid_t uid) {
    for (const User& user : users_) {
      if (user.uid == uid) return &user;
    }
    User found;
    if (!bench::LookupUid(uid, &found)) return nullptr;
    users_.push_back(found);
    return &users_.back();
  }
  const User* ByName(const std::string& name) {
    for (const User& user : users_) {
      if (user.name == name) return &user;
    }
    User found;
    if (!bench::LookupName(name.c_str(), &found)) return nullptr;
    users_.push_back(found);
    return &users_.back();
  }
  const std::vector<gid_t>* GroupsOf(const User& user) {
    for (const auto& [name, groups] : groups_) {
      if (name == user.name) return &groups;
    }
    std::vector<gid_t> groups;
    if (!bench::GroupList(user, &groups)) return nullptr;
    groups_.emplace_back(user.name, std::move(groups));
    return &groups_.back().second;
  }

  std::deque<User> users_;  // stays where it is as it grows
  std::deque<std::pair<std::string, std::vector<gid_t>>> groups_;
  bool admins_known_ = false;
  int admins_ = -1;
  gid_t admins_gid_ = 0;
  std::vector<std::string> admin_members_;
};

// `store_op(Json::Value* data)` runs as the service account and fills the reply's data.
template <typename StoreOp>
Figures Floor(const User& login, const StoreOp& store_op) {
  Figures figures;
  std::string outer, inner;
  const bench::Clock start;
  CallIdentities ids;
  if (!ids.Into(login.name.c_str(), &outer) || !ids.Into(kService, &inner)) return figures;
  auto data = std::make_unique<Json::Value>();
  const bool stored = store_op(data.get());
  if (!ids.BackTo(inner)) return figures;
  auto line = std::make_unique<std::string>(bench::SuccessLine(*data));
  const bench::Clock before_fork;
  const Figures fork = g_bare->Ask("fork");
  figures.bytes = line->size();
  figures.hash = bench::Fnv1a(*line);
  const bench::Clock after_fork;
  const bool back = ids.BackTo(outer);
  data.reset();
  line.reset();
  const bench::Clock end;
  figures.ok = stored && back && fork.ok ? 1 : 0;
  figures.wall_us = before_fork.WallSince(start) + end.WallSince(after_fork) + fork.wall_us;
  figures.cpu_us = before_fork.CpuSince(start) + end.CpuSince(after_fork) + fork.cpu_us;
  return figures;
}

Figures FloorGet(const User& user, long rows) {
  return Floor(user, [&user, rows](Json::Value* data) {
    Json::Value& bookmarks = (*data)["bookmarks"] = Json::Value(Json::arrayValue);
    const int n = g_direct->Select(user.uid, &bookmarks);
    (*data)["total"] = bookmarks.size();
    return n == rows;
  });
}

Figures FloorAdd(const std::string& name, const Json::Value& criteria) {
  return Floor(g_writer, [&](Json::Value*) {
    return g_direct->Insert(g_writer.uid, name, "holiday", bench::Compact(criteria));
  });
}

Figures FloorDel(const std::string& name) {
  return Floor(g_writer, [&](Json::Value*) { return g_direct->Delete(g_writer.uid, name); });
}

// ---- in turns ----

double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
  return v[mid];
}

// `prepare` runs before each iteration's halves, outside their clocks; a first untimed round
// warms both sides up.
template <typename Prepare, typename CallHalf, typename FloorHalf>
void InTurns(benchmark::State& state, const Prepare& prepare, const CallHalf& call_half,
             const FloorHalf& floor_half) {
  std::vector<double> wall[2], cpu[2];  // [0] call, [1] floor
  bool call_first = true;
  bool warm = false;
  for (auto _ : state) {
    do {
      prepare();
      Figures halves[2];
      for (int i = 0; i < 2; ++i) {
        const int side = (i == 0) == call_first ? 0 : 1;
        halves[side] = side == 0 ? call_half() : floor_half();
        if (!halves[side].ok)
          return state.SkipWithError(side == 0 ? "call failed" : "floor failed");
      }
      if (halves[0].hash != halves[1].hash || halves[0].bytes != halves[1].bytes) {
        return state.SkipWithError("call and floor answered different bytes");
      }
      if (warm) {
        for (int side = 0; side < 2; ++side) {
          wall[side].push_back(halves[side].wall_us);
          cpu[side].push_back(halves[side].cpu_us);
        }
      }
      call_first = !call_first;
    } while (!warm && (warm = true));
  }
  state.counters["call_us"] = MedianOf(wall[0]);
  state.counters["floor_us"] = MedianOf(wall[1]);
  state.counters["call_cpu_us"] = MedianOf(cpu[0]);
  state.counters["floor_cpu_us"] = MedianOf(cpu[1]);
}

Json::Value EmptyParams() { return Json::Value(Json::objectValue); }

void GetInTurns(benchmark::State& state, const User* user, long rows) {
  const Json::Value params = EmptyParams();
  InTurns(
      state, [] {}, [&] { return Call("get", *user, params); },
      [&] { return FloorGet(*user, rows); });
}

// Names unique over the whole run, so that every write really writes.
long g_serial = 0;

void RemoveAfterwards(const std::string& prefix, long first, long count) {
  bench::AsAccount service(kService);
  g_direct->DeleteMany(g_writer.uid, prefix, first, count);
}

void AddInTurns(benchmark::State& state) {
  const long first = g_serial;
  long next = first;
  Json::Value call_params, floor_params;
  InTurns(
      state,
      [&] {
        call_params = bench::AddParams(bench::NameFor("add", next++), 1);
        floor_params = bench::AddParams(bench::NameFor("add", next++), 1);
      },
      [&] { return Call("add", g_writer, call_params); },
      [&] { return FloorAdd(floor_params["name"].asString(), floor_params["criteria"]); });
  RemoveAfterwards("add", first, next - first);
  g_serial = next;
}

void DelInTurns(benchmark::State& state) {
  // Rows for every iteration and the warm-up, written in one transaction before the clock runs.
  const long first = g_serial;
  const long count = 2 * (state.max_iterations + 1);
  g_serial += count;
  {
    bench::AsAccount service(kService);
    g_direct->InsertMany(g_writer.uid, "del", first, count);
  }
  long next = first;
  Json::Value call_params(Json::objectValue);
  std::string floor_name;
  InTurns(
      state,
      [&] {
        call_params["name"] = bench::NameFor("del", next++);
        floor_name = bench::NameFor("del", next++);
      },
      [&] { return Call("del", g_writer, call_params); }, [&] { return FloorDel(floor_name); });
  RemoveAfterwards("del", first, count);
}

// ---- parts, for the account of where the time goes ----

// A bare fork of either runner: the host after its calls, or the smallest process.
void PartFork(benchmark::State& state, const bench::Runner* const* runner) {
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const Figures f = (*runner)->Ask("fork");
    if (!f.ok) return state.SkipWithError("fork failed");
    wall.push_back(f.wall_us);
    cpu.push_back(f.cpu_us);
  }
  state.counters["wall_us"] = MedianOf(wall);
  state.counters["cpu_us"] = MedianOf(cpu);
}

// In-process pieces of the floor, timed alone.
template <typename Piece>
void PartPiece(benchmark::State& state, const Piece& piece) {
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const bench::Clock start;
    if (!piece()) return state.SkipWithError("part failed");
    const bench::Clock end;
    wall.push_back(end.WallSince(start));
    cpu.push_back(end.CpuSince(start));
  }
  state.counters["wall_us"] = MedianOf(wall);
  state.counters["cpu_us"] = MedianOf(cpu);
}

bool FourSwitches() {
  std::string outer, inner;
  CallIdentities ids;
  return ids.Into(g_get10_user.name.c_str(), &outer) && ids.Into(kService, &inner) &&
         ids.BackTo(inner) && ids.BackTo(outer);
}

bool SelectEncodeFree(const User* user) {
  Json::Value data(Json::objectValue);
  Json::Value& bookmarks = data["bookmarks"] = Json::Value(Json::arrayValue);
  g_direct->Select(user->uid, &bookmarks);
  data["total"] = bookmarks.size();
  const std::string line = bench::SuccessLine(data);
  benchmark::DoNotOptimize(line.data());
  return true;
}

// The floor forks another process, so it frees its result on pages no child shares. A host forks
// itself and then frees the result (the module destroys its method object after the fork): each
// first write to a page the child still shares is a copy-on-write fault. A fork of this process
// with the get10 result alive, then either freed before the child is reaped or kept until the
// clock has stopped; CPU time includes the child's, `faults` is this process's page faults.
void PartOwnFork(benchmark::State& state, bool free_after_fork) {
  std::vector<double> wall, cpu, faults;
  for (auto _ : state) {
    auto data = std::make_unique<Json::Value>(Json::objectValue);
    Json::Value& bookmarks = (*data)["bookmarks"] = Json::Value(Json::arrayValue);
    g_direct->Select(g_get10_user.uid, &bookmarks);
    const long faults_before = bench::PageFaults();
    const bench::Clock start;
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child < 0) return state.SkipWithError("fork failed");
    if (free_after_fork) data.reset();
    waitpid(child, nullptr, 0);
    const bench::Clock end;
    faults.push_back(static_cast<double>(bench::PageFaults() - faults_before));
    wall.push_back(end.WallSince(start));
    cpu.push_back(end.CpuSince(start));
  }
  state.counters["wall_us"] = MedianOf(wall);
  state.counters["cpu_us"] = MedianOf(cpu);
  state.counters["faults"] = MedianOf(faults);
}

template <typename Fn>
void Register(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
}

// LUMO_BENCH_GET10_USER names the user of the get10 case among the system's own accounts (the
// user database as deployed, made for the run); only the get10 cases then run.
const char* SystemGet10User() { return getenv("LUMO_BENCH_GET10_USER"); }

void CheckEnvironment() {
  if (geteuid() != 0) bench::Die("run as root: the calls switch the effective user");
  User service;
  if (!bench::LookupName(kService, &service)) bench::Die("no service account KovaLumo");
  if (SystemGet10User() == nullptr && service.uid != 990) {
    bench::Die(
        "the tests' user database is not in force (run under nss_wrapper, see scripts/bench)");
  }
  if (getenv("KOVALUMO_BOOKMARK_DB") == nullptr) bench::Die("KOVALUMO_BOOKMARK_DB is not set");
}

void RegisterTheOtherCases() {
  Register("add/in_turns", AddInTurns);
  Register("del/in_turns", DelInTurns);
  Register("get1k/in_turns", [](benchmark::State& s) { GetInTurns(s, &g_get1k_user, 1000); });
  benchmark::RegisterBenchmark("get100k/in_turns",
                               [](benchmark::State& s) { GetInTurns(s, &g_get100k_user, 100000); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  Register("part/fork_host", [](benchmark::State& s) { PartFork(s, &g_host); });
  Register("part/fork_smallest", [](benchmark::State& s) { PartFork(s, &g_bare); });
  Register("part/get10_select_encode_free", [](benchmark::State& s) {
    PartPiece(s, [] { return SelectEncodeFree(&g_get10_user); });
  });
  Register("part/get1k_select_encode_free", [](benchmark::State& s) {
    PartPiece(s, [] { return SelectEncodeFree(&g_get1k_user); });
  });
  Register("part/own_fork_get10_kept", [](benchmark::State& s) { PartOwnFork(s, false); });
  Register("part/own_fork_get10_freed", [](benchmark::State& s) { PartOwnFork(s, true); });
}

}  // namespace

// scripts/bench runs the small cases, get1k and get100k in processes of their own
// (--benchmark_filter), each with its own two runners: a host that has served a 100,000-bookmark
// get is not the host that the small cases should see.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CheckEnvironment();

  const char* runner = getenv("LUMO_BENCH_RUNNER");
  const bench::Runner host(runner != nullptr ? runner : KOVALUMO_CALL_RUNNER_PATH, "call");
  const bench::Runner bare(runner != nullptr ? runner : KOVALUMO_CALL_RUNNER_PATH, "fork");
  g_host = &host;
  g_bare = &bare;
  const bool system_users = SystemGet10User() != nullptr;
  g_get10_user = MustLookup(system_users ? SystemGet10User() : "alice");
  if (!system_users) {
    g_writer = MustLookup("bob");
    g_get1k_user = MustLookup("erin");
    g_get100k_user = MustLookup("carol");  // an administrator: the call runs as root
  }

  // One call makes the store and its table; the rows of the read cases are then written directly.
  if (!Call("get", g_get10_user, EmptyParams()).ok) bench::Die("the first call failed");
  {
    bench::AsAccount service(kService);
    g_direct = new bench::DirectStore(getenv("KOVALUMO_BOOKMARK_DB"));
    g_direct->EnsureRows(g_get10_user.uid, "get", 10);
    if (!system_users) {
      g_direct->EnsureRows(g_writer.uid, "none", 0);
      g_direct->EnsureRows(g_get1k_user.uid, "get", 1000);
      g_direct->EnsureRows(g_get100k_user.uid, "get", 100000);
    }
  }

  Register("get10/in_turns", [](benchmark::State& s) { GetInTurns(s, &g_get10_user, 10); });
  Register("part/identity_4_switches", [](benchmark::State& s) { PartPiece(s, FourSwitches); });
  if (!system_users) RegisterTheOtherCases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_direct;
  return 0;
}
