#include "auth/pam_check.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace kovalumo::host {
namespace {

struct Answers {
  const char* user;
  const char* password;
};

// The first `count` replies, their texts wiped (one may be the password), and the array.
void FreeReplies(pam_response* replies, int count) {
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp == nullptr) continue;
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
  if (password[0] == '\0') {
    verdict.outcome = PamVerdict::Outcome::kRefused;
    verdict.detail = "empty password";
    return verdict;
  }
  Answers answers{user.c_str(), password};
  const pam_conv conversation{Converse, &answers};
  pam_handle_t* handle = nullptr;
  int status = pam_start(service.c_str(), user.c_str(), &conversation, &handle);
  if (status != PAM_SUCCESS) {
    verdict.detail = std::string("cannot start PAM: ") + pam_strerror(handle, status);
    return verdict;
  }
  if (!client.empty()) pam_set_item(handle, PAM_RHOST, client.c_str());
  const char* stage = "auth";
  status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) {
    stage = "account";
    status = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  }
  if (status == PAM_SUCCESS) {
    verdict.outcome = PamVerdict::Outcome::kAccepted;
  } else {
    verdict.outcome =
        Refuses(status) ? PamVerdict::Outcome::kRefused : PamVerdict::Outcome::kUnavailable;
    verdict.detail = std::string(stage) + ": " + pam_strerror(handle, status);
  }
  pam_end(handle, status);
  return verdict;
}

}  // namespace kovalumo::host
