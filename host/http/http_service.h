// The HTTP face of a worker: one API endpoint, a counters endpoint, and the limits that keep a
// client from holding a worker for long.
//
//   POST or GET /webapi/entry   a call (see DecodeRequest for the encodings); the caller is the
//                               user of the session presented in the X-Session-Id header or
//                               the cookie "id" (see PresentedSessionId), settled before the
//                               body is read; a call by the cookie only from the host's own
//                               pages (see CookieCallRefusal). 200 with the module's response
//                               line; 400/415 undecodable, 401 no known session, 403 a cookie's
//                               call from elsewhere, 404 no such method, 413 too large, 500 the
//                               module failed, all as host errors.
//   GET or HEAD /stats          the counters of the whole host, summed over its workers.
//   GET /webapi/session         the user of the session presented (see session_route.h).
//   POST /webapi/login          a sign-in (see DecodeSignIn), only from the host's own pages:
//                               handed with its connection to the sign-in processes, which
//                               answer it (see signin_service.h); 400/413/415 undecodable,
//                               403 from elsewhere, 503 when none can take it now.
//   POST /webapi/logout         ends the host-kept session presented, on every worker at once,
//                               and clears its cookie: 200 {"success":true,"data":{"ended":B}},
//                               B false when no such session was kept. Only from the host's own
//                               pages unless the session comes in the X-Session-Id header.
//   GET /, /app.js, ...         the web page, when the context has one (see StaticPages).
// Other methods on the API and counters paths get 405 with Allow; a 401 carries
// WWW-Authenticate naming the session header. Each request, answered or refused, gets one line
// in the access log (unless the context turns it off).
//
// Before any route: a head within its limits (else 400 or 431), unambiguous framing (else 400),
// the whole request within kRequestSeconds (else 408, or the connection closed).
//
// Every request runs on the thread that accepted it: the process never has a second thread,
// because a credential switch in a threaded process is broadcast to every thread.
#ifndef HOST_HTTP_SERVICE_H_
#define HOST_HTTP_SERVICE_H_

#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "auth/session_store.h"
#include "auth/signin_channel.h"
#include "call/call.h"
#include "call/host_credentials.h"
#include "call/module_loader.h"
#include "http/request_stream.h"
#include "http/serve_counters.h"
#include "http/session_board.h"
#include "http/static_pages.h"
#include "limits/host_limits.h"
#include "wire/refusal.h"
#include "wire/request_decoding.h"
#include "wire/request_head.h"
#include "wire/session_id.h"

namespace kovalumo::host {

// The host's own endpoints and the methods each takes, as a 405's Allow header lists them.
inline constexpr char kEntryPath[] = "/webapi/entry";
inline constexpr char kEntryMethods[] = "GET, POST";
inline constexpr char kStatsPath[] = "/stats";
inline constexpr char kStatsMethods[] = "GET, HEAD";
inline constexpr char kSignOutPath[] = "/webapi/logout";
static_assert(kMaxRequestLineBytes == CPPHTTPLIB_REQUEST_URI_MAX_LENGTH,
              "the HTTP library's request line limit is the one the host states");
inline constexpr int kListenBacklog = 128;
// Replies larger than this are followed by giving free heap memory back to the system.
inline constexpr size_t kTrimAfterReplyBytes = 1 << 20;

struct ServiceContext {
  const ModuleSet* modules = nullptr;
  LiveSessions* sessions = nullptr;
  ServeCounters* counters = nullptr;
  int workers = 0;                     // reported by /stats
  const StaticPages* pages = nullptr;  // the web page at "/", or none
  bool access_log = true;
  SessionStore* kept_sessions = nullptr;  // the signed-in sessions, or none
  SessionLifetimes lifetimes{kDefaultSessionIdleSeconds, kDefaultSessionLifetimeSeconds};
  const SignInChannel* signin = nullptr;  // where sign-ins go, or none: they get 503
};

class HostHttpServer : public httplib::Server {
 public:
  // Installs the routes and limits. `context` must outlive the server.
  explicit HostHttpServer(const ServiceContext& context);

  // Takes `fd`, a listening socket (see OpenListener), to serve on.
  void Adopt(int fd) { svr_sock_ = fd; }

  // Fixes the process's identity (FixHostCredentials), then serves on the calling thread until
  // RequestStop (or an accept failure). While it serves, a child forked by any part of the
  // process starts without the listening socket and the connection being served (a fork
  // handler closes them there). A request in progress is finished first. Returns true
  // when it ended because a stop was asked for; false at once when the identity cannot be fixed.
  // One server of a process serves at a time.
  bool Serve();

