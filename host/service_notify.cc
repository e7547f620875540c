/*
 * Tells systemd through sd_notify that the host serves, with a status text.
 */
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstring>

#include "host_log.h"

namespace kovalumo::host {

void NotifyServiceReady(const std::string& status) {
  const std::string message = "READY=1\nSTATUS=" + status;
  const int sent = sd_notify(0, message.c_str());
  // Zero means that NOTIFY_SOCKET is not set, which is no failure; errors are negative errno
  // values.
  if (sent < 0) HostLog(LOG_WARNING, "cannot tell the service manager: %s", std::strerror(-sent));
}

}  // namespace kovalumo::host
