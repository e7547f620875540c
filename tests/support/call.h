// Runs one call of a method class as the host does and reaps the child it forks.
#ifndef TESTS_SUPPORT_CALL_H_
#define TESTS_SUPPORT_CALL_H_

#include <json/reader.h>
#include <json/writer.h>
#include <pwd.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "webapi/webapi.h"

namespace testing_support {

inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) {
    return Json::Value("unparsable test JSON: " + text);
  }
  return value;
}

// Compact text of a value: compares numbers by value whatever their JSON type (Json::Value's own
// == tells an int 0 from an unsigned 0), and prints readably in a failure.
inline std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

inline uid_t UidOf(const std::string& user) {
  const passwd* pw = getpwnam(user.c_str());
  return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(-1);
}

// Exit statuses of every child of this process that has ended or ends now (-1 for one killed).
inline std::vector<int> ReapChildren() {
  std::vector<int> statuses;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid > 0) {
      statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else if (errno != EINTR) {  // a timer signal (the fuzzer's, say) is no reason to stop
      return statuses;
    }
  }
}

struct CallOutcome {
  KOVA::APIResponse response;
  std::vector<int> children;  // exit statuses of the children the call forked
};

template <typename Handler>
CallOutcome Call(Handler handler, const std::string& user, const std::string& params) {
  KOVA::APIRequest request(UidOf(user), "session-of-" + user, user, ParseJson(params));
  CallOutcome outcome;
  handler(&request, &outcome.response);
  outcome.children = ReapChildren();
  return outcome;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CALL_H_
