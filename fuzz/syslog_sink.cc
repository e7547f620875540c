// The fuzz targets define syslog themselves (exported, so that the module and the libraries it
// loads use it too): the module's failure lines go nowhere but, on request, to stderr, instead of
// flooding the machine's log with one line per refused input.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void Write(const char* format, va_list args) {
  static const bool shown = getenv("KOVALUMO_FUZZ_SHOW_LOG") != nullptr;
  if (!shown) return;
  char line[4096];
  vsnprintf(line, sizeof(line), format, args);
  fprintf(stderr, "syslog: %s\n", line);
}

}  // namespace

extern "C" {

void vsyslog(int /*priority*/, const char* format, va_list args) { Write(format, args); }

void syslog(int /*priority*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}

void __vsyslog_chk(int /*priority*/, int /*flag*/, const char* format, va_list args) {
  Write(format, args);
}

void __syslog_chk(int /*priority*/, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}
}
