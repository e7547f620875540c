/*
 * Opens shared objects and finds in them the handler and check for an API, version and method.
 * Load keeps the addresses of a module's two table functions; Methods and Checks call them and
 * copy the records out; ModuleSet::Find walks those copies module by module, and
 * DescribeLookupFailure puts its result into words. The dlopen handle is not stored, so destroying
 * a Module does not unload its file.
 */
#include "call/module_loader.h"

#include <dlfcn.h>

namespace kovalumo::host {
namespace {

std::string DlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "no error text";
}

// dlsym may rightly return null for a symbol that is there; only dlerror() tells failure apart.
void* Resolve(void* handle, const std::string& path, const char* symbol, std::string* error) {
  // Clears an error left by an earlier call, so that the text read after dlsym can only come from
  // that dlsym.
  dlerror();
  void* address = dlsym(handle, symbol);
  const char* failure = dlerror();
  if (failure != nullptr) {
    *error = "module " + path + ": cannot resolve symbol " + symbol + ": " + failure;
    return nullptr;
  }
  if (address == nullptr) {
    *error = "module " + path + ": symbol " + symbol + " resolves to null";
    return nullptr;
  }
  return address;
}

bool Matches(const char* name, const std::string& wanted) {
  return name != nullptr && wanted == name;
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  dlerror();
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a call. RTLD_LOCAL
  // keeps one module's symbols from satisfying the references of modules loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = "cannot load module " + path + ": " + DlError();
    return nullptr;
  }
  void* methods = Resolve(handle, path, "GetAPITable", error);
  if (methods == nullptr) return nullptr;
  void* checks = Resolve(handle, path, "GetAPICheckTable", error);
  if (checks == nullptr) return nullptr;
  // A handle of a module that cannot serve is left open too: dlclose would run its destructors
  // while nothing else of it is known to be safe.
  return std::unique_ptr<Module>(new Module(path, reinterpret_cast<GetAPITableFunction>(methods),
                                            reinterpret_cast<GetAPICheckTableFunction>(checks)));
}

std::vector<APITableEntry> Module::Methods() const {
  std::vector<APITableEntry> records;
  // The walk has no length to go by: a null `api` is its only end mark, and records after the
  // first such one are not seen.
  for (const APITableEntry* entry = methods_(); entry != nullptr && entry->api != nullptr;
       ++entry) {
    records.push_back(*entry);
  }
  return records;
}

std::vector<APICheckTableEntry> Module::Checks() const {
  std::vector<APICheckTableEntry> records;
  for (const APICheckTableEntry* entry = checks_(); entry != nullptr && entry->api != nullptr;
       ++entry) {
    records.push_back(*entry);
  }
  return records;
}

MethodLookup ModuleSet::Find(const std::string& api, int version, const std::string& method) const {
  MethodLookup lookup;
  for (const auto& module : modules_) {
    KOVA::APIHandler handler = nullptr;
    for (const APITableEntry& entry : module->Methods()) {
      if (!Matches(entry.api, api)) continue;
      // Raised only from kUnknownApi, so that a later module cannot weaken a closer match. With
      // version 2 wanted, a first module that has version 2 without the method gives
      // kUnknownMethod, and a second module with only version 1 leaves it so.
      if (lookup.status == MethodLookup::Status::kUnknownApi) {
        lookup.status = MethodLookup::Status::kUnknownVersion;
      }
      if (entry.version != version) continue;
      lookup.status = MethodLookup::Status::kUnknownMethod;
      if (Matches(entry.method, method) && entry.handler != nullptr) {
        handler = entry.handler;
        break;
      }
    }
    if (handler == nullptr) continue;
    lookup.module = module->path();
    for (const APICheckTableEntry& entry : module->Checks()) {
      if (Matches(entry.api, api) && entry.version == version && Matches(entry.method, method) &&
          entry.check != nullptr) {
        lookup.status = MethodLookup::Status::kFound;
        lookup.handler = handler;
        lookup.check = entry.check;
        return lookup;
      }
    }
    // The first module with the handler ends the search even without a check; a later module that
    // has both is not tried.
    lookup.status = MethodLookup::Status::kNoCheck;
    return lookup;
  }
  return lookup;
}

std::string DescribeLookupFailure(const MethodLookup& lookup, const std::string& api, int version,
                                  const std::string& method) {
  const std::string versioned = "API " + api + " version " + std::to_string(version);
  switch (lookup.status) {
    case MethodLookup::Status::kFound:
      return versioned + " method " + method + " is served";
    case MethodLookup::Status::kUnknownApi:
      return "no module serves API " + api;
    case MethodLookup::Status::kUnknownVersion:
      return "no module serves " + versioned;
    case MethodLookup::Status::kUnknownMethod:
      return versioned + " has no method " + method;
    case MethodLookup::Status::kNoCheck:
      return versioned + " method " + method + " has a handler but no check in " + lookup.module +
             "; it is not served";
  }
  return "unknown lookup outcome";
}

}  // namespace kovalumo::host
