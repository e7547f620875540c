/*
 * Turns a ListenAddress into a listening descriptor, over a Unix socket when a path is set and
 * over TCP otherwise. The Unix way has ClearStaleSocket free the path, then binds, sets group and
 * mode, and listens; the TCP way tries the resolved addresses in turn until one listens. Failures
 * return -1 with a text in *error, which is taken from errno before any cleanup call can change
 * it.
 */
#include "process/listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovalumo::host {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

int CloseAndFail(int fd, std::string* error, const std::string& what) {
  *error = SystemError(what);
  close(fd);
  return -1;
}

// "/run/a/s" gives "/run/a", "/s" gives "/", and a bare "s" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A socket file in the way: a live listener keeps it, a stale one is removed.
bool ClearStaleSocket(const std::string& path, const sockaddr_un& address, std::string* error) {
  struct stat status {};
  // lstat looks at the name itself, so a symbolic link, even one to a socket, is refused below as
  // not a socket.
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    *error = SystemError("cannot examine " + path);
    return false;
  }
  if (!S_ISSOCK(status.st_mode)) {
    *error = path + " exists and is not a socket";
    return false;
  }
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    *error = SystemError("socket");
    return false;
  }
  const bool live =
      connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const int reason = errno;
  close(probe);
  // Only ECONNREFUSED shows that nobody listens. Any other failure, such as EACCES, proves
  // nothing, so the file stays and the start fails.
  if (live || reason != ECONNREFUSED) {
    // After a successful connect errno holds no reason, so EADDRINUSE supplies the message.
    errno = live ? EADDRINUSE : reason;
    *error = SystemError("cannot take " + path);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    *error = SystemError("cannot remove the stale socket " + path);
    return false;
  }
  return true;
}

int OpenUnix(const std::string& path, int backlog, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below includes the closing NUL: with Linux's 108-byte sun_path, the longest path is
  // 107 bytes.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    *error = "socket path longer than " + std::to_string(sizeof(address.sun_path) - 1) + " bytes";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (!ClearStaleSocket(path, address, error)) return -1;
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) != 0) {
    *error = SystemError("cannot examine the folder of " + path);
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = SystemError("socket");
    return -1;
  }
  // Born closed to everyone but the owner; opened to the group once it is the folder's.
  const mode_t previous = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // The umask belongs to the whole process, so it is put back at once, whether or not bind
  // succeeded.
  umask(previous);
  if (bound != 0) return CloseAndFail(fd, error, "cannot bind " + path);
  // The -1 leaves the owner unchanged. Until chmod the mode is 0600 (0777 without 0177), so the
  // group the file was created with never gets access.
  if (chown(path.c_str(), static_cast<uid_t>(-1), folder.st_gid) != 0 ||
      chmod(path.c_str(), 0660) != 0) {
    const int fail = CloseAndFail(fd, error, "cannot give " + path + " to its folder's group");
    // Closing a Unix socket leaves its file behind, so it is removed here. After a failed bind it
    // is not, since the file would not be ours.
    unlink(path.c_str());
    return fail;
  }
  if (listen(fd, backlog) != 0) {
    const int fail = CloseAndFail(fd, error, "listen");
    unlink(path.c_str());
    return fail;
  }
  return fd;
}

int OpenTcp(const std::string& host, int port, int backlog, int* bound, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked != 0) {
    *error = std::string("cannot resolve the address: ") + gai_strerror(looked);
    return -1;
  }
  int fd = -1;
  *error = "no address to listen on";
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      *error = SystemError("socket");
      continue;
    }
    // Taking over from a host just stopped is fine; sharing with one that runs is not, hence no
    // SO_REUSEPORT.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // An IPv6 socket takes IPv6 clients only, so listening on "::" does not also claim the IPv4
    // port.
    if (at->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, backlog) == 0) break;
    *error = std::strerror(errno);
    close(fd);
    // Without this reset, a failure on the last address would leave a closed descriptor that
    // passes for a success after the loop.
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  // For port 0 the kernel picks a free port, so the number is read back from the socket.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return CloseAndFail(fd, error, "getsockname");
  }
  *bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(local).sin_port);
  return fd;
}

}  // namespace

std::string ListenAddress::Describe(int bound_port) const {
  if (!socket_path.empty()) return "unix:" + socket_path;
  // A colon marks an IPv6 address: "::1" with port 8080 becomes "[::1]:8080".
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return host + ":" + std::to_string(bound_port);
}

int OpenListener(const ListenAddress& where, int backlog, int* port, std::string* error) {
  *port = 0;
  if (!where.socket_path.empty()) return OpenUnix(where.socket_path, backlog, error);
  return OpenTcp(where.address, where.port, backlog, port, error);
}

}  // namespace kovalumo::host
