/*
 * Walks the loaded ELF objects with dl_iterate_phdr, picks libraries by file name and applies
 * madvise to the pages of their writable segments, leaving out the pages of the dynamic section.
 * The byte total travels through the callback's void pointer.
 */
#include "fork_footprint.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace kovalumo::host {
namespace {

constexpr const char* kSpared[] = {"libssl.so",          "libcrypto.so",    "libz.so",
                                   "libbrotlicommon.so", "libbrotlidec.so", "libbrotlienc.so"};

bool IsSpared(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash == nullptr ? path : slash + 1;
  for (const char* name : kSpared) {
    // A prefix match, so that versioned names count: "/usr/lib/libssl.so.3" matches "libssl.so",
    // while "libzstd.so.1" does not match "libz.so".
    if (std::strncmp(base, name, std::strlen(name)) == 0) return true;
  }
  return false;
}

struct Range {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

size_t DontFork(Range r) {
  // Covers the empty pieces left when the dynamic section touches a segment's edge; with an
  // inverted range the unsigned length would wrap.
  if (r.end <= r.begin) return 0;
  if (madvise(reinterpret_cast<void*>(r.begin), r.end - r.begin, MADV_DONTFORK) != 0) return 0;
  return r.end - r.begin;
}

// Returns 0 on every path, since another value would end the walk before the remaining objects.
int MarkObject(dl_phdr_info* info, size_t /*size*/, void* total) {
  if (info->dlpi_name == nullptr || !IsSpared(info->dlpi_name)) return 0;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The masks need a page size that is a power of two. With 4096, 0x1234 goes down to 0x1000 and
  // up to 0x2000.
  const auto down = [page](uintptr_t a) { return a & ~(page - 1); };
  const auto up = [page](uintptr_t a) { return (a + page - 1) & ~(page - 1); };
  Range dynamic;
  // A separate first pass, because the dynamic section must be known before a segment is split and
  // the headers may come in either order.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type == PT_DYNAMIC) {
      dynamic = {down(info->dlpi_addr + p.p_vaddr), up(info->dlpi_addr + p.p_vaddr + p.p_memsz)};
    }
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    // The writable segment holds .data, .bss and, read-only once relocated, the RELRO part.
    if (p.p_type != PT_LOAD || (p.p_flags & PF_W) == 0) continue;
    const Range segment{down(info->dlpi_addr + p.p_vaddr),
                        up(info->dlpi_addr + p.p_vaddr + p.p_memsz)};
    size_t& bytes = *static_cast<size_t*>(total);
    if (dynamic.end <= segment.begin || dynamic.begin >= segment.end) {
      bytes += DontFork(segment);
    } else {
      // A segment 0x1000-0x6000 with its dynamic section at 0x3000-0x4000 is marked as
      // 0x1000-0x3000 and 0x4000-0x6000, 0x4000 bytes in all.
      bytes += DontFork({segment.begin, dynamic.begin});
      bytes += DontFork({dynamic.end, segment.end});
    }
  }
  return 0;
}

}  // namespace

size_t SpareTlsAndCompressionFromForks() {
  size_t bytes = 0;
  dl_iterate_phdr(MarkObject, &bytes);
  return bytes;
}

}  // namespace kovalumo::host
