#include "http/http_service.h"

#include <arpa/inet.h>
#include <json/writer.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "call/call.h"
#include "call/host_log.h"
#include "call/user_lookup.h"
#include "http/access_line.h"
#include "http/request_body.h"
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
constexpr char kSessionMethods[] = "GET, HEAD";
constexpr char kPostOnly[] = "POST";

// Never kept, and never read as anything but JSON: a name a client saved could otherwise be
// sniffed into markup. The counters' reply says the same.
HttpReply Answer(int status, const KOVA::APIResponse& body) {
  HttpReply reply;
  reply.status = status;
  reply.SetHeader("Cache-Control", "no-store");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.content_type = kJson;
  reply.body = body.Encode() + "\n";
  return reply;
}

HttpReply Refuse(const Refusal& refusal) {
  HttpReply reply = Answer(refusal.status, HostError(refusal.code, refusal.reason));
  if (refusal.status == 401) reply.SetHeader("WWW-Authenticate", kSessionChallenge);
  if (!refusal.allow.empty()) reply.SetHeader("Allow", refusal.allow);
  return reply;
}

Refusal NoSession(std::string reason) { return {401, kHostNoSession, std::move(reason)}; }

Refusal MethodRefused(const std::string& method, const std::string& allowed) {
  return {405, kHostHttpRefused, "method " + method + " not allowed; allowed: " + allowed, allowed};
}

const Refusal kHostFailed{500, kHostModuleFailure, "the host failed to serve the request"};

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

// The one value of header `name`, empty when it is absent or given more than once.
std::string SoleValue(const RequestHead& head, std::string_view name) {
  const std::vector<std::string_view> values = head.Values(name);
  return values.size() == 1 ? std::string(values.front()) : std::string();
}

bool IsMultipart(const RequestHead& head) {
  const std::string type = SoleValue(head, "Content-Type");
  return EqualIgnoringCase(std::string_view(type).substr(0, 10), "multipart/");
}

OrRefusal<CallRequest> Decode(const RequestHead& head, const std::string& body) {
  return DecodeRequest(SoleValue(head, "Content-Type"), body, std::string(head.Query()));
}

}  // namespace

HostHttpServer::HostHttpServer(const ServiceContext& context) : context_(context) {
  routes_ = {
      {kEntryPath, kEntryMethods, [this](Exchange& exchange) { return AnswerEntry(exchange); }},
      {kStatsPath, kStatsMethods, [this](Exchange&) { return Stats(); }},
      {kSessionPath, kSessionMethods,
       [this](Exchange& exchange) {
         const OrRefusal<Session> session = SessionOf(exchange, false);
         if (session.refused()) return Refuse(session.refusal());
         exchange.access.user = session.value().user;
         return Answer(200, SessionAnswer(session.value().user));
       }},
      {kSignInPath, kPostOnly, [this](Exchange& exchange) { return AnswerSignIn(exchange); }},
      {kSignOutPath, kPostOnly, [this](Exchange& exchange) { return AnswerSignOut(exchange); }},
  };
  if (context.pages == nullptr) return;
  for (const StaticPages::File& file : context.pages->files()) {
    routes_.push_back(
        {file.path, "GET, HEAD", [&file](Exchange&) { return StaticPages::Reply(file); }});
  }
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
  // accept(2) goes on after a signal (SA_RESTART): only a listening descriptor that is gone, as
  // RequestStop leaves it, ends the loop.
  for (int listener; (listener = listener_.load()) >= 0;) {
    const int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock >= 0) {
      ServeConnection(sock);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      usleep(1000);  // until a descriptor is free again
    } else if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED && errno != EPROTO) {
      if (listener_.load() >= 0) HostLog(LOG_ERR, "cannot accept a connection: %m");
      break;
    }
  }
  serving = nullptr;
  return StopRequested() && !identity_lost_;
}

// Everything here is async-signal-safe: a lock-free exchange and close(2).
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
  const int sock = listener_.exchange(-1);
  if (sock >= 0) close(sock);
}

