// The built module as a host sees it: loaded with dlopen, found through its two tables, called
// check first, then handler, with the real store and the real credential layer.
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "module_call.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "store_fixture.h"
#include "syslog_capture.h"
#include "webapi/webapi.h"

namespace {

using testing_support::ParseJson;
using State = KOVA::APIResponse::State;

const std::string kModulePath = std::string(KOVALUMO_BUILD_LIB) + "/KOVA.Lumo.Bookmark.so";
constexpr const char* kMethodOrder[] = {"add", "get", "del"};
constexpr const char* kCheckOrder[] = {"add", "del", "get"};

// A symbol of the module as it exports it, beneath what the host's loader offers. The module
// must be loaded already (a LoadedModule keeps it so).
void* Exported(const char* name) {
  void* handle = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    ADD_FAILURE() << "the module is not loaded: " << dlerror();
    return nullptr;
  }
  void* symbol = dlsym(handle, name);
  dlclose(handle);
  return symbol;
}

TEST(ModuleTables, HoldTheThreeMethodsInOrderEndedByAZeroRecord) {
  const testing_support::LoadedModule module(kModulePath);
  ASSERT_TRUE(module.ok()) << module.error();
  const auto get_methods =
      reinterpret_cast<kovalumo::host::GetAPITableFunction>(Exported("GetAPITable"));
  const auto get_checks =
      reinterpret_cast<kovalumo::host::GetAPICheckTableFunction>(Exported("GetAPICheckTable"));
  ASSERT_TRUE(get_methods != nullptr && get_checks != nullptr);
  const APITableEntry* methods = get_methods();
  const APICheckTableEntry* checks = get_checks();
  ASSERT_NE(methods, nullptr);
  ASSERT_NE(checks, nullptr);
  EXPECT_EQ(static_cast<const void*>(methods), Exported("gTable"));
  EXPECT_EQ(static_cast<const void*>(checks), Exported("gCheckTable"));

  const std::vector<APITableEntry> method_records = module.module().Methods();
  const std::vector<APICheckTableEntry> check_records = module.module().Checks();
  ASSERT_EQ(method_records.size(), 3u);
  ASSERT_EQ(check_records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(method_records[i].api, "KOVA.Lumo.Bookmark");
    EXPECT_STREQ(check_records[i].api, "KOVA.Lumo.Bookmark");
    EXPECT_EQ(method_records[i].version, 1);
    EXPECT_EQ(check_records[i].version, 1);
    EXPECT_STREQ(method_records[i].method, kMethodOrder[i]);
    EXPECT_STREQ(check_records[i].method, kCheckOrder[i]);
    EXPECT_NE(method_records[i].handler, nullptr);
    EXPECT_NE(check_records[i].check, nullptr);
    EXPECT_EQ(check_records[i].reserved1, 0);
    EXPECT_EQ(check_records[i].reserved2, 0);
    // One string apiece, shared by every record that names it.
    EXPECT_EQ(method_records[i].api, method_records[0].api);
    EXPECT_EQ(check_records[i].api, method_records[0].api);
  }
  // add, get, del against add, del, get: the same name strings in a different order.
  EXPECT_EQ(check_records[0].method, method_records[0].method);
  EXPECT_EQ(check_records[1].method, method_records[2].method);
  EXPECT_EQ(check_records[2].method, method_records[1].method);
  std::set<KOVA::APIHandler> handlers;
  for (const APITableEntry& record : method_records) handlers.insert(record.handler);
  EXPECT_EQ(handlers.size(), 3u);

  const APITableEntry& method_end = methods[3];
  EXPECT_TRUE(method_end.api == nullptr && method_end.version == 0 &&
              method_end.method == nullptr && method_end.handler == nullptr);
  const APICheckTableEntry& check_end = checks[3];
  EXPECT_TRUE(check_end.api == nullptr && check_end.version == 0 && check_end.method == nullptr &&
              check_end.check == nullptr && check_end.reserved1 == 0 && check_end.reserved2 == 0);

  EXPECT_EQ(get_methods(), methods) << "the same table on every call";
  EXPECT_EQ(get_checks(), checks);
}

