// Whether the service's sandbox lets it write the store's folder, as systemd has the unit: with
// ProtectSystem=strict (or the folder under ReadOnlyPaths=) only the unit's ReadWritePaths= are
// writable, and a store outside them fails at its first write however its modes are set.
#ifndef PLATFORM_LUMODB_TOOL_UNIT_SANDBOX_H_
#define PLATFORM_LUMODB_TOOL_UNIT_SANDBOX_H_

#include <string>
#include <vector>

namespace kovalumo::store_tool {

// The unit the packages install, as the build names it.
inline constexpr char kDefaultUnit[] = KOVALUMO_UNIT;
// Names another unit (a second instance, or none for a store the service does not use).
inline constexpr char kUnitVariable[] = "KOVALUMO_UNIT";

// The properties `systemctl show` prints ("Name=value" lines), as they bear on writing.
struct UnitSandbox {
  std::string load_state;  // "loaded", "not-found", ...
  std::string protect_system;
  std::vector<std::string> read_write_paths;  // without systemd's "-" and "+" prefixes
  std::vector<std::string> read_only_paths;
};
UnitSandbox ParseUnitProperties(const std::string& text);

// Whether `folder` (absolute, normalised) is writable under `sandbox`: the longest of its
// ReadWritePaths= and ReadOnlyPaths= entries that holds the folder decides; with none, it is
// writable unless ProtectSystem=strict.
bool SandboxAllowsWriting(const UnitSandbox& sandbox, const std::string& folder);

// Asks systemd (systemctl show, found on PATH) for the unit ($KOVALUMO_UNIT, else the default)
// and prints one line on what it means for `folder`. False only when the unit is installed and
// its sandbox keeps the service from writing there; a unit that is not installed, or a systemd
// that cannot be asked, is said so and passes.
bool ReportUnitSandbox(const std::string& folder);

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_UNIT_SANDBOX_H_
