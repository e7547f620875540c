// lumo-host call: one call as a user, its response line on standard output.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <utility>

#include "call/call.h"
#include "call/host_credentials.h"
#include "call/host_log.h"
#include "call/module_loader.h"
#include "call/user_lookup.h"
#include "host/command_line.h"
#include "host/commands.h"
#include "limits/host_limits.h"
#include "process/children.h"
#include "wire/host_error.h"
#include "wire/request_decoding.h"
#include "wire/text.h"

namespace kovalumo::host {
namespace {

std::string CallAbout() {
  return R"TEXT(Performs one call of METHOD as the host does: the method's check, then
its handler only when the check lets the call through. Prints the
response line on standard output:
  {"success":true,"data":DATA}
  {"success":false,"error":{"code":N,"detail":DETAIL}}
)TEXT";
}

std::string CallDetails() {
  // The text quotes entry 0 of kHostErrors, while Call answers with kHostModuleFailure, so the
  // help holds only as long as that entry describes this code.
  return Wrap("", std::string("Codes from 100 up are the module's. The host's own here: ") +
                      std::to_string(kHostErrors[0].code) + ", " + kHostErrors[0].meaning +
                      " (DETAIL says which).") +
         R"TEXT(
Exit status:
  0  a success response
  1  an error response, of the module or the host
  2  usage error: bad arguments, PARAMS not a JSON object, a user not in
     the user database, or no such API, version or method in the module;
     nothing is written on standard output

Children that the module forks are waited for before the command ends.
Logs go to the system log and to standard error. The module switches
the effective user: run as root.
)TEXT";
}

// The command ends only when the module's children have: none is left behind unreaped.
void ReapModuleChildren() {
  // The wait is bounded by kStopGraceSeconds, after which the command goes on. What is found here
  // is only logged: neither a child that ended badly nor one still running changes the exit
  // status.
  const bool none_left =
      ReapAll(std::chrono::seconds(kStopGraceSeconds), [](pid_t pid, int status) {
        if (!EndedCleanly(status)) {
          HostLog(LOG_WARNING, "a child of the module, pid %d, %s", static_cast<int>(pid),
                  DescribeStatus(status).c_str());
        }
      });
  if (!none_left) {
    HostLog(LOG_WARNING, "children of the module still run after %d s; not waited for",
            kStopGraceSeconds);
  }
}

// Usage errors and failed lookups return before the identity is fixed and before the check or
// handler runs. The user database supplies the uid, while the name and session id go to the module
// as given on the command line.
int Call(const CallOptions& options) {
  std::string error;
  Json::Value params;
  if (!ParseJsonObject(options.params, &params, &error)) {
    // `error` completes the sentence begun here, so the parser's messages have to read on from
    // "PARAMS is".
    return Usage(kCallCommand, "PARAMS is " + error);
  }
  const UserLookup user = LookUpUser(options.user);
  if (user.status == UserLookup::Status::kUnknown) {
    return Usage(kCallCommand, "no user " + options.user + " in the user database");
  }
  // A database that could not be read says nothing about whether the name is right, so this is a
  // failure and not a usage error.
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
    return Usage(kCallCommand,
                 DescribeLookupFailure(lookup, options.api, options.version, options.method));
  }

  // Fixed after the module is loaded and its tables are read, right before the call, so that the
  // later comparison covers the check, the handler and the wait for children.
  Credentials identity;
  if (!FixHostCredentials(&identity)) {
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
  // Flushed before the wait for children, so that a reader of a pipe has the response without
  // sitting through that wait. The result is kept because a response that could not be written, on
  // a full disk for example, must not end in exit status 0.
  const bool written = std::fflush(stdout) == 0;
  ReapModuleChildren();
  // By now the response line is out; a changed identity still turns the exit status into a
  // failure, even when that line reports success.
  if (!CredentialsKept(identity, what, "")) return kExitFailure;
  const bool success = outcome.response.GetState() == KOVA::APIResponse::State::kSuccess;
  return success && written ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command kCallCommand =
    HostCommand("call", "perform one call as a user and print the response line", CallOptionTable,
                CallAbout, CallDetails, Call);

}  // namespace kovalumo::host
