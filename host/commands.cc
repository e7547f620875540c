#include "commands.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "call.h"
#include "command_line.h"
#include "host_error.h"
#include "host_identity.h"
#include "host_log.h"
#include "http_service.h"
#include "listener.h"
#include "module_loader.h"
#include "request_decoding.h"
#include "serve_counters.h"
#include "service_notify.h"
#include "sessions.h"
#include "static_pages.h"
#include "supervisor.h"
#include "user_lookup.h"

namespace kovalumo::host {
namespace {

constexpr char kHostUsage[] = R"TEXT(usage: lumo-host COMMAND [ARGS]

Loads API modules and serves their methods: the method's check first, then its handler only
when the check lets the call through.

commands:
  tables MODULE   print the method and check tables of a module
  call ...        perform one call as a user and print the response line
  serve ...       serve the methods over HTTP to the users of a sessions file

"lumo-host COMMAND --help" tells a command's arguments.
Exit status: 0 success, 1 failure, 2 usage error.
)TEXT";

constexpr char kTablesUsage[] = R"TEXT(usage: lumo-host tables MODULE

Loads MODULE and prints its tables, one line per record, in table order:
  method API VERSION METHOD     a record of GetAPITable
  check API VERSION METHOD      a record of GetAPICheckTable
A check record whose reserved fields are not 0 ends in " reserved R1 R2"; a null name prints as
"(null)", a null function adds " (no handler)" or " (no check)".

Exit status: 0 printed, 1 the module cannot be loaded or lacks a table, 2 usage error.
)TEXT";

constexpr char kCallUsage[] =
    R"TEXT(usage: lumo-host call --user NAME [--module PATH] [--api NAME] [--version N]
                      [--session ID] METHOD [PARAMS]

Performs one call of METHOD as the host does: the method's check, then its handler only when
the check lets the call through. Prints the response line on standard output:
  {"success":true,"data":DATA}
  {"success":false,"error":{"code":N,"detail":DETAIL}}

  --user NAME     the calling user; its uid comes from the user database
  --module PATH   the module (default: ../lib/KOVA.Lumo.Bookmark.so beside this program)
  --api NAME      the API (default: KOVA.Lumo.Bookmark)
  --version N     the API's version (default: 1)
  --session ID    the session id handed to the module (default: empty)
  PARAMS          the parameters: a JSON object text, UTF-8 (default: {})

Codes from 100 up are the module's. The host's own: 1 the module failed (it cannot be loaded,
has a handler without a check, or its check or handler threw or left no response; DETAIL says
which).

Exit status:
  0  a success response
  1  an error response, of the module or the host
  2  usage error: bad arguments, PARAMS not a JSON object, a user not in the user database,
     or no such API, version or method in the module; nothing is written on standard output

Children that the module forks are waited for before the command ends. Logs go to the system
log and to standard error. The module switches the effective user: run as root.
)TEXT";

constexpr char kServeUsage[] =
    R"TEXT(usage: lumo-host serve --sessions FILE [--listen ADDR:PORT] [--workers N]
                       [--module PATH]... [--static FOLDER]

Serves the methods of the modules over HTTP, one call per request.

  --sessions FILE     lines "SESSION_ID USER_NAME" ('#' starts a comment line); an id has at
                      least 16 characters of [A-Za-z0-9-._~+/=]. Refused when group or others
                      may read or write it. Read once, at start.
  --listen ADDR:PORT  where to listen (default: 127.0.0.1:8088; IPv6 as [ADDR]:PORT); port 0
                      takes any free port. A taken address is an error, never shared.
  --listen unix:PATH  listen on a Unix socket instead, for a front server: made with mode 0660
                      in the group of its folder, so that the folder's group decides who else
                      than the host's user may connect
  --workers N         worker processes, 1 to 64 (default: 4); each serves one request at a time
                      on its only thread
  --module PATH       a module to serve, repeatable; the first that has a method serves it
                      (default: ../lib/KOVA.Lumo.Bookmark.so beside this program)
  --static FOLDER     serve the saved searches page from FOLDER (index.html, app.js, app.css,
                      favicon.svg, read once, at start); default: no page

Once ready, prints "listening on ADDR:PORT" (or "listening on unix:PATH") on standard output.

Endpoints:
  POST or GET /webapi/entry
      The caller is the user of the session whose id comes in the X-Session-Id header or in the
      cookie "id"; nothing the client names stands for a user. The request comes
      - as a JSON body (Content-Type: application/json):
          {"api":"KOVA.Lumo.Bookmark","version":1,"method":"add","params":{"name":"n",...}}
      - or form encoded, in the body (application/x-www-form-urlencoded) or in the query:
          api=KOVA.Lumo.Bookmark&version=1&method=add&name=n&criteria=[...]
        each field other than api, version and method is a string parameter; an array
        parameter is written as its JSON text.
      Bodies of at most 1 MiB, whatever their framing; request heads of at most 64 KiB and 200
      lines; a body framed by exactly one of Content-Length and "Transfer-Encoding: chunked";
      5 s for the whole request, from the connection to its last byte, and 5 s to write the
      response; one request per connection. Text that is not valid UTF-8 or not a JSON object is refused before any module
      code runs.
  GET /, /app.js, /app.css, /favicon.svg
      The page's files (with --static), under a Content-Security-Policy that admits the page's
      own files only.
  GET /stats
      The host's counters, summed over the workers: requests, calls, successes, children_reaped,
      children_failed, worker_restarts; with workers and the answering worker_pid.

