#include "common/sdk/credentials.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/error.h"
#include "common/log.h"
#include "kova/core.h"
#include "kova/credentials.h"
#include "kova/sdk.h"

namespace kovalumo::sdk {

Mutex& SDKMutex() {
  static Mutex mutex;
  return mutex;
}

SDKCredentials::SDKCredentials() : euid_(geteuid()), egid_(getegid()) { RecordCurrentUser(); }

// Recording the name of the user in force, rather than `username`, is what lets the destructor
// give back the identity of the caller: the host's worker for the method object, the logged-in
// user for the service-account scope inside it.
SDKCredentials::SDKCredentials(const std::string& username) : euid_(geteuid()), egid_(getegid()) {
  RecordCurrentUser();
  AsUser(username);
}

SDKCredentials::~SDKCredentials() {
  LockMutex lock(SDKMutex());
  if (geteuid() == euid_ && getegid() == egid_) return;
  if (ResetCredentialsByName(username_, true)) return;
  KOVALUMO_LOG_ERR("Failed [%s], reason: %s", "!ResetCredentialsByName(username_)", "");
  abort();
}

void SDKCredentials::RecordCurrentUser() {
  LockMutex lock(SDKMutex());
  KOVAUSER* user_info = nullptr;
  if (0 > KOVAUserGetByUID(euid_, &user_info) || !user_info) {
    const Error error(Error::kCredentials,
                      "KOVAUserGetByUID failed, err=" + std::to_string(KLIBCErrGet()));
    KOVALUMO_LOG_ERR("Failed [%s], reason: %s",
                     "0 > KOVAUserGetByUID(euid_, &user_info) || !user_info", error.what());
    throw error;
  }
  username_ = user_info->szName;
  KOVAUserFree(user_info);
}

void SDKCredentials::AsUser(const std::string& username) {
  LockMutex lock(SDKMutex());
  std::string target_username = username;
  if (KLIBGroupIsAdminGroupMem(username.c_str(), 0) == 1) target_username = "root";
  if (!ResetCredentialsByName(target_username, true)) {
    KOVALUMO_LOG_ERR("Failed [%s], reason: %s", "!ResetCredentialsByName(target_username)", "");
    throw Error(Error::kCredentials);
  }
}

}  // namespace kovalumo::sdk
