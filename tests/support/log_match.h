// Expected system-log lines: the fixed prefix "FILE:LINE (PID, EUID) " followed by a message.
#ifndef TESTS_SUPPORT_LOG_MATCH_H_
#define TESTS_SUPPORT_LOG_MATCH_H_

#include <sys/types.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace testing_support {

inline std::string RegexQuote(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// True when `line` is exactly the prefix for a statement in `file` (any line number), this
// process and `euid`, followed by `message`.
inline bool IsLogLine(const std::string& line, const std::string& file, uid_t euid,
                      const std::string& message, pid_t pid = getpid()) {
  const std::regex whole(RegexQuote(file) + ":[0-9]+ \\(" + std::to_string(pid) + ", " +
                         std::to_string(euid) + "\\) " + RegexQuote(message));
  return std::regex_match(line, whole);
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LOG_MATCH_H_