// Each check belongs to the method of its name: an empty request passes get's check only, and is
// refused by del's for "name" and by add's for "criteria", the first parameter add reads.
TEST(ModuleTables, EachCheckBelongsToItsMethod) {
  const testing_support::LoadedModule module(kModulePath);
  ASSERT_TRUE(module.ok()) << module.error();
  const std::vector<APICheckTableEntry> checks = module.module().Checks();
  ASSERT_EQ(checks.size(), 3u);
  struct Expectation {
    const char* method;
    const char* refused;  // the parameter an empty request is refused for; null: it passes
  };
  const Expectation expected[] = {{"add", "criteria"}, {"del", "name"}, {"get", nullptr}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].method);
    ASSERT_STREQ(checks[i].method, expected[i].method);
    KOVA::APIRequest request(1001, "s", "alice", Json::Value(Json::objectValue));
    KOVA::APIResponse response;
    const bool passed = checks[i].check(&request, &response);
    EXPECT_EQ(passed, expected[i].refused == nullptr);
    if (expected[i].refused != nullptr) {
      EXPECT_EQ(response.GetErrorCode(), 120);
      EXPECT_EQ(response.GetDetail()["name"].asString(), expected[i].refused);
    } else {
      EXPECT_EQ(response.GetState(), State::kEmpty);
    }
  }
}

TEST(ModuleExports, AreExactlyTheFourTableNames) {
  const std::string command = "nm -D --defined-only '" + kModulePath + "'";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof(line), nm) != nullptr) {
    char type = 0;
    char name[1024] = {};
    // "ADDRESS TYPE NAME"
    if (sscanf(line, "%*s %c %1023s", &type, name) == 2) names.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0) << command;
  EXPECT_EQ(names,
            (std::set<std::string>{"GetAPICheckTable", "GetAPITable", "gCheckTable", "gTable"}));
}

// One call per method through the loaded tables, as root under the tests' user database.
class ModuleCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    ASSERT_TRUE(testing_support::TakeRootGroups());
    ASSERT_TRUE(module_.ok()) << module_.error();
    host_ = testing_support::Credentials::Current();
  }

  // Finds the method by API name, version and method name, as a host does.
  std::string Call(const char* method, const std::string& params, int* children = nullptr) {
    std::vector<int> statuses;
    const kovalumo::host::CallOutcome outcome =
        module_.Call(method, testing_support::CallerNamed("alice"), ParseJson(params), &statuses);
    if (children != nullptr) *children = static_cast<int>(statuses.size());
    for (int status : statuses) EXPECT_EQ(status, 0);
    EXPECT_EQ(testing_support::Credentials::Current(), host_);
    return outcome.response.Encode();
  }

  const testing_support::LoadedModule module_{kModulePath};
  testing_support::TestStore store_;
  testing_support::Credentials host_;
};

TEST_F(ModuleCallTest, EachMethodEndToEnd) {
  int children = -1;
  EXPECT_EQ(Call("add", R"({"name":"n","keyword":"k","criteria":[{"title":"t"}]})", &children),
            R"({"success":true,"data":null})");
  EXPECT_EQ(children, 1);
  EXPECT_EQ(
      Call("get", "{}", &children),
      R"({"success":true,"data":{"bookmarks":[{"criteria":[{"title":"t"}],"keyword":"k","name":"n"}],"total":1}})");
  EXPECT_EQ(children, 1);
  EXPECT_EQ(
      Call("add", R"({"name":"n","keyword":"k"})", &children),
      R"({"success":false,"error":{"code":120,"detail":{"name":"criteria","reason":"required"}}})");
  EXPECT_EQ(children, 0);
  EXPECT_EQ(Call("del", R"({"name":"n"})", &children), R"({"success":true,"data":null})");
  EXPECT_EQ(children, 1);
  EXPECT_EQ(Call("del", R"({"name":"n"})", &children),
            R"({"success":false,"error":{"code":121,"detail":null}})");
  EXPECT_EQ(children, 0);
  EXPECT_EQ(Call("get", "{}"), R"({"success":true,"data":{"bookmarks":[],"total":0}})");
}

}  // namespace
