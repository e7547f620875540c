// The arguments of lumo-host's commands, parsed into plain settings. No I/O: every function
// returns false with a message on a usage error.
#ifndef HOST_COMMAND_LINE_H_
#define HOST_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "host_limits.h"

namespace kovalumo::host {

inline constexpr char kDefaultApi[] = "KOVA.Lumo.Bookmark";
inline constexpr int kDefaultVersion = 1;
inline constexpr char kDefaultParams[] = "{}";
inline constexpr char kDefaultModuleFile[] = "KOVA.Lumo.Bookmark.so";
inline constexpr char kDefaultListenAddress[] = "127.0.0.1";
inline constexpr int kDefaultPort = 8088;
inline constexpr int kDefaultWorkers = 4;
// The signed-in sessions' file of `lumo-host sessions`, the one the service's unit names: in the
// runtime folder. serve's default is a file beside its sessions file (kSessionStoreSuffix).
inline constexpr char kDefaultSessionStore[] = "/run/kovalumo-bookmark/signed-in";
inline constexpr char kSessionStoreSuffix[] = ".signed-in";

struct TablesOptions {
  bool help = false;
  std::string module;
};

struct CallOptions {
  bool help = false;
  std::string user;
  std::string module;  // empty: the default module
  std::string api = kDefaultApi;
  int version = kDefaultVersion;
  std::string session;
  std::string method;
  std::string params = kDefaultParams;
};

struct ServeOptions {
  bool help = false;
  std::string address = kDefaultListenAddress;
  int port = kDefaultPort;
  std::string socket_path;  // --listen unix:PATH; then address and port are not used
  std::string sessions;
  int workers = kDefaultWorkers;
  std::vector<std::string> modules;  // empty: the default module
  std::string static_folder;         // the web page's files; empty: no page
  bool access_log = true;
  std::string session_store;  // after parsing: the sessions file + kSessionStoreSuffix if not given
  int session_idle = kDefaultSessionIdleSeconds;
  int session_lifetime = kDefaultSessionLifetimeSeconds;
};

struct SessionsOptions {
  bool help = false;
  std::string store = kDefaultSessionStore;
  std::string end_user;  // empty: list the sessions
};

// `args` are the command's arguments, after the command's name. Options are read as getopt_long
// reads them: a value as the next argument, after '=' ("--user=NAME") or after a short form's
// letter ("-uNAME"); "--" ends the options; --help (or -h) asks for the usage; long names are
// taken whole, never abbreviated. Short forms: call -u -m -a -s (--user, --module, --api,
// --session); serve -l -s -w -m (--listen, --sessions, --workers, --module).
bool ParseTablesOptions(const std::vector<std::string>& args, TablesOptions* out,
                        std::string* error);
bool ParseCallOptions(const std::vector<std::string>& args, CallOptions* out, std::string* error);
bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* out, std::string* error);
// sessions [--store FILE] [list | end USER]
bool ParseSessionsOptions(const std::vector<std::string>& args, SessionsOptions* out,
                          std::string* error);

// "ADDR:PORT", with an IPv6 address in brackets ("[::1]:8088"); PORT 0 to 65535.
bool ParseListenAddress(const std::string& text, std::string* address, int* port);

}  // namespace kovalumo::host

#endif  // HOST_COMMAND_LINE_H_
