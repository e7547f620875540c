#include "auth/signin_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovalumo::host {
namespace {

constexpr int kWaitMilliseconds = 250;

// A datagram of `size` bytes at `data` with room for one descriptor beside it.
struct Datagram {
  Datagram(void* data, size_t size) : part{data, size} {
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
  }
  Datagram(const Datagram&) = delete;
  Datagram& operator=(const Datagram&) = delete;

  iovec part;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
};

}  // namespace

void SignInRequest::Wipe() { explicit_bzero(this, sizeof(*this)); }

std::unique_ptr<SignInChannel> SignInChannel::Make(std::string* error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = std::string("cannot make the sign-in channel: ") + std::strerror(errno);
    return nullptr;
  }
  // Room for kMaxWaitingSignIns datagrams and no more: the kernel counts each with its overhead,
  // so the buffer is asked for in those terms and a datagram beyond it fails at once.
  const int room = static_cast<int>(kMaxWaitingSignIns * (sizeof(SignInRequest) + 512));
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
  return std::unique_ptr<SignInChannel>(new SignInChannel(pair[0], pair[1]));
}

SignInChannel::~SignInChannel() {
  close(send_);
  close(receive_);
}

bool SignInChannel::Hand(const SignInRequest& request, int connection) const {
  Datagram datagram(const_cast<SignInRequest*>(&request), sizeof(request));
  msghdr& message = datagram.header;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &connection, sizeof(int));
  for (;;) {
    const ssize_t sent = sendmsg(send_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(sizeof(request));
  }
}

SignInChannel::Taken SignInChannel::Take(SignInRequest* request, int* connection) const {
  Datagram datagram(request, sizeof(*request));
  msghdr& message = datagram.header;
  // A bounded wait, then a read that never blocks: the processes share the channel, and a
  // signal that comes just before a blocking read would go unseen until the next sign-in.
  pollfd ready{receive_, POLLIN, 0};
  const int polled = poll(&ready, 1, kWaitMilliseconds);
  if (polled < 0 && errno != EINTR) return Taken::kFailed;
  if (polled <= 0) return Taken::kInterrupted;
  const ssize_t got = recvmsg(receive_, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (got < 0) {
    return errno == EINTR || errno == EAGAIN ? Taken::kInterrupted : Taken::kFailed;
  }
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    }
  }
  if (got != static_cast<ssize_t>(sizeof(*request)) || fd < 0) {
    if (fd >= 0) close(fd);
    request->Wipe();
    return Taken::kInterrupted;
  }
  // The fields are text the worker wrote; they end within their arrays whatever came.
  request->user[sizeof(request->user) - 1] = '\0';
  request->password[sizeof(request->password) - 1] = '\0';
  request->client[sizeof(request->client) - 1] = '\0';
  request->path[sizeof(request->path) - 1] = '\0';
  *connection = fd;
  return Taken::kTaken;
}

}  // namespace kovalumo::host
