// Running the built lumo-host as a child process of a test, under the tests' user database and
// with a bookmark store of the test's own.
#ifndef TESTS_HOST_HOST_PROCESS_H_
#define TESTS_HOST_HOST_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "processes.h"
#include "store_fixture.h"

namespace host_testing {

using testing_support::ChildrenOf;
using testing_support::Ended;
using testing_support::ThreadCount;

inline const std::string kHostProgram = KOVALUMO_BUILD_BIN "/lumo-host";
inline const std::string kBookmarkModule = KOVALUMO_BUILD_LIB "/KOVA.Lumo.Bookmark.so";
inline const std::string kTestModule = KOVALUMO_BUILD_LIB "/host_test_module.so";
inline const std::string kHalfModule = KOVALUMO_BUILD_LIB "/host_half_module.so";

// A store of the test's own (see TestStore) that can also hold the host's other files.
class StoreFolder : public testing_support::TestStore {
 public:
  // Writes `text` to `name` beside the store with `mode`; returns the path.
  std::string WriteFile(const std::string& name, const std::string& text, unsigned mode) const;
};

// This process's environment with the tests' user database (nss_wrapper, with `passwd`, a file
// of tests/data) and `store_db` as the store, for the host's architecture.
std::vector<std::string> HostEnvironment(const std::string& store_db,
                                         const std::string& passwd = "passwd");

struct Finished {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Runs `args` (args[0] the program) to its end, collecting both outputs.
Finished RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env);

// A child that runs on while the test talks to it; its standard output is read by lines, its
// standard error is the test's. Killed and reaped on destruction if still running.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of output, without its newline; false at end of output, or when none comes
  // within `limit_ms` (a bound against a hung host, not a measure of speed).
  bool ReadLine(std::string* line, int limit_ms = 30000);
  // Sends `signal` and waits for the end (killing the child after 30 s); returns the status as
  // Finished::status does. The output not yet read is in `*rest` when given.
  int Stop(int signal, std::string* rest = nullptr);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace host_testing

#endif  // TESTS_HOST_HOST_PROCESS_H_
