#include "http_service.h"

#include <json/writer.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "call.h"
#include "host_error.h"
#include "host_log.h"
#include "request_decoding.h"
#include "user_lookup.h"

namespace kovalumo::host {

std::atomic<HostHttpServer*> HostHttpServer::serving{nullptr};

namespace {

volatile sig_atomic_t stop_requested = 0;

constexpr char kJson[] = "application/json";

void Send(httplib::Response& response, int status, const KOVA::APIResponse& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.Encode() + "\n", kJson);
}

void SendHostError(httplib::Response& response, int status, int code, const std::string& detail) {
  Send(response, status, HostError(code, detail));
}

std::string QueryOf(const std::string& target) {
  const size_t question = target.find('?');
  return question == std::string::npos ? std::string() : target.substr(question + 1);
}

std::string CookiesOf(const httplib::Request& request) {
  std::string cookies;
  const size_t count = request.get_header_value_count("Cookie");
  for (size_t i = 0; i < count; ++i) {
    if (!cookies.empty()) cookies += "; ";
    cookies += request.get_header_value("Cookie", i);
  }
  return cookies;
}

int HostCodeForStatus(int status) {
  switch (status) {
    case 400:
    case 415:
      return kHostBadRequest;
    case 413:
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
  set_read_timeout(kReadTimeoutSeconds, 0);
  set_write_timeout(kWriteTimeoutSeconds, 0);
  // One request per connection: an idle keep-alive client would otherwise hold a worker.
  set_keep_alive_max_count(1);

  Post(kEntryPath, [this](const httplib::Request& request, httplib::Response& response) {
    HandleEntry(request, response);
  });
  Get(kEntryPath, [this](const httplib::Request& request, httplib::Response& response) {
    HandleEntry(request, response);
  });
  Get(kStatsPath, [this](const httplib::Request& request, httplib::Response& response) {
    HandleStats(request, response);
  });
  if (context.pages != nullptr) context.pages->Install(*this);

  // Refusals made by the library itself (no route, body too large, bad request line) get a body
  // in the wire form too; responses that have one already are left alone.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    SendHostError(response, response.status, HostCodeForStatus(response.status),
                  "refused with HTTP status " + std::to_string(response.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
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

int HostHttpServer::Bind(const std::string& address, int port) {
  const int bound =
      port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
  if (bound < 0) return -1;
  // The library listens with a backlog of 5; a burst of clients then waits on SYN retries.
  if (::listen(svr_sock_.load(), kListenBacklog) != 0) {
    HostLog(LOG_WARNING, "cannot raise the listen backlog to %d: %m", kListenBacklog);
  }
  return bound;
}

bool HostHttpServer::Serve() {
  if (!FixHostIdentity(&identity_)) return false;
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

void HostHttpServer::CloseListener() {
  const int sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) close(sock);
}

void HostHttpServer::HandleEntry(const httplib::Request& request, httplib::Response& response) {
  ServeCounters& counters = *context_.counters;
  ++counters.requests;

  // Who calls is settled before anything of the request is read: an anonymous client learns
  // nothing about how its request would have been taken.
  const std::string id =
      PresentedSessionId(request.has_header(kSessionHeader),
                         request.get_header_value(kSessionHeader), CookiesOf(request));
  if (id.empty()) {
    SendHostError(response, 401, kHostNoSession,
                  std::string("no session: present a session id in the ") + kSessionHeader +
                      " header or the cookie \"id\"");
    return;
  }
  const std::string* user = context_.sessions->Find(id);
  if (user == nullptr) {
    SendHostError(response, 401, kHostNoSession, "unknown session");
    return;
  }
  const UserLookup found = LookUpUser(*user);
  if (found.status != UserLookup::Status::kFound) {
    if (found.status == UserLookup::Status::kUnknown) {
      HostLog(LOG_WARNING, "a session names user %s, who is not in the user database",
              user->c_str());
    } else {
      HostLog(LOG_ERR, "cannot look up user %s: %s", user->c_str(), found.error.c_str());
    }
    SendHostError(response, 401, kHostNoSession, "the session's user cannot be found");
    return;
  }

  if (request.is_multipart_form_data()) {
    SendHostError(response, 415, kHostBadRequest, "multipart bodies are not accepted");
    return;
  }
  DecodeResult decoded = DecodeRequest(request.get_header_value("Content-Type"), request.body,
                                       QueryOf(request.target));
  if (!decoded.ok) {
    SendHostError(response, decoded.status, kHostBadRequest, decoded.reason);
    return;
  }
  const CallRequest& call = decoded.request;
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

}  // namespace kovalumo::host
