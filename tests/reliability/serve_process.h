// A `lumo-host serve` of the test's own: its own user database (files the test may rewrite while
// the host runs), its own store and sessions, a loopback port of the system's choosing, and its
// standard error kept in a file. Runs as a process group of its own so that a test can kill the
// whole tree at once.
#ifndef TESTS_RELIABILITY_SERVE_PROCESS_H_
#define TESTS_RELIABILITY_SERVE_PROCESS_H_

#include <json/value.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "store_fixture.h"

namespace reliability {

struct User {
  std::string name;
  uid_t uid;
};

// The folder a serving host works in: passwd, group, sessions, the store and the host's log.
class ServeFolder {
 public:
  // `users` are added to the tests' own user database, each with a session of its own.
  explicit ServeFolder(const std::vector<User>& users);

  // Rewrites the passwd file atomically: with the service account or without it.
  void SetServiceAccountPresent(bool present) const;

  const std::string& session(const std::string& user) const { return sessions_.at(user); }
  const std::string& store_folder() const { return store_.folder(); }
  const std::string& db() const { return store_.db(); }
  std::string log_file() const { return store_.File("host.log"); }
  // What the host has written to standard error (its log lines) so far.
  std::string LogText() const;
  std::string path(const std::string& name) const { return store_.File(name); }

 private:
  testing_support::TestStore store_;
  std::string passwd_without_service_;
  std::string service_line_;
  std::map<std::string, std::string> sessions_;
};

class ServeProcess {
 public:
  // Starts the host and waits until it listens. Aborts the test on failure.
  ServeProcess(const ServeFolder& folder, int workers);
  // Stops it with SIGTERM if it still runs.
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const;
  pid_t pid() const;

  // SIGTERM, then waits: the status as testing_support::ExitStatus gives it (-1 when it was
  // stopped already).
  int Stop();
  // SIGKILL to the whole process group, then waits for the host.
  void Kill();

  // One call as a client makes it, on a connection of its own (calls may come from several
  // threads at once): the HTTP status (0 when there was no answer) and the body.
  struct Reply {
    int status = 0;
    std::string body;
  };
  Reply Call(const std::string& user, const std::string& method, const std::string& params_json);
  // GET /stats, parsed.
  Json::Value Stats();

  // Zombies among the children of the host's workers at this moment.
  int ZombieChildrenOfWorkers() const;

 private:
  const ServeFolder& folder_;
  std::unique_ptr<host_testing::ServedHost> host_;
};

}  // namespace reliability

#endif  // TESTS_RELIABILITY_SERVE_PROCESS_H_