Responses: the response line, with HTTP status
  200  the module's response, success or error (codes from 100 up)
  400  host error 2: not UTF-8, not a JSON object, fields missing or malformed; a head that
       is malformed, or a body framed by two lengths or by a length and chunked
  401  host error 4: no session id, one not in the sessions file, or one that is ambiguous
       (given twice, header and cookie disagreeing) or has a character outside the alphabet;
       the id is taken as sent, never percent-decoded
  404  host error 3: no module serves that API, version or method (host error 6: no such path)
  408  host error 6: the request did not arrive within 5 s
  413  host error 5: the body is larger than 1 MiB
  415  host error 2: a body of another media type, or a charset other than UTF-8
  431  host error 5: the request head is too large
  500  host error 1: the module's check or handler threw or left no response

Workers reap the children their modules fork; a worker that dies is started again. SIGINT or
SIGTERM stops the host: requests in progress are finished, the counters are printed on standard
output ("stopped: ..."), and the exit status is 0 when every worker stopped cleanly.
Logs go to the system log and to standard error. The modules switch the effective user: run as
root.
)TEXT";

// A usage error: the message and where to read more, on standard error only (no log line: the
// system log is for what the host does, not for how it was called).
int Usage(const char* command, const std::string& error) {
  std::fprintf(stderr, "lumo-host%s%s: %s\n(\"lumo-host%s%s --help\" tells the arguments)\n",
               *command != '\0' ? " " : "", command, error.c_str(), *command != '\0' ? " " : "",
               command);
  return kExitUsage;
}

int Help(const char* usage) {
  std::fputs(usage, stdout);
  return kExitSuccess;
}

void WarnIfNotRoot() {
  if (geteuid() != 0) {
    HostLog(LOG_WARNING, "running as uid %u, not as root: modules cannot switch users",
            static_cast<unsigned>(geteuid()));
  }
}

const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// The command ends only when the module's children have: none is left behind unreaped.
void ReapChildren() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopGraceSeconds);
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        HostLog(LOG_WARNING, "a child of the module, pid %d, ended with wait status %d",
                static_cast<int>(pid), status);
      }
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return;  // no children left
    if (std::chrono::steady_clock::now() >= deadline) {
      HostLog(LOG_WARNING, "children of the module still run after %d s; not waited for",
              kStopGraceSeconds);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

std::unique_ptr<Module> LoadOrLog(const std::string& path) {
  std::string error;
  std::unique_ptr<Module> module = Module::Load(path, &error);
  if (module == nullptr) HostLog(LOG_ERR, "%s", error.c_str());
  return module;
}

}  // namespace

std::string DefaultModulePath() {
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return std::string();
  return (self.parent_path().parent_path() / "lib" / kDefaultModuleFile).string();
}

void PrintTables(const Module& module, std::FILE* out) {
  for (const APITableEntry& entry : module.Methods()) {
    std::fprintf(out, "method %s %d %s%s\n", OrNull(entry.api), entry.version, OrNull(entry.method),
                 entry.handler == nullptr ? " (no handler)" : "");
  }
  for (const APICheckTableEntry& entry : module.Checks()) {
    std::fprintf(out, "check %s %d %s", OrNull(entry.api), entry.version, OrNull(entry.method));
    if (entry.reserved1 != 0 || entry.reserved2 != 0) {
      std::fprintf(out, " reserved %d %d", entry.reserved1, entry.reserved2);
    }
    std::fprintf(out, "%s\n", entry.check == nullptr ? " (no check)" : "");
  }
}

