// Failure lines for the system log, at the error priority, prefixed with the source place, the
// process id and the effective user id. When errno is set the line ends in " [err: %m]"; errno
// is 0 afterwards either way.
#ifndef KOVALUMO_COMMON_LOG_H_
#define KOVALUMO_COMMON_LOG_H_

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#define KOVALUMO_LOG_ERR(format, ...)                                                      \
  do {                                                                                     \
    if (errno != 0) {                                                                      \
      syslog(LOG_ERR, "%s:%d (%d, %u) " format " [err: %m]", __FILE__, __LINE__, getpid(), \
             geteuid(), ##__VA_ARGS__);                                                    \
    } else {                                                                               \
      syslog(LOG_ERR, "%s:%d (%d, %u) " format, __FILE__, __LINE__, getpid(), geteuid(),   \
             ##__VA_ARGS__);                                                               \
    }                                                                                      \
    errno = 0;                                                                             \
  } while (0)

#endif  // KOVALUMO_COMMON_LOG_H_
