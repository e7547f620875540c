// The serving host's listening socket, made here rather than by the HTTP library: without
// SO_REUSEPORT, so that a second host on a taken address fails instead of sharing it, and on a
// Unix socket whose file only its owner and its folder's group may connect to.
#ifndef HOST_LISTENER_H_
#define HOST_LISTENER_H_

#include <string>

namespace kovalumo::host {

struct ListenAddress {
  std::string socket_path;  // a Unix socket when not empty; else address and port
  std::string address;
  int port = 0;

  // "unix:PATH", "ADDR:PORT" or "[ADDR]:PORT" with `port`.
  std::string Describe(int port) const;
};

// A listening socket (close-on-exec) with `backlog`, and in `*port` the port bound (0 for a
// Unix socket). -1 with `*error` on failure: the address is taken, a file that is not a socket
// is in the way, or a system call failed.
//
// A Unix socket is made with mode 0660, owned by the process's effective user and the group of
// the folder that holds it: the folder decides who besides the owner may connect. A socket file
// left by a host that is gone is replaced; one that a live host listens on is not.
int OpenListener(const ListenAddress& where, int backlog, int* port, std::string* error);

}  // namespace kovalumo::host

#endif  // HOST_LISTENER_H_
