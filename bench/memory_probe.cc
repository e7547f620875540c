// Peak heap of one whole "get" call for a user with many bookmarks (the call and the response's
// bytes), against its floor: the same rows selected into a jsoncpp value and encoded to the same
// bytes, both alive at once. Not a Google Benchmark: it measures in a fresh process and prints one
// JSON object for scripts/bench.
//
// How: this executable defines malloc and friends itself (over glibc's __libc_* entry points), so
// every allocation of the process, the module's and its libraries' included, passes through here;
// it keeps the bytes in use (malloc_usable_size) and their high-water mark. The peak of a call is
// the high-water mark during the call less the bytes in use before it. The resident-set high-water
// mark (VmHWM, reset through /proc/self/clear_refs) is printed beside it; it also counts pages the
// allocator keeps after a free and the SQLite page cache.
//
// Usage: memory_probe USER ROWS   (under the same environment as call_bench)
// Prints {"case","reply_bytes","call_peak_bytes","floor_peak_bytes","first_call_hwm_bytes"}.
#include <malloc.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "bench_support.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

std::atomic<long> g_in_use{0};
std::atomic<long> g_peak{0};

void Took(void* p) {
  if (p == nullptr) return;
  const long now =
      g_in_use.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<long>(malloc_usable_size(p));
  long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void Gave(void* p) {
  if (p != nullptr) {
    g_in_use.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Took(p);
  return p;
}

void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Took(p);
  return p;
}

void* realloc(void* ptr, size_t size) {
  Gave(ptr);
  void* p = __libc_realloc(ptr, size);
  // A failed realloc leaves the old block in place.
  Took(p != nullptr || size == 0 ? p : ptr);
  return p;
}

void free(void* ptr) {
  Gave(ptr);
  __libc_free(ptr);
}

void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Took(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace {

long StatusKiB(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = strlen(field);
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strncmp(line, field, length) == 0 && line[length] == ':') {
      value = strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

void ResetResidentPeak() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (f == nullptr || fputs("5", f) < 0) bench::Die("cannot reset VmHWM");
  fclose(f);
}

std::string CaseName(long rows) {
  return "get" + (rows % 1000 == 0 ? std::to_string(rows / 1000) + "k" : std::to_string(rows));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) bench::Die("usage: memory_probe USER ROWS");
  if (geteuid() != 0 || getenv("KOVALUMO_BOOKMARK_DB") == nullptr) {
    bench::Die("run as root with KOVALUMO_BOOKMARK_DB set (see scripts/bench)");
  }
  bench::User user;
  if (!bench::LookupName(argv[1], &user)) bench::Die(std::string("no user ") + argv[1]);
  const long rows = strtol(argv[2], nullptr, 10);

  const char* module_path = getenv("LUMO_BENCH_MODULE");
  const bench::Module module(module_path != nullptr ? module_path : KOVALUMO_MODULE_PATH);
  {
    bench::AsAccount service("KovaLumo");
    bench::DirectStore(getenv("KOVALUMO_BOOKMARK_DB")).EnsureRows(user.uid, "get", rows);
  }

  // The resident figure is the first call's, in a process that has not yet grown; the heap
  // figures are the second call's, once the store is open and SQLite's page cache filled.
  long first_hwm_delta = 0;
  size_t reply_size = 0;
  long peak_call = 0;
  for (int round = 0; round < 2; ++round) {
    const long before = g_in_use.load();
    g_peak.store(before);
    ResetResidentPeak();
    const long rss_before = StatusKiB("VmRSS");
    {
      KOVA::APIResponse response;
      if (!bench::CallModule(module, "get", user, Json::Value(Json::objectValue), &response)) {
        bench::Die("the call failed");
      }
      reply_size = response.Encode().size();  // the bytes a host sends, held by the response
      peak_call = g_peak.load() - before;
    }
    if (round == 0) first_hwm_delta = (StatusKiB("VmHWM") - rss_before) * 1024;
  }

  long peak_floor = 0;
  size_t floor_size = 0;
  {
    bench::DirectStore direct(getenv("KOVALUMO_BOOKMARK_DB"));
    const long before = g_in_use.load();
    g_peak.store(before);
    Json::Value data(Json::objectValue);
    Json::Value& bookmarks = data["bookmarks"] = Json::Value(Json::arrayValue);
    direct.Select(user.uid, &bookmarks);
    data["total"] = bookmarks.size();
    const std::string line = bench::SuccessLine(data);
    floor_size = line.size();
    peak_floor = g_peak.load() - before;
  }
  if (floor_size != reply_size) bench::Die("the call and the floor encoded different sizes");
  printf(
      "{\"case\":\"%s\",\"reply_bytes\":%zu,\"call_peak_bytes\":%ld,\"floor_peak_bytes\":%ld,"
      "\"first_call_hwm_bytes\":%ld}\n",
      CaseName(rows).c_str(), reply_size, peak_call, peak_floor, first_hwm_delta);
  return 0;
}
