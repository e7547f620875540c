// One request's connection as the HTTP library reads and writes it, with the limits that keep a
// client from holding a single-threaded worker: a deadline for the whole request (not for each
// read), a bound on the request head (its bytes and its lines) and on the bytes after it, and
// the raw head kept as it came, before the library decodes anything in it.
//
// Not thread safe; one stream per accepted connection, on the worker's only thread.
#ifndef HOST_REQUEST_STREAM_H_
#define HOST_REQUEST_STREAM_H_

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace kovalumo::host {

struct StreamLimits {
  std::chrono::milliseconds read_time;   // from the accept to the request's last byte
  std::chrono::milliseconds write_time;  // from the reply's first byte to its last (an interim
                                         // 100 Continue followed by reads is not the reply)
  size_t head_bytes;                     // request line, header lines and the blank line
  size_t head_lines;
  size_t body_bytes;  // after the head, chunk framing included: a backstop for every route
};

class RequestStream : public httplib::Stream {
 public:
  enum class Failure { kNone, kDeadline, kHeadTooLarge, kBodyTooLarge };

  // `sock` stays the caller's: it is not closed here.
  RequestStream(int sock, const StreamLimits& limits);

  bool is_readable() const override;
  bool is_writable() const override;
  // Past a limit, a read fails (-1) and failure() says which limit.
  ssize_t read(char* ptr, size_t size) override;
  // What is written is held back, up to kHeldBytes, to go out in one send: the library writes
  // a reply's head and its body apart. It goes out before the next read or in FinishReply.
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return sock_; }

  Failure failure() const { return failure_; }
  // The head as received, up to and including the blank line once head_complete().
  const std::string& head() const { return head_; }
  bool head_complete() const { return head_complete_; }

  // Declares that the request has no body (its head frames none): every read after the head
  // finds the end of the request at once, whatever the client sends or holds back.
  void EndAtHead() { ends_at_head_ = true; }

  // Sends what is held back and ends the reply. Unless `request_whole` (the caller's library
  // took the request to its last byte) and nothing more has come, it then reads what the client
  // still sends, for a short bounded time, before the caller closes: closing with unread input
  // resets the connection, and a reset can destroy the reply before the client reads it. The
  // client's half-close is no reason to stop replying.
  void FinishReply(bool request_whole);

  // Bytes after the head that the library has taken.
  size_t body_taken() const { return body_seen_; }

  // Wipes the bytes read so far from this stream's buffer (they may hold a password); what
  // the client sends after them is still read.
  void WipeRead();
  // The connection is someone else's to answer from now on (it went with a sign-in): what is
  // written is dropped, FinishReply neither sends nor shuts down, and what was read is wiped.
  void Abandon();
  bool abandoned() const { return abandoned_; }

 private:
  static constexpr size_t kHeldBytes = 64 << 10;

  bool Fill();
  bool SendAll(const char* ptr, size_t size);
  bool SendHeld();
  bool Observe(const char* data, size_t size);
  int Remaining(std::chrono::steady_clock::time_point deadline) const;

  int sock_;
  StreamLimits limits_;
  std::chrono::steady_clock::time_point read_deadline_;
  std::chrono::steady_clock::time_point write_deadline_{};
  bool writing_ = false;
  Failure failure_ = Failure::kNone;
  std::string head_;
  bool head_complete_ = false;
  bool ends_at_head_ = false;
  bool abandoned_ = false;
  size_t head_lines_ = 0;
  size_t body_seen_ = 0;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string held_;  // written, not sent yet
};

}  // namespace kovalumo::host

#endif  // HOST_REQUEST_STREAM_H_
