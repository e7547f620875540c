// Every method with the service account missing from the user database: 503, and the store is
// never opened, so not even created.
#include <grp.h>
#include <gtest/gtest.h>

#include "module_call.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "store_fixture.h"
#include "webapi/bookmark.h"

namespace kovalumo::webapi {
namespace {

using State = KOVA::APIResponse::State;

TEST(ServiceAccountMissing, EveryMethodIs503AndTheStoreIsNeverOpened) {
  SKIP_UNLESS_ROOT();
  // This database has alice but no service account; the machine's own would have neither.
  ASSERT_EQ(testing_support::UidOf("alice"), 1001u) << "the tests' user database is not active";
  ASSERT_EQ(testing_support::UidOf("KovaLumo"), static_cast<uid_t>(-1));
  ASSERT_TRUE(testing_support::TakeRootGroups());
  const testing_support::Credentials host = testing_support::Credentials::Current();
  testing_support::TestStore store;

  const struct {
    const char* method;
    KOVA::APIHandler handler;
    const char* params;
  } cases[] = {
      {"get", HandleAPI<BookmarkGetAPI>, "{}"},
      {"add", HandleAPI<BookmarkAddAPI>, R"({"name":"n","keyword":"k","criteria":[]})"},
      {"del", HandleAPI<BookmarkDelAPI>, R"({"name":"n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<int> children;
    const host::CallOutcome outcome = testing_support::CallHandler(
        c.handler, "alice", testing_support::ParseJson(c.params), &children);
    EXPECT_EQ(outcome.response.GetState(), State::kError);
    EXPECT_EQ(outcome.response.GetErrorCode(), 503);
    EXPECT_TRUE(outcome.response.GetDetail().isNull());
    EXPECT_TRUE(children.empty());
    EXPECT_EQ(testing_support::Credentials::Current(), host);
    EXPECT_FALSE(store.Exists());
  }
}

}  // namespace
}  // namespace kovalumo::webapi
