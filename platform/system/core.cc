#include "kova/core.h"

#include <unistd.h>

namespace {

thread_local int last_error = 0;

}  // namespace

// Nothing but the fork itself. Whatever else ran in the child here would be wrong for some
// caller: closing every descriptor pulls the files of a library's open state from under it
// (SQLite's next lock would land on whatever file took the number), and closelog() takes the C
// library's syslog lock, which another thread of a threaded parent may have held at the fork and
// nobody releases in the child. Each part of a program closes what is its own through fork
// handlers of its own (pthread_atfork). And errno stays as fork() left it.
extern "C" int KLIBCProcForkEx(int /*flags*/) { return fork(); }

extern "C" int KLIBCErrGet(void) { return last_error; }

extern "C" void KLIBCErrSet(int err) { last_error = err; }
