// The host's log. Every line goes to the system log as "lumo-host" with the process id. When
// standard error is the journal (systemd's JOURNAL_STREAM names it), the line goes there instead,
// with the "<N>" severity prefix the journal reads, and not to the system log, which the journal
// would record a second time. Otherwise standard error gets a copy too, "<N>lumo-host[PID]: TEXT":
//  - the host's own lines and the lines of the modules: always;
//  - the access log: only when standard error is a terminal;
//  - lines whose text the command has also printed on standard output: never.
// In lumo-host the copies are made by its own syslog (log_tee.cc), which the modules' lines take
// too; a program that links the host's parts without it gets the system log only.
#ifndef HOST_HOST_LOG_H_
#define HOST_HOST_LOG_H_

#include <syslog.h>

#include <string>

namespace kovalumo::host {

// Opens the log and settles where copies go. Call once, early in main.
void OpenHostLog();

// One line at `priority` (LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO). Never pass a session id.
void HostLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line whose text the command has printed on standard output as well.
void HostLogPrinted(int priority, const std::string& text);

// One line of the access log, at LOG_INFO.
void AccessLog(const std::string& text);

// One line at `priority` to the authpriv facility, where the system's sign-in records go (and
// the tools that watch them look). It always reaches the system log, the journal's standard
// error stream included, since that stream keeps no facility; standard error gets a copy as
// for the host's own lines, unless it is the journal.
void AuthLog(int priority, const std::string& text);

// Where the line being written goes besides the system log; for the syslog of lumo-host.
struct LogRoute {
  bool system_log = true;
  bool copy_to_stderr = false;
  bool journal = false;  // standard error is the journal: the copy carries no name or pid
};
LogRoute RouteOfCurrentLine();

}  // namespace kovalumo::host

#endif  // HOST_HOST_LOG_H_