int RunTables(const std::vector<std::string>& args) {
  TablesOptions options;
  std::string error;
  if (!ParseTablesOptions(args, &options, &error)) return Usage("tables", error);
  if (options.help) return Help(kTablesUsage);
  const std::unique_ptr<Module> module = LoadOrLog(options.module);
  if (module == nullptr) return kExitFailure;
  PrintTables(*module, stdout);
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

int RunCall(const std::vector<std::string>& args) {
  CallOptions options;
  std::string error;
  if (!ParseCallOptions(args, &options, &error)) return Usage("call", error);
  if (options.help) return Help(kCallUsage);

  Json::Value params;
  if (!ParseJsonObject(options.params, &params, &error)) {
    return Usage("call", "PARAMS is " + error);
  }
  const UserLookup user = LookUpUser(options.user);
  if (user.status == UserLookup::Status::kUnknown) {
    return Usage("call", "no user " + options.user + " in the user database");
  }
  if (user.status == UserLookup::Status::kFailed) {
    HostLog(LOG_ERR, "cannot look up user %s: %s", options.user.c_str(), user.error.c_str());
    return kExitFailure;
  }
  WarnIfNotRoot();

  const std::string path = options.module.empty() ? DefaultModulePath() : options.module;
  std::unique_ptr<Module> module = Module::Load(path, &error);
  if (module == nullptr) {
    HostLog(LOG_ERR, "%s", error.c_str());
    std::printf("%s\n", HostError(kHostModuleFailure, error).Encode().c_str());
    return kExitFailure;
  }
  ModuleSet modules;
  modules.Add(std::move(module));
  const MethodLookup lookup = modules.Find(options.api, options.version, options.method);
  if (lookup.status == MethodLookup::Status::kNoCheck) {
    // The module's fault, not the caller's.
    const std::string why =
        DescribeLookupFailure(lookup, options.api, options.version, options.method);
    HostLog(LOG_ERR, "%s", why.c_str());
    std::printf("%s\n", HostError(kHostModuleFailure, why).Encode().c_str());
    return kExitFailure;
  }
  if (lookup.status != MethodLookup::Status::kFound) {
    return Usage("call",
                 DescribeLookupFailure(lookup, options.api, options.version, options.method));
  }

  Identity identity;
  if (!FixHostIdentity(&identity)) {
    std::printf(
        "%s\n",
        HostError(kHostModuleFailure, "the host cannot fix its own identity").Encode().c_str());
    return kExitFailure;
  }
  const std::string what =
      options.api + "." + options.method + " (version " + std::to_string(options.version) + ")";
  const CallOutcome outcome =
      PerformCall(lookup.check, lookup.handler, {user.uid, options.session, options.user},
                  std::move(params), what);
  std::printf("%s\n", outcome.response.Encode().c_str());
  const bool written = std::fflush(stdout) == 0;
  ReapChildren();
  if (!IdentityKept(identity, what, "")) return kExitFailure;
  const bool success = outcome.response.GetState() == KOVA::APIResponse::State::kSuccess;
  return success && written ? kExitSuccess : kExitFailure;
}

int RunServe(const std::vector<std::string>& args) {
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(args, &options, &error)) return Usage("serve", error);
  if (options.help) return Help(kServeUsage);

  SessionTable sessions;
  if (!sessions.Load(options.sessions, &error)) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  if (sessions.size() == 0) {
    HostLog(LOG_WARNING, "sessions file %s has no session: every call is refused",
            options.sessions.c_str());
  }
  ModuleSet modules;
  if (options.modules.empty()) options.modules.push_back(DefaultModulePath());
  for (const std::string& path : options.modules) {
    std::unique_ptr<Module> module = LoadOrLog(path);
    if (module == nullptr) return kExitFailure;
    modules.Add(std::move(module));
  }
  StaticPages pages;
  if (!options.static_folder.empty() && !pages.Load(options.static_folder, &error)) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  ServeCounters* counters = MapSharedCounters();
  if (counters == nullptr) {
    HostLog(LOG_ERR, "cannot map the shared counters: %m");
    return kExitFailure;
  }
  WarnIfNotRoot();

  const ServiceContext context{&modules, &sessions, counters, options.workers, &pages};
  HostHttpServer server(context);
  // A client that goes away mid-response must not end the worker.
  signal(SIGPIPE, SIG_IGN);
  const ListenAddress where{options.socket_path, options.address, options.port};
  int port = 0;
  const int listener = OpenListener(where, kListenBacklog, &port, &error);
  if (listener < 0) {
    HostLog(LOG_ERR, "cannot listen on %s: %s", where.Describe(options.port).c_str(),
            error.c_str());
    return kExitFailure;
  }
  server.Adopt(listener);
  const std::string shown = where.Describe(port);
  if (where.socket_path.empty() && !IsLoopback(options.address)) {
    HostLog(LOG_WARNING, "listening on %s, beyond loopback: session ids travel unencrypted",
            shown.c_str());
  }

  const int status = Supervise(server, *counters, options.workers, [&] {
    std::printf("listening on %s\n", shown.c_str());
    std::fflush(stdout);
    HostLog(LOG_INFO, "listening on %s with %d workers", shown.c_str(), options.workers);
    NotifyServiceReady("listening on " + shown);
  });
  const std::string summary =
      "stopped: requests=" + std::to_string(counters->requests.load()) +
      " calls=" + std::to_string(counters->calls.load()) +
      " successes=" + std::to_string(counters->successes.load()) +
      " children_reaped=" + std::to_string(counters->children_reaped.load()) +
      " children_failed=" + std::to_string(counters->children_failed.load()) +
      " worker_restarts=" + std::to_string(counters->worker_restarts.load());
  std::printf("%s\n", summary.c_str());
  std::fflush(stdout);
  HostLog(LOG_INFO, "%s", summary.c_str());
  if (!where.socket_path.empty()) unlink(where.socket_path.c_str());
  return status;
}

int RunHost(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("", "no command");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") return Help(kHostUsage);
  if (command == "tables") return RunTables(rest);
  if (command == "call") return RunCall(rest);
  if (command == "serve") return RunServe(rest);
  return Usage("", "unknown command " + command);
}

}  // namespace kovalumo::host
