#include "call/call.h"

#include <cxxabi.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "call/host_log.h"
#include "wire/host_error.h"
#include "wire/request_decoding.h"

namespace kovalumo::host {
namespace {

CallOutcome Failed(const std::string& detail) {
  HostLog(LOG_ERR, "%s", detail.c_str());
  CallOutcome outcome;
  outcome.response = HostError(kHostModuleFailure, detail);
  outcome.module_failed = true;
  return outcome;
}

// The text of an exception, fit for the wire form (which must stay UTF-8).
std::string ExceptionText(const std::exception& e) {
  const char* text = e.what();
  if (text == nullptr) return "(no message)";
  if (!IsValidUtf8(text)) return "(a message that is not UTF-8)";
  return text;
}

}  // namespace

CallOutcome PerformCall(KOVA::APICheck check, KOVA::APIHandler handler, const Caller& caller,
                        Json::Value params, const std::string& what) {
  KOVA::APIRequest request(caller.uid, caller.session_id, caller.user_name, std::move(params));
  CallOutcome outcome;
  using State = KOVA::APIResponse::State;

  // The module runs in this process: nothing it throws may unwind into the host's own loop.
  // Its log lines report errno; what the host did before must not show in them.
  bool passed = false;
  errno = 0;
  try {
    passed = check(&request, &outcome.response);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    return Failed(what + ": the check threw an exception: " + ExceptionText(e));
  } catch (...) {
    return Failed(what + ": the check threw an exception that is not a std::exception");
  }
  if (!passed) {
    if (outcome.response.GetState() != State::kError) {
      return Failed(what + ": the check refused the call without an error");
    }
    return outcome;
  }

  errno = 0;
  try {
    handler(&request, &outcome.response);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    return Failed(what + ": the handler threw an exception: " + ExceptionText(e));
  } catch (...) {
    return Failed(what + ": the handler threw an exception that is not a std::exception");
  }
  if (outcome.response.GetState() == State::kEmpty) {
    return Failed(what + ": the handler left no response");
  }
  return outcome;
}

}  // namespace kovalumo::host
