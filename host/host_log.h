// The host's log: the system log, and standard error as well (LOG_PERROR), so that an operator
// running lumo-host by hand sees what the system log gets. Lines written by loaded modules
// through syslog go the same way once OpenHostLog has run.
#ifndef HOST_HOST_LOG_H_
#define HOST_HOST_LOG_H_

#include <syslog.h>

namespace kovalumo::host {

// Opens the log as "lumo-host" with the process id in each line. Call once, early in main.
void OpenHostLog();

// One line at `priority` (LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO). Never pass a session id.
void HostLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kovalumo::host

#endif  // HOST_HOST_LOG_H_
