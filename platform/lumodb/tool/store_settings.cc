/*
 * Fills in the store's location and limit variables from a settings file. Each line is trimmed,
 * split at its first "=" and matched against the three known names. The results go into the
 * process's environment, so this must run before whatever reads those variables.
 */
#include "store_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "files/store_location.h"
#include "store_commands.h"
#include "store_limits.h"

namespace kovalumo::store_tool {
namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Unquoted(const std::string& value) {
  // One matching outer pair is stripped: "a b" in quotes becomes a b, while a lone quote mark, too
  // short to be a pair, stays.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string EnvironmentFile() {
  const char* chosen = getenv(kEnvironmentFileVariable);
  return chosen != nullptr && *chosen != '\0' ? chosen : kDefaultEnvironmentFile;
}

}  // namespace

void AdoptServiceSettings() {
  const std::string file = EnvironmentFile();
  // Only a file that does not exist is passed over; after any other error ReadInput still tries
  // it.
  if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) return;
  std::istringstream in(ReadInput(file));
  for (std::string line; std::getline(in, line);) {
    line = Trimmed(line);
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, equals));
    for (const char* setting : {db::internal::kLocationVariable, db::internal::kMaxCountVariable,
                                db::internal::kMaxBytesVariable}) {
      if (name == setting) {
        // The final 0 keeps a value the environment already has.
        setenv(setting, Unquoted(Trimmed(line.substr(equals + 1))).c_str(), 0);
      }
    }
  }
}

}  // namespace kovalumo::store_tool
