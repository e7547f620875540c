// The buffer of a re-entrant user-database call (getpwnam_r, getpwuid_r, getgrnam_r, ...):
// entries have no size limit, so the buffer grows while the call asks for more.
#ifndef KOVA_NSS_BUFFER_H_
#define KOVA_NSS_BUFFER_H_

#include <cerrno>
#include <cstddef>
#include <vector>

namespace kova::system {

inline constexpr size_t kNssFirstBuffer = 1024;
inline constexpr size_t kNssLargestBuffer = 1 << 20;

// Look-ups report through their result alone: what the NSS modules' probes leave in errno (a
// socket or a file that is not there) is put back as the caller had it, so that no log line
// reports it.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;

 private:
  int saved_;
};

// Runs `call(entry, buffer, size, &result)`, a re-entrant NSS call, doubling the buffer up to
// 1 MiB while it reports ERANGE. Returns 0 when an entry was found, ENOENT when there is none,
// otherwise the call's error number. The entry points into the buffer, which is gone when this
// returns: `call` copies out what it needs. errno is left as it was.
template <typename Entry, typename Call>
int WithNssBuffer(Entry* entry, Call call) {
  const KeepErrno keep;
  std::vector<char> buffer(kNssFirstBuffer);
  for (;;) {
    Entry* result = nullptr;
    const int err = call(entry, buffer.data(), buffer.size(), &result);
    if (err == ERANGE && buffer.size() < kNssLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0) return err;
    return result == nullptr ? ENOENT : 0;
  }
}

}  // namespace kova::system

#endif  // KOVA_NSS_BUFFER_H_
