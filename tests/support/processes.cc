#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {
namespace {

// The state letter and parent of a process from /proc/PID/stat; false when it is gone. Read with
// read(2): a process may vanish while its file is read, which iostreams report by throwing.
bool ReadStat(const std::string& pid, char* state, long* ppid) {
  const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (got <= 0) return false;
  const std::string text(buffer, static_cast<size_t>(got));
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses; read after the last ')'.
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return false;
  std::istringstream rest(text.substr(close_paren + 1));
  return static_cast<bool>(rest >> *state >> *ppid);
}

}  // namespace

std::vector<ProcessInfo> ChildrenOf(pid_t parent) {
  std::vector<ProcessInfo> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    char state = '?';
    long ppid = -1;
    if (ReadStat(name, &state, &ppid) && ppid == parent) {
      children.push_back({static_cast<pid_t>(std::atol(name)), state});
    }
  }
  closedir(proc);
  return children;
}

int ThreadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

bool Ended(pid_t pid) {
  char state = '?';
  long ppid = -1;
  return !ReadStat(std::to_string(pid), &state, &ppid) || state == 'Z';
}

}  // namespace testing_support
