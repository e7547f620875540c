#include "http/http_service.h"

#include <json/writer.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "call/call.h"
#include "call/host_log.h"
#include "call/user_lookup.h"
#include "http/access_line.h"
#include "http/session_route.h"
#include "http/signin_service.h"
#include "wire/cross_site.h"
#include "wire/host_error.h"
#include "wire/request_decoding.h"
#include "wire/session_id.h"
#include "wire/text.h"

namespace kovalumo::host {

std::atomic<HostHttpServer*> HostHttpServer::serving{nullptr};

namespace {

volatile sig_atomic_t stop_requested = 0;

constexpr char kJson[] = "application/json";
constexpr char kPostOnly[] = "POST";
constexpr char kSessionMethods[] = "GET, HEAD";

// Never kept, and never read as anything but JSON: a name a client saved could otherwise be
// sniffed into markup. The counters' reply says the same.
void Send(httplib::Response& response, int status, const KOVA::APIResponse& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content(body.Encode() + "\n", kJson);
}

void Refuse(httplib::Response& response, const Refusal& refusal) {
  if (refusal.status == 401) response.set_header("WWW-Authenticate", kSessionChallenge);
  if (!refusal.allow.empty()) response.set_header("Allow", refusal.allow);
  Send(response, refusal.status, HostError(refusal.code, refusal.reason));
}

Refusal NoSession(std::string reason) { return {401, kHostNoSession, std::move(reason)}; }

Refusal MethodRefused(const std::string& method, const std::string& allowed) {
  return {405, kHostHttpRefused, "method " + method + " not allowed; allowed: " + allowed, allowed};
}

const Refusal kHostFailed{500, kHostModuleFailure, "the host failed to serve the request"};

std::string QueryOf(const std::string& target) {
  const size_t question = target.find('?');
  return question == std::string::npos ? std::string() : target.substr(question + 1);
}

constexpr StreamLimits kStreamLimits{
    std::chrono::seconds(kRequestSeconds), std::chrono::seconds(kRequestSeconds), kMaxHeadBytes,
    kMaxHeadLines,
    // Chunk framing comes on top of the body; a body sent in tiny chunks may take four times
    // its size. Only routes that read a whole body meet this bound: the entry reads its own.
    4 * kMaxBodyBytes};

const std::string kTooLarge = "the request is larger than " + ByteSize(kMaxBodyBytes);

// The refusal for the stream's limit that ended the request, if one did.
std::optional<Refusal> StreamLimitRefusal(RequestStream::Failure failure) {
  switch (failure) {
    case RequestStream::Failure::kDeadline:
      return Refusal{408, kHostHttpRefused,
                     "the request did not arrive within " + std::to_string(kRequestSeconds) + " s"};
    case RequestStream::Failure::kHeadTooLarge:
      return Refusal{431, kHostTooLarge, "the request head is too large"};
    case RequestStream::Failure::kBodyTooLarge:
      return Refusal{413, kHostTooLarge, kTooLarge};
    case RequestStream::Failure::kNone:
      break;
  }
  return std::nullopt;
}

// The session's user as the user database knows them, by uid.
OrRefusal<uid_t> UserIdOf(const std::string& user) {
  const UserLookup found = LookUpUser(user);
  if (found.status == UserLookup::Status::kFound) return found.uid;
  if (found.status == UserLookup::Status::kUnknown) {
    // The name is the sessions file's, written as the access line writes names.
    HostLog(LOG_WARNING, "a session names user %s, who is not in the user database",
            LogField(user).c_str());
  } else {
    HostLog(LOG_ERR, "cannot look up user %s: %s", LogField(user).c_str(), found.error.c_str());
  }
  return NoSession("the session's user cannot be found");
}

OrRefusal<CallRequest> Decode(const httplib::Request& request, const std::string& body) {
  return DecodeRequest(request.get_header_value("Content-Type"), body, QueryOf(request.target));
}

// The one value of a header that must come once, or nothing.
std::string_view SingleValue(const RequestHead& head, std::string_view name) {
  const std::vector<std::string_view> values = head.Values(name);
  return values.size() == 1 ? values.front() : std::string_view();
}

}  // namespace

HostHttpServer::ClientSide HostHttpServer::ClientOf(const RequestStream& stream,
                                                    const RequestHead& head) {
  ClientSide client;
  sockaddr_storage local{};
  socklen_t size = sizeof(local);
  const bool front =
      getsockname(stream.socket(), reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
      local.ss_family == AF_UNIX;
  if (front) {
    client.https = EqualIgnoringCase(SingleValue(head, "X-Forwarded-Proto"), "https");
    client.address = std::string(SingleValue(head, "X-Real-IP").substr(0, 63));
  } else {
    int port = 0;
    stream.get_remote_ip_and_port(client.address, port);
  }
  return client;
}

// Runs each connection at once on the accepting thread: no pool, no second thread.
class HostHttpServer::InlineTaskQueue : public httplib::TaskQueue {
 public:
  InlineTaskQueue() = default;
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override {}
};

HostHttpServer::HostHttpServer(const ServiceContext& context) : context_(context) {
  new_task_queue = [] { return new InlineTaskQueue(); };
  set_payload_max_length(kMaxBodyBytes);

  set_pre_routing_handler(
      [this](const httplib::Request&, httplib::Response& response) { return CheckHead(response); });
  Post(kEntryPath,
       [this](const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader& body) { AnswerEntry(request, response, &body); });
  Get(kEntryPath, [this](const httplib::Request& request, httplib::Response& response) {
    AnswerEntry(request, response, nullptr);
  });
  Get(kStatsPath, [this](const httplib::Request& request, httplib::Response& response) {
    HandleStats(request, response);
  });
  Get(kSessionPath, [this](const httplib::Request& request, httplib::Response& response) {
    const OrRefusal<Session> session = SessionOf(request, false);
    if (session.refused()) {
      Refuse(response, session.refusal());
    } else {
      exchange_->access.user = session.value().user;
      Send(response, 200, SessionAnswer(session.value().user));
    }
  });
  Post(kSignInPath,
       [this](const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader& body) { AnswerSignIn(request, response, body); });
  Post(kSignOutPath, [this](const httplib::Request&, httplib::Response& response,
                            const httplib::ContentReader&) { AnswerSignOut(response); });
  if (context.pages != nullptr) context.pages->Install(*this);
  // Refused without reading a body: with a content reader, the library leaves it unread.
  for (const auto& [path, allowed] :
       {std::pair{kEntryPath, kEntryMethods}, std::pair{kStatsPath, kStatsMethods},
        std::pair{kSessionPath, kSessionMethods}, std::pair{kSignInPath, kPostOnly},
        std::pair{kSignOutPath, kPostOnly}}) {
    const std::string allow = allowed;
    const auto refuse = [allow](const httplib::Request& request, httplib::Response& response) {
      Refuse(response, MethodRefused(request.method, allow));
    };
    const auto refuse_body = [refuse](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader&) { refuse(request, response); };
    Put(path, refuse_body);
    Patch(path, refuse_body);
    Delete(path, refuse_body);
    Options(path, refuse);
    if (std::string_view(allowed).find("POST") == std::string_view::npos) Post(path, refuse_body);
    if (std::string_view(allowed).find("GET") == std::string_view::npos) Get(path, refuse);
  }

  // Refusals made by the library itself (no route, body too large, bad request line) get a body
  // in the wire form too; responses that have one already are left alone.
  set_error_handler(
      HandlerWithResponse([this](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        Refuse(response, LibraryRefusal(response.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    // A sign-in handed on is logged where it is answered.
    if (context_.access_log && !exchange_->stream.abandoned()) LogAccess(request, response);
  });
  set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown exception";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        HostLog(LOG_ERR, "request failed in the host: %s", what.c_str());
        Refuse(response, kHostFailed);
      });
}

// The library's own connection loop reads with a timeout per read, so a client that trickles
// holds the worker for as long as it likes, and it takes a client's half-close for a
// connection gone and drops the reply. The stream bounds the whole request instead.
bool HostHttpServer::process_and_close_socket(int sock) {
  Exchange exchange(sock, kStreamLimits);
  exchange_ = &exchange;
  bool connection_closed = true;
  const bool served = process_request(exchange.stream, true, connection_closed, nullptr);
  exchange_ = nullptr;
  exchange.stream.FinishReply(exchange.body_length.has_value() &&
                              exchange.stream.body_taken() == *exchange.body_length);
  close(sock);
  return served;
}

httplib::Server::HandlerResponse HostHttpServer::CheckHead(httplib::Response& response) {
  const auto refuse = [&response](int status, int code, const std::string& why) {
    Refuse(response, {status, code, why});
    return httplib::Server::HandlerResponse::Handled;
  };
  RequestStream& stream = exchange_->stream;
  RequestHead& head = exchange_->head;
  std::string why;
  if (!stream.head_complete()) return refuse(400, kHostBadRequest, "the request head is malformed");
  if (!ParseRequestHead(stream.head(), &head, &why)) return refuse(400, kHostBadRequest, why);
  unsigned long long length = 0;
  bool chunked = false;
  if (!CheckFraming(head, &length, &chunked, &why)) return refuse(400, kHostBadRequest, why);
  if (length > kMaxBodyBytes) return refuse(413, kHostTooLarge, kTooLarge);
  // Without Content-Length or chunked framing a request has no body, on every route; the
  // library would read one until the client's end, holding the worker until the deadline.
  if (length == 0 && !chunked) stream.EndAtHead();
  if (!chunked) exchange_->body_length = static_cast<size_t>(length);
  exchange_->client = ClientOf(stream, head);
  return httplib::Server::HandlerResponse::Unhandled;
}

// What the library refuses by itself gets a body in the wire form too, and a status that says
// which of the stream's limits ended the request.
Refusal HostHttpServer::LibraryRefusal(int status) const {
  const RequestStream::Failure failure =
      exchange_ != nullptr ? exchange_->stream.failure() : RequestStream::Failure::kNone;
  if (std::optional<Refusal> limit = StreamLimitRefusal(failure)) return *limit;
  return {status, HostCodeForStatus(status), "refused with HTTP status " + std::to_string(status)};
}

bool HostHttpServer::Serve() {
  if (!FixHostCredentials(&identity_)) return false;
  static const int fork_handler = pthread_atfork(nullptr, nullptr, &CloseOwnDescriptorsInChild);
  if (fork_handler != 0) {
    HostLog(LOG_ERR, "cannot register the worker's fork handler: %s", std::strerror(fork_handler));
    return false;
  }
  serving = this;
  if (StopRequested()) CloseListener();
  listen_after_bind();
  serving = nullptr;
  return StopRequested() && !identity_lost_;
}

// The library's accept loop goes back into accept after EINTR; only a listening descriptor that
// is gone ends it. Closing it here, at once, is what lets a signal stop a worker that waits in
// accept. Everything here is async-signal-safe: a lock-free exchange and close(2).
void HostHttpServer::RequestStop() {
  stop_requested = 1;
  if (HostHttpServer* server = serving.load()) server->CloseListener();
}

bool HostHttpServer::StopRequested() { return stop_requested != 0; }

// Runs in the child of a fork, possibly of a threaded process: close(2) only, no lock, no
// allocation. The child's copies of the objects still name the numbers, which it never uses.
void HostHttpServer::CloseOwnDescriptorsInChild() {
  HostHttpServer* server = serving.load();
  if (server == nullptr) return;  // not serving: the supervisor starting a worker, for one
  const int saved = errno;
  server->CloseListener();
  if (server->exchange_ != nullptr) close(server->exchange_->stream.socket());
  errno = saved;
}

void HostHttpServer::CloseListener() {
  const int sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) close(sock);
}

void HostHttpServer::AnswerEntry(const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader* body) {
  EntryReply reply = HandleEntry(request, body);
  exchange_->access = std::move(reply.access);
  if (reply.answer.refused()) {
    Refuse(response, reply.answer.refusal());
    return;
  }
  const CallOutcome& outcome = reply.answer.value();
  Send(response, outcome.module_failed ? 500 : 200, outcome.response);
  trim_before_next_call_ = response.body.size() > kTrimAfterReplyBytes;
}

HostHttpServer::EntryReply HostHttpServer::HandleEntry(const httplib::Request& request,
                                                       const httplib::ContentReader* body) {
  ++context_.counters->requests;
  AccessRecord access;
  // A call is no resource to look at: it would run, and its answer be lost.
  if (request.method == "HEAD") return {MethodRefused(request.method, kEntryMethods), access};

  // Who calls is settled before anything of the request is read: an anonymous client learns
  // nothing about how its request would have been taken.
  OrRefusal<Session> session = SessionOf(request, true);
  if (session.refused()) return {session.refusal(), access};
  access.user = session.value().user;

  const OrRefusal<std::string> text = ReadBody(request, body, kMaxBodyBytes, kTooLarge);
  if (text.refused()) return {text.refusal(), access};
  OrRefusal<CallRequest> call = Decode(request, text.value());
  if (call.refused()) return {call.refusal(), access};
  access.api = call.value().api;
  access.version = std::to_string(call.value().version);
  access.method = call.value().method;
  const OrRefusal<MethodLookup> method = FindMethod(call.value());
  if (method.refused()) return {method.refusal(), access};

  Caller caller{session.value().uid, std::move(session.value().id),
                std::move(session.value().user)};
  return {Call(method.value(), caller, std::move(call.value())), std::move(access)};
}

OrRefusal<HostHttpServer::Session> HostHttpServer::SessionOf(const httplib::Request& request,
                                                             bool cookie_call) const {
  // The id is taken from the raw head: the library's header values are percent-decoded.
  const RequestHead& head = exchange_->head;
  const bool https = exchange_->client.https;
  PresentedSession presented = PresentedSessionId(head, https);
  if (presented.status == PresentedSession::Status::kNone) {
    return NoSession(std::string("no session: present a session id in the ") + kSessionHeader +
                     " header or the cookie \"" + SessionCookieName(https) + "\"");
  }
  if (presented.status == PresentedSession::Status::kRefused) return NoSession(presented.reason);
  if (presented.by_cookie && cookie_call) {
    std::string refusal = CookieCallRefusal(head, request.method);
    if (!refusal.empty()) return Refusal{403, kHostHttpRefused, std::move(refusal)};
  }
  std::string user;
  if (const std::string* listed = context_.sessions->Current().Find(presented.id)) {
    user = *listed;
  } else if (context_.kept_sessions != nullptr) {
    std::optional<std::string> kept =
        context_.kept_sessions->Resume(presented.id, SessionStore::Now(), context_.lifetimes);
    if (kept) user = std::move(*kept);
  }
  if (user.empty()) return NoSession("unknown session");
  const OrRefusal<uid_t> uid = UserIdOf(user);
  if (uid.refused()) return uid.refusal();
  return Session{std::move(presented.id), std::move(user), uid.value()};
}

void HostHttpServer::AnswerSignIn(const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& body) {
  const RequestHead& head = exchange_->head;
  const std::string foreign = ForeignOrigin(head);
  if (!foreign.empty()) {
    Refuse(response, {403, kHostHttpRefused,
                      "a sign-in is taken only from this host's own pages: " + foreign});
    return;
  }
  OrRefusal<std::string> text =
      ReadBody(request, &body, kMaxSignInBodyBytes,
               "the sign-in is larger than " + ByteSize(kMaxSignInBodyBytes));
  exchange_->stream.WipeRead();
  if (text.refused()) {
    Refuse(response, text.refusal());
    return;
  }
  SignInFields fields = DecodeSignIn(request.get_header_value("Content-Type"), text.value());
  explicit_bzero(text.value().data(), text.value().size());
  if (!fields.ok) {
    Refuse(response, {fields.status, kHostBadRequest, fields.reason});
    return;
  }
  exchange_->access.user = fields.user;
  SignInRequest handed{};
  std::memcpy(handed.user, fields.user.data(), fields.user.size());
  std::memcpy(handed.password, fields.password.data(), fields.password.size());
  fields.Wipe();
  const std::string& client = exchange_->client.address;
  std::memcpy(handed.client, client.data(), std::min(client.size(), sizeof(handed.client) - 1));
  handed.https = exchange_->client.https ? 1 : 0;
  std::memcpy(handed.path, kSignInPath, sizeof(kSignInPath));
  handed.began_micros =
      std::chrono::duration_cast<std::chrono::microseconds>(exchange_->began.time_since_epoch())
          .count();
  const bool taken =
      context_.signin != nullptr && context_.signin->Hand(handed, exchange_->stream.socket());
  handed.Wipe();
  if (!taken) {
    response.set_header("Retry-After", "1");
    Refuse(response, {503, kHostHttpRefused, "sign-in is not available now: too many at once"});
    exchange_->stream.WipeRead();
    return;
  }
  exchange_->stream.Abandon();
}

void HostHttpServer::AnswerSignOut(httplib::Response& response) {
  const RequestHead& head = exchange_->head;
  const bool https = exchange_->client.https;
  const PresentedSession presented = PresentedSessionId(head, https);
  // The header cannot come from another origin's page; the cookie can.
  if (head.Values(kSessionHeader).empty()) {
    const std::string foreign = ForeignOrigin(head);
    if (!foreign.empty()) {
      Refuse(response, {403, kHostHttpRefused,
                        "a sign-out is taken only from this host's own pages: " + foreign});
      return;
    }
  }
  const bool ended = presented.status == PresentedSession::Status::kPresented &&
                     context_.kept_sessions != nullptr && context_.kept_sessions->End(presented.id);
  Json::Value data(Json::objectValue);
  data["ended"] = ended;
  KOVA::APIResponse answer;
  answer.SetSuccess(data);
  response.set_header("Set-Cookie", EndedSessionCookie(https));
  Send(response, 200, answer);
}

OrRefusal<std::string> HostHttpServer::ReadBody(const httplib::Request& request,
                                                const httplib::ContentReader* body, size_t limit,
                                                const std::string& too_large_text) const {
  if (request.is_multipart_form_data()) {
    return Refusal{415, kHostBadRequest, "multipart bodies are not accepted"};
  }
  std::string text;
  if (body == nullptr) return OrRefusal<std::string>(std::move(text));
  bool too_large = false;
  const bool read = (*body)([&](const char* data, size_t length) {
    if (length > limit - text.size()) {
      too_large = true;
      return false;
    }
    text.append(data, length);
    return true;
  });
  if (read && !too_large) return OrRefusal<std::string>(std::move(text));
  if (too_large) return Refusal{413, kHostTooLarge, too_large_text};
  if (std::optional<Refusal> refusal = StreamLimitRefusal(exchange_->stream.failure())) {
    return *refusal;
  }
  return Refusal{400, kHostBadRequest, "the request body is cut short or malformed"};
}

OrRefusal<MethodLookup> HostHttpServer::FindMethod(const CallRequest& call) const {
  MethodLookup lookup = context_.modules->Find(call.api, call.version, call.method);
  if (lookup.status == MethodLookup::Status::kFound)
    return OrRefusal<MethodLookup>(std::move(lookup));
  std::string why = DescribeLookupFailure(lookup, call.api, call.version, call.method);
  if (lookup.status != MethodLookup::Status::kNoCheck) {
    return Refusal{404, kHostUnknownMethod, std::move(why)};
  }
  HostLog(LOG_ERR, "%s", why.c_str());
  return Refusal{500, kHostModuleFailure, std::move(why)};
}

OrRefusal<CallOutcome> HostHttpServer::Call(const MethodLookup& method, const Caller& caller,
                                            CallRequest call) {
  // A large reply leaves the heap large and dirty; the module forks on every call, and a fork
  // costs in proportion to what the process holds. Give the memory back before the next fork.
  if (trim_before_next_call_) {
    malloc_trim(0);
    trim_before_next_call_ = false;
  }
  ServeCounters& counters = *context_.counters;
  ++counters.calls;
  const std::string what =
      call.api + "." + call.method + " (version " + std::to_string(call.version) + ")";
  CallOutcome outcome =
      PerformCall(method.check, method.handler, caller, std::move(call.params), what);
  if (outcome.response.GetState() == KOVA::APIResponse::State::kSuccess) ++counters.successes;
  if (after_call_) after_call_();

  if (!CredentialsKept(identity_, what, "; the worker ends")) {
    identity_lost_ = true;
    RequestStop();
    return kHostFailed;
  }
  return outcome;
}

void HostHttpServer::HandleStats(const httplib::Request&, httplib::Response& response) {
  Json::Value stats = context_.counters->ToJson();
  stats["workers"] = context_.workers;
  stats["worker_pid"] = static_cast<Json::Int>(getpid());
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content(Json::writeString(builder, stats) + "\n", kJson);
}

void HostHttpServer::LogAccess(const httplib::Request& request,
                               const httplib::Response& response) const {
  AccessFields fields;
  fields.micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - exchange_->began)
                      .count();
  fields.pid = getpid();
  const AccessRecord& access = exchange_->access;
  fields.user = access.user;
  fields.api = access.api;
  fields.version = access.version;
  fields.method = access.method;
  fields.code = ResponseCode(response.body);
  fields.status = response.status;
  fields.bytes = request.method == "HEAD" ? 0 : response.body.size();
  fields.http_method = request.method;
  fields.path = request.path;
  AccessLog(AccessLine(fields));
}

}  // namespace kovalumo::host
