/*
 * Each call here ends in CallAndReap, which runs the host's PerformCall and then collects exit
 * statuses. LoadedModule::Call first looks the method up in the loaded module and passes on the
 * check and handler it finds, while CallHandler pairs a bare handler with a check that always
 * passes. A failed lookup never reaches PerformCall.
 */
#include "module_call.h"

#include <memory>
#include <utility>

#include "process_credentials.h"
#include "processes.h"
#include "wire/host_error.h"

namespace testing_support {
namespace {

bool LetThrough(KOVA::APIRequest*, KOVA::APIResponse*) { return true; }

}  // namespace

kovalumo::host::CallOutcome CallAndReap(KOVA::APICheck check, KOVA::APIHandler handler,
                                        const kovalumo::host::Caller& caller, Json::Value params,
                                        const std::string& what, std::vector<int>* children) {
  // The reaping waits for every child of this process without a time limit, so a child the test
  // started earlier is waited for too and its status lands in the same list.
  kovalumo::host::CallOutcome outcome =
      kovalumo::host::PerformCall(check, handler, caller, std::move(params), what);
  *children = ReapChildren();
  return outcome;
}

kovalumo::host::Caller CallerNamed(const std::string& user) {
  return {UidOf(user), "session-of-" + user, user};
}

LoadedModule::LoadedModule(const std::string& path) {
  std::unique_ptr<kovalumo::host::Module> module = kovalumo::host::Module::Load(path, &error_);
  // A failed load leaves the set empty, which is what ok() tests; module() takes the front element
  // and so needs ok() first.
  if (module != nullptr) modules_.Add(std::move(module));
}

kovalumo::host::MethodLookup LoadedModule::Find(const std::string& method) const {
  return modules_.Find(kBookmarkApi, kBookmarkVersion, method);
}

kovalumo::host::CallOutcome LoadedModule::Call(const std::string& method,
                                               const kovalumo::host::Caller& caller,
                                               Json::Value params,
                                               std::vector<int>* children) const {
  const kovalumo::host::MethodLookup lookup = Find(method);
  if (lookup.status != kovalumo::host::MethodLookup::Status::kFound) {
    // Nothing was forked, so statuses left from an earlier call must not stay in the caller's
    // list.
    children->clear();
    kovalumo::host::CallOutcome outcome;
    outcome.response = kovalumo::host::HostError(
        kovalumo::host::kHostUnknownMethod,
        kovalumo::host::DescribeLookupFailure(lookup, kBookmarkApi, kBookmarkVersion, method));
    return outcome;
  }
  return CallAndReap(lookup.check, lookup.handler, caller, std::move(params), method, children);
}

kovalumo::host::CallOutcome CallHandler(KOVA::APIHandler handler, const std::string& user,
                                        Json::Value params, std::vector<int>* children) {
  return CallAndReap(LetThrough, handler, CallerNamed(user), std::move(params), "handler",
                     children);
}

}  // namespace testing_support
