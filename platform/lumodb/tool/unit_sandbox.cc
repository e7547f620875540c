/*
 * Asks systemctl for a unit's sandbox properties and judges from them whether the service can
 * write a folder. ReportUnitSandbox drives it: AskSystemd runs the command in a child and collects
 * its output, ParseUnitProperties turns that text into a UnitSandbox, and SandboxAllowsWriting
 * compares path lengths to reach the verdict. The parsing and the verdict start no process, so
 * they can be used on any text or record.
 */
#include "unit_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "files/shown_text.h"

namespace kovalumo::store_tool {
namespace {

// What systemctl may print for a few properties; more is cut, not waited for.
constexpr std::size_t kMaxAnswer = 64 * 1024;

// Splits at blanks and brings each path to the form Holds compares: "-/srv/db/" becomes "/srv/db".
// The trailing slash must go because Holds looks for the slash after the entry; a lone "/" is
// kept.
std::vector<std::string> Paths(const std::string& value) {
  std::vector<std::string> paths;
  std::istringstream words(value);
  for (std::string word; words >> word;) {
    while (!word.empty() && (word[0] == '-' || word[0] == '+')) word.erase(0, 1);
    while (word.size() > 1 && word.back() == '/') word.pop_back();
    if (!word.empty()) paths.push_back(word);
  }
  return paths;
}

// The length of `entry` when it is `folder` or one of its parents, else 0.
std::size_t Holds(const std::string& entry, const std::string& folder) {
  // The root ends in its own slash, so the test below would miss it: in "/srv" the character after
  // "/" is "s". Its 1 is less than any longer entry gives.
  if (entry == "/") return 1;
  if (folder.compare(0, entry.size(), entry) != 0) return 0;
  // The character after the match must end a path component: "/srv/db" holds "/srv/db/a" (result
  // 8) but not "/srv/dbx" (0).
  return folder.size() == entry.size() || folder[entry.size()] == '/' ? entry.size() + 1 : 0;
}

// systemctl's answer, or false with why there is none.
bool AskSystemd(const std::string& unit, std::string* answer, std::string* why) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *why = "no pipe";
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    *why = "cannot fork";
    return false;
  }
  if (child == 0) {
    // The copy made by dup2 does not carry close-on-exec, so standard output survives the exec
    // while both original pipe ends close.
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execlp("systemctl", "systemctl", "show", "--no-pager",
           "--property=LoadState,ProtectSystem,ReadWritePaths,ReadOnlyPaths", "--", unit.c_str(),
           static_cast<char*>(nullptr));
    // _exit leaves the stdio buffers inherited from the parent unflushed; 127 is what the parent
    // reads below as "no systemctl".
    _exit(127);
  }
  // While the parent held its own write end, read would never report the end of the output.
  close(out[1]);
  char buffer[4096];
  ssize_t size;
  while ((size = read(out[0], buffer, sizeof(buffer))) > 0 || (size < 0 && errno == EINTR)) {
    if (size > 0) answer->append(buffer, static_cast<std::size_t>(size));
    if (answer->size() > kMaxAnswer) break;
  }
  close(out[0]);
  // A child cut off here may still be running, and the wait below would last as long as it does.
  if (answer->size() > kMaxAnswer) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = WIFEXITED(status) && WEXITSTATUS(status) == 127
               ? "no systemctl"
               : "systemctl show failed, exit " + std::to_string(WEXITSTATUS(status));
    return false;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : " ") + path;
  return text;
}

}  // namespace

UnitSandbox ParseUnitProperties(const std::string& text) {
  UnitSandbox sandbox;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only the first "=" splits, so a value may contain more of them.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "LoadState") sandbox.load_state = value;
    if (name == "ProtectSystem") sandbox.protect_system = value;
    if (name == "ReadWritePaths") sandbox.read_write_paths = Paths(value);
    if (name == "ReadOnlyPaths") sandbox.read_only_paths = Paths(value);
  }
  return sandbox;
}

bool SandboxAllowsWriting(const UnitSandbox& sandbox, const std::string& folder) {
  std::size_t writable = 0, read_only = 0;
  for (const std::string& entry : sandbox.read_write_paths) {
    writable = std::max(writable, Holds(entry, folder));
  }
  for (const std::string& entry : sandbox.read_only_paths) {
    read_only = std::max(read_only, Holds(entry, folder));
  }
  // The longer entry wins, and a tie goes to writable. For "/srv/db/a", a writable "/srv/db" (8)
  // beats a read-only "/srv" (5).
  if (writable > 0 || read_only > 0) return writable >= read_only;
  return sandbox.protect_system != "strict";
}

bool ReportUnitSandbox(const std::string& folder) {
  const char* chosen = getenv(kUnitVariable);
  const std::string unit = chosen != nullptr && *chosen != '\0' ? chosen : kDefaultUnit;
  const std::string shown = db::internal::ShownText(unit);
  std::string answer, why;
  if (!AskSystemd(unit, &answer, &why)) {
    std::cout << "unit " << shown << ": not checked (" << why << ")\n";
    return true;
  }
  const UnitSandbox sandbox = ParseUnitProperties(answer);
  // systemctl show can succeed for a unit that does not exist, so the load state decides here, not
  // the exit status.
  if (sandbox.load_state != "loaded") {
    std::cout << "unit " << shown << ": not installed, not checked\n";
    return true;
  }
  const std::string paths = db::internal::ShownText(Joined(sandbox.read_write_paths));
  if (SandboxAllowsWriting(sandbox, folder)) {
    std::cout << "unit " << shown << ": the service may write " << folder
              << " (ReadWritePaths=" << paths << ")\n";
    return true;
  }
  std::cout << "unit " << shown << ": the service may not write " << folder
            << " (ProtectSystem=" << db::internal::ShownText(sandbox.protect_system)
            << ", ReadWritePaths=" << paths << "): add the folder to ReadWritePaths= in a "
            << "drop-in (systemctl edit " << shown << ")\n";
  return false;
}

}  // namespace kovalumo::store_tool
