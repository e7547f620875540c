#include "http_service.h"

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
#include <utility>

#include "access_line.h"
#include "call.h"
#include "cross_site.h"
#include "host_error.h"
#include "host_log.h"
#include "request_decoding.h"
#include "session_id.h"
#include "session_route.h"
#include "text.h"
#include "user_lookup.h"

namespace kovalumo::host {

std::atomic<HostHttpServer*> HostHttpServer::serving{nullptr};

namespace {

volatile sig_atomic_t stop_requested = 0;

constexpr char kJson[] = "application/json";
constexpr char kEntryMethods[] = "GET, POST";
constexpr char kStatsMethods[] = "GET, HEAD";
// How a client is to present its session, on every 401.
constexpr char kSessionChallenge[] =
    "Session realm=\"lumo-host\", header=\"X-Session-Id\", cookie=\"id\"";

void Send(httplib::Response& response, int status, const KOVA::APIResponse& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.Encode() + "\n", kJson);
}

void SendHostError(httplib::Response& response, int status, int code, const std::string& detail) {
  Send(response, status, HostError(code, detail));
}

void RefuseSession(httplib::Response& response, const std::string& detail) {
  response.set_header("WWW-Authenticate", kSessionChallenge);
  SendHostError(response, 401, kHostNoSession, detail);
}

void RefuseMethod(const httplib::Request& request, httplib::Response& response,
                  const std::string& allowed) {
  response.set_header("Allow", allowed);
  SendHostError(response, 405, kHostHttpRefused,
                "method " + request.method + " not allowed; allowed: " + allowed);
}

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

int HostCodeForStatus(int status) {
  switch (status) {
    case 400:
    case 415:
      return kHostBadRequest;
    case 413:
    case 414:
    case 431:
      return kHostTooLarge;
    case 500:
      return kHostModuleFailure;
    default:
      return kHostHttpRefused;
  }
}

}  // namespace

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
              const httplib::ContentReader& body) { HandleEntry(request, response, &body); });
  Get(kEntryPath, [this](const httplib::Request& request, httplib::Response& response) {
    HandleEntry(request, response, nullptr);
  });
  Get(kStatsPath, [this](const httplib::Request& request, httplib::Response& response) {
    HandleStats(request, response);
  });
  Get(kSessionPath, [this](const httplib::Request&, httplib::Response& response) {
    std::string why;
    const std::string* user = SessionUser(head_, *context_.sessions, &why);
    if (user == nullptr) {
      RefuseSession(response, why);
    } else {
      Send(response, 200, SessionAnswer(*user));
    }
  });
  if (context.pages != nullptr) context.pages->Install(*this);
  // Refused without reading a body: with a content reader, the library leaves it unread.
  for (const auto& [path, allowed] :
       {std::pair{kEntryPath, kEntryMethods}, std::pair{kStatsPath, kStatsMethods}}) {
    const std::string allow = allowed;
    const auto refuse = [allow](const httplib::Request& request, httplib::Response& response) {
      RefuseMethod(request, response, allow);
    };
    const auto refuse_body = [refuse](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader&) { refuse(request, response); };
    Put(path, refuse_body);
    Patch(path, refuse_body);
    Delete(path, refuse_body);
    Options(path, refuse);
    if (std::string(path) == kStatsPath) Post(path, refuse_body);
  }

  // Refusals made by the library itself (no route, body too large, bad request line) get a body
  // in the wire form too; responses that have one already are left alone.
  set_error_handler(
      HandlerWithResponse([this](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        FillRefusal(response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    if (context_.access_log) LogAccess(request, response);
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
        SendHostError(response, 500, kHostModuleFailure, "the host failed to serve the request");
      });
}

// The library's own connection loop reads with a timeout per read, so a client that trickles
// holds the worker for as long as it likes, and it takes a client's half-close for a
// connection gone and drops the reply. The stream bounds the whole request instead.
bool HostHttpServer::process_and_close_socket(int sock) {
  RequestStream stream(sock, kStreamLimits);
  stream_ = &stream;
  head_ = RequestHead();
  body_length_.reset();
  access_ = AccessRecord();
  access_.began = std::chrono::steady_clock::now();
  bool connection_closed = true;
  const bool served = process_request(stream, true, connection_closed, nullptr);
  stream_ = nullptr;
  stream.FinishReply(body_length_.has_value() && stream.body_taken() == *body_length_);
  close(sock);
  return served;
}

httplib::Server::HandlerResponse HostHttpServer::CheckHead(httplib::Response& response) {
  const auto refuse = [&response](int status, int code, const std::string& why) {
    SendHostError(response, status, code, why);
    return httplib::Server::HandlerResponse::Handled;
  };
  std::string why;
  if (!stream_->head_complete()) {
    return refuse(400, kHostBadRequest, "the request head is malformed");
  }
  if (!ParseRequestHead(stream_->head(), &head_, &why)) return refuse(400, kHostBadRequest, why);
  unsigned long long length = 0;
  bool chunked = false;
  if (!CheckFraming(head_, &length, &chunked, &why)) return refuse(400, kHostBadRequest, why);
  if (length > kMaxBodyBytes) return refuse(413, kHostTooLarge, kTooLarge);
  // Without Content-Length or chunked framing a request has no body, on every route; the
  // library would read one until the client's end, holding the worker until the deadline.
  if (length == 0 && !chunked) stream_->EndAtHead();
  if (!chunked) body_length_ = static_cast<size_t>(length);
  return httplib::Server::HandlerResponse::Unhandled;
}

// What the library refuses by itself gets a body in the wire form too, and a status that says
// which of the stream's limits ended the request.
void HostHttpServer::FillRefusal(httplib::Response& response) const {
  const RequestStream::Failure failure =
      stream_ != nullptr ? stream_->failure() : RequestStream::Failure::kNone;
  switch (failure) {
    case RequestStream::Failure::kDeadline:
      SendHostError(response, 408, kHostHttpRefused,
                    "the request did not arrive within " + std::to_string(kRequestSeconds) + " s");
      return;
    case RequestStream::Failure::kHeadTooLarge:
      SendHostError(response, 431, kHostTooLarge, "the request head is too large");
      return;
    case RequestStream::Failure::kBodyTooLarge:
      SendHostError(response, 413, kHostTooLarge, kTooLarge);
      return;
    case RequestStream::Failure::kNone:
      break;
  }
  SendHostError(response, response.status, HostCodeForStatus(response.status),
                "refused with HTTP status " + std::to_string(response.status));
}

bool HostHttpServer::ReadBody(const httplib::ContentReader& reader, std::string* body,
                              httplib::Response& response) {
  bool too_large = false;
  const bool read = reader([&](const char* data, size_t length) {
    if (length > kMaxBodyBytes - body->size()) {
      too_large = true;
      return false;
    }
    body->append(data, length);
    return true;
  });
  if (read && !too_large) return true;
  if (too_large) {
    SendHostError(response, 413, kHostTooLarge, kTooLarge);
  } else if (stream_->failure() != RequestStream::Failure::kNone) {
    FillRefusal(response);
  } else {
    SendHostError(response, 400, kHostBadRequest, "the request body is cut short or malformed");
  }
  return false;
}

bool HostHttpServer::Serve() {
  if (!FixHostIdentity(&identity_)) return false;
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
  if (server->stream_ != nullptr) close(server->stream_->socket());
  errno = saved;
}

void HostHttpServer::CloseListener() {
  const int sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) close(sock);
}

