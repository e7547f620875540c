// Captures the system log of the test process: the executable defines syslog and its variants,
// so the code under test (linked in, or loaded with dlopen) writes here instead.
#ifndef TESTS_SUPPORT_SYSLOG_CAPTURE_H_
#define TESTS_SUPPORT_SYSLOG_CAPTURE_H_

#include <string>
#include <vector>

namespace testing_support {

struct LogLine {
  int priority;
  std::string text;
};

// Lines written since the last Clear, in order. Thread-safe.
std::vector<LogLine> CapturedLog();
void ClearLog();
// Also writes every line, followed by '\n', to `fd` (-1 stops it): how a forked child's lines
// reach the parent through a pipe.
void MirrorLogTo(int fd);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SYSLOG_CAPTURE_H_
