#include "connection/sqlite_memory.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>

namespace kovalumo::db::internal {
namespace {

// The store's pages are SQLite's default size; a larger page (a file made elsewhere) is cached in
// the heap instead, which is only slower.
constexpr std::size_t kPageSize = 4096;
// Room for a few connections' full caches (-2000 KiB each, about 480 pages) and their temporary
// tables. Untouched slots cost address space only; when all are taken SQLite uses the heap.
constexpr int kSlots = 2048;

bool Configure() {
  const int saved_errno = errno;
  int header = 0;
  bool kept = false;
  if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) == SQLITE_OK && header >= 0) {
    const std::size_t slot = (kPageSize + static_cast<std::size_t>(header) + 7) & ~std::size_t{7};
    const std::size_t bytes = slot * kSlots;
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region != MAP_FAILED) {
      kept = madvise(region, bytes, MADV_WIPEONFORK) == 0 &&
             sqlite3_config(SQLITE_CONFIG_PAGECACHE, region, static_cast<int>(slot), kSlots) ==
                 SQLITE_OK;
      // SQLite holds on to the region until it shuts down, which the store never asks for.
      if (!kept) munmap(region, bytes);
    }
  }
  errno = saved_errno;
  return kept;
}

}  // namespace

bool KeepPageCacheFromChildren() {
  static const bool kept = Configure();
  return kept;
}

}  // namespace kovalumo::db::internal