void HostHttpServer::ServeConnection(int sock) {
  Exchange exchange(sock, kStreamLimits);
  exchange_ = &exchange;
  // A connection closed, or left idle to the deadline, before a byte of a request is none.
  if (exchange.stream.ReadHead() || !exchange.stream.head().empty()) {
    HttpReply reply;
    try {
      const std::optional<Refusal> refused = TakeHead(exchange);
      reply = refused ? Refuse(*refused) : Dispatch(exchange);
    } catch (const std::exception& e) {
      HostLog(LOG_ERR, "request failed in the host: %s", e.what());
      reply = Refuse(kHostFailed);
    }
    // A sign-in handed on with its connection is answered and logged where it went; this
    // process neither writes to the connection nor shuts it down.
    if (exchange.handed_on) {
      exchange_ = nullptr;
      close(sock);
      return;
    }
    Send(exchange, reply);
    if (context_.access_log) LogAccess(exchange);
  }
  exchange_ = nullptr;
  exchange.stream.FinishReply(!exchange.chunked &&
                              exchange.stream.failure() == RequestStream::Failure::kNone &&
                              exchange.stream.body_taken() == exchange.body_length);
  close(sock);
}

std::optional<Refusal> HostHttpServer::TakeHead(Exchange& exchange) const {
  RequestStream& stream = exchange.stream;
  if (std::optional<Refusal> limit = StreamLimitRefusal(stream.failure())) return limit;
  const std::string& text = stream.head();
  const size_t line_end = text.find('\n');
  if ((line_end == std::string::npos ? text.size() : line_end + 1) > kMaxRequestLineBytes) {
    return Refusal{414, kHostTooLarge,
                   "the request line is longer than " + ByteSize(kMaxRequestLineBytes)};
  }
  std::string why;
  if (!stream.head_complete())
    return Refusal{400, kHostBadRequest, "the request head is malformed"};
  if (!ParseRequestHead(text, &exchange.head, &why)) return Refusal{400, kHostBadRequest, why};
  unsigned long long length = 0;
  if (!CheckFraming(exchange.head, &length, &exchange.chunked, &why)) {
    return Refusal{400, kHostBadRequest, why};
  }
  // As declared, also when refused: a body not taken whole is read off before the close.
  exchange.body_length = static_cast<size_t>(std::min<unsigned long long>(length, SIZE_MAX));
  if (length > kMaxBodyBytes) return Refusal{413, kHostTooLarge, kTooLarge};
  // Without Content-Length or chunked framing a request has no body, on every route.
  if (length == 0 && !exchange.chunked) stream.EndAtHead();
  exchange.client = ClientOf(stream, exchange.head);
  return std::nullopt;
}

HttpReply HostHttpServer::Dispatch(Exchange& exchange) {
  const std::string_view path = exchange.head.Path();
  const std::string& method = exchange.head.method;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    for (std::string_view allowed = route.methods; !allowed.empty();) {
      const size_t comma = allowed.find(',');
      if (Trim(allowed.substr(0, comma)) == method) return route.answer(exchange);
      allowed = comma == std::string_view::npos ? std::string_view() : allowed.substr(comma + 1);
    }
    return Refuse(MethodRefused(method, route.methods));
  }
  return Refuse({404, HostCodeForStatus(404), "refused with HTTP status 404"});
}

void HostHttpServer::Send(Exchange& exchange, const HttpReply& reply) {
  if (exchange.sent) return;
  const bool head_only = exchange.head.method == "HEAD";
  exchange.stream.Send(WireReply(reply, head_only));
  exchange.stream.EndReply();
  exchange.sent = Sent{reply.status, ResponseCode(reply.body), head_only ? 0 : reply.body.size()};
}

// A success goes out the moment the module sets it: the module forks next, and the client has
// no reason to wait for the fork, nor for the module's switch back and its frees after it. The
// parent never waits for the child, so nothing the client could rely on comes after the success.
HttpReply HostHttpServer::AnswerEntry(Exchange& exchange) {
  EntryReply reply = HandleEntry(exchange);
  exchange.access = std::move(reply.access);
  if (reply.answer.refused()) return Refuse(reply.answer.refusal());
  const CallOutcome& outcome = reply.answer.value();
  HttpReply answer = Answer(outcome.module_failed ? 500 : 200, outcome.response);
  trim_before_next_call_ = answer.body.size() > kTrimAfterReplyBytes;
  return answer;
}

