// API modules: shared objects that export GetAPITable and GetAPICheckTable, each returning a
// table of records that ends with an all-zero record (api == nullptr). The host finds a
// method's handler and check by walking both tables.
#ifndef HOST_MODULE_LOADER_H_
#define HOST_MODULE_LOADER_H_

#include <memory>
#include <string>
#include <vector>

#include "webapi/webapi.h"

namespace kovalumo::host {

using GetAPITableFunction = const APITableEntry* (*)();
using GetAPICheckTableFunction = const APICheckTableEntry* (*)();

// What a lookup found. A method is served only with its handler and its check, both from the
// same module.
struct MethodLookup {
  enum class Status {
    kFound,
    kUnknownApi,      // no module has a handler record for the API
    kUnknownVersion,  // the API is there, but not in that version
    kUnknownMethod,   // the API and version are there, the method is not
    kNoCheck,         // a module has the handler but no check for it
  };
  Status status = Status::kUnknownApi;
  KOVA::APIHandler handler = nullptr;
  KOVA::APICheck check = nullptr;
  std::string module;  // path of the module that has the handler, when there is one
};

// One loaded module. Its tables are read anew at each walk: they are the module's own data.
// The shared object stays loaded for the life of the process even after the Module is gone:
// what it registered at load (thread-exit and exit handlers, forked children running its code)
// may outlive any owner.
class Module {
 public:
  // Loads `path` (dlopen, RTLD_NOW | RTLD_LOCAL) and resolves both table functions. On failure
  // returns nullptr with `*error` naming the file, the symbol where one was missing, and the
  // text of dlerror().
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }
  // The records before the end record. A table function that returns null gives an empty table.
  std::vector<APITableEntry> Methods() const;
  std::vector<APICheckTableEntry> Checks() const;

 private:
  Module(std::string path, GetAPITableFunction methods, GetAPICheckTableFunction checks)
      : path_(std::move(path)), methods_(methods), checks_(checks) {}

  std::string path_;
  GetAPITableFunction methods_;
  GetAPICheckTableFunction checks_;
};

// The modules a host serves, searched in the order they were added: the first module with a
// handler record for (api, version, method) serves it. Records with a null method, handler or
// check are never matched.
class ModuleSet {
 public:
  void Add(std::unique_ptr<Module> module) { modules_.push_back(std::move(module)); }
  const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }

  MethodLookup Find(const std::string& api, int version, const std::string& method) const;

 private:
  std::vector<std::unique_ptr<Module>> modules_;
};

// A clear sentence for a lookup that found nothing to serve, e.g. for a usage error.
std::string DescribeLookupFailure(const MethodLookup& lookup, const std::string& api, int version,
                                  const std::string& method);

}  // namespace kovalumo::host

#endif  // HOST_MODULE_LOADER_H_
