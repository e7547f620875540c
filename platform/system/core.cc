#include "kova/core.h"

#include <syslog.h>
#include <unistd.h>

namespace {

thread_local int last_error = 0;

// The child gets a copy of every descriptor of its parent: in a host's worker the listening
// socket, the client's connection and the store's files, open for writing. None of them is the
// child's business; only the standard three stay.
//
// The system log's socket goes too, through closelog(): glibc has no way to ask which
// descriptor is the log's, and a guess would either keep a host's descriptor or close the log's
// behind the library's back, after which it would write into, and later close, whatever the
// child opened next under that number. After closelog() the next syslog() connects afresh, with
// the options and facility of openlog() but the program's name as its ident.
void CloseInheritedDescriptors() {
  closelog();
  if (close_range(3, ~0U, 0) == 0) return;
  // Kernels before 5.9 have no close_range.
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) close(static_cast<int>(fd));
}

}  // namespace

extern "C" int KLIBCProcForkEx(int /*flags*/) {
  const pid_t pid = fork();
  if (pid == 0) CloseInheritedDescriptors();
  return pid;
}

extern "C" int KLIBCErrGet(void) { return last_error; }

extern "C" void KLIBCErrSet(int err) { last_error = err; }
