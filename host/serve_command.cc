// lumo-host serve: the methods of the modules over HTTP, to the users of a sessions file.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "command_line.h"
#include "commands.h"
#include "host_error.h"
#include "host_log.h"
#include "http_service.h"
#include "listener.h"
#include "module_loader.h"
#include "page_files.h"
#include "pam_check.h"
#include "request_decoding.h"
#include "serve_counters.h"
#include "service_notify.h"
#include "session_board.h"
#include "session_store.h"
#include "sessions.h"
#include "signin_channel.h"
#include "signin_service.h"
#include "static_pages.h"
#include "supervisor.h"
#include "text.h"
#include "throttle.h"

namespace kovalumo::host {
namespace {

std::string ServeHelp() {
  std::string counters;
  for (const CounterInfo& counter : kCounters) {
    std::string lead = std::string("        ") + counter.name;
    lead.resize(26, ' ');
    counters += Wrap(lead, counter.meaning);
  }
  const std::string endpoint = "      ";  // the indent of an endpoint's text
  return std::string("Serves the methods of the modules over HTTP, one call per request.\n\n") +
         DescribeOptions({
             {"-s, --sessions FILE",
              "lines \"SESSION_ID USER_NAME\"; a '#' at a line's start or after a blank begins "
              "a comment; an id has at least " +
                  std::to_string(kMinSessionIdLength) + " characters of " + kSessionIdAlphabet +
                  ". Refused unless it belongs to root or to the user running the host and "
                  "neither group nor others may read or write it; at most " +
                  ByteSize(kLargestSessionsFile) + ". Read at start and on SIGHUP."},
             {"-l, --listen ADDR:PORT",
              std::string("where to listen (default: ") + kDefaultListenAddress + ":" +
                  std::to_string(kDefaultPort) +
                  "; IPv6 as [ADDR]:PORT); port 0 takes any free port. A taken address is an "
                  "error, never shared."},
             {"-l, --listen unix:PATH",
              "listen on a Unix socket instead, for a front server: made with mode 0660 in the "
              "group of its folder, so that the folder's group decides who else than the "
              "host's user may connect"},
             {"-w, --workers N", "worker processes, 1 to " + std::to_string(kMaxWorkers) +
                                     " (default: " + std::to_string(kDefaultWorkers) +
                                     "); each serves one request at a time on its only thread"},
             {"-m, --module PATH",
              std::string("a module to serve, repeatable; the first that has a method serves "
                          "it (default: ../lib/") +
                  kDefaultModuleFile + " beside this program)"},
             {"    --static FOLDER", std::string("serve the saved searches page from FOLDER (") +
                                         kPageFileNames +
                                         ", read once, at start); default: no page"},
             {"    --no-access-log", "write no line per request"},
             {"    --session-store FILE",
              std::string("the sessions that sign-ins make, kept for every worker and across "
                          "reloads and restarts, not across a reboot (default: the sessions "
                          "file's path followed by \"") +
                  kSessionStoreSuffix + "\"; the service's is " + kDefaultSessionStore +
                  "); made with mode 0600 when missing, refused unless it belongs to root or "
                  "to the user running the host and neither group nor others may read or "
                  "write it. It holds a digest of each session id, never the id."},
             {"    --session-idle SECONDS",
              "a signed-in session ends after this long without a request (default: " +
                  std::to_string(kDefaultSessionIdleSeconds) + ")"},
             {"    --session-lifetime SECONDS",
              "and this long after its sign-in, whatever its use (default: " +
                  std::to_string(kDefaultSessionLifetimeSeconds) + "); at most " +
                  std::to_string(kMaxSessionSeconds) + " for either"},
         }) +
         "\n" +
         Wrap("",
              "Once ready, prints \"listening on ADDR:PORT\" (or \"listening on unix:PATH\") "
              "on standard output.") +
         R"TEXT(
Endpoints:
  POST or GET /webapi/entry
)TEXT" +
         Wrap(endpoint,
              "The caller is the user of the session whose id comes in the X-Session-Id header "
              "or in the cookie \"id\"; nothing the client names stands for a user. A call by "
              "the cookie is served only as a POST that the browser says comes from this host's "
              "own origin (Sec-Fetch-Site: same-origin, or else an Origin equal to the Host "
              "header's), else 403. The request comes") +
         R"TEXT(      - as a JSON body (Content-Type: application/json), strict RFC 8259:
        {"api":"KOVA.Lumo.Bookmark","version":1,"method":"add",
         "params":{"name":"n",...}}
      - or form encoded, in the body (application/x-www-form-urlencoded)
        or in the query:
        api=KOVA.Lumo.Bookmark&version=1&method=add&name=n&criteria=[...]
        each field other than api, version and method is a string
        parameter; an array parameter is written as its JSON text (curl
        sends brackets in a URL as written only with -g, --globoff).
)TEXT" +
         Wrap(endpoint,
              "Limits: a body of at most " + ByteSize(kMaxBodyBytes) +
                  " (JSON or form), whatever its framing; a request line (with the query) of at "
                  "most " +
                  ByteSize(kMaxRequestLineBytes) + "; request heads of at most " +
                  ByteSize(kMaxHeadBytes) + " and " + std::to_string(kMaxHeadLines) +
                  " lines; a body framed by exactly one of Content-Length and "
                  "\"Transfer-Encoding: chunked\"; JSON nested at most " +
                  std::to_string(kMaxJsonDepth) + " levels; " + std::to_string(kRequestSeconds) +
                  " s for the whole request, from the connection to its last byte, and " +
                  std::to_string(kRequestSeconds) +
                  " s to write the response; one request per connection. Text that is not valid "
                  "UTF-8 or not a JSON object is refused before any module code runs. The "
                  "session id is taken as sent, never percent-decoded; one given twice, in a "
                  "header and a cookie that disagree, or with a character outside its alphabet "
                  "is refused. Other methods get 405 with Allow.") +
         "  GET /webapi/session\n" +
         Wrap(endpoint,
              "The user of the session presented, as {\"success\":true,\"data\":{\"user\":NAME}}; "
              "401 as for a call otherwise. Never the session id.") +
         "  POST /webapi/login\n" +
         Wrap(endpoint,
              std::string("A sign-in: a form body username=U&password=P (or the JSON object "
                          "{\"username\":U,\"password\":P}), only from this host's own pages "
                          "(as a call by the cookie, else 403). The password is checked through "
                          "PAM, service \"") +
                  kPamService + "\" (auth, then account), by " + std::to_string(kSignInProcesses) +
                  " sign-in processes of their own, never by a worker; root and the service "
                  "account never sign in. 200 {\"success\":true,\"data\":{\"user\":U}} with a "
                  "new session in the cookie \"id\" (HttpOnly, SameSite=Strict, Path=/; over "
                  "https through the front \"__Host-id\", Secure), the cookie that calls then "
                  "carry; 401 for any user name and password that do not get in, the same "
                  "reply for all, after " +
                  std::to_string(kRefusedSignInMilliseconds) + " ms; after " +
                  std::to_string(kFreeSignInFailures) +
                  " refusals in a row for a user name or from an address, 429 with "
                  "Retry-After for " +
                  std::to_string(kFirstThrottleSeconds) + " s, doubling with each refusal up to " +
                  std::to_string(kLongestThrottleSeconds) +
                  " s (a success clears the name's count); 503 with Retry-After when the "
                  "sign-in cannot be checked now. Each sign-in is one line to the authpriv "
                  "facility: \"sign-in accepted|refused|throttled|unavailable: user=U "
                  "from=ADDRESS\" (the address the front passes in X-Real-IP).") +
         "  POST /webapi/logout\n" +
         Wrap(endpoint,
              "Ends the signed-in session presented, for every worker at once, and clears its "
              "cookie (Max-Age=0): 200 {\"success\":true,\"data\":{\"ended\":true}}, or false "
              "when no such session was signed in. By the cookie only from this host's own "
              "pages, else 403.") +
         "  GET " + kPagePaths + "\n" +
         Wrap(endpoint,
              "The page's files (with --static), under a Content-Security-Policy that admits "
              "the page's own files only.") +
         "  GET or HEAD /stats\n" +
         Wrap(endpoint,
              "The host's counters, summed over the workers, with workers and the answering "
              "worker_pid:") +
         counters + "\n" +
         Wrap("",
              "Responses: the response line; with HTTP status 200 the module's response, "
              "success or error (codes from 100 up); the host's own errors (codes below 100) "
              "with these statuses:") +
         DescribeHostErrors() + "\n" +
         Wrap("",
              "Access log: one line per request at info level: the time taken (us), the "
              "worker's pid, the user, API, version and method, the response's code (0 for a "
              "success), the HTTP status and the bytes of the body sent; never a parameter "
              "value or a session id.") +
         "\n" +
         Wrap("",
              "Signals: SIGHUP reloads the sessions file: each worker serves with the new table "
              "from its next request; a file that fails its checks leaves the table in force, "
              "and one line says why. SIGINT or SIGTERM stops the host: requests in progress "
              "are finished, the counters are printed on standard output (\"stopped: ...\"), "
              "and the exit status is 0 when every worker stopped cleanly. Workers reap the "
              "children their modules fork; a worker that dies is started again.") +
         "\n" +
         Wrap("",
              "Logs go to the system log and to standard error. The modules switch the "
              "effective user: run as root.");
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

// Reads the sessions file again; the table in force changes only when the whole file is good.
void Reload(const std::string& path, SessionBoard& board) {
  SessionTable table;
  std::string text;
  std::string error;
  if (!table.Load(path, &error, &text)) {
    HostLog(LOG_ERR, "%s; not reloaded, the sessions in force stay", error.c_str());
    return;
  }
  board.Publish(text);
  HostLog(LOG_NOTICE, "sessions file %s reloaded: %zu sessions", path.c_str(), table.size());
}

int RunServe(const Command&, const std::vector<std::string>& args) {
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(args, &options, &error)) return Usage(kServeCommand, error);
  if (options.help) return Help(kServeCommand);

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
  std::string notice;
  std::unique_ptr<SessionStore> kept = SessionStore::Open(options.session_store, &error, &notice);
  if (kept == nullptr) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  if (!notice.empty()) HostLog(LOG_WARNING, "%s", notice.c_str());
  kept->Publish({options.session_idle, options.session_lifetime});
  std::unique_ptr<SignInChannel> channel = SignInChannel::Make(&error);
  if (channel == nullptr) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  ServeCounters* counters = MapSharedCounters();
  SessionBoard* board = SessionBoard::Map();
  Throttle* throttle = Throttle::Map();
  if (counters == nullptr || board == nullptr || throttle == nullptr) {
    HostLog(LOG_ERR, "cannot map the memory shared with the workers: %m");
    return kExitFailure;
  }
  WarnIfNotRoot();