  // Asks the serving HostHttpServer of the process, and any that starts serving later, to stop
  // after its current request: closes this process's listening descriptor without shutdown(2),
  // which would stop every other process sharing the socket. Safe in a signal handler.
  static void RequestStop();

  // Runs after every call that reached a module, in the worker, before the response is sent.
  void set_after_call(std::function<void()> after_call) { after_call_ = std::move(after_call); }

  // True once a call returned with the process under an identity other than the worker's own
  // (groups included): the worker has stopped serving and must end.
  bool identity_lost() const { return identity_lost_; }

 private:
  class InlineTaskQueue;

  static bool StopRequested();

  // What the access log tells of a request besides its response: the session's user and the
  // call's names, as far as the request got before it was answered.
  struct AccessRecord {
    std::string user;
    std::string api;
    std::string version;
    std::string method;
  };
  // Who the client is, as far as the host can tell: its address, and whether it came over https.
  // Only the front (a client of the Unix socket) says so, in X-Forwarded-Proto and X-Real-IP;
  // a client of the TCP socket is its peer address, over plain http.
  struct ClientSide {
    std::string address;
    bool https = false;
  };
  // The request being served, from its accept to its close.
  struct Exchange {
    Exchange(int sock, const StreamLimits& limits) : stream(sock, limits) {}
    RequestStream stream;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    RequestHead head;  // raw
    // The body's length, once its framing is checked and unless it is chunked.
    std::optional<size_t> body_length;
    AccessRecord access;  // as the route answered
    ClientSide client;
  };
  // A call's answer, the module's or a refusal, and what the access log tells of it.
  struct EntryReply {
    OrRefusal<CallOutcome> answer;
    AccessRecord access;
  };
  // Who calls: the session presented and its user.
  struct Session {
    std::string id;
    std::string user;
    uid_t uid = 0;
  };

  // One request per connection, read and answered through a RequestStream.
  bool process_and_close_socket(int sock) override;
  httplib::Server::HandlerResponse CheckHead(httplib::Response& response);
  static ClientSide ClientOf(const RequestStream& stream, const RequestHead& head);
  // What the library refused by itself (status `status`) as the client is told it.
  Refusal LibraryRefusal(int status) const;
  // `body` is null for a GET, whose body is never read.
  void AnswerEntry(const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader* body);
  // The entry's steps, in order: each refuses the request or gives the next its value.
  EntryReply HandleEntry(const httplib::Request& request, const httplib::ContentReader* body);
  // The one rule of who a request's session is: the id presented (header, or the cookie of the
  // request's scheme), found in the sessions file or among the signed-in sessions (a live one,
  // whose last use becomes now), whose user the user database knows. With `cookie_call` a
  // session by the cookie alone is taken only as CookieCallRefusal allows.
  OrRefusal<Session> SessionOf(const httplib::Request& request, bool cookie_call) const;
  // The body, at most `limit` bytes (else 413 saying `too_large_text`).
  OrRefusal<std::string> ReadBody(const httplib::Request& request,
                                  const httplib::ContentReader* body, size_t limit,
                                  const std::string& too_large_text) const;
  void AnswerSignIn(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& body);
  void AnswerSignOut(httplib::Response& response);
  OrRefusal<MethodLookup> FindMethod(const CallRequest& call) const;
  OrRefusal<CallOutcome> Call(const MethodLookup& method, const Caller& caller, CallRequest call);
  void HandleStats(const httplib::Request& request, httplib::Response& response);
  void LogAccess(const httplib::Request& request, const httplib::Response& response) const;

  void CloseListener();
  // A child forked in a call (a module's, for its post-actions) runs on after the worker has
  // answered: holding the listening socket it would keep the address taken after the host ends,
  // holding the connection it would keep the client's socket open. Both are the host's own.
  static void CloseOwnDescriptorsInChild();

  static_assert(std::atomic<HostHttpServer*>::is_always_lock_free);
  static std::atomic<HostHttpServer*> serving;

  const ServiceContext& context_;
  Credentials identity_;  // fixed when serving starts
  bool identity_lost_ = false;
  bool trim_before_next_call_ = false;
  Exchange* exchange_ = nullptr;  // the request being served
  std::function<void()> after_call_;
};

}  // namespace kovalumo::host

#endif  // HOST_HTTP_SERVICE_H_
