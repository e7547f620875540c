// One call's view of the user database: in an open scope each user and group is asked of NSS
// once, across the system libraries, whatever the answer; outside one, and in the next scope,
// every look-up asks again. The NSS calls are counted here, on their way to the tests' user
// database: this program's definitions come before the libraries' own.
#include "kova/user_db_scope.h"

#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <string>

#include "kova/credentials.h"
#include "kova/sdk.h"

namespace {

std::map<std::string, int> asked;  // "getpwnam_r alice": how many times

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int getpwnam_r(const char* name, passwd* pw, char* buf, size_t len, passwd** result) {
  ++asked[std::string("getpwnam_r ") + name];
  static const auto next = Next<decltype(&getpwnam_r)>("getpwnam_r");
  return next(name, pw, buf, len, result);
}

extern "C" int getpwuid_r(uid_t uid, passwd* pw, char* buf, size_t len, passwd** result) {
  ++asked["getpwuid_r " + std::to_string(uid)];
  static const auto next = Next<decltype(&getpwuid_r)>("getpwuid_r");
  return next(uid, pw, buf, len, result);
}

extern "C" int getgrnam_r(const char* name, group* gr, char* buf, size_t len, group** result) {
  ++asked[std::string("getgrnam_r ") + name];
  static const auto next = Next<decltype(&getgrnam_r)>("getgrnam_r");
  return next(name, gr, buf, len, result);
}

extern "C" int getgrouplist(const char* user, gid_t group, gid_t* groups, int* count) {
  ++asked[std::string("getgrouplist ") + user];
  static const auto next = Next<decltype(&getgrouplist)>("getgrouplist");
  return next(user, group, groups, count);
}

namespace {

// The look-ups of one call to the system libraries as a module's switches make them: a user's
// administrators test (a user and a group), the user by id, a group that is not there.
void LookLikeACall() {
  EXPECT_EQ(KLIBGroupIsAdminGroupMem("alice", 0), 0);
  EXPECT_EQ(KLIBGroupIsAdminGroupMem("carol", 0), 1);
  KOVAUSER* user = nullptr;
  ASSERT_EQ(KOVAUserGetByUID(1001, &user), 0);
  EXPECT_STREQ(user->szName, "alice");
  KOVAUserFree(user);
  EXPECT_EQ(KOVAUserGetByUID(4242, &user), -1);
}

TEST(UserDbScope, EachNameOnceWhileOpenAndAskedAnewAfter) {
  const std::map<std::string, int> once = {{"getpwnam_r alice", 1},
                                           {"getpwnam_r carol", 1},
                                           {"getgrnam_r administrators", 1},
                                           {"getpwuid_r 4242", 1}};
  asked.clear();
  {
    const kova::system::UserDbScope call;
    LookLikeACall();
    LookLikeACall();
    {
      const kova::system::UserDbScope inner;  // joins the open one
      LookLikeACall();
    }
    LookLikeACall();
  }
  EXPECT_EQ(asked, once);

  asked.clear();
  LookLikeACall();
  LookLikeACall();
  EXPECT_EQ(asked["getpwnam_r alice"], 2) << "outside a scope nothing is kept";
  EXPECT_EQ(asked["getpwuid_r 1001"], 2);
  EXPECT_EQ(asked["getgrnam_r administrators"], 4);

  asked.clear();
  {
    const kova::system::UserDbScope next_call;
    LookLikeACall();
  }
  EXPECT_EQ(asked, once) << "the next scope asks anew";
}

// The credential library finds what the SDK library asked, and its group lists once each.
TEST(UserDbScope, IsOneAcrossTheSystemLibraries) {
  if (geteuid() != 0) GTEST_SKIP() << "the switch to root needs root";
  asked.clear();
  {
    const kova::system::UserDbScope call;
    EXPECT_EQ(KLIBGroupIsAdminGroupMem("root", 0), 0);
    EXPECT_TRUE(ResetCredentialsByName("root", true));
    EXPECT_TRUE(ResetCredentialsByName("root", true));
  }
  const std::map<std::string, int> once = {
      {"getpwnam_r root", 1}, {"getgrnam_r administrators", 1}, {"getgrouplist root", 1}};
  EXPECT_EQ(asked, once);
}

}  // namespace
