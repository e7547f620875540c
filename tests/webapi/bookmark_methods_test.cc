// The bookmark methods through HandleAPI with the real layers: the store on SQLite, NSS look-ups
// of the tests' user database and real credential switches (root only).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "json_text.h"
#include "module_call.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "store_fixture.h"
#include "syslog_capture.h"
#include "webapi/bookmark.h"

namespace kovalumo::webapi {
namespace {

using host::CallOutcome;
using testing_support::Credentials;
using testing_support::JsonText;
using testing_support::ParseJson;
using State = KOVA::APIResponse::State;

// Runs the bookmark get, add and del handlers against a store that each test gets fresh, and
// checks both the reply and the traces a call leaves behind. Get, Add and the direct uses of Call
// all pass through Call, which compares the children and the process identity with what the
// response state implies. The identity it expects is the one SetUp recorded, so SetUp has to
// finish before any call. Tests that need a failing store change the mode of its folder or the
// location in the environment.
class BookmarkMethodsTest : public ::testing::Test {
 protected:
  // The order matters: host_ is recorded after TakeRootGroups, so whatever that changes is part of
  // the baseline, and the log is cleared last so that set-up lines don't count in a test. A skip
  // or failed assertion here keeps the test body from running, so store_ is not used while null.
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    ASSERT_TRUE(testing_support::TakeRootGroups());
    host_ = Credentials::Current();
    store_ = std::make_unique<testing_support::TestStore>();
    testing_support::ClearLog();
  }

