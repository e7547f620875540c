// The host's one shape of "a value or a refusal": a step of reading or serving a request either
// gives the next step its value or refuses the request with what the client is told, so that a
// route reads as its steps in order.
#ifndef HOST_REFUSAL_H_
#define HOST_REFUSAL_H_

#include <string>
#include <utility>
#include <variant>

namespace kovalumo::host {

// Goes out as a host error (see host_error.h); a 401 also names how to present a session.
struct Refusal {
  Refusal(int status, int code, std::string reason, std::string allow = {})
      : status(status), code(code), reason(std::move(reason)), allow(std::move(allow)) {}

  int status;  // HTTP
  int code;    // the host error's
  std::string reason;
  std::string allow;  // for a 405: the methods the route takes
};

template <typename T>
class OrRefusal {
 public:
  // Either converts, so that a step returns its value or its refusal as it stands.
  OrRefusal(T value) : outcome_(std::move(value)) {}
  OrRefusal(Refusal refusal) : outcome_(std::move(refusal)) {}

  bool refused() const { return std::holds_alternative<Refusal>(outcome_); }
  const Refusal& refusal() const { return std::get<Refusal>(outcome_); }
  Refusal& refusal() { return std::get<Refusal>(outcome_); }
  T& value() { return std::get<T>(outcome_); }
  const T& value() const { return std::get<T>(outcome_); }

 private:
  std::variant<Refusal, T> outcome_;
};

}  // namespace kovalumo::host

#endif  // HOST_REFUSAL_H_
