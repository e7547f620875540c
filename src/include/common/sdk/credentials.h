// Scoped switch of the process's effective user and group.
//
// The effective ids belong to the whole process: while a switch is in force every thread runs
// under it. SDKMutex() serialises each look-up and each switch, not the span between a switch
// and the switch back. Objects nest by scope; each gives back the identity in force before it.
#ifndef KOVALUMO_COMMON_SDK_CREDENTIALS_H_
#define KOVALUMO_COMMON_SDK_CREDENTIALS_H_

#include <sys/types.h>

#include <string>

#include "common/sdk/mutex.h"

namespace kovalumo::sdk {

// The process-wide lock of every credential look-up and switch; made on first use.
Mutex& SDKMutex();

class SDKCredentials {
 public:
  // Records the effective ids and the name of the effective user; switches nothing.
  // Throws Error 503 when that user cannot be looked up.
  SDKCredentials();
  // Records as above, then switches to `username` (to "root" for a member of the administrators
  // group). Throws Error 503 when the look-up or the switch fails; the process then keeps
  // whatever identity the failed switch left.
  explicit SDKCredentials(const std::string& username);
  // Switches back to the recorded user when the effective ids differ from the recorded ones.
  // When that switch fails the process is ended: it must not go on under an identity that
  // nobody accounts for.
  ~SDKCredentials();
  SDKCredentials(const SDKCredentials&) = delete;
  SDKCredentials& operator=(const SDKCredentials&) = delete;

  // Switches to `username`, or to "root" when it is a member of the administrators group.
  // Throws Error 503 when the switch fails. Changes nothing recorded.
  void AsUser(const std::string& username);

 private:
  void RecordCurrentUser();

  uid_t euid_;
  gid_t egid_;
  std::string username_;
};

}  // namespace kovalumo::sdk

#endif  // KOVALUMO_COMMON_SDK_CREDENTIALS_H_
