// The service's settings as systemd gives them to the unit, which the tool reads too, so that it
// acts on the store the service uses, with the same limits: the unit's Environment= assignments
// (its defaults and those of its drop-ins), then each of its EnvironmentFile= files in order, the
// last assignment of a name winning, as systemd reads them.
#ifndef PLATFORM_LUMODB_TOOL_STORE_SETTINGS_H_
#define PLATFORM_LUMODB_TOOL_STORE_SETTINGS_H_

#include <map>
#include <string>
#include <vector>

namespace kovalumo::store_tool {

// The unit's settings file, as the build installs it.
inline constexpr char kDefaultEnvironmentFile[] = KOVALUMO_ENVIRONMENT_FILE;
// Names a settings file read alone, in place of the unit's environment (tests, a second
// instance).
inline constexpr char kEnvironmentFileVariable[] = "KOVALUMO_ENVIRONMENT_FILE";

// What `systemctl show --property=LoadState,Environment,EnvironmentFiles UNIT` says of a unit.
struct UnitEnvironment {
  bool loaded = false;                   // LoadState=loaded
  std::vector<std::string> assignments;  // Environment=, NAME=VALUE each, in order
  std::vector<std::string> files;        // EnvironmentFiles=, in order
};

// Reads that output: Environment= is words separated by blanks, each as systemd quotes it
// ("..." around a word with blanks, backslash escapes); one EnvironmentFiles= line per file,
// "PATH (ignore_errors=yes|no)". Lines of other properties are ignored.
UnitEnvironment ParseUnitEnvironment(const std::string& show_output);

// Adds the assignments of an environment file's `text` to `settings`, each replacing an earlier
// one of its name, as systemd reads the file: lines NAME=VALUE, blanks around the name and
// before the value ignored; a value in '...' taken as it stands, in "..." with backslash
// escapes, unquoted with backslash escapes and its trailing blanks dropped (quoted and unquoted
// parts may follow each other); a line whose unquoted end is a backslash goes on on the next;
// lines starting with "#" or ";", blank lines and lines without "=" are none.
void ReadEnvironmentFile(const std::string& text, std::map<std::string, std::string>* settings);

// Takes each of the store's settings (KOVALUMO_BOOKMARK_DB, KOVALUMO_BOOKMARK_MAX_COUNT,
// KOVALUMO_BOOKMARK_MAX_BYTES) that the process's environment lacks from the service's: the file
// $KOVALUMO_ENVIRONMENT_FILE alone when that is set; else the environment systemd gives the
// unit (ServiceUnit(), asked with systemctl show), and where systemd does not know the unit (not
// running, not installed), the default settings file. The environment wins. A missing file is no
// settings; a file that cannot be read throws std::runtime_error naming it.
void AdoptServiceSettings();

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_STORE_SETTINGS_H_
