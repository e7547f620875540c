// Failure reporting inside the bookmark store. A failure that stops an operation is thrown, not
// logged: its caller logs it, in one line (the module's handler does, as it does for every
// failure), with errno set to the cause's, so that the line names the real cause. What the store
// does not throw (a refusal at a limit, journal files set aside, a mark it could not write) it
// logs itself: one system-log line, at the error priority, with the prefix "FILE:LINE (PID,
// EUID) " that the rest of the system uses.
//
// Messages name the store's location, what SQLite or the system said, and what to do; never
// bookmark contents, which are the users' data.
#ifndef PLATFORM_LUMODB_FILES_STORE_LOG_H_
#define PLATFORM_LUMODB_FILES_STORE_LOG_H_

#include <stdexcept>
#include <string>

namespace kovalumo::db::internal {

// A failure of the store, for its caller to report.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void LogFailure(const char* file, int line, const std::string& message);

// The system's text for the errno value `error`, for a failure's message.
std::string ErrnoText(int error);

// Throws `message` as a StoreError, errno set to `error`: the errno of the system call whose
// failure it reports, 0 when none failed (a refusal). For a failure SQLite reported on a
// connection, Connection::FailWithSqliteError adds SQLite's own words and notices damage.
[[noreturn]] void Fail(const std::string& message, int error);

// Gives errno back, at the end of its scope, the value it had at the start: for what runs while
// a failure is on its way to the caller's line (a close, a rollback), which must not change the
// cause that line names.
class ErrnoKept {
 public:
  ErrnoKept();
  ~ErrnoKept();
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  int saved_;
};

}  // namespace kovalumo::db::internal

#define KOVALUMO_DB_LOG(message) ::kovalumo::db::internal::LogFailure(__FILE__, __LINE__, (message))
#define KOVALUMO_DB_FAIL(message) ::kovalumo::db::internal::Fail((message), 0)
#define KOVALUMO_DB_FAIL_ERRNO(message, error) ::kovalumo::db::internal::Fail((message), (error))

#endif  // PLATFORM_LUMODB_FILES_STORE_LOG_H_
