// The module's one exception type. Thrown by value, caught by reference; HandleAPI reports its
// code as the response's error code.
#ifndef KOVALUMO_COMMON_ERROR_H_
#define KOVALUMO_COMMON_ERROR_H_

#include <stdexcept>
#include <string>

namespace kovalumo {

class Error : public std::runtime_error {
 public:
  enum ErrorCode : int {
    kUnknown = 117,       // set by the handler for anything that is not an Error
    kBadParameter = 120,  // set by the parameter checks
    kStoreRefused = 121,  // the bookmark store did not save or remove a bookmark
    kCredentials = 503,   // a credential look-up or switch failed
  };

  explicit Error(ErrorCode code);
  Error(ErrorCode code, const std::string& reason);
  ~Error() override;

  // The reason alone, never the composed base message; "" when there is none. Never throws.
  const char* what() const noexcept override;

  ErrorCode code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  ErrorCode code_;
  std::string reason_;
};

}  // namespace kovalumo

#endif  // KOVALUMO_COMMON_ERROR_H_
