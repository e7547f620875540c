/*
 * Takes over the syslog calls of the test executable: the plain and the fortified entry points
 * format their message and append it to one list in memory instead of sending it to the system
 * log. They meet in Record, which also copies the line to a descriptor once one is set. One mutex
 * guards both the list and the descriptor, so threads can log while a test reads or clears.
 */
#include "syslog_capture.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace testing_support {
namespace {

// A function-local static is built on first use, so a log call made during another file's static
// initialisation still finds it ready.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<LogLine>& Lines() {
  static std::vector<LogLine> lines;
  return lines;
}
int mirror_fd = -1;

void Record(int priority, const char* format, va_list args) {
  // A longer message is cut to 4095 characters plus the terminator.
  char buffer[4096];
  vsnprintf(buffer, sizeof(buffer), format, args);  // glibc formats %m like syslog does
  std::lock_guard<std::mutex> lock(LogMutex());
  Lines().push_back({priority, buffer});
  if (mirror_fd >= 0) {
    std::string line = std::string(buffer) + "\n";
    if (write(mirror_fd, line.data(), line.size()) < 0) {
      // Nothing to report to: the reader sees the line missing.
    }
  }
}

}  // namespace

std::vector<LogLine> CapturedLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return Lines();
}

void ClearLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  Lines().clear();
}

void MirrorLogTo(int fd) {
  std::lock_guard<std::mutex> lock(LogMutex());
  mirror_fd = fd;
}

}  // namespace testing_support

extern "C" {

void vsyslog(int priority, const char* format, va_list args) {
  testing_support::Record(priority, format, args);
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  testing_support::Record(priority, format, args);
  va_end(args);
}

// glibc's headers turn syslog calls into the _chk names when code is built with _FORTIFY_SOURCE;
// without these two, such calls would bypass the capture.
void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list args) {
  testing_support::Record(priority, format, args);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  testing_support::Record(priority, format, args);
  va_end(args);
}
}
