#include "kova/core.h"

#include <unistd.h>

namespace {
thread_local int last_error = 0;
}

extern "C" int KLIBCProcForkEx(int /*flags*/) { return fork(); }

extern "C" int KLIBCErrGet(void) { return last_error; }

extern "C" void KLIBCErrSet(int err) { last_error = err; }
