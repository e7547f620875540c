/*
 * Sends printf-style lines to syslog under the daemon facility, handing the variable arguments to
 * vsyslog.
 */
#include "host_log.h"

#include <cstdarg>

namespace kovalumo::host {

void OpenHostLog() { openlog("lumo-host", LOG_PID | LOG_PERROR, LOG_DAEMON); }

void HostLog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

}  // namespace kovalumo::host
