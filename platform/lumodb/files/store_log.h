// Failure reporting inside the bookmark store: one system-log line per failure, at the error
// priority, with the prefix "FILE:LINE (PID, EUID) " that the rest of the system uses.
//
// Messages name the store's location and what SQLite or the system said; never bookmark contents,
// which are the users' data.
#ifndef PLATFORM_LUMODB_FILES_STORE_LOG_H_
#define PLATFORM_LUMODB_FILES_STORE_LOG_H_

#include <stdexcept>
#include <string>

namespace kovalumo::db::internal {

// A failure of the store that is already in the system log.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void LogFailure(const char* file, int line, const std::string& message);

// The system's text for the errno value `error`, for a failure's message.
std::string ErrnoText(int error);

// Logs `message`, then throws it as a StoreError. For a failure SQLite reported on a connection,
// Connection::FailWithSqliteError adds SQLite's own words and notices damage.
[[noreturn]] void LogAndThrow(const char* file, int line, const std::string& message);

}  // namespace kovalumo::db::internal

#define KOVALUMO_DB_LOG(message) ::kovalumo::db::internal::LogFailure(__FILE__, __LINE__, (message))
#define KOVALUMO_DB_FAIL(message) \
  ::kovalumo::db::internal::LogAndThrow(__FILE__, __LINE__, (message))

#endif  // PLATFORM_LUMODB_FILES_STORE_LOG_H_