  // One call; every call forks exactly one child on success, none on failure, and gives the
  // host its identity back.
  CallOutcome Call(KOVA::APIHandler handler, const std::string& user, const std::string& params) {
    std::vector<int> children;
    CallOutcome outcome = testing_support::CallHandler(handler, user, ParseJson(params), &children);
    const bool succeeded = outcome.response.GetState() == State::kSuccess;
    // The vector holds exit statuses, so one comparison checks number and result: {0} is a single
    // child that ended with 0. Any state other than success must leave it empty.
    EXPECT_EQ(children, succeeded ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(Credentials::Current(), host_) << "after " << user << " " << params;
    return outcome;
  }
  // The state check is not fatal because ASSERT macros need a function returning void; after a
  // failure the caller still gets whatever data the response holds.
  Json::Value Get(const std::string& user, const std::string& params = "{}") {
    const CallOutcome outcome = Call(HandleAPI<BookmarkGetAPI>, user, params);
    EXPECT_EQ(outcome.response.GetState(), State::kSuccess);
    return outcome.response.GetData();
  }
  void Add(const std::string& user, const std::string& params) {
    const CallOutcome outcome = Call(HandleAPI<BookmarkAddAPI>, user, params);
    // A failure here leaves Add only; the calling test goes on.
    ASSERT_EQ(outcome.response.GetState(), State::kSuccess) << outcome.response.Encode();
    EXPECT_TRUE(outcome.response.GetData().isNull());
  }
  static void ExpectError(const CallOutcome& outcome, int code) {
    EXPECT_EQ(outcome.response.GetState(), State::kError);
    EXPECT_EQ(outcome.response.GetErrorCode(), code);
    // The caller learns the code alone; the cause of a store failure is looked for in the log
    // instead.
    EXPECT_TRUE(outcome.response.GetDetail().isNull());
  }

  Credentials host_;
  // A pointer, so that the store is made in SetUp after the root check and not when gtest
  // constructs the fixture.
  std::unique_ptr<testing_support::TestStore> store_;
};

TEST_F(BookmarkMethodsTest, GetOnAnEmptyStoreListsNothing) {
  const Json::Value data = Get("alice");
  // Compared as text because jsoncpp's == tells signed from unsigned numbers: the parsed 0 is
  // signed, while total is an unsigned value.
  EXPECT_EQ(JsonText(data), JsonText(ParseJson(R"({"bookmarks":[],"total":0})")));
}

TEST_F(BookmarkMethodsTest, AddGetDelRoundTrip) {
  Add("alice", R"({"name":"big","keyword":"iso","criteria":[{"title":"size","gt":100}]})");
  Add("alice", R"({"name":"new","keyword":"","criteria":[]})");
  EXPECT_EQ(JsonText(Get("alice")), JsonText(ParseJson(R"({"total":2,"bookmarks":[
      {"name":"big","keyword":"iso","criteria":[{"title":"size","gt":100}]},
      {"name":"new","keyword":"","criteria":[]}]})")));

  const CallOutcome removed = Call(HandleAPI<BookmarkDelAPI>, "alice", R"({"name":"big"})");
  EXPECT_EQ(removed.response.GetState(), State::kSuccess);
  EXPECT_TRUE(removed.response.GetData().isNull());
  EXPECT_EQ(JsonText(Get("alice")["bookmarks"]),
            JsonText(ParseJson(R"([{"name":"new","keyword":"","criteria":[]}])")));
  EXPECT_TRUE(testing_support::CapturedLog().empty()) << "successful calls log nothing";
}

TEST_F(BookmarkMethodsTest, StoreRefusalsAre121WithoutSuccessData) {
  Add("alice", R"({"name":"a","keyword":"k","criteria":[]})");
  ExpectError(
      Call(HandleAPI<BookmarkAddAPI>, "alice", R"({"name":"a","keyword":"x","criteria":[]})"), 121);
  ExpectError(Call(HandleAPI<BookmarkDelAPI>, "alice", R"({"name":"missing"})"), 121);
  // The refused add overwrote nothing.
  EXPECT_EQ(Get("alice")["bookmarks"][0]["keyword"], "k");
  const auto log = testing_support::CapturedLog();
  // Exactly the refused add and the refused del; the successful add and get add no line.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].text.find(") Error: "), std::string::npos) << log[0].text;
}

// A store that cannot do the work answers 117 with one log line, the handler's, naming the
// store's reason and, when a system call failed, its errno; never a second line, nor another
// call's errno (the switches back from the service account make system calls of their own).
TEST_F(BookmarkMethodsTest, AStoreFailureIsOneLineWithItsCause) {
  struct Case {
    const char* label;
    std::string location;
    std::string line;  // after the prefix
  };
  Add("alice", R"({"name":"a","keyword":"k","criteria":[]})");
  const std::string folder = store_->folder();
  // The parent "none" does not exist, so creating "none/store" fails with ENOENT, the errno the
  // expected line ends with.
  const std::string missing = store_->File("none/store/bookmark.db");
  const Case cases[] = {
      {"a refusal", store_->db(),
       "Unknown error: bookmark store directory " + folder +
           ": group or others may read it (mode 0750), refused"},
      {"a failed system call", missing,
       "Unknown error: bookmark store directory " + store_->File("none/store") +
           ": cannot create: No such file or directory [err: No such file or directory]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setenv("KOVALUMO_BOOKMARK_DB", c.location.c_str(), 1);
    ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
    // Cleared in each round, or the first case's line would be counted in the second.
    testing_support::ClearLog();
    ExpectError(Call(HandleAPI<BookmarkGetAPI>, "alice", "{}"), 117);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    const auto log = testing_support::CapturedLog();
    ASSERT_EQ(log.size(), 1u) << (log.size() > 1 ? log[1].text : "");
    // Drops everything through the first ") ". Without that mark, npos + 2 wraps round to 1 and
    // the comparison fails on the shortened text.
    EXPECT_EQ(log[0].text.substr(log[0].text.find(") ") + 2), c.line) << log[0].text;
  }
}

TEST_F(BookmarkMethodsTest, UsersNeverSeeOrTouchEachOthersBookmarks) {
  // Both users take the name "mine", which works because names are unique per owner; the keywords
  // "a" and "b" tell the two apart.
  Add("alice", R"({"name":"mine","keyword":"a","criteria":[]})");
  // Parameters cannot name another owner.
  Add("bob", R"({"name":"mine","keyword":"b","criteria":[],"uid":1001,"owner":1001})");
  Add("alice", R"({"name":"alice only","keyword":"a","criteria":[]})");
  EXPECT_EQ(Get("bob", R"({"uid":1001,"user":"alice"})")["bookmarks"],
            ParseJson(R"([{"name":"mine","keyword":"b","criteria":[]}])"));

  // 1001 is alice's uid. Another user's bookmark gets the same 121 as a name that doesn't exist.
  ExpectError(Call(HandleAPI<BookmarkDelAPI>, "bob", R"({"name":"alice only","uid":1001})"), 121);
  const CallOutcome removed =
      Call(HandleAPI<BookmarkDelAPI>, "bob", R"({"name":"mine","uid":1001})");
  EXPECT_EQ(removed.response.GetState(), State::kSuccess);
  EXPECT_EQ(Get("bob")["total"], 0u);
  // "mine" stays ahead of "alice only", so the list follows the order of adding, not of names.
  EXPECT_EQ(JsonText(Get("alice")), JsonText(ParseJson(R"({"total":2,"bookmarks":[
      {"name":"mine","keyword":"a","criteria":[]},
      {"name":"alice only","keyword":"a","criteria":[]}]})")));
}

TEST_F(BookmarkMethodsTest, AdministratorWorksAsRootButOwnsOnlyItsOwn) {
  Add("alice", R"({"name":"a","keyword":"k","criteria":[]})");
  Add("carol", R"({"name":"c","keyword":"k","criteria":[]})");
  EXPECT_EQ(JsonText(Get("carol")["bookmarks"]),
            JsonText(ParseJson(R"([{"name":"c","keyword":"k","criteria":[]}])")));
  // dave has added nothing, so the bookmarks of alice and carol must not show in his total.
  EXPECT_EQ(Get("dave")["total"], 0u);
  ExpectError(Call(HandleAPI<BookmarkDelAPI>, "dave", R"({"name":"a"})"), 121);
  EXPECT_EQ(Get("alice")["total"], 1u);
}

TEST_F(BookmarkMethodsTest, AddWithoutCriteriaValueStoresAnEmptyArray) {
  // Straight to the handler, as a host that skips the check would.
  Add("alice", R"({"name":"n","keyword":"k"})");
  Add("alice", R"({"name":"m","keyword":"k","criteria":"not an array"})");
  // A copy, since the value Get returns is gone at the end of this statement.
  const Json::Value bookmarks = Get("alice")["bookmarks"];
  ASSERT_EQ(bookmarks.size(), 2u);
  for (const Json::Value& bookmark : bookmarks) {
    EXPECT_TRUE(bookmark["criteria"].isArray());
    EXPECT_TRUE(bookmark["criteria"].empty());
  }
}

TEST_F(BookmarkMethodsTest, StoreThatCannotBeReadIs117NeverAnEmptyList) {
  Add("alice", R"({"name":"a","keyword":"k","criteria":[]})");
  ASSERT_EQ(chmod(store_->folder().c_str(), 0777), 0);
  ExpectError(Call(HandleAPI<BookmarkGetAPI>, "alice", "{}"), 117);
  // A store that cannot work is a failure, never a refusal of the bookmark.
  ExpectError(Call(HandleAPI<BookmarkAddAPI>, "alice", R"({"name":"b","keyword":"k"})"), 117);
  // "b" is new and "a" exists, so on a working store both calls would succeed; the 117 comes from
  // the folder's mode alone.
  ExpectError(Call(HandleAPI<BookmarkDelAPI>, "alice", R"({"name":"a"})"), 117);
  ASSERT_EQ(chmod(store_->folder().c_str(), 0700), 0);
  // With the mode restored, the count of 1 shows that the failed add stored nothing and the failed
  // del removed nothing.
  EXPECT_EQ(Get("alice")["total"], 1u);
}

TEST_F(BookmarkMethodsTest, UnknownLoginUserIs503) {
  ExpectError(Call(HandleAPI<BookmarkGetAPI>, "nobody-here", "{}"), 503);
  // The user look-up fails before the store is opened, so no store is created.
  EXPECT_FALSE(store_->Exists());
}

}  // namespace
}  // namespace kovalumo::webapi