HostHttpServer::EntryReply HostHttpServer::HandleEntry(Exchange& exchange) {
  ++context_.counters->requests;
  AccessRecord access;
  // Who calls is settled before anything of the request is read: an anonymous client learns
  // nothing about how its request would have been taken.
  OrRefusal<Session> session = SessionOf(exchange, true);
  if (session.refused()) return {session.refusal(), access};
  access.user = session.value().user;

  const OrRefusal<std::string> text = ReadBody(exchange, kMaxBodyBytes, kTooLarge);
  if (text.refused()) return {text.refusal(), access};
  OrRefusal<CallRequest> call = Decode(exchange.head, text.value());
  if (call.refused()) return {call.refusal(), access};
  access.api = call.value().api;
  access.version = std::to_string(call.value().version);
  access.method = call.value().method;
  const OrRefusal<MethodLookup> method = FindMethod(call.value());
  if (method.refused()) return {method.refusal(), access};

  // The access record is the exchange's before the call: a success is logged as sent.
  exchange.access = access;
  Caller caller{session.value().uid, std::move(session.value().id),
                std::move(session.value().user)};
  return {Call(exchange, method.value(), caller, std::move(call.value())), std::move(access)};
}

OrRefusal<HostHttpServer::Session> HostHttpServer::SessionOf(const Exchange& exchange,
                                                             bool cookie_call) const {
  // The id is taken from the raw head, never percent-decoded.
  const RequestHead& head = exchange.head;
  const bool https = exchange.client.https;
  PresentedSession presented = PresentedSessionId(head, https);
  if (presented.status == PresentedSession::Status::kNone) {
    return NoSession(std::string("no session: present a session id in the ") + kSessionHeader +
                     " header or the cookie \"" + SessionCookieName(https) + "\"");
  }
  if (presented.status == PresentedSession::Status::kRefused) return NoSession(presented.reason);
  if (presented.by_cookie && cookie_call) {
    if (std::optional<Refusal> refusal = CookieCallRefusal(head, head.method)) return *refusal;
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

HostHttpServer::ClientSide HostHttpServer::ClientOf(const RequestStream& stream,
                                                    const RequestHead& head) {
  ClientSide client;
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  const bool front =
      getsockname(stream.socket(), reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
      address.ss_family == AF_UNIX;
  if (front) {
    client.https = EqualIgnoringCase(SoleValue(head, "X-Forwarded-Proto"), "https");
    client.address = SoleValue(head, "X-Real-IP").substr(0, 63);
    return client;
  }
  size = sizeof(address);
  char text[INET6_ADDRSTRLEN] = "";
  if (getpeername(stream.socket(), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    if (address.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                sizeof(text));
    } else if (address.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                sizeof(text));
    }
  }
  client.address = text;
  return client;
}

HttpReply HostHttpServer::AnswerSignIn(Exchange& exchange) {
  const std::string foreign = ForeignOrigin(exchange.head);
  if (!foreign.empty()) {
    return Refuse(
        {403, kHostHttpRefused, "a sign-in is taken only from this host's own pages: " + foreign});
  }
  OrRefusal<std::string> text = ReadBody(
      exchange, kMaxSignInBodyBytes, "the sign-in is larger than " + ByteSize(kMaxSignInBodyBytes));
  exchange.stream.WipeRead();
  if (text.refused()) return Refuse(text.refusal());
  SignInFields fields = DecodeSignIn(SoleValue(exchange.head, "Content-Type"), text.value());
  explicit_bzero(text.value().data(), text.value().size());
  if (!fields.ok) return Refuse({fields.status, kHostBadRequest, fields.reason});
  exchange.access.user = fields.user;
  SignInRequest handed{};
  std::memcpy(handed.user, fields.user.data(), fields.user.size());
  std::memcpy(handed.password, fields.password.data(), fields.password.size());
  fields.Wipe();
  const std::string& client = exchange.client.address;
  std::memcpy(handed.client, client.data(), std::min(client.size(), sizeof(handed.client) - 1));
  handed.https = exchange.client.https ? 1 : 0;
  std::memcpy(handed.path, kSignInPath, sizeof(kSignInPath));
  handed.began_micros =
      std::chrono::duration_cast<std::chrono::microseconds>(exchange.began.time_since_epoch())
          .count();
  const bool taken =
      context_.signin != nullptr && context_.signin->Hand(handed, exchange.stream.socket());
  handed.Wipe();
  if (!taken) {
    HttpReply reply =
        Refuse({503, kHostHttpRefused, "sign-in is not available now: too many at once"});
    reply.SetHeader("Retry-After", "1");
    return reply;
  }
  exchange.handed_on = true;
  return HttpReply();
}

HttpReply HostHttpServer::AnswerSignOut(Exchange& exchange) {
  const RequestHead& head = exchange.head;
  const bool https = exchange.client.https;
  const PresentedSession presented = PresentedSessionId(head, https);
  // The header cannot come from another origin's page; the cookie can.
  if (head.Values(kSessionHeader).empty()) {
    const std::string foreign = ForeignOrigin(head);
    if (!foreign.empty()) {
      return Refuse({403, kHostHttpRefused,
                     "a sign-out is taken only from this host's own pages: " + foreign});
    }
  }
  const bool ended = presented.status == PresentedSession::Status::kPresented &&
                     context_.kept_sessions != nullptr && context_.kept_sessions->End(presented.id);
  Json::Value data(Json::objectValue);
  data["ended"] = ended;
  KOVA::APIResponse answer;
  answer.SetSuccess(data);
  HttpReply reply = Answer(200, answer);
  reply.SetHeader("Set-Cookie", EndedSessionCookie(https));
  return reply;
}

OrRefusal<std::string> HostHttpServer::ReadBody(Exchange& exchange, size_t limit,
                                                const std::string& too_large) const {
  if (IsMultipart(exchange.head)) {
    return Refusal{415, kHostBadRequest, "multipart bodies are not accepted"};
  }
  std::string text;
  if (exchange.head.method != "POST") return OrRefusal<std::string>(std::move(text));
  // A client that asked waits for this before it sends the body.
  if (EqualIgnoringCase(SoleValue(exchange.head, "Expect"), "100-continue") &&
      !exchange.stream.Send("HTTP/1.1 100 Continue\r\n\r\n")) {
    return Refusal{400, kHostBadRequest, "the request body is cut short or malformed"};
  }
  switch (ReadRequestBody(exchange.stream, exchange.chunked, exchange.body_length, limit, &text)) {
    case BodyRead::kWhole:
      return OrRefusal<std::string>(std::move(text));
    case BodyRead::kTooLarge:
      return Refusal{413, kHostTooLarge, too_large};
    case BodyRead::kMalformed:
      break;
  }
  if (std::optional<Refusal> limit = StreamLimitRefusal(exchange.stream.failure())) return *limit;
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

OrRefusal<CallOutcome> HostHttpServer::Call(Exchange& exchange, const MethodLookup& method,
                                            const Caller& caller, CallRequest call) {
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
  // Counted before it goes out: whoever reads the counters after their reply finds it there.
  const auto send_success = [this, &exchange, &counters](const KOVA::APIResponse& response) {
    ++counters.successes;
    try {
      HttpReply reply = Answer(200, response);
      trim_before_next_call_ = reply.body.size() > kTrimAfterReplyBytes;
      Send(exchange, reply);
    } catch (const std::exception& e) {
      HostLog(LOG_ERR, "cannot send the reply of a call: %s", e.what());
    }
  };
  CallOutcome outcome =
      PerformCall(method.check, method.handler, caller, std::move(call.params), what, send_success);
  if (after_call_) after_call_();

  // Under another identity the worker must not serve again. A client that has its success keeps
  // it (it is the call's true outcome); one that has nothing yet is told the host failed.
  if (!CredentialsKept(identity_, what, "; the worker ends")) {
    identity_lost_ = true;
    RequestStop();
    return kHostFailed;
  }
  return outcome;
}

HttpReply HostHttpServer::Stats() const {
  Json::Value stats = context_.counters->ToJson();
  stats["workers"] = context_.workers;
  stats["worker_pid"] = static_cast<Json::Int>(getpid());
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  HttpReply reply;
  reply.SetHeader("Cache-Control", "no-store");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.content_type = kJson;
  reply.body = Json::writeString(builder, stats) + "\n";
  return reply;
}

void HostHttpServer::LogAccess(const Exchange& exchange) const {
  AccessFields fields;
  fields.micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - exchange.began)
                      .count();
  fields.pid = getpid();
  const AccessRecord& access = exchange.access;
  fields.user = access.user;
  fields.api = access.api;
  fields.version = access.version;
  fields.method = access.method;
  if (exchange.sent) {
    fields.code = exchange.sent->code;
    fields.status = exchange.sent->status;
    fields.bytes = exchange.sent->bytes;
  }
  fields.http_method = exchange.head.method;
  fields.path = exchange.head.Path();
  AccessLog(AccessLine(fields));
}

}  // namespace kovalumo::host
