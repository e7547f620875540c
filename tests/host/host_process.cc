/*
 * Starts programs as child processes with their output on pipes and reports how they ended. Spawn
 * is the common start: RunToEnd gives it two pipes and collects both until they close, while Child
 * pipes only standard output and hands it out by lines. Child's buffer_ carries bytes read past
 * one line over to the next ReadLine, and Stop returns what is left there and in the pipe. Once
 * Stop has reaped the child, ended_ keeps the destructor from signalling that pid again.
 */
#include "host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace host_testing {
namespace {

// A normal exit gives its own code and a signal gives 128 plus its number, so SIGKILL (9) becomes
// 137; -1 stands for a status that is neither.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Builds the null-terminated array posix_spawn expects. The pointers lead into `strings`, which
// must stay alive and unchanged while they are in use.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `args` with its standard output (and standard error, when `err` is not null) on pipes.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out,
            int* err) {
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes at 1
  // and 2 do not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (err != nullptr && pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (err != nullptr) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and takes args[0] as a path
  // without searching PATH.
  const int failed =
      posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or its reads would not reach end of file after the child
  // ends.
  close(out_pipe[1]);
  if (err != nullptr) close(err_pipe[1]);
  if (failed != 0) throw std::runtime_error("cannot start " + args[0] + ": " + strerror(failed));
  *out = out_pipe[0];
  if (err != nullptr) *err = err_pipe[0];
  return pid;
}

}  // namespace

std::string StoreFolder::WriteFile(const std::string& name, const std::string& text,
                                   unsigned mode) const {
  const std::string file = File(name);
  // The temporary stream is flushed and closed when this statement ends, so `mode` may even take
  // away write permission.
  std::ofstream(file, std::ios::binary) << text;
  if (chmod(file.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + file);
  return file;
}

std::vector<std::string> HostEnvironment(const std::string& store_db, const std::string& passwd) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Inherited values of the variables set below are dropped, since a name given twice could
    // yield the old one.
    if (name == "LD_PRELOAD" || name == "NSS_WRAPPER_PASSWD" || name == "NSS_WRAPPER_GROUP" ||
        name == "KOVALUMO_BOOKMARK_DB") {
      continue;
    }
    env.push_back(text);
  }
  // The wrapper of the host's own architecture: a 32-bit host ignores a 64-bit preload.
  env.push_back("LD_PRELOAD=" KOVALUMO_NSS_WRAPPER_LIB);
  env.push_back("NSS_WRAPPER_PASSWD=" KOVALUMO_TEST_DATA "/" + passwd);
  env.push_back("NSS_WRAPPER_GROUP=" KOVALUMO_TEST_DATA "/group");
  env.push_back("KOVALUMO_BOOKMARK_DB=" + store_db);
  return env;
}

Finished RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out = -1;
  int err = -1;
  const pid_t pid = Spawn(args, env, &out, &err);
  Finished finished;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&finished.out, &finished.err};
  int open_count = 2;
  while (open_count > 0) {
    // Both pipes are watched at once: a child blocked on a full standard error pipe would
    // otherwise never finish its standard output.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, even a hang-up without POLLIN, because read returning 0 is what
      // marks the end. A closed pipe has fd -1, which poll skips.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  finished.status = DecodeStatus(status);
  return finished;
}

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  pid_ = Spawn(args, env, &out_, nullptr);
}

Child::~Child() {
  if (!ended_) Stop(SIGKILL);
  if (out_ >= 0) close(out_);
}

// One read may bring part of a line or several lines, so buffer_ is searched before each wait. An
// unfinished last line yields false and stays in buffer_, where Stop picks it up.
bool Child::ReadLine(std::string* line, int limit_ms) {
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      *line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return true;
    }
    pollfd fd{out_, POLLIN, 0};
    const int ready = poll(&fd, 1, limit_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof(buffer));
    if (got <= 0) return false;
    buffer_.append(buffer, static_cast<size_t>(got));
  }
}

int Child::Stop(int signal, std::string* rest) {
  kill(pid_, signal);
  int status = 0;
  // A host that does not stop is killed: the test then fails on its status instead of hanging.
  pid_t ended = 0;
  for (int waited_ms = 0; ended == 0 && waited_ms < 30000; waited_ms += 10) {
    ended = waitpid(pid_, &status, WNOHANG);
    if (ended == 0) usleep(10 * 1000);
  }
  if (ended == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  ended_ = true;
  // What is left in the pipe; a grandchild that outlived the host (and still holds the pipe)
  // must not hang the test, hence the bounded wait.
  std::string output = buffer_;
  buffer_.clear();
  // The 1000 ms bound each wait, not the whole loop, so output that keeps arriving is still
  // collected.
  for (;;) {
    pollfd fd{out_, POLLIN, 0};
    const int ready = poll(&fd, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  if (rest != nullptr) *rest = output;
  return DecodeStatus(status);
}

}  // namespace host_testing
