// The service's settings file, which the unit gives the host as its environment: the tool reads
// the store's settings from it too, so that it acts on the store the service uses, with the same
// limits.
#ifndef PLATFORM_LUMODB_TOOL_STORE_SETTINGS_H_
#define PLATFORM_LUMODB_TOOL_STORE_SETTINGS_H_

#include <string>

namespace kovalumo::store_tool {

// The file the unit reads, as the build installs it.
inline constexpr char kDefaultEnvironmentFile[] = KOVALUMO_ENVIRONMENT_FILE;
// Names another settings file (tests, a second instance).
inline constexpr char kEnvironmentFileVariable[] = "KOVALUMO_ENVIRONMENT_FILE";

// Takes each of the store's settings (KOVALUMO_BOOKMARK_DB, KOVALUMO_BOOKMARK_MAX_COUNT,
// KOVALUMO_BOOKMARK_MAX_BYTES) that the environment lacks from the settings file
// ($KOVALUMO_ENVIRONMENT_FILE, else the default), read as the unit reads it: lines NAME=VALUE,
// the value optionally in quotes, "#" or ";" starting a comment line. The environment wins. No
// file is no settings; a file that cannot be read throws std::runtime_error naming it.
void AdoptServiceSettings();

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_STORE_SETTINGS_H_
