// The options of lumo-host's commands, one table per command (cmdline/options.h): how each is
// written, its help, and where its value goes in the command's plain settings. Parsing, the
// usage lines, the help's rows and the man page all come from these tables.
#ifndef HOST_COMMAND_LINE_H_
#define HOST_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "cmdline/options.h"
#include "limits/host_limits.h"

namespace kovalumo::host {

// The module of this project, the build's API (CMakeLists.txt), is the default one.
inline constexpr char kDefaultApi[] = KOVALUMO_API_NAME;
inline constexpr int kDefaultVersion = KOVALUMO_API_VERSION;
inline constexpr char kDefaultParams[] = "{}";
inline constexpr char kDefaultModuleFile[] = KOVALUMO_API_NAME ".so";
inline constexpr char kDefaultListenAddress[] = "127.0.0.1";
inline constexpr int kDefaultPort = 8088;
inline constexpr int kDefaultWorkers = 4;
// The signed-in sessions' file of `lumo-host sessions`, the one the service's unit names: in the
// runtime folder. serve's default is a file beside its sessions file (kSessionStoreSuffix).
inline constexpr char kDefaultSessionStore[] = "/run/kovalumo-bookmark/signed-in";
inline constexpr char kSessionStoreSuffix[] = ".signed-in";

struct TablesOptions {
  std::string module;
};

struct CallOptions {
  std::string user;
  std::string module;  // empty: the default module
  std::string api = kDefaultApi;
  int version = kDefaultVersion;
  std::string session;
  std::string method;
  std::string params = kDefaultParams;
};

struct ServeOptions {
  std::string address = kDefaultListenAddress;
  int port = kDefaultPort;
  std::string socket_path;  // --listen unix:PATH; then address and port are not used
  std::string sessions;
  int workers = kDefaultWorkers;
  std::vector<std::string> modules;  // empty: the default module
  std::string static_folder;         // the web page's files; empty: no page
  bool access_log = true;
  std::string session_store;  // empty: the sessions file's path + kSessionStoreSuffix
  int session_idle = kDefaultSessionIdleSeconds;
  int session_lifetime = kDefaultSessionLifetimeSeconds;
};

struct CheckSessionsOptions {
  std::string file;
};

struct SessionsOptions {
  std::string store = kDefaultSessionStore;
  std::string action = "list";  // "list" or "end"
  std::string user;             // for "end"
};

const cmdline::OptionTable<TablesOptions>& TablesOptionTable();
const cmdline::OptionTable<CallOptions>& CallOptionTable();
const cmdline::OptionTable<ServeOptions>& ServeOptionTable();
const cmdline::OptionTable<CheckSessionsOptions>& CheckSessionsOptionTable();
const cmdline::OptionTable<SessionsOptions>& SessionsOptionTable();

// "ADDR:PORT", with an IPv6 address in brackets ("[::1]:8088"); PORT 0 to 65535.
bool ParseListenAddress(const std::string& text, std::string* address, int* port);

}  // namespace kovalumo::host

#endif  // HOST_COMMAND_LINE_H_
