/*
 * Turns command-line words into the settings of each subcommand, through one option table per
 * subcommand that also carries its help text. A table pairs each name with a store, which writes
 * the value into the settings or returns false with the refusal in `*error`; Number builds such
 * stores for bounded integers, and StoreListen handles the two forms of a listening address. Help
 * texts and range checks draw on the same constants, so a changed limit shows in both.
 */
#include "host/command_line.h"

#include <climits>

#include "page/page_files.h"
#include "wire/sessions.h"
#include "wire/text.h"

namespace kovalumo::host {
namespace {

using cmdline::Into;
using cmdline::OptionTable;

// A store for a number from `min` to `max`, refused with `refusal` otherwise.
template <typename Settings>
typename OptionTable<Settings>::Store Number(int Settings::*member, long long min, long long max,
                                             std::string refusal) {
  // Captures by value because the table keeps this store long after Number has returned; captured
  // references to the bounds or the refusal would dangle.
  return [=](const std::string& value, Settings& out, std::string* error) {
    long long number = 0;
    if (!ParseInteger(value, min, max, &number)) {
      *error = refusal;
      return false;
    }
    // The cast loses nothing as long as `min` and `max` themselves fit an int, which is for the
    // caller of Number to ensure; --version uses the full range, INT_MIN to INT_MAX.
    out.*member = static_cast<int>(number);
    return true;
  };
}

// Sets either the socket path or the address and port, and leaves the other form's members as they
// were. "unix:/run/a" stores "/run/a"; a bare "unix:" leaves nothing after the five-character
// prefix and is refused.
bool StoreListen(const std::string& value, ServeOptions& out, std::string* error) {
  const bool unix_socket = value.rfind("unix:", 0) == 0;
  if (unix_socket) out.socket_path = value.substr(5);
  // A value with the prefix must not reach the address parser: "unix:80" would pass there as host
  // "unix" and port 80, but here it means a socket named "80".
  if (unix_socket ? out.socket_path.empty() : !ParseListenAddress(value, &out.address, &out.port)) {
    *error = "--listen takes ADDR:PORT (IPv6 as [ADDR]:PORT) or unix:PATH";
    return false;
  }
  return true;
}

std::string DefaultModuleHelp() {
  return std::string("(default: ../lib/") + kDefaultModuleFile + " beside this program)";
}

}  // namespace

// Checks the shape and the port's range, not whether the host is a real address: "[abc]:80" passes
// with host "abc". The outputs are written only on success, so a refused text leaves the caller's
// values alone.
bool ParseListenAddress(const std::string& text, std::string* address, int* port) {
  std::string host;
  std::string port_text;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    // Refuses "[::1", "[::1]" and "[::1]80". The npos test has to come first, since npos + 1 wraps
    // round to 0.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    // In "[::1]:8080" the bracket closes at index 4, so the host is the three characters from
    // index 1, "::1", and the port starts at index 6.
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    // Splitting at the last colon leaves any earlier one in the host: "::1:80" gives host "::1",
    // which the test below refuses, because without brackets the address and the port cannot be
    // told apart.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return false;  // IPv6 goes in brackets
  }
  long long number = 0;
  // An empty host, as in ":80" or "[]:80", is refused, so listening on every address has to be
  // asked for by an explicit address.
  if (host.empty() || !ParseUnsigned(port_text, 65535, &number)) {
    return false;
  }
  *address = host;
  *port = static_cast<int>(number);
  return true;
}

// The table is a static local, built once at the first call, so that it does not depend on the
// order in which globals of different source files are initialised. The other table functions work
// the same way.
const OptionTable<TablesOptions>& TablesOptionTable() {
  static const OptionTable<TablesOptions> table =
      OptionTable<TablesOptions>().Operand("MODULE", "", Into(&TablesOptions::module));
  return table;
}

const OptionTable<CallOptions>& CallOptionTable() {
  // The version may be any int, negative ones included, because the lookup only compares it for
  // equality with the modules' records.
  static const OptionTable<CallOptions> table =
      OptionTable<CallOptions>()
          .Option("--user", 'u', "NAME", "the calling user; its uid comes from the user database",
                  Into(&CallOptions::user))
          .Required()
          .Option("--module", 'm', "PATH", "the module " + DefaultModuleHelp(),
                  Into(&CallOptions::module))
          .Option("--api", 'a', "NAME", std::string("the API (default: ") + kDefaultApi + ")",
                  Into(&CallOptions::api))
          .Option("--version", 0, "N",
                  "the API's version (default: " + std::to_string(kDefaultVersion) + ")",
                  Number(&CallOptions::version, INT_MIN, INT_MAX, "--version takes an integer"))
          .Option("--session", 's', "ID", "the session id handed to the module (default: empty)",
                  Into(&CallOptions::session))
          .Operand("METHOD", "", Into(&CallOptions::method))
          .Operand("PARAMS",
                   std::string("the parameters: a JSON object text (RFC 8259, strictly), UTF-8 "
                               "(default: ") +
                       kDefaultParams + ")",
                   Into(&CallOptions::params), true);
  return table;
}

