// The front server of a test: Debian's nginx, configured by deploy/nginx/render exactly as
// scripts/serve configures it, on a free loopback port, passing requests to a host's Unix
// socket. A real nginx process (no daemon), every file of it in the test's run folder.
#ifndef TESTS_HOST_FRONT_PROCESS_H_
#define TESTS_HOST_FRONT_PROCESS_H_

#include <sys/types.h>

#include <string>

namespace host_testing {

class FrontServer {
 public:
  // The account nginx's workers run as when the test runs as root; the host's socket must be
  // in a folder of this account's group.
  static constexpr char kUser[] = "www-data";

  // Makes `run` (a folder that does not exist yet, in one that kUser may pass through) with the
  // configuration for the host socket `socket` and a copy of the source tree's page, as
  // scripts/serve makes it, and starts nginx. Throws when it cannot start.
  FrontServer(const std::string& run, const std::string& socket);
  // Stops nginx and waits for it.
  ~FrontServer();
  FrontServer(const FrontServer&) = delete;
  FrontServer& operator=(const FrontServer&) = delete;

  int port() const { return port_; }
  const std::string& run() const { return run_; }
  // nginx's error and access logs so far.
  std::string LogText() const;
  std::string AccessLog() const;

 private:
  bool Start(const std::string& socket);

  std::string run_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace host_testing

#endif  // TESTS_HOST_FRONT_PROCESS_H_
