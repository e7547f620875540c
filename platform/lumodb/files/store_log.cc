#include "files/store_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kovalumo::db::internal {

void LogFailure(const char* file, int line, const std::string& message) {
  // The message goes in as an argument: a path may hold a '%'.
  syslog(LOG_ERR, "%s:%d (%d, %u) %s", file, line, static_cast<int>(getpid()),
         static_cast<unsigned>(geteuid()), message.c_str());
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

ErrnoKept::ErrnoKept() : saved_(errno) {}
ErrnoKept::~ErrnoKept() { errno = saved_; }

void Fail(const std::string& message, int error) {
  StoreError failure(message);
  errno = error;
  throw failure;
}

}  // namespace kovalumo::db::internal
