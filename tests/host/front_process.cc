#include "front_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "file_text.h"
#include "host_process.h"
#include "loopback.h"

namespace host_testing {
namespace {

using testing_support::ReadFile;

// nginx and the render script run without the tests' user database: nginx's user is a real
// account of the system.
const std::vector<std::string> kPlainEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

// A loopback port free at this moment; nginx takes it a moment later, or the start is retried.
int FreePort() {
  // Binding to port 0 makes the kernel choose a free port, and getsockname tells which. Closing
  // the socket gives the port up again, so another process may take it before nginx does. The
  // result is 0 when either call fails.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Copies the source tree's page into `page`, which takes the mode and group of the run folder
// `run`: nginx's workers may read it wherever the tree is (a checkout in a folder that other
// users may not enter), and no one else may.
void CopyPage(const std::string& run, const std::string& page) {
  namespace fs = std::filesystem;
  struct stat folder {};
  if (stat(run.c_str(), &folder) != 0) throw std::runtime_error("no run folder " + run);
  fs::copy(KOVALUMO_SOURCE_DIR "/web", page, fs::copy_options::recursive);
  const auto take_run_folders = [&](const fs::path& path, mode_t mode) {
    if (chown(path.c_str(), static_cast<uid_t>(-1), folder.st_gid) != 0 ||
        chmod(path.c_str(), mode) != 0) {
      throw std::runtime_error("cannot give the page's copy its mode: " + path.string());
    }
  };
  take_run_folders(page, folder.st_mode & 07770);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(page)) {
    take_run_folders(entry.path(),
                     entry.is_directory() ? folder.st_mode & 07770 : folder.st_mode & 0660);
  }
}

bool Accepts(int port) {
  const int fd = testing_support::ConnectLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace

FrontServer::FrontServer(const std::string& run, const std::string& socket) : run_(run) {
  // Only an nginx that exits before it accepts leads to another attempt, with a new port and a
  // newly rendered configuration. A failed render, a failed spawn or a timeout throws out of Start
  // at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Start(socket)) return;
  }
  throw std::runtime_error("nginx did not start: " + LogText());
}

bool FrontServer::Start(const std::string& socket) {
  port_ = FreePort();
  const std::string page = run_ + "/page";
  std::vector<std::string> render = {KOVALUMO_SOURCE_DIR "/deploy/nginx/render",
                                     "standalone",
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port_),
                                     "--socket",
                                     socket,
                                     "--page",
                                     page,
                                     "--run",
                                     run_};
  if (geteuid() == 0) {
    render.push_back("--user");
    render.push_back(kUser);
  }
  const Finished rendered = RunToEnd(render, kPlainEnvironment);
  if (rendered.status != 0) throw std::runtime_error("render failed: " + rendered.err);
  std::filesystem::remove_all(page);
  CopyPage(run_, page);

  const std::vector<std::string> args = {
      KOVALUMO_NGINX, "-p", run_, "-c", run_ + "/nginx.conf", "-e", run_ + "/error.log"};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : kPlainEnvironment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const int failed = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (failed != 0) throw std::runtime_error("cannot start nginx");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // the port was taken meanwhile, most likely
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("nginx does not accept on its port: " + LogText());
}

FrontServer::~FrontServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  // Polls up to 2000 times, 10 ms apart, for an orderly end. Past those 20 seconds SIGKILL ends
  // the process, and the blocking wait then leaves no zombie.
  for (int waited_ms = 0; ended == 0 && waited_ms < 20000; waited_ms += 10) {
    ended = waitpid(pid_, &status, WNOHANG);
    if (ended == 0) usleep(10 * 1000);
  }
  if (ended == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

std::string FrontServer::LogText() const { return ReadFile(run_ + "/error.log") + AccessLog(); }

std::string FrontServer::AccessLog() const { return ReadFile(run_ + "/access.log"); }

}  // namespace host_testing
