// Running the built lumo-host as a child process of a test, under a user database of the test's
// choosing and with a bookmark store of the test's own; `lumo-host serve` started and waited for
// until it listens. Every test that runs the host goes through here.
#ifndef TESTS_SUPPORT_HOST_PROCESS_H_
#define TESTS_SUPPORT_HOST_PROCESS_H_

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

// This process's environment with the user database wrapper of the host's architecture reading
// `passwd_file` and `group_file`, `store_db` as the store, and no service settings file.
std::vector<std::string> HostEnvironmentWith(const std::string& store_db,
                                             const std::string& passwd_file,
                                             const std::string& group_file);
// The same with the tests' user database: `passwd`, a file of tests/data, and its group file.
std::vector<std::string> HostEnvironment(const std::string& store_db,
                                         const std::string& passwd = "passwd");
// `env` (one of the above) with the tests' PAM service as well: the passwords of
// kPasswordsFile checked through pam_wrapper (scripts/pam-env made it at configure time); with
// `system_unix`, the system's pam_unix checking the shadow entries of `env`'s user database
// (NSS_WRAPPER_SHADOW).
std::vector<std::string> WithPasswords(std::vector<std::string> env, bool system_unix = false);
inline const std::string kPasswordsFile = KOVALUMO_PASSWORDS;

// The children of the serving host `host` that are its workers, and those that check passwords.
std::vector<pid_t> WorkersOf(pid_t host);
std::vector<pid_t> SignInProcessesOf(pid_t host);

struct Finished {
  int status = -1;  // as testing_support::ExitStatus gives it
  std::string out;
  std::string err;
};

// Runs `args` (args[0] the program) to its end, collecting both outputs.
Finished RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env);

struct ChildOptions {
  std::string err_file;    // standard error appended to this file; empty: the test's own
  bool own_group = false;  // a process group of its own, which KillGroup ends whole
};

// A child that runs on while the test talks to it; its standard output is read by lines.
// Killed and reaped on destruction if still running.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const ChildOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool ended() const { return ended_; }
  // The next line of output, without its newline; false at end of output, or when none comes
  // within `limit_ms` (a bound against a hung host, not a measure of speed).
  bool ReadLine(std::string* line, int limit_ms = 30000);
  // Sends `signal` and waits for the end (killing the child after 30 s); returns its status as
  // testing_support::ExitStatus gives it. The output not yet read is in `*rest` when given.
  int Stop(int signal, std::string* rest = nullptr);
  // SIGKILL to the child's whole process group (own_group), then waits for the child.
  void KillGroup();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

// `lumo-host serve --listen 127.0.0.1:0 ARGS...`: a loopback port of the system's choosing.
class ServedHost {
 public:
  ServedHost(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const ChildOptions& options = {})
      : child_(Args(args), env, options) {}

  // Waits (bounded) for the line "listening on 127.0.0.1:PORT". False when the host ended or
  // wrote something else first; `*line` is then what it wrote (empty for nothing).
  bool WaitUntilListening(std::string* line);
  int port() const { return port_; }
  Child& process() { return child_; }
  pid_t pid() const { return child_.pid(); }
  int Stop(int signal, std::string* rest = nullptr) { return child_.Stop(signal, rest); }

 private:
  static std::vector<std::string> Args(const std::vector<std::string>& args);

  Child child_;
  int port_ = 0;
};

}  // namespace host_testing

#endif  // TESTS_SUPPORT_HOST_PROCESS_H_
