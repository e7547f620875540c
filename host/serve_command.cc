// lumo-host serve: the methods of the modules over HTTP, to the users of a sessions file.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "auth/pam_check.h"
#include "auth/session_store.h"
#include "auth/signin_channel.h"
#include "auth/throttle.h"
#include "call/host_log.h"
#include "call/module_loader.h"
#include "host/command_line.h"
#include "host/commands.h"
#include "http/http_service.h"
#include "http/serve_counters.h"
#include "http/session_board.h"
#include "http/session_route.h"
#include "http/signin_service.h"
#include "http/static_pages.h"
#include "page/page_files.h"
#include "process/listener.h"
#include "process/service_notify.h"
#include "process/supervisor.h"
#include "wire/host_error.h"
#include "wire/request_decoding.h"
#include "wire/sessions.h"
#include "wire/text.h"

namespace kovalumo::host {
namespace {

std::string ServeAbout() {
  return "Serves the methods of the modules over HTTP, one call per request.\n";
}

// "  GET or POST /webapi/entry", from the methods as an Allow header lists them.
std::string EndpointLine(std::string methods, const char* path) {
  // Ends because the text put in holds no ", " for the next search to find: "GET, POST" becomes
  // "GET or POST" in one pass, and a single method passes through unchanged.
  for (size_t comma; (comma = methods.find(", ")) != std::string::npos;) {
    methods.replace(comma, 2, " or ");
  }
  return "  " + methods + " " + path + "\n";
}

// The limits, waits and paths are put in from the constants of the other headers, so changing one
// of those changes this text too. Figures and names written out inside the strings, such as the
// form of the log line, have to be kept in step by hand.
std::string ServeDetails() {
  std::string counters;
  for (const CounterInfo& counter : kCounters) {
    std::string lead = std::string("        ") + counter.name;
    // Pads every lead to one width so that the meanings line up. Eight spaces of indent leave 18
    // characters for the name; resize would cut a longer one, so a new counter with a long name
    // needs a wider column here.
    lead.resize(26, ' ');
    counters += Wrap(lead, counter.meaning);
  }
  const std::string endpoint = "      ";  // the indent of an endpoint's text
  return Wrap("",
              "Once ready, prints \"listening on ADDR:PORT\" (or \"listening on unix:PATH\") "
              "on standard output.") +
         "\nEndpoints:\n" + EndpointLine(kEntryMethods, kEntryPath) +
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
         EndpointLine("GET", kSessionPath) +
         Wrap(endpoint,
              "The user of the session presented, as {\"success\":true,\"data\":{\"user\":NAME}}; "
              "401 as for a call otherwise. Never the session id.") +
         EndpointLine("POST", kSignInPath) +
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
         EndpointLine("POST", kSignOutPath) +
         Wrap(endpoint,
              "Ends the signed-in session presented, for every worker at once, and clears its "
              "cookie (Max-Age=0): 200 {\"success\":true,\"data\":{\"ended\":true}}, or false "
              "when no such session was signed in. By the cookie only from this host's own "
              "pages, else 403.") +
         "  GET " + kPagePaths + "\n" +
         Wrap(endpoint,
              "The page's files (with --static), under a Content-Security-Policy that admits "
              "the page's own files only.") +
         EndpointLine(kStatsMethods, kStatsPath) +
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
  // This table is filled only to check the file and to count its sessions for the log line; it is
  // dropped on return. The running host gets the file's text through the board instead.
  SessionTable table;
  std::string text;
  std::string error;
  // Returning before Publish is what keeps the sessions in force: nothing that the workers can see
  // has been touched yet. At the start of the host the same failure ends the command, but here it
  // must not stop a host that is serving.
  if (!table.Load(path, &error, &text)) {
    HostLog(LOG_ERR, "%s; not reloaded, the sessions in force stay", error.c_str());
    return;
  }
  // Hands on the text that this Load gave back rather than reading the path a second time, when
  // the file could already have changed.
  board.Publish(text);
  HostLog(LOG_NOTICE, "sessions file %s reloaded: %zu sessions", path.c_str(), table.size());
}

// Sets up in one process all that the workers and the sign-in processes will share, then lets
// Supervise fork them. The order matters: the mappings, the channel and the listener must exist
// before the fork, or each process would have its own or none. A failed step logs its reason and
// returns kExitFailure before any process has been started.
int Serve(ServeOptions& options) {
  std::string error;
  SessionTable sessions;
  if (!sessions.Load(options.sessions, &error)) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  // Only a warning, because an empty file is still a good one: sessions added to it later can come
  // into force by SIGHUP without starting the host again.
  if (sessions.size() == 0) {
    HostLog(LOG_WARNING, "sessions file %s has no session: every call is refused",
            options.sessions.c_str());
  }
  ModuleSet modules;
  // The default module stands in only when none was named; naming one replaces it rather than
  // adding to it.
  if (options.modules.empty()) options.modules.push_back(DefaultModulePath());
  for (const std::string& path : options.modules) {
    std::unique_ptr<Module> module = LoadOrLog(path);
    // One module that does not load stops the start, so the host never serves with only part of
    // the modules it was given. Those loaded before it are owned by `modules` and go with it.
    if (module == nullptr) return kExitFailure;
    modules.Add(std::move(module));
  }
  StaticPages pages;
  // Without a folder nothing is loaded and `pages` stays as constructed; it is still handed to the
  // service below, so its address is valid in both cases.
  if (!options.static_folder.empty() && !pages.Load(options.static_folder, &error)) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  // Filled in after the options were read because the default is derived from another option: the
  // store lies beside the sessions file, under the same name with the suffix added.
  if (options.session_store.empty()) options.session_store = options.sessions + kSessionStoreSuffix;
  std::string notice;
  // Two kinds of message come back: a null store means `error` says why and the host cannot start,
  // while a `notice` comes with a store that is usable and is only logged.
  std::unique_ptr<SessionStore> kept = SessionStore::Open(options.session_store, &error, &notice);
  if (kept == nullptr) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  if (!notice.empty()) HostLog(LOG_WARNING, "%s", notice.c_str());
  // Leaves the lifetimes in the store for other processes to read: the sessions command takes them
  // from there to work out when each session ends, without knowing this host's options.
  kept->Publish({options.session_idle, options.session_lifetime});
  // Made before the fork because both sides need the same one: the workers get it through the
  // service context, the sign-in processes through `signin`.
  std::unique_ptr<SignInChannel> channel = SignInChannel::Make(&error);
  if (channel == nullptr) {
    HostLog(LOG_ERR, "%s", error.c_str());
    return kExitFailure;
  }
  // These three are shared memory rather than ordinary objects so that a change made by one
  // process is seen by the others after the fork. No owner holds them here, and they must stay
  // mapped for as long as the server and the callbacks below use them.
  ServeCounters* counters = MapSharedCounters();
  SessionBoard* board = SessionBoard::Map();
  Throttle* throttle = Throttle::Map();
  if (counters == nullptr || board == nullptr || throttle == nullptr) {
    HostLog(LOG_ERR, "cannot map the memory shared with the workers: %m");
    return kExitFailure;
  }
  WarnIfNotRoot();

  // Takes over the table, so `sessions` is left moved-from and must not be used below this line.
  // The board goes in with it, the same one that Reload publishes to.
  LiveSessions live(board, std::move(sessions));
  // One value for both contexts: the workers that accept a session and the processes that make one
  // have to agree on when it ends.
  const SessionLifetimes lifetimes{options.session_idle, options.session_lifetime};
  // Holds plain pointers to the objects above. They are declared before `server`, so they are
  // destroyed after it; keep that order when adding another.
  ServiceContext context{&modules, &live, counters, options.workers, &pages, options.access_log};
  context.kept_sessions = kept.get();
  context.lifetimes = lifetimes;
  context.signin = channel.get();
  // The sign-in processes' counterpart of the service context, used by the last callback given to
  // Supervise. It points at the same channel and store as the workers' context, so a session made
  // by a sign-in is found by the workers.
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
  // An empty socket_path means TCP on the address and port; otherwise the Unix socket is used. The
  // tests of socket_path below rest on this.
  const ListenAddress where{options.socket_path, options.address, options.port};
  int port = 0;
  // Opened last of all the set-up, so that no client can connect to a host that then fails to load
  // something. `port` receives the port in use, which the lines below show; the failure message
  // can name only the port asked for.
  const int listener = OpenListener(where, kListenBacklog, &port, &error);
  if (listener < 0) {
    HostLog(LOG_ERR, "cannot listen on %s: %s", where.Describe(options.port).c_str(),
            error.c_str());
    return kExitFailure;
  }
  // Supervise expects a server that is already bound: the workers inherit this one listening
  // socket by the fork and take connections from it.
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

  // Returns only once the host has stopped. The callbacks capture locals by reference, which holds
  // because this function stays on the stack throughout. Nothing before this call may leave a
  // second thread running, since Supervise requires a process with one thread.
  const int status = Supervise(
      server, *counters, options.workers,
      [&] {
        const std::string line = "listening on " + shown;
        std::printf("%s\n", line.c_str());
        // Standard output is buffered in full when it is a pipe or a file; without the flush, a
        // program waiting for this line would not see it while the host runs.
        std::fflush(stdout);
        HostLogPrinted(LOG_INFO, line + " with " + std::to_string(options.workers) + " workers");
        NotifyServiceReady(line);
      },
      [&] { Reload(options.sessions, *board); }, kSignInProcesses,
      [&] { return ServeSignIns(signin); });
  // Read after the workers have ended and still complete, because the counts lie in the shared
  // mapping and not in the workers' own memory.
  const std::string summary = "stopped: " + counters->Summary();
  std::printf("%s\n", summary.c_str());
  std::fflush(stdout);
  HostLogPrinted(LOG_INFO, summary);
  // A Unix socket's name stays in the file system after its descriptor is closed, so it is removed
  // by hand, and only now that no worker is left to take a connection through it.
  if (!where.socket_path.empty()) unlink(where.socket_path.c_str());
  return status;
}

}  // namespace

const Command kServeCommand =
    HostCommand("serve", "serve the methods over HTTP to the users of a sessions file",
                ServeOptionTable, ServeAbout, ServeDetails, Serve);

}  // namespace kovalumo::host
