/*
 * Checks a user name and password against PAM, whose library is loaded at run time instead of
 * being linked. The first use loads the library and looks up its functions, and the outcome, good
 * or bad, is kept in one static that later calls share. A check then runs one PAM transaction:
 * start, authenticate, account check, end. During it PAM calls back into the conversation
 * function, which answers prompts from the caller's strings. The final status is sorted into
 * accepted, refused or unavailable.
 */
#include "auth/pam_check.h"

#include <dlfcn.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kovalumo::host {
namespace {

// The functions of PAM's library that a sign-in uses.
struct PamFunctions {
  decltype(&::pam_start) start = nullptr;
  decltype(&::pam_set_item) set_item = nullptr;
  decltype(&::pam_authenticate) authenticate = nullptr;
  decltype(&::pam_acct_mgmt) acct_mgmt = nullptr;
  decltype(&::pam_strerror) strerror = nullptr;
  decltype(&::pam_end) end = nullptr;
};

struct LoadedPam {
  PamFunctions functions;
  std::string error;  // empty when every function is there
};

// Writes `error` only when the lookup fails, so a chain of calls can share one string.
template <typename Function>
bool Take(const char* name, Function* function, std::string* error) {
  *function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
  if (*function == nullptr) *error = std::string(kPamLibrary) + " has no function " + name;
  return *function != nullptr;
}

LoadedPam Load() {
  LoadedPam loaded;
  // RTLD_GLOBAL puts the library in the scope that RTLD_DEFAULT searches, after the preloaded
  // ones; it stays loaded for the process's life.
  if (dlopen(kPamLibrary, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    // dlerror clears its message once read, so it is called once and the result kept.
    const char* why = dlerror();
    loaded.error = std::string("cannot load ") + kPamLibrary + ": " + (why ? why : "unknown error");
    return loaded;
  }
  PamFunctions& f = loaded.functions;
  std::string& error = loaded.error;
  // The chain stops at the first missing function, which is the one the error names.
  if (Take("pam_start", &f.start, &error) && Take("pam_set_item", &f.set_item, &error) &&
      Take("pam_authenticate", &f.authenticate, &error) &&
      Take("pam_acct_mgmt", &f.acct_mgmt, &error) && Take("pam_strerror", &f.strerror, &error) &&
      Take("pam_end", &f.end, &error)) {
    return loaded;
  }
  // No half-filled table is left beside an error.
  loaded.functions = {};
  return loaded;
}

const LoadedPam& Loaded() {
  // Initialised once even with concurrent callers; a failed load is kept too and not retried until
  // the process restarts.
  static const LoadedPam loaded = Load();
  return loaded;
}

// Borrowed pointers: both strings must outlive the PAM transaction.
struct Answers {
  const char* user;
  const char* password;
};

// The first `count` replies, their texts wiped (one may be the password), and the array.
void FreeReplies(pam_response* replies, int count) {
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp == nullptr) continue;
    // Unlike memset, explicit_bzero is not optimised away before the free.
    explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
    std::free(replies[i].resp);
  }
  std::free(replies);
}

// PAM asks for the password with echo off (and may ask for the name with echo on); messages it
// only shows are answered with nothing. Every reply is PAM's to free.
int Converse(int count, const struct pam_message** messages, struct pam_response** replies,
             void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const Answers* answers = static_cast<const Answers*>(data);
  // Zeroed memory gives messages that need no answer a null text and a zero return code.
  pam_response* made =
      static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(*made)));
  if (made == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* text = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        text = answers->password;
        break;
      case PAM_PROMPT_ECHO_ON:
        text = answers->user;
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        continue;
      default:
        // Only replies before `i` can hold text: failing at i = 2 wipes 0 and 1, then frees the
        // array.
        FreeReplies(made, i);
        return PAM_CONV_ERR;
    }
    made[i].resp = strdup(text);
    if (made[i].resp == nullptr) {
      FreeReplies(made, i);
      return PAM_BUF_ERR;
    }
  }
  *replies = made;
  return PAM_SUCCESS;
}

// True for statuses that turn down this user or password; others, such as PAM_AUTHINFO_UNAVAIL,
// mean no verdict could be reached.
bool Refuses(int status) {
  switch (status) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
    case PAM_PERM_DENIED:
      return true;
    default:
      return false;
  }
}

}  // namespace

PamVerdict CheckPassword(const std::string& service, const std::string& user, const char* password,
                         const std::string& client) {
  PamVerdict verdict;
  // Settled before PAM is loaded or asked, whatever its configuration would say.
  if (password[0] == '\0') {
    verdict.outcome = PamVerdict::Outcome::kRefused;
    verdict.detail = "empty password";
    return verdict;
  }
  if (!LoadPam(&verdict.detail)) return verdict;
  const PamFunctions& pam = Loaded().functions;
  // PAM keeps a pointer to `answers`, so it has to live until pam.end.
  Answers answers{user.c_str(), password};
  const pam_conv conversation{Converse, &answers};
  pam_handle_t* handle = nullptr;
  int status = pam.start(service.c_str(), user.c_str(), &conversation, &handle);
  if (status != PAM_SUCCESS) {
    verdict.detail = std::string("cannot start PAM: ") + pam.strerror(handle, status);
    return verdict;
  }
  if (!client.empty()) pam.set_item(handle, PAM_RHOST, client.c_str());
  const char* stage = "auth";
  status = pam.authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) {
    // The password was right, but the account may still be turned away, for example
    // PAM_ACCT_EXPIRED, reported as "account: ...".
    stage = "account";
    status = pam.acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  }
  if (status == PAM_SUCCESS) {
    verdict.outcome = PamVerdict::Outcome::kAccepted;
  } else {
    verdict.outcome =
        Refuses(status) ? PamVerdict::Outcome::kRefused : PamVerdict::Outcome::kUnavailable;
    // The text is copied while the handle is still open.
    verdict.detail = std::string(stage) + ": " + pam.strerror(handle, status);
  }
  pam.end(handle, status);
  return verdict;
}

// `error` may be null, and is left untouched on success.
bool LoadPam(std::string* error) {
  const LoadedPam& loaded = Loaded();
  if (!loaded.error.empty() && error != nullptr) *error = loaded.error;
  return loaded.error.empty();
}

}  // namespace kovalumo::host
