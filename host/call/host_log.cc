/*
 * Writes lines through syslog and works out, while a line is being written, where else it belongs.
 * The wrappers mark the line's kind in a thread-local variable around the syslog call, so
 * RouteOfCurrentLine has to run on the same thread during that call. It combines the kind with two
 * flags that OpenHostLog sets; until then both are false, and standard error counts as neither
 * terminal nor journal.
 */
#include "call/host_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kovalumo::host {
namespace {

enum class LineKind { kOwn, kAccess, kPrinted, kAuth };

bool stderr_is_terminal = false;
bool stderr_is_journal = false;
thread_local LineKind current_kind = LineKind::kOwn;

// JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected; a descriptor that was
// redirected since is another file.
bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (stream == nullptr || fstat(STDERR_FILENO, &status) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  // The trailing %c catches leftover text: "8:1234" converts two fields and goes on to the
  // comparison, "8:1234x" converts three and is refused.
  return std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) == 2 &&
         device == static_cast<unsigned long long>(status.st_dev) &&
         inode == static_cast<unsigned long long>(status.st_ino);
}

void LogAs(LineKind kind, int priority, const std::string& text) {
  current_kind = kind;
  // The fixed "%s" keeps a percent sign in `text` from being read as a conversion.
  syslog(priority, "%s", text.c_str());
  current_kind = LineKind::kOwn;
}

}  // namespace

void OpenHostLog() {
  openlog("lumo-host", LOG_PID, LOG_DAEMON);
  stderr_is_terminal = isatty(STDERR_FILENO) == 1;
  stderr_is_journal = StderrIsJournal();
}

void HostLog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

void HostLogPrinted(int priority, const std::string& text) {
  LogAs(LineKind::kPrinted, priority, text);
}

void AccessLog(const std::string& text) { LogAs(LineKind::kAccess, LOG_INFO, text); }

void AuthLog(int priority, const std::string& text) {
  LogAs(LineKind::kAuth, LOG_AUTHPRIV | LOG_PRI(priority), text);
}

LogRoute RouteOfCurrentLine() {
  LogRoute route;
  route.journal = stderr_is_journal;
  route.system_log = !stderr_is_journal;
  switch (current_kind) {
    case LineKind::kOwn:
      route.copy_to_stderr = true;
      break;
    case LineKind::kAccess:
      route.copy_to_stderr = stderr_is_terminal || stderr_is_journal;
      break;
    case LineKind::kPrinted:
      route.copy_to_stderr = false;
      break;
    case LineKind::kAuth:
      route.system_log = true;
      route.copy_to_stderr = !stderr_is_journal;
      break;
  }
  return route;
}

}  // namespace kovalumo::host