const OptionTable<ServeOptions>& ServeOptionTable() {
  // The defaults are only worded here, not set, so they must agree with the initial values in
  // ServeOptions. Both forms of --listen go through StoreListen. The idle and lifetime limits are
  // checked one by one and not against each other, since either ends a session: with 600 idle and
  // a lifetime of 300, the lifetime comes first.
  static const OptionTable<ServeOptions> table =
      OptionTable<ServeOptions>()
          .Option("--sessions", 's', "FILE",
                  "lines \"SESSION_ID USER_NAME\"; a '#' at a line's start or after a blank "
                  "begins a comment; an id has at least " +
                      std::to_string(kMinSessionIdLength) + " characters of " + kSessionIdAlphabet +
                      ". Refused unless it belongs to root or to the user running the host and "
                      "neither group nor others may read or write it; at most " +
                      ByteSize(kLargestSessionsFile) + ". Read at start and on SIGHUP.",
                  Into(&ServeOptions::sessions))
          .Required()
          .Option("--listen", 'l', "ADDR:PORT",
                  std::string("where to listen (default: ") + kDefaultListenAddress + ":" +
                      std::to_string(kDefaultPort) +
                      "; IPv6 as [ADDR]:PORT); port 0 takes any free port. A taken address is "
                      "an error, never shared.",
                  StoreListen)
          .OtherForm("unix:PATH",
                     "listen on a Unix socket instead, for a front server: made with mode 0660 "
                     "in the group of its folder, so that the folder's group decides who else "
                     "than the host's user may connect")
          .Option("--workers", 'w', "N",
                  "worker processes, 1 to " + std::to_string(kMaxWorkers) +
                      " (default: " + std::to_string(kDefaultWorkers) +
                      "); each serves one request at a time on its only thread",
                  Number(&ServeOptions::workers, 1, kMaxWorkers,
                         "--workers takes a number from 1 to " + std::to_string(kMaxWorkers)))
          .Option("--module", 'm', "PATH",
                  "a module to serve, repeatable; the first that has a method serves it " +
                      DefaultModuleHelp(),
                  Into(&ServeOptions::modules))
          .Repeatable()
          .Option("--static", 0, "FOLDER",
                  std::string("serve the saved searches page from FOLDER (") + kPageFileNames +
                      ", read once, at start); default: no page",
                  Into(&ServeOptions::static_folder))
          .Option("--no-access-log", 0, "", "write no line per request",
                  cmdline::Sets(&ServeOptions::access_log, false))
          .Option("--session-store", 0, "FILE",
                  std::string("the sessions that sign-ins make, kept for every worker and "
                              "across reloads and restarts, not across a reboot (default: the "
                              "sessions file's path followed by \"") +
                      kSessionStoreSuffix + "\"; the service's is " + kDefaultSessionStore +
                      "); made with mode 0600 when missing, refused unless it belongs to root "
                      "or to the user running the host and neither group nor others may read "
                      "or write it. It holds a digest of each session id, never the id.",
                  Into(&ServeOptions::session_store))
          .Option("--session-idle", 0, "SECONDS",
                  "a signed-in session ends after this long without a request (default: " +
                      std::to_string(kDefaultSessionIdleSeconds) + ")",
                  Number(&ServeOptions::session_idle, 1, kMaxSessionSeconds,
                         "--session-idle takes SECONDS, from 1 to " +
                             std::to_string(kMaxSessionSeconds)))
          .Option("--session-lifetime", 0, "SECONDS",
                  "and this long after its sign-in, whatever its use (default: " +
                      std::to_string(kDefaultSessionLifetimeSeconds) + "); at most " +
                      std::to_string(kMaxSessionSeconds) + " for either",
                  Number(&ServeOptions::session_lifetime, 1, kMaxSessionSeconds,
                         "--session-lifetime takes SECONDS, from 1 to " +
                             std::to_string(kMaxSessionSeconds)));
  return table;
}

const OptionTable<CheckSessionsOptions>& CheckSessionsOptionTable() {
  static const OptionTable<CheckSessionsOptions> table =
      OptionTable<CheckSessionsOptions>().Operand("FILE", "", Into(&CheckSessionsOptions::file));
  return table;
}

const OptionTable<SessionsOptions>& SessionsOptionTable() {
  // The two operands are stored separately and not checked against each other, so whether an
  // action needs USER is for the command that reads SessionsOptions to settle.
  static const OptionTable<SessionsOptions> table =
      OptionTable<SessionsOptions>()
          .Option("--store", 0, "FILE",
                  std::string("the signed-in sessions' file that serve keeps (its "
                              "--session-store; default: ") +
                      kDefaultSessionStore + ")",
                  Into(&SessionsOptions::store))
          .Operand(
              "list|end", "",
              [](const std::string& value, SessionsOptions& out, std::string* error) {
                // The match is exact, so "List" is refused. `action` is written only after this
                // test, so a refused word never gets into the settings.
                if (value != "list" && value != "end") {
                  *error = "sessions takes \"list\" or \"end USER\", not " + value;
                  return false;
                }
                out.action = value;
                return true;
              },
              true)
          .Operand("USER", "", Into(&SessionsOptions::user), true);
  return table;
}

}  // namespace kovalumo::host
