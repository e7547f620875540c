// How an API worker hands a sign-in to the processes that check passwords: one datagram per
// sign-in, over a socket pair made before the processes fork, carrying what the request said and
// the client's connection itself (SCM_RIGHTS). The worker is done with the request at once; the
// sign-in process answers the client on that connection.
#ifndef HOST_AUTH_SIGNIN_CHANNEL_H_
#define HOST_AUTH_SIGNIN_CHANNEL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "limits/host_limits.h"

namespace kovalumo::host {

// One sign-in as it travels: fixed-size fields, so that nothing is allocated for a password.
struct SignInRequest {
  char user[kMaxUserNameBytes + 1];
  char password[kMaxPasswordBytes + 1];
  char client[64];     // the client's address as the log names it; may be empty
  std::uint8_t https;  // the request came over https through the front
  // The path asked for and the time it came (microseconds of the monotonic clock), for the
  // access line that the sign-in process writes.
  char path[32];
  std::int64_t began_micros;

  // Clears every byte, the password's among them, so that no later use of this memory finds it.
  void Wipe();
};

class SignInChannel {
 public:
  // A new channel; nullptr with `*error` when the socket pair cannot be made.
  static std::unique_ptr<SignInChannel> Make(std::string* error);
  ~SignInChannel();
  SignInChannel(const SignInChannel&) = delete;
  SignInChannel& operator=(const SignInChannel&) = delete;

  // Sends `request` with a copy of `connection`, never waiting: false when kMaxWaitingSignIns
  // are waiting already (or the channel fails). The caller keeps its `connection` and must
  // neither write to it nor shut it down.
  bool Hand(const SignInRequest& request, int connection) const;

  // Waits a quarter of a second at most for the next sign-in. kTaken: `*request` and
  // `*connection` (the receiver's to close) are filled. kInterrupted: none came (or a signal
  // did, or a datagram that was not a whole sign-in, which is dropped): the caller looks for a
  // stop and asks again. kFailed: the channel cannot be read.
  enum class Taken { kTaken, kInterrupted, kFailed };
  Taken Take(SignInRequest* request, int* connection) const;

 private:
  SignInChannel(int send, int receive) : send_(send), receive_(receive) {}
  int send_;
  int receive_;
};

}  // namespace kovalumo::host

#endif  // HOST_AUTH_SIGNIN_CHANNEL_H_
