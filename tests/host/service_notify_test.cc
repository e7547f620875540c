/*
 * Checks the readiness message that goes to the service manager over the socket named in
 * NOTIFY_SOCKET. NotifyReceiver plays the manager: a test binds it, puts its name in the variable,
 * calls NotifyServiceReady and reads what has been queued. Trouble with the socket shows up as a
 * warning in the captured system log, so each test clears that log just before the call. The
 * variable belongs to the whole process, so each test sets or unsets it first.
 */
#include "process/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "syslog_capture.h"
#include "temp_dir.h"

namespace kovalumo::host {
namespace {

// The service manager's end: a datagram socket bound to `name` as NOTIFY_SOCKET spells it (a
// path, or an abstract name after '@').
class NotifyReceiver {
 public:
  // `name` must be non-empty and fit in `sun_path`, as it is copied without a length check. A
  // failed bind is kept in `bound_` for the test to assert.
  explicit NotifyReceiver(const std::string& name)
      : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // On Linux a leading zero byte marks an abstract name, which has no file.
    if (name[0] == '@') address.sun_path[0] = '\0';
    // Counts exactly the bytes of the name: in an abstract address trailing zeros would belong to
    // the name and make it a different one.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~NotifyReceiver() {
    if (fd_ >= 0) close(fd_);
  }
  NotifyReceiver(const NotifyReceiver&) = delete;
  NotifyReceiver& operator=(const NotifyReceiver&) = delete;

  bool bound() const { return bound_; }

  // The next datagram that has come; "(none)" when nothing is there.
  std::string Received() const {
    // A timeout of 0 makes poll return at once, so an empty queue does not block the test.
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return "(none)";
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got < 0 ? "(none)" : std::string(buffer, static_cast<size_t>(got));
  }

 private:
  int fd_;
  bool bound_ = false;
};

std::vector<std::string> Warnings() {
  std::vector<std::string> lines;
  for (const auto& line : testing_support::CapturedLog()) {
    if (line.priority == LOG_WARNING) lines.push_back(line.text);
  }
  return lines;
}

TEST(ServiceNotify, SendsReadinessAndStatusToTheSocketNotifySocketNames) {
  const testing_support::TempDir dir;
  const struct {
    const char* name;
    std::string socket;
  } cases[] = {
      {"path", dir.File("notify")},
      {"abstract name", "@kovalumo-notify-test-" + std::to_string(getpid())},
  };
  for (const auto& c : cases) {
    const NotifyReceiver receiver(c.socket);
    ASSERT_TRUE(receiver.bound()) << c.name << ": " << std::strerror(errno);
    ASSERT_EQ(setenv("NOTIFY_SOCKET", c.socket.c_str(), 1), 0);
    testing_support::ClearLog();
    NotifyServiceReady("listening on unix:/run/lumo-host/host.sock");
    // A datagram to a bound socket of this machine is queued before sendto returns.
    EXPECT_EQ(receiver.Received(), "READY=1\nSTATUS=listening on unix:/run/lumo-host/host.sock")
        << c.name;
    EXPECT_EQ(receiver.Received(), "(none)") << c.name << ": one datagram";
    EXPECT_TRUE(Warnings().empty()) << c.name;
  }
}

TEST(ServiceNotify, WithoutNotifySocketStaysSilent) {
  ASSERT_EQ(unsetenv("NOTIFY_SOCKET"), 0);
  testing_support::ClearLog();
  NotifyServiceReady("listening on 127.0.0.1:8080");
  // Looks at the whole log, not just the warnings.
  EXPECT_TRUE(testing_support::CapturedLog().empty());
}

TEST(ServiceNotify, ASocketThatCannotBeReachedIsAWarning) {
  const testing_support::TempDir dir;
  // A path without a file and an abstract name without a socket fail with different errors. The
  // last name is 201 bytes long, more than the 108 of `sun_path` on Linux.
  const struct {
    const char* name;
    std::string socket;
    const char* reason;
  } cases[] = {
      {"no socket at the path", dir.File("absent"), "No such file or directory"},
      {"no socket of the abstract name", "@kovalumo-notify-test-absent-" + std::to_string(getpid()),
       "Connection refused"},
      {"a relative path", "notify", "Invalid argument"},
      {"a name longer than an address holds", "/" + std::string(200, 'n'), "Invalid argument"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setenv("NOTIFY_SOCKET", c.socket.c_str(), 1), 0);
    testing_support::ClearLog();
    NotifyServiceReady("listening on 127.0.0.1:8080");
    // Comparing the whole list also shows that there is exactly one warning.
    EXPECT_EQ(Warnings(),
              std::vector<std::string>{std::string("cannot tell the service manager: ") + c.reason})
        << c.name;
  }
}

}  // namespace
}  // namespace kovalumo::host
