/*
 * Carries one request and its reply over a socket under fixed deadlines and size limits. read()
 * hands out bytes from a buffer that Fill() refills, passing each portion through Observe(), which
 * keeps the head and counts what follows. A broken limit stays in failure_, and read() then keeps
 * returning -1. Written bytes gather in held_ and leave when they outgrow it, when the next read
 * starts, or in FinishReply(), without which a short reply stays unsent.
 */
#include "http/request_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "limits/host_limits.h"

namespace kovalumo::host {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until the time left runs out; false on timeout or error.
bool WaitFor(int sock, short events, int milliseconds) {
  for (;;) {
    pollfd fd{sock, events, 0};
    // A negative timeout would make poll wait forever, hence the clamp to 0.
    const int ready = poll(&fd, 1, std::max(0, milliseconds));
    if (ready < 0 && errno == EINTR) continue;
    // A hangup or error counts as ready, so the recv or send that follows reports it.
    return ready > 0 && (fd.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// Any other family, such as a Unix socket's, leaves the ip empty and the port 0.
void Describe(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  ip.clear();
  port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    ip = text;
    port = ntohs(v6.sin6_port);
  }
}

}  // namespace

// The read deadline runs from construction and no read renews it, so a client sending byte by byte
// gains no time.
RequestStream::RequestStream(int sock, const StreamLimits& limits)
    : sock_(sock), limits_(limits), read_deadline_(Clock::now() + limits.read_time) {}

int RequestStream::Remaining(Clock::time_point deadline) const {
  // The cast truncates: with 0.9 ms left this gives 0, which Fill() takes as expired.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

bool RequestStream::is_readable() const {
  return begin_ < end_ || WaitFor(sock_, POLLIN, Remaining(read_deadline_));
}

bool RequestStream::is_writable() const {
  const int wait =
      writing_ ? Remaining(write_deadline_) : static_cast<int>(limits_.write_time.count());
  return WaitFor(sock_, POLLOUT, wait);
}

bool RequestStream::Fill() {
  for (;;) {
    if (Remaining(read_deadline_) == 0) {
      failure_ = Failure::kDeadline;
      return false;
    }
    if (!WaitFor(sock_, POLLIN, Remaining(read_deadline_))) continue;
    const ssize_t got = recv(sock_, buffer_, sizeof(buffer_), 0);
    if (got < 0 && errno == EINTR) continue;
    // End of input or a socket error leaves failure_ unset, so read() returns 0 for it, not -1.
    if (got <= 0) return false;
    begin_ = 0;
    end_ = static_cast<size_t>(got);
    return true;
  }
}

// Keeps the head and counts what follows it, as the library takes it.
bool RequestStream::Observe(const char* data, size_t size) {
  size_t i = 0;
  for (; i < size && !head_complete_; ++i) {
    head_ += data[i];
    if (data[i] == '\n') ++head_lines_;
    if (head_.size() > limits_.head_bytes || head_lines_ > limits_.head_lines) {
      failure_ = Failure::kHeadTooLarge;
      return false;
    }
    head_complete_ = head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0;
  }
  // Here i is the number of head bytes in this portion: if the first 5 of 12 complete the head, 7
  // count as body, chunk framing included.
  body_seen_ += size - i;
  if (body_seen_ > limits_.body_bytes) {
    failure_ = Failure::kBodyTooLarge;
    return false;
  }
  return true;
}

ssize_t RequestStream::read(char* ptr, size_t size) {
  if (failure_ != Failure::kNone) return -1;
  // What was written was an interim reply (100 Continue), which the client waits for before it
  // sends the body; the reply is to come.
  if (!SendHeld()) return -1;
  // The next write then starts a new write deadline, so an interim reply takes no time from the
  // final one.
  writing_ = false;
  if (ends_at_head_ && head_complete_) return 0;
  if (begin_ == end_ && !Fill()) return failure_ == Failure::kNone ? 0 : -1;
  const size_t count = std::min(size, end_ - begin_);
  if (!Observe(buffer_ + begin_, count)) return -1;
  std::memcpy(ptr, buffer_ + begin_, count);
  begin_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
  // Claims success, so the caller carries on as if the reply had been sent.
  if (abandoned_) return static_cast<ssize_t>(size);
  if (!writing_) {
    writing_ = true;
    write_deadline_ = Clock::now() + limits_.write_time;
  }
  if (held_.size() + size <= kHeldBytes) {
    held_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  // What is held goes first, to keep the bytes in order.
  if (!SendHeld() || !SendAll(ptr, size)) return -1;
  return static_cast<ssize_t>(size);
}

bool RequestStream::SendAll(const char* ptr, size_t size) {
  while (size > 0) {
    if (!WaitFor(sock_, POLLOUT, Remaining(write_deadline_))) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
    const ssize_t sent = send(sock_, ptr, size, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    ptr += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool RequestStream::SendHeld() {
  const bool sent = SendAll(held_.data(), held_.size());
  // Cleared even after a failed send, since part may have gone out and must not be repeated.
  held_.clear();
  return sent;
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) address = {};
  Describe(address, ip, port);
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) address = {};
  Describe(address, ip, port);
}

// Stops at begin_, as the bytes from there on have yet to be read.
void RequestStream::WipeRead() { explicit_bzero(buffer_, begin_); }

void RequestStream::Abandon() {
  abandoned_ = true;
  held_.clear();
  explicit_bzero(buffer_, sizeof(buffer_));
  begin_ = end_ = 0;
}

void RequestStream::FinishReply(bool request_whole) {
  // A shutdown would act on the connection itself, also for another process holding it.
  if (abandoned_) return;
  SendHeld();
  shutdown(sock_, SHUT_WR);
  // Closing resets only a connection with unread input; the front's close need not be waited for.
  if (request_whole && begin_ == end_ && !WaitFor(sock_, POLLIN, 0)) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainAfterReplyMilliseconds);
  size_t discarded = 0;
  char sink[4096];
  // Time and volume both bound the drain; the last recv may pass the byte limit by up to 4095.
  while (discarded < kMaxDrainAfterReplyBytes && WaitFor(sock_, POLLIN, Remaining(deadline))) {
    const ssize_t got = recv(sock_, sink, sizeof(sink), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    discarded += static_cast<size_t>(got);
  }
}

}  // namespace kovalumo::host
