/*
 * Starts programs as child processes of a test and controls them through signals and pipes, in an
 * environment that redirects user lookups and the store to the test's own files. RunToEnd collects
 * the output of a program that ends by itself, while Child keeps a running one whose standard
 * output is read line by line. Both start through Spawn, which hands its caller the read ends to
 * close. Child's ended_ records that Stop or KillGroup has already waited for the process, so the
 * destructor doesn't signal it again. ServedHost reads the host's first output line to learn its
 * port.
 */
#include "host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "limits/host_limits.h"

extern char** environ;

namespace host_testing {
namespace {

using testing_support::ExitStatus;

// Milliseconds that Stop waits after its signal before it turns to SIGKILL: 30 seconds.
constexpr int kStopLimitMs = 30000;

// The null-terminated array that posix_spawn expects. The pointers borrow from `strings`, which
// must stay alive and unchanged while the array is in use.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `args` with its standard output (and standard error, when `err` is not null) on pipes.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out,
            int* err, const ChildOptions& options = {}) {
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  // Close-on-exec keeps the pipes' original descriptors out of the started program. The copies
  // that dup2 makes as 1 and 2 lack the flag and so survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (err != nullptr && pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (err != nullptr) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // File actions run in the order added, so a file named here would replace an error pipe as
  // descriptor 2. Appending keeps what an earlier host wrote to the same file.
  if (!options.err_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what KillGroup relies on
    // when it signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and does not search PATH, so
  // args[0] has to be a path.
  const int failed =
      posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or its reads would never see end of file after the
  // child exits.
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
  // The stream is a temporary, so the text is flushed and the file closed before chmod sets the
  // exact mode, whatever the umask.
  std::ofstream(file, std::ios::binary) << text;
  if (chmod(file.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + file);
  return file;
}

std::vector<std::string> HostEnvironmentWith(const std::string& store_db,
                                             const std::string& passwd_file,
                                             const std::string& group_file) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Names set again below are dropped first: with two entries of one name, which one a program
    // sees would depend on how it looks them up.
    if (name == "LD_PRELOAD" || name == "NSS_WRAPPER_PASSWD" || name == "NSS_WRAPPER_GROUP" ||
        name == "KOVALUMO_BOOKMARK_DB" || name == "KOVALUMO_ENVIRONMENT_FILE" ||
        name == "KOVALUMO_UNIT") {
      continue;
    }
    env.push_back(text);
  }
  // Not the settings of a service installed on the machine: kovalumo-store would read its store
  // and limits from there.
  env.push_back("KOVALUMO_ENVIRONMENT_FILE=/nonexistent");
  // Nor the unit of one: kovalumo-store check would judge the test's store by its sandbox.
  env.push_back("KOVALUMO_UNIT=kovalumo-test-absent.service");
  // The wrapper of the host's own architecture: a 32-bit host ignores a 64-bit preload.
  env.push_back("LD_PRELOAD=" KOVALUMO_NSS_WRAPPER_LIB);
  env.push_back("NSS_WRAPPER_PASSWD=" + passwd_file);
  env.push_back("NSS_WRAPPER_GROUP=" + group_file);
  env.push_back("KOVALUMO_BOOKMARK_DB=" + store_db);
  return env;
}

std::vector<std::string> HostEnvironment(const std::string& store_db, const std::string& passwd) {
  return HostEnvironmentWith(store_db, KOVALUMO_TEST_DATA "/" + passwd,
                             KOVALUMO_TEST_DATA "/group");
}

// Replaces the preload entry in place, so an `env` without one gets none, and then appends the
// settings, a list of entries separated by '|'.
std::vector<std::string> WithPasswords(std::vector<std::string> env, bool system_unix) {
  for (std::string& entry : env) {
    if (entry.rfind("LD_PRELOAD=", 0) == 0) entry = "LD_PRELOAD=" KOVALUMO_PAM_PRELOAD;
  }
  const std::string settings = system_unix ? KOVALUMO_PAM_UNIX_SETTINGS : KOVALUMO_PAM_SETTINGS;
  for (size_t start = 0; start <= settings.size();) {
    // The last entry has no bar after it, so npos becomes the text's size. "A=1||B=2" gives "A=1"
    // (start 0, bar 3), skips the empty piece at 4, gives "B=2" (start 5, bar 8) and ends with
    // start at 9.
    const size_t bar = std::min(settings.find('|', start), settings.size());
    if (bar > start) env.push_back(settings.substr(start, bar - start));
    start = bar + 1;
  }
  return env;
}

Finished RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out = -1;
  int err = -1;
  const pid_t pid = Spawn(args, env, &out, &err);
  Finished finished;
  // Both pipes are drained together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&finished.out, &finished.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN, since a closed pipe may report just a hang-up; the read
      // then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  finished.status = testing_support::WaitForChild(pid, -1);
  return finished;
}

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const ChildOptions& options) {
  pid_ = Spawn(args, env, &out_, nullptr, options);
}

Child::~Child() {
  // Stop still reads from out_, so the pipe is closed only afterwards.
  if (!ended_) Stop(SIGKILL);
  if (out_ >= 0) close(out_);
}

// Takes one line without its newline and keeps whatever followed it in buffer_ for the next call.
// `limit_ms` bounds each wait for data, not the whole line. On a timeout or end of output it
// returns false, and an unfinished line stays in buffer_.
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
  // A host that does not stop is killed: the test then fails on its status instead of hanging.
  int status = testing_support::WaitForChild(pid_, kStopLimitMs);
  if (status < 0) {
    kill(pid_, SIGKILL);
    status = testing_support::WaitForChild(pid_, -1);
  }
  ended_ = true;
  // What is left in the pipe; a grandchild that outlived the host (and still holds the pipe)
  // must not hang the test, hence the bounded wait.
  std::string output = buffer_;
  // Output that ReadLine had read but not handed out comes first in `rest`.
  buffer_.clear();
  for (;;) {
    pollfd fd{out_, POLLIN, 0};
    // One second without data ends the reading, as does end of file.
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
  return status;
}

// Needs a child started with own_group, as otherwise no group bears its pid. It waits only for the
// child itself, not for other members of the group, and leaves unread output alone.
void Child::KillGroup() {
  kill(-pid_, SIGKILL);
  testing_support::WaitForChild(pid_, -1);
  ended_ = true;
}

namespace {

std::vector<pid_t> ChildrenNamed(pid_t host, const std::string& name) {
  std::vector<pid_t> pids;
  for (const testing_support::ProcessInfo& child : ChildrenOf(host)) {
    if (child.name == name) pids.push_back(child.pid);
  }
  return pids;
}

}  // namespace

// Workers are direct children that bear the host's own program name, which tells them apart from
// the sign-in processes.
std::vector<pid_t> WorkersOf(pid_t host) { return ChildrenNamed(host, "lumo-host"); }

std::vector<pid_t> SignInProcessesOf(pid_t host) {
  return ChildrenNamed(host, kovalumo::host::kSignInProcessName);
}

std::vector<std::string> ServedHost::Args(const std::vector<std::string>& args) {
  // Port 0 lets the system pick a free port, so hosts can run side by side; WaitUntilListening
  // finds out which.
  std::vector<std::string> all = {kHostProgram, "serve", "--listen", "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

bool ServedHost::WaitUntilListening(std::string* line) {
  line->clear();
  if (!child_.ReadLine(line)) return false;
  std::smatch match;
  if (!std::regex_match(*line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) {
    return false;
  }
  port_ = std::stoi(match[1]);
  return true;
}

}  // namespace host_testing
