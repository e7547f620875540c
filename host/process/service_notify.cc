#include "process/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "call/host_log.h"

namespace kovalumo::host {
namespace {

// The service manager's notification protocol: one datagram of "VARIABLE=value" lines to the
// AF_UNIX socket that NOTIFY_SOCKET names, a path or, after '@', an abstract name. Returns 0 or
// the errno of the failure.
int SendNotification(const char* socket_name, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(socket_name);
  if ((socket_name[0] != '/' && socket_name[0] != '@') || length < 2 ||
      length >= sizeof(address.sun_path)) {
    return EINVAL;
  }
  std::memcpy(address.sun_path, socket_name, length);
  // An abstract name is the bytes after a leading NUL, exactly as long as the address says.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const auto address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);

  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), address_length);
  const int error = sent < 0 ? errno : 0;
  close(fd);
  return error;
}

}  // namespace

void NotifyServiceReady(const std::string& status) {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  if (socket_name == nullptr) return;
  const int error = SendNotification(socket_name, "READY=1\nSTATUS=" + status);
  if (error != 0) HostLog(LOG_WARNING, "cannot tell the service manager: %s", std::strerror(error));
}

}  // namespace kovalumo::host
