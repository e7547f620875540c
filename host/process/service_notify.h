// Readiness for a service manager: a host started by systemd with Type=notify tells it when it
// serves, so that units ordered after it start only then.
#ifndef HOST_SERVICE_NOTIFY_H_
#define HOST_SERVICE_NOTIFY_H_

#include <string>

namespace kovalumo::host {

// Sends READY=1 with `status` as the service's status text when the host runs under a service
// manager that asked for it (NOTIFY_SOCKET set); otherwise does nothing. A failure to send is
// logged and not fatal: the manager then stops the service after its start timeout.
void NotifyServiceReady(const std::string& status);

}  // namespace kovalumo::host

#endif  // HOST_SERVICE_NOTIFY_H_
