/*
 * Reads process facts from /proc and turns wait statuses into plain numbers. ChildrenOf and Ended
 * share one parser of the stat file, and ThreadCount and PeakMemoryKiB share one of the status
 * file. Processes come and go during these reads, so a file that cannot be opened gives an empty,
 * zero or "ended" result rather than an error. ReapChildren and WaitForChild consume the statuses
 * they collect, so a child can be waited for only once.
 */
#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {
namespace {

// The state letter and parent of a process from /proc/PID/stat; false when it is gone. Read with
// read(2): a process may vanish while its file is read, which iostreams report by throwing.
bool ReadStat(const std::string& pid, char* state, long* ppid, std::string* name) {
  const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (got <= 0) return false;
  const std::string text(buffer, static_cast<size_t>(got));
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses; read after the last ')'.
  const size_t close_paren = text.rfind(')');
  // The first '(' and the last ')' bound the name: "7 (a) b) S 1 ..." gives the name "a) b", state
  // S and parent 1.
  const size_t open_paren = text.find('(');
  if (close_paren == std::string::npos || open_paren == std::string::npos ||
      open_paren > close_paren) {
    return false;
  }
  *name = text.substr(open_paren + 1, close_paren - open_paren - 1);
  std::istringstream rest(text.substr(close_paren + 1));
  return static_cast<bool>(rest >> *state >> *ppid);
}

// A number field of /proc/PID/status ("Threads", "VmHWM"...); 0 when it cannot be read.
long StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the name directly, so a longer field name with the same beginning does
    // not match. For "Threads:\t5" the colon is at index 7, and atol starts at index 8, skips the
    // tab and gives 5. A unit after the number ends the parse.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      return std::atol(line.c_str() + name.size() + 1);
    }
  }
  return 0;
}

}  // namespace

std::vector<ProcessInfo> ChildrenOf(pid_t parent) {
  std::vector<ProcessInfo> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    // Only the entries named by a number are processes; /proc holds other files as well.
    if (name[0] < '0' || name[0] > '9') continue;
    char state = '?';
    long ppid = -1;
    std::string comm;
    // A process that vanished since readdir listed it fails the read and is left out.
    if (ReadStat(name, &state, &ppid, &comm) && ppid == parent) {
      children.push_back({static_cast<pid_t>(std::atol(name)), state, comm});
    }
  }
  closedir(proc);
  return children;
}

std::set<unsigned long> SocketsHeldBy(pid_t pid) {
  std::set<unsigned long> inodes;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return inodes;
  while (const dirent* entry = readdir(fds)) {
    char target[64] = "";
    // readlink writes no terminator; the zeroed array and the byte held back keep the text
    // terminated for sscanf. Entries that are no links, "." and "..", give -1 and are passed over.
    const ssize_t length =
        readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
    unsigned long inode = 0;
    if (length > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  closedir(fds);
  return inodes;
}

std::set<unsigned long> UnixSockets() {
  std::set<unsigned long> inodes;
  std::ifstream lines("/proc/net/unix");
  std::string line;
  std::getline(lines, line);  // "Num RefCount Protocol Flags Type St Inode Path"
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string num, references, protocol, flags, type, state;
    unsigned long inode = 0;
    // The path column is not read, so sockets without a path are counted too.
    if (fields >> num >> references >> protocol >> flags >> type >> state >> inode) {
      inodes.insert(inode);
    }
  }
  return inodes;
}

int ThreadCount(pid_t pid) { return static_cast<int>(StatusField(pid, "Threads")); }

long PeakMemoryKiB(pid_t pid) { return StatusField(pid, "VmHWM"); }

std::set<std::string> MappedFileNames(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  // "address perms offset dev inode path": a path, where there is one, starts with '/'.
  while (std::getline(maps, line)) {
    const size_t path = line.find('/');
    if (path == std::string::npos) continue;
    // A file is usually mapped in several segments, and the set keeps its name once:
    // "/usr/lib/libc.so.6" gives "libc.so.6".
    names.insert(line.substr(line.rfind('/') + 1));
  }
  return names;
}

bool Ended(pid_t pid) {
  char state = '?';
  long ppid = -1;
  std::string name;
  return !ReadStat(std::to_string(pid), &state, &ppid, &name) || state == 'Z';
}

int ExitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child ended by SIGKILL (9) gives 137, the same number as a normal exit with 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::vector<int> ReapChildren() {
  std::vector<int> statuses;
  for (;;) {
    int status = 0;
    if (waitpid(-1, &status, 0) > 0) {
      statuses.push_back(ExitStatus(status));
    } else if (errno != EINTR) {
      return statuses;
    }
  }
}

int WaitForChild(pid_t pid, int limit_ms) {
  for (int waited_ms = 0;; waited_ms += 10) {
    int status = 0;
    // A negative limit blocks in waitpid; otherwise WNOHANG returns 0 while the child runs, and
    // the loop polls every 10 ms.
    const pid_t ended = waitpid(pid, &status, limit_ms < 0 ? 0 : WNOHANG);
    if (ended == pid) return ExitStatus(status);
    if (ended < 0 && errno != EINTR) return -1;
    if (limit_ms < 0 || ended < 0) continue;
    // Tested after the poll, so a limit of 0 still looks once, and a limit of 25 gives up after
    // the poll at 30. The child is then neither killed nor reaped, which stays with the caller.
    if (waited_ms >= limit_ms) return -1;
    usleep(10 * 1000);
  }
}

}  // namespace testing_support
