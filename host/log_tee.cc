// lumo-host's own syslog: every line written in the process, the host's and those of the modules
// it loads (the program exports these functions, so the modules bind to them), goes where
// host_log.h says, through this one place.
#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "call/host_log.h"

namespace {

using SyslogFunction = void (*)(int, const char*, ...);

// The C library's syslog, found once; nothing when it cannot be found.
SyslogFunction SystemSyslog() {
  static const SyslogFunction function =
      reinterpret_cast<SyslogFunction>(dlsym(RTLD_NEXT, "syslog"));
  return function;
}

void WriteAll(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t done = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere to report that standard error is gone
    written += static_cast<size_t>(done);
  }
}

void Tee(int priority, const char* format, va_list args) {
  // %m reads errno, which the formatting must see as the caller left it.
  va_list again;
  va_copy(again, args);
  char small[1024];
  const int size = std::vsnprintf(small, sizeof(small), format, args);
  std::string text;
  if (size >= 0 && static_cast<size_t>(size) < sizeof(small)) {
    text.assign(small, static_cast<size_t>(size));
  } else if (size >= 0) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(size));
  }
  va_end(again);

  const int saved = errno;
  const kovalumo::host::LogRoute route = kovalumo::host::RouteOfCurrentLine();
  if (route.system_log && SystemSyslog() != nullptr) SystemSyslog()(priority, "%s", text.c_str());
  if (route.copy_to_stderr) {
    std::string line = "<" + std::to_string(LOG_PRI(priority)) + ">";
    if (!route.journal) line += "lumo-host[" + std::to_string(getpid()) + "]: ";
    WriteAll(line + text + "\n");
  }
  errno = saved;
}

}  // namespace

extern "C" {

void vsyslog(int priority, const char* format, va_list args) { Tee(priority, format, args); }

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Tee(priority, format, args);
  va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  Tee(priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Tee(priority, format, args);
  va_end(args);
}
}
