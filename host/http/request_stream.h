// One request's connection as a worker reads and answers it, with the limits that keep a client
// from holding a single-threaded worker: a deadline for the whole request (not for each read), a
// bound on the request head (its bytes and its lines) and on the bytes after it, and the raw head
// kept as it came.
//
// Not thread safe; one stream per accepted connection, on the worker's only thread.
#ifndef HOST_REQUEST_STREAM_H_
#define HOST_REQUEST_STREAM_H_

#include <string.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kovalumo::host {

struct StreamLimits {
  std::chrono::milliseconds read_time;   // from the accept to the request's last byte
  std::chrono::milliseconds write_time;  // for each Send, from its first byte to its last
  size_t head_bytes;                     // request line, header lines and the blank line
  size_t head_lines;
  size_t body_bytes;  // after the head, chunk framing included: a backstop for every route
};

class RequestStream {
 public:
  enum class Failure { kNone, kDeadline, kHeadTooLarge, kBodyTooLarge };

  // `sock` stays the caller's: it is not closed here.
  RequestStream(int sock, const StreamLimits& limits);
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  // Reads up to the blank line that ends the head, and no further. False when the client ends
  // or a limit is met first (failure() says which limit).
  bool ReadHead();
  // Reads bytes after the head into `ptr`: how many, 0 at the end of the request, -1 past a
  // limit (failure() says which).
  ssize_t read(char* ptr, size_t size);
  // Sends `bytes` whole within the write time; false when the client is gone or too slow.
  bool Send(std::string_view bytes);
  int socket() const { return sock_; }

  Failure failure() const { return failure_; }
  // The head as received, up to and including the blank line once head_complete().
  const std::string& head() const { return head_; }
  bool head_complete() const { return head_complete_; }

  // Declares that the request has no body (its head frames none): every read after the head
  // finds the end of the request at once, whatever the client sends or holds back.
  void EndAtHead() { ends_at_head_ = true; }

  // Ends the reply: the client sees the end of it at once, whatever the caller does before it
  // closes. Sends nothing more after it.
  void EndReply();

  // Ends the reply if it is not ended yet. Unless `request_whole` (the request was taken to its
  // last byte) and nothing more has come, it then reads what the client still sends, for a short
  // bounded time, before the caller closes: closing with unread input resets the connection, and
  // a reset can destroy the reply before the client reads it. The client's half-close is no
  // reason to stop replying.
  void FinishReply(bool request_whole);

  // Bytes after the head that have been read.
  size_t body_taken() const { return body_seen_; }

  // Wipes the bytes read so far from this stream's buffer (they may hold a password); what the
  // client sends after them is still read.
  void WipeRead() { explicit_bzero(buffer_, begin_); }

 private:
  bool Fill();
  size_t TakeHead(const char* data, size_t size);
  bool Observe(size_t size);
  int Remaining(std::chrono::steady_clock::time_point deadline) const;

  int sock_;
  StreamLimits limits_;
  std::chrono::steady_clock::time_point read_deadline_;
  Failure failure_ = Failure::kNone;
  std::string head_;
  bool head_complete_ = false;
  bool ends_at_head_ = false;
  bool reply_ended_ = false;
  size_t head_lines_ = 0;
  size_t body_seen_ = 0;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace kovalumo::host

#endif  // HOST_REQUEST_STREAM_H_
