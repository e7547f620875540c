// A user's password checked through PAM, as the system's own sign-ins check it: the service's
// auth stack, then its account stack (an expired or locked account does not get in). PAM may
// take seconds (a failure is delayed on purpose); call it only where nothing else waits.
#ifndef HOST_AUTH_PAM_CHECK_H_
#define HOST_AUTH_PAM_CHECK_H_

#include <string>

namespace kovalumo::host {

// The PAM service of the sign-ins: /etc/pam.d/kovalumo-bookmark.
inline constexpr char kPamService[] = "kovalumo-bookmark";

struct PamVerdict {
  enum class Outcome {
    kAccepted,
    kRefused,      // unknown user, wrong password, account expired, locked or not allowed
    kUnavailable,  // PAM itself failed: no service file, a module missing or in error
  };
  Outcome outcome = Outcome::kUnavailable;
  std::string detail;  // for the log: what PAM said; never the password
};

// PAM's library, which no program links: only a process that checks passwords loads it.
inline constexpr char kPamLibrary[] = "libpam.so.0";

// Loads kPamLibrary into this process for good, once: later calls give the first call's outcome.
// The library is loaded for all to see and each function is taken by its name from the whole
// process, so that a library preloaded before it (pam_wrapper) answers in its place. True when
// every function CheckPassword uses is there; false with `*error` (when given) naming the
// library or the function that is missing. Not thread safe.
bool LoadPam(std::string* error = nullptr);

// Checks `password` (NUL-terminated; an empty one is refused without asking PAM) for `user`
// through the service `service`, loading PAM first (LoadPam); a PAM that cannot be loaded is
// kUnavailable, with LoadPam's error as its detail. `client` (may be empty) is given to PAM as
// the remote host. PAM's copies of the password are its own; the caller clears its own.
PamVerdict CheckPassword(const std::string& service, const std::string& user, const char* password,
                         const std::string& client);

}  // namespace kovalumo::host

#endif  // HOST_AUTH_PAM_CHECK_H_
