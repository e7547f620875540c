// Loading modules and finding methods in their tables: the tests' own module, the bookmark
// module, and shared objects that are no modules.
#include "call/module_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/commands.h"
#include "host_process.h"

namespace kovalumo::host {
namespace {

using host_testing::kBookmarkModule;
using host_testing::kTestModule;
using Status = MethodLookup::Status;

// A failed load is recorded with the loader's own text, but the test goes on and null is returned:
// gtest's ASSERT macros need a function returning void. A caller that dereferences the result has
// to check it first.
std::unique_ptr<Module> MustLoad(const std::string& path) {
  std::string error;
  std::unique_ptr<Module> module = Module::Load(path, &error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

TEST(Module, WalksBothTablesToTheirEndRecords) {
  const auto module = MustLoad(kTestModule);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->path(), kTestModule);
  // One more method than checks, because "unchecked" has a handler and no check. The end records
  // are not counted.
  EXPECT_EQ(module->Methods().size(), 11u);
  EXPECT_EQ(module->Checks().size(), 10u);

  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  PrintTables(*module, out);
  // The stream has to be closed before `text` and `size` are read: open_memstream brings them up
  // to date only on a flush or a close.
  fclose(out);
  // Methods are printed before checks, and the same name may come twice under different versions,
  // as echo does under 1 and 2.
  EXPECT_EQ(std::string(text, size),
            "method Test.Host 1 echo\n"
            "method Test.Host 1 refuse\n"
            "method Test.Host 1 refuse_silently\n"
            "method Test.Host 1 check_throws\n"
            "method Test.Host 1 throw\n"
            "method Test.Host 1 throw_int\n"
            "method Test.Host 1 empty\n"
            "method Test.Host 1 regroup\n"
            "method Test.Host 1 unchecked\n"
            "method Test.Host 1 fork_and_stop\n"
            "method Test.Host 2 echo\n"
            "check Test.Host 1 echo\n"
            "check Test.Host 1 refuse\n"
            "check Test.Host 1 refuse_silently\n"
            "check Test.Host 1 check_throws\n"
            "check Test.Host 1 throw\n"
            "check Test.Host 1 throw_int\n"
            "check Test.Host 1 empty reserved 7 0\n"
            "check Test.Host 1 regroup\n"
            "check Test.Host 1 fork_and_stop\n"
            "check Test.Host 2 echo\n");
  // The buffer of open_memstream belongs to the caller, even after the stream is closed.
  free(text);
}

TEST(ModuleSet, FindsAMethodOnlyWithItsHandlerAndCheck) {
  ModuleSet modules;
  modules.Add(MustLoad(kBookmarkModule));
  modules.Add(MustLoad(kTestModule));
  struct Case {
    const char* api;
    int version;
    const char* method;
    Status status;
    // The start of the failure's description; empty where the method is found, since it is not
    // compared then.
    const char* description;
  };
  // The failures step outwards from the method to the version to the API. Names match whole and by
  // case: "Add" is not "add", and "KOVA.Lumo" is unknown though a served API begins with it.
  // "throw" exists in version 1, which does not help a call to version 2.
  const Case cases[] = {
      {"KOVA.Lumo.Bookmark", 1, "add", Status::kFound, ""},
      {"KOVA.Lumo.Bookmark", 1, "del", Status::kFound, ""},
      {"Test.Host", 1, "echo", Status::kFound, ""},
      {"Test.Host", 2, "echo", Status::kFound, ""},
      {"Test.Host", 1, "unchecked", Status::kNoCheck,
       "API Test.Host version 1 method unchecked has a handler but no check in "},
      {"Test.Host", 2, "throw", Status::kUnknownMethod,
       "API Test.Host version 2 has no method throw"},
      {"KOVA.Lumo.Bookmark", 1, "Add", Status::kUnknownMethod,
       "API KOVA.Lumo.Bookmark version 1 has no method Add"},
      {"KOVA.Lumo.Bookmark", 2, "add", Status::kUnknownVersion,
       "no module serves API KOVA.Lumo.Bookmark version 2"},
      {"KOVA.Lumo", 1, "add", Status::kUnknownApi, "no module serves API KOVA.Lumo"},
      {"", 1, "add", Status::kUnknownApi, "no module serves API "},
  };
  for (const Case& c : cases) {
    const MethodLookup found = modules.Find(c.api, c.version, c.method);
    EXPECT_EQ(found.status, c.status) << c.api << " " << c.version << " " << c.method;
    if (c.status == Status::kFound) {
      EXPECT_NE(found.handler, nullptr);
      EXPECT_NE(found.check, nullptr);
    } else {
      // rfind from position 0 finding a match at 0 means "starts with", so the module path after
      // "in " is left open.
      EXPECT_EQ(DescribeLookupFailure(found, c.api, c.version, c.method).rfind(c.description, 0),
                0u)
          << DescribeLookupFailure(found, c.api, c.version, c.method);
    }
  }
  // Distinct methods have distinct functions.
  EXPECT_NE(modules.Find("Test.Host", 1, "echo").handler,
            modules.Find("Test.Host", 2, "echo").handler);
  // The module is named even where the lookup fails for want of a check.
  EXPECT_EQ(modules.Find("Test.Host", 1, "unchecked").module, kTestModule);
}

TEST(Module, LoadFailuresNameTheFileTheSymbolAndTheReason) {
  struct Case {
    std::string path;
    std::string message;  // the start of the error
  };
  const std::string no_module = KOVALUMO_BUILD_LIB "/libwebapi-QSX5.so";
  // The path comes twice in the first message because the dynamic linker's text repeats it. The
  // half module exports GetAPITable, so its load gets past that symbol and fails at
  // GetAPICheckTable.
  const Case cases[] = {
      {"/nonexistent/module.so",
       "cannot load module /nonexistent/module.so: /nonexistent/module.so: "},
      {KOVALUMO_TEST_DATA "/passwd", "cannot load module " KOVALUMO_TEST_DATA "/passwd: "},
      {no_module, "module " + no_module + ": cannot resolve symbol GetAPITable: "},
      {host_testing::kHalfModule,
       "module " + host_testing::kHalfModule + ": cannot resolve symbol GetAPICheckTable: "},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Module::Load(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    // Text beyond the expected start shows that the linker's reason was added.
    EXPECT_GT(error.size(), c.message.size()) << "no dlerror() text: " << error;
  }
}

}  // namespace
}  // namespace kovalumo::host