void HostHttpServer::HandleEntry(const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader* body) {
  ServeCounters& counters = *context_.counters;
  ++counters.requests;
  if (request.method == "HEAD") {
    // A call is no resource to look at: it would run, and its answer be lost.
    RefuseMethod(request, response, kEntryMethods);
    return;
  }

  // Who calls is settled before anything of the request is read: an anonymous client learns
  // nothing about how its request would have been taken.
  // The id is taken from the raw head: the library's header values are percent-decoded.
  const PresentedSession presented = PresentedSessionId(head_);
  if (presented.status == PresentedSession::Status::kNone) {
    RefuseSession(response, std::string("no session: present a session id in the ") +
                                kSessionHeader + " header or the cookie \"id\"");
    return;
  }
  if (presented.status == PresentedSession::Status::kRefused) {
    RefuseSession(response, presented.reason);
    return;
  }
  if (presented.by_cookie) {
    const std::string refusal = CookieCallRefusal(head_, request.method);
    if (!refusal.empty()) {
      SendHostError(response, 403, kHostHttpRefused, refusal);
      return;
    }
  }
  const std::string& id = presented.id;
  const std::string* user = context_.sessions->Current().Find(id);
  if (user == nullptr) {
    RefuseSession(response, "unknown session");
    return;
  }
  access_.user = *user;
  const UserLookup found = LookUpUser(*user);
  if (found.status != UserLookup::Status::kFound) {
    if (found.status == UserLookup::Status::kUnknown) {
      // The name is the sessions file's, written as the access line writes names.
      HostLog(LOG_WARNING, "a session names user %s, who is not in the user database",
              LogField(*user).c_str());
    } else {
      HostLog(LOG_ERR, "cannot look up user %s: %s", LogField(*user).c_str(), found.error.c_str());
    }
    RefuseSession(response, "the session's user cannot be found");
    return;
  }

  if (request.is_multipart_form_data()) {
    SendHostError(response, 415, kHostBadRequest, "multipart bodies are not accepted");
    return;
  }
  std::string text;
  if (body != nullptr && !ReadBody(*body, &text, response)) return;
  DecodeResult decoded =
      DecodeRequest(request.get_header_value("Content-Type"), text, QueryOf(request.target));
  if (!decoded.ok) {
    SendHostError(response, decoded.status, kHostBadRequest, decoded.reason);
    return;
  }
  const CallRequest& call = decoded.request;
  access_.api = call.api;
  access_.version = std::to_string(call.version);
  access_.method = call.method;
  const MethodLookup lookup = context_.modules->Find(call.api, call.version, call.method);
  if (lookup.status != MethodLookup::Status::kFound) {
    const std::string why = DescribeLookupFailure(lookup, call.api, call.version, call.method);
    if (lookup.status == MethodLookup::Status::kNoCheck) {
      HostLog(LOG_ERR, "%s", why.c_str());
      SendHostError(response, 500, kHostModuleFailure, why);
    } else {
      SendHostError(response, 404, kHostUnknownMethod, why);
    }
    return;
  }

  // A large reply leaves the heap large and dirty; the module forks on every call, and a fork
  // costs in proportion to what the process holds. Give the memory back before the next fork.
  if (trim_before_next_call_) {
    malloc_trim(0);
    trim_before_next_call_ = false;
  }
  ++counters.calls;
  const Caller caller{found.uid, id, *user};
  const std::string what =
      call.api + "." + call.method + " (version " + std::to_string(call.version) + ")";
  const CallOutcome outcome =
      PerformCall(lookup.check, lookup.handler, caller, std::move(decoded.request.params), what);
  if (outcome.response.GetState() == KOVA::APIResponse::State::kSuccess) ++counters.successes;
  if (after_call_) after_call_();

  if (!IdentityKept(identity_, what, "; the worker ends")) {
    identity_lost_ = true;
    RequestStop();
    SendHostError(response, 500, kHostModuleFailure, "the host failed to serve the request");
    return;
  }
  Send(response, outcome.module_failed ? 500 : 200, outcome.response);
  trim_before_next_call_ = response.body.size() > kTrimAfterReplyBytes;
}

void HostHttpServer::HandleStats(const httplib::Request&, httplib::Response& response) {
  Json::Value stats = context_.counters->ToJson();
  stats["workers"] = context_.workers;
  stats["worker_pid"] = static_cast<Json::Int>(getpid());
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  response.set_header("Cache-Control", "no-store");
  response.set_content(Json::writeString(builder, stats) + "\n", kJson);
}

void HostHttpServer::LogAccess(const httplib::Request& request,
                               const httplib::Response& response) const {
  AccessFields fields;
  fields.micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - access_.began)
                      .count();
  fields.pid = getpid();
  fields.user = access_.user;
  fields.api = access_.api;
  fields.version = access_.version;
  fields.method = access_.method;
  fields.code = ResponseCode(response.body);
  fields.status = response.status;
  fields.bytes = request.method == "HEAD" ? 0 : response.body.size();
  fields.http_method = request.method;
  fields.path = request.path;
  AccessLog(AccessLine(fields));
}

}  // namespace kovalumo::host
