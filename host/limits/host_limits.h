// Every limit of lumo-host, in one place: the code enforces these, the help texts and the man
// page print them, and the tests take them from here.
#ifndef HOST_HOST_LIMITS_H_
#define HOST_HOST_LIMITS_H_

#include <cstddef>

namespace kovalumo::host {

// Requests to serve.
inline constexpr size_t kMaxBodyBytes = 1 << 20;
// The HTTP library answers a longer request line, query included, with 414: its own limit,
// which http_service.h checks against this figure.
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

// Sign-in. A session the host makes ends after this long without a request, and this long
// after its sign-in whatever its use (the defaults of serve's --session-idle and
// --session-lifetime).
inline constexpr int kDefaultSessionIdleSeconds = 15 * 60;
inline constexpr int kDefaultSessionLifetimeSeconds = 12 * 60 * 60;
// The longest either may be set to: 30 days.
inline constexpr int kMaxSessionSeconds = 30 * 24 * 60 * 60;
// Signed-in sessions kept at once, over all users; a sign-in beyond them is refused (503).
inline constexpr size_t kMaxKeptSessions = 4096;
// Processes that check passwords, each one sign-in at a time: a check can take seconds, and
// the API's workers never wait for one.
inline constexpr int kSignInProcesses = 4;
// Their name, as ps and /proc/PID/comm show it; the workers keep the program's.
inline constexpr char kSignInProcessName[] = "lumo-signin";
// Sign-ins handed to those processes and not yet taken; one more is refused (503).
inline constexpr int kMaxWaitingSignIns = 64;
// The body of a sign-in, and the longest user name and password it may hold.
inline constexpr size_t kMaxSignInBodyBytes = 4096;
inline constexpr size_t kMaxUserNameBytes = 64;
inline constexpr size_t kMaxPasswordBytes = 1024;
// A refused sign-in is answered no sooner than this after it came, whatever refused it, so that
// the time taken tells nothing of why.
inline constexpr int kRefusedSignInMilliseconds = 1000;
// After this many refused sign-ins in a row for one user name, or from one address, further
// attempts are refused for kFirstThrottleSeconds, doubling with each further refusal up to
// kLongestThrottleSeconds; a name or address with no refusal for kThrottleMemorySeconds starts
// afresh.
inline constexpr int kFreeSignInFailures = 5;
inline constexpr int kFirstThrottleSeconds = 1;
inline constexpr int kLongestThrottleSeconds = 15 * 60;
inline constexpr int kThrottleMemorySeconds = 60 * 60;
// Names and addresses the throttle remembers at once; beyond, the one refused longest ago goes.
inline constexpr size_t kThrottleEntries = 4096;

// Bytes of a client's text that an access-log line keeps of one field.
inline constexpr size_t kMaxAccessField = 64;

}  // namespace kovalumo::host

#endif  // HOST_HOST_LIMITS_H_
