#include "http/request_stream.h"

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
    const int ready = poll(&fd, 1, std::max(0, milliseconds));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (fd.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

}  // namespace

RequestStream::RequestStream(int sock, const StreamLimits& limits)
    : sock_(sock), limits_(limits), read_deadline_(Clock::now() + limits.read_time) {}

int RequestStream::Remaining(Clock::time_point deadline) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// A front server sends a whole request at once: the read is tried before any wait for it.
bool RequestStream::Fill() {
  for (;;) {
    if (Remaining(read_deadline_) == 0) {
      failure_ = Failure::kDeadline;
      return false;
    }
    const ssize_t got = recv(sock_, buffer_, sizeof(buffer_), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitFor(sock_, POLLIN, Remaining(read_deadline_));
      continue;
    }
    if (got <= 0) return false;
    begin_ = 0;
    end_ = static_cast<size_t>(got);
    return true;
  }
}

// Takes bytes into the head until it is complete; how many it took (0 past a limit).
size_t RequestStream::TakeHead(const char* data, size_t size) {
  size_t i = 0;
  while (i < size && !head_complete_) {
    head_ += data[i];
    if (data[i++] == '\n') ++head_lines_;
    if (head_.size() > limits_.head_bytes || head_lines_ > limits_.head_lines) {
      failure_ = Failure::kHeadTooLarge;
      return 0;
    }
    head_complete_ = head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0;
  }
  return i;
}

bool RequestStream::ReadHead() {
  while (!head_complete_) {
    if (begin_ == end_ && !Fill()) return false;
    const size_t taken = TakeHead(buffer_ + begin_, end_ - begin_);
    if (taken == 0) return false;
    begin_ += taken;
  }
  return true;
}

// Counts what follows the head as it is read.
bool RequestStream::Observe(size_t size) {
  body_seen_ += size;
  if (body_seen_ > limits_.body_bytes) {
    failure_ = Failure::kBodyTooLarge;
    return false;
  }
  return true;
}

ssize_t RequestStream::read(char* ptr, size_t size) {
  if (failure_ != Failure::kNone || !head_complete_) return -1;
  if (ends_at_head_) return 0;
  if (begin_ == end_ && !Fill()) return failure_ == Failure::kNone ? 0 : -1;
  const size_t count = std::min(size, end_ - begin_);
  if (!Observe(count)) return -1;
  std::memcpy(ptr, buffer_ + begin_, count);
  begin_ += count;
  return static_cast<ssize_t>(count);
}

bool RequestStream::Send(std::string_view bytes) {
  if (reply_ended_) return false;
  const auto deadline = Clock::now() + limits_.write_time;
  while (!bytes.empty()) {
    const ssize_t sent = send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(sock_, POLLOUT, Remaining(deadline))) return false;
      continue;
    }
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void RequestStream::EndReply() {
  if (reply_ended_) return;
  reply_ended_ = true;
  shutdown(sock_, SHUT_WR);
}

void RequestStream::FinishReply(bool request_whole) {
  EndReply();
  // Closing resets only a connection with unread input; the front's close need not be waited for,
  // and one that has come already ends the connection as well.
  if (request_whole && begin_ == end_) {
    char next = 0;
    const ssize_t got = recv(sock_, &next, 1, MSG_DONTWAIT | MSG_PEEK);
    if (got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainAfterReplyMilliseconds);
  size_t discarded = 0;
  char sink[4096];
  while (discarded < kMaxDrainAfterReplyBytes && WaitFor(sock_, POLLIN, Remaining(deadline))) {
    const ssize_t got = recv(sock_, sink, sizeof(sink), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    discarded += static_cast<size_t>(got);
  }
}

}  // namespace kovalumo::host