  LiveSessions live(board, std::move(sessions));
  const SessionLifetimes lifetimes{options.session_idle, options.session_lifetime};
  ServiceContext context{&modules, &live, counters, options.workers, &pages, options.access_log};
  context.kept_sessions = kept.get();
  context.lifetimes = lifetimes;
  context.signin = channel.get();
  SignInContext signin;
  signin.channel = channel.get();
  signin.sessions = kept.get();
  signin.throttle = throttle;
  signin.lifetimes = lifetimes;
  signin.pam_service = kPamService;
  signin.access_log = options.access_log;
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
  // A few clients that connect and send slowly, again and again, hold every single-threaded
  // worker: only a front server that reads whole requests first stands up to them.
  if (where.socket_path.empty()) {
    HostLog(LOG_WARNING,
            "a TCP listener (%s) without a front server is for trying out: a few slow clients "
            "hold every worker; in service, put nginx in front and use --listen unix:PATH",
            shown.c_str());
  }
  if (where.socket_path.empty() && !IsLoopback(options.address)) {
    HostLog(LOG_WARNING, "listening on %s, beyond loopback: session ids travel unencrypted",
            shown.c_str());
  }

  const int status = Supervise(
      server, *counters, options.workers,
      [&] {
        const std::string line = "listening on " + shown;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        HostLogPrinted(LOG_INFO, line + " with " + std::to_string(options.workers) + " workers");
        NotifyServiceReady(line);
      },
      [&] { Reload(options.sessions, *board); }, kSignInProcesses,
      [&] { return ServeSignIns(signin); });
  const std::string summary = "stopped: " + counters->Summary();
  std::printf("%s\n", summary.c_str());
  std::fflush(stdout);
  HostLogPrinted(LOG_INFO, summary);
  if (!where.socket_path.empty()) unlink(where.socket_path.c_str());
  return status;
}

}  // namespace

const Command kServeCommand = {
    "serve",
    "--sessions FILE [--listen ADDR:PORT] [--workers N] [--module PATH]... [--static FOLDER] "
    "[--no-access-log] [--session-store FILE] [--session-idle SECONDS] "
    "[--session-lifetime SECONDS]",
    "serve the methods over HTTP to the users of a sessions file", ServeHelp, RunServe};

}  // namespace kovalumo::host
