// What a worker's forked children need not copy. The modules fork one child per call; a fork costs
// in proportion to the mappings and the anonymous pages the process holds.
#ifndef HOST_FORK_FOOTPRINT_H_
#define HOST_FORK_FOOTPRINT_H_

#include <cstddef>

namespace kovalumo::host {

// Marks the writable and relocated data of the libraries that only the HTTP library's TLS and
// compression code uses (libssl, libcrypto, libz, libbrotli*) as not copied into forked children
// (MADV_DONTFORK), sparing every fork ~0.5 MiB of page tables on a Debian system. Their code and
// headers stay in the child, and so does each one's dynamic section, which the dynamic linker
// reads when it resolves a symbol across them: a child may throw, log and bind symbols lazily,
// but must never run code of those libraries. A module's child runs module code and ends with
// _exit, and a worker serves plain HTTP only. Returns the bytes so marked. Call it in each worker,
// never in a process that forks the workers themselves.
size_t SpareTlsAndCompressionFromForks();

}  // namespace kovalumo::host

#endif  // HOST_FORK_FOOTPRINT_H_
