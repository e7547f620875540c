// lumo-host's commands. Each takes the arguments after its name and returns the exit status:
// kExitSuccess, kExitFailure, or kExitUsage.
#ifndef HOST_COMMANDS_H_
#define HOST_COMMANDS_H_

#include <cstdio>
#include <string>
#include <vector>

namespace kovalumo::host {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Dispatches on args[0] (the command); prints the usage for none, "--help" or "help".
int RunHost(const std::vector<std::string>& args);

int RunTables(const std::vector<std::string>& args);
int RunCall(const std::vector<std::string>& args);
int RunServe(const std::vector<std::string>& args);

// Writes the two tables of a module, one line per record:
//   method API VERSION METHOD
//   check API VERSION METHOD          (followed by " reserved R1 R2" when either is not 0)
// A null string field prints as "(null)", a null handler or check adds " (no handler)" or
// " (no check)".
class Module;
void PrintTables(const Module& module, std::FILE* out);

// The module beside the running program: ../lib/KOVA.Lumo.Bookmark.so from the directory of
// /proc/self/exe. Empty when the program's path cannot be read.
std::string DefaultModulePath();

}  // namespace kovalumo::host

#endif  // HOST_COMMANDS_H_
