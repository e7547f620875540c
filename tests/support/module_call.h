// Calls of a module's methods as lumo-host makes them, for tests and fuzz targets: the module
// loaded and its method found by the host's own loader, the call made by the host's PerformCall
// (check, then handler when the check passed), and the children the call forked reaped.
#ifndef TESTS_SUPPORT_MODULE_CALL_H_
#define TESTS_SUPPORT_MODULE_CALL_H_

#include <json/value.h>

#include <string>
#include <vector>

#include "call/call.h"
#include "call/module_loader.h"
#include "webapi/webapi.h"

namespace testing_support {

inline constexpr char kBookmarkApi[] = KOVALUMO_API_NAME;
inline constexpr int kBookmarkVersion = KOVALUMO_API_VERSION;

// The caller `user` of the user database in force: its uid ((uid_t)-1 for a name the database
// does not know, which the module must refuse), and the session id "session-of-USER".
kovalumo::host::Caller CallerNamed(const std::string& user);

// The check and handler of `method` of the API and version above, as a host finds them.
class LoadedModule {
 public:
  // Loads the module at `path` as the host does. When it cannot, ok() is false and error() says
  // why; nothing can be called then.
  explicit LoadedModule(const std::string& path);

  bool ok() const { return !modules_.modules().empty(); }
  const std::string& error() const { return error_; }
  const kovalumo::host::Module& module() const { return *modules_.modules().front(); }

  kovalumo::host::MethodLookup Find(const std::string& method) const;

  // One call of `method` by `caller`; the exit statuses of the children it forked go to
  // `*children`. A method the module does not serve gives the host's own error, as lumo-host
  // answers it.
  kovalumo::host::CallOutcome Call(const std::string& method, const kovalumo::host::Caller& caller,
                                   Json::Value params, std::vector<int>* children) const;

 private:
  kovalumo::host::ModuleSet modules_;
  std::string error_;
};

// One call through PerformCall with the given check and handler (`what` names the method in the
// host's log lines); the exit statuses of the children it forked go to `*children`.
kovalumo::host::CallOutcome CallAndReap(KOVA::APICheck check, KOVA::APIHandler handler,
                                        const kovalumo::host::Caller& caller, Json::Value params,
                                        const std::string& what, std::vector<int>* children);

// A method's handler alone, without its check (for the method classes tested on their own),
// through PerformCall with a check that lets every call through.
kovalumo::host::CallOutcome CallHandler(KOVA::APIHandler handler, const std::string& user,
                                        Json::Value params, std::vector<int>* children);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_MODULE_CALL_H_
