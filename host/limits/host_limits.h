// Every limit of lumo-host, in one place: the code enforces these, the help texts and the man
// page print them, and the tests take them from here.
#ifndef HOST_HOST_LIMITS_H_
#define HOST_HOST_LIMITS_H_

#include <cstddef>

namespace kovalumo::host {

// Requests to serve.
inline constexpr size_t kMaxBodyBytes = 1 << 20;
// A longer request line, query included, is answered with 414.
inline constexpr size_t kMaxRequestLineBytes = 8192;
inline constexpr size_t kMaxHeadBytes = 64 << 10;
inline constexpr size_t kMaxHeadLines = 200;
// A client has this long from its connection's accept to its request's last byte, however
// steadily it sends; then as long again for the reply to be taken.
inline constexpr int kRequestSeconds = 5;
// Upper bound on the nesting of JSON arrays and objects in a request.
inline constexpr int kMaxJsonDepth = 64;
// After its reply, a worker reads and drops what the client still sends, for at most this long
// and this many bytes, before it closes: a close with unread input resets the connection, and
// the reset can destroy the reply before the client reads it.
inline constexpr int kDrainAfterReplyMilliseconds = 1000;
inline constexpr size_t kMaxDrainAfterReplyBytes = 4 << 20;

// The sessions file.
inline constexpr size_t kLargestSessionsFile = 1 << 20;

// Worker processes of serve.
inline constexpr int kMaxWorkers = 64;
// A worker that dies sooner than this after its start is started again only after this long,
// so that a worker that cannot run does not turn into a fork loop.
inline constexpr int kRestartDelaySeconds = 1;
// After SIGINT or SIGTERM, workers (and the call command's module children) that have not ended
// within this time are killed (or no longer waited for).
inline constexpr int kStopGraceSeconds = 10;

// Bytes of a client's text that an access-log line keeps of one field.
inline constexpr size_t kMaxAccessField = 64;

}  // namespace kovalumo::host

#endif  // HOST_HOST_LIMITS_H_
