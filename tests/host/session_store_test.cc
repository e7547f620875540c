/*
 * Tests the store that keeps sign-in sessions in a file shared between processes: Begin makes an
 * id for a user, Resume turns the id back into the user while the session lives, End and EndAllOf
 * remove sessions, and List shows those that remain. The time is passed in as a number of seconds,
 * so expiry is tested without waiting. The fixture opens a store at a fresh path for each test;
 * some tests then close it, change the file's bytes and open it again to see what survives.
 */
#include "auth/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "file_text.h"
#include "limits/host_limits.h"
#include "temp_dir.h"

namespace kovalumo::host {
namespace {

// The idle limit comes first, then the whole lifetime, in seconds: a session begun at 100 and
// never resumed is over from 160 on.
constexpr SessionLifetimes kLifetimes{60, 600};

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // No file exists at path_ yet, so Open has to create it. A fatal failure in SetUp keeps the
    // test's body from running with a null store.
    store_ = SessionStore::Open(path_, &error);
    ASSERT_NE(store_, nullptr) << error;
  }

  // When no session could be made, the failure is recorded and the id is empty, which Resume
  // answers with no user.
  std::string Begin(const std::string& user, long long now) {
    std::string error;
    const std::optional<std::string> id = store_->Begin(user, now, kLifetimes, &error);
    EXPECT_TRUE(id.has_value()) << error;
    return id.value_or("");
  }

  // Must stay above path_, which is initialised from it. Members are destroyed in reverse order,
  // so the store is also released before the folder object.
  testing_support::TempDir folder_;
  const std::string path_ = folder_.File("signed-in");
  std::unique_ptr<SessionStore> store_;
};

TEST_F(SessionStoreTest, ASessionIsFoundByItsIdOnlyAndTheFileHoldsNoId) {
  const long long now = 1000;
  const std::string alice = Begin("alice", now);
  const std::string bob = Begin("bob", now);
  // 43 characters of six bits each are the fewest that can carry 256 bits, as 42 would give only
  // 252.
  EXPECT_TRUE(std::regex_match(alice, std::regex("[A-Za-z0-9_-]{43}"))) << alice;
  EXPECT_NE(alice, bob);
  EXPECT_EQ(store_->Resume(alice, now + 1, kLifetimes), "alice");
  EXPECT_EQ(store_->Resume(bob, now + 1, kLifetimes), "bob");
  // The id with its last character another.
  const std::string near = alice.substr(0, 42) + (alice.back() == 'A' ? 'B' : 'A');
  // In unpadded base64url the last of 43 characters holds spare bits, so a lenient decoder could
  // read A and B there as the same bytes. The near id has to fail all the same: the id's text is
  // what counts.
  EXPECT_EQ(store_->Resume(near, now + 1, kLifetimes), std::nullopt);
  EXPECT_EQ(store_->Resume("", now + 1, kLifetimes), std::nullopt);

  // Not the id, nor any part of it long enough to narrow a guess.
  const std::string text = testing_support::ReadFile(path_);
  for (const std::string& id : {alice, bob}) {
    // Slides a window of 12 characters over the id: 43 characters give the 32 starting points 0 to
    // 31, so a run of 12 or more characters found in the file would be noticed.
    for (size_t at = 0; at + 12 <= id.size(); ++at) {
      EXPECT_EQ(text.find(id.substr(at, 12)), std::string::npos) << id.substr(at, 12);
    }
  }
  struct stat status {};
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SessionStoreTest, ASessionEndsWhenIdleOrPastItsLifetimeOrEnded) {
  const SessionLifetimes lifetimes{10, 25};
  std::string error;
  const std::string idle = *store_->Begin("alice", 100, lifetimes, &error);
  const std::string busy = *store_->Begin("bob", 100, lifetimes, &error);
  const std::string ended = *store_->Begin("carol", 100, lifetimes, &error);
  // End tells whether it ended a session, hence true the first time and false for the same id
  // again.
  EXPECT_TRUE(store_->End(ended));
  EXPECT_FALSE(store_->End(ended));
  EXPECT_EQ(store_->Resume(ended, 101, lifetimes), std::nullopt);
  // Each successful Resume restarts the idle count: used at 109, 118 and 124, the session is never
  // idle for 10 seconds. At 125 it has been idle for only one second, so that refusal comes from
  // the lifetime, 100 + 25. Both limits end a session when they are reached, not one second later.
  for (const long long now : {109, 118}) EXPECT_EQ(store_->Resume(busy, now, lifetimes), "bob");
  EXPECT_EQ(store_->Resume(idle, 110, lifetimes), std::nullopt) << "idle for 10 s";
  EXPECT_EQ(store_->Resume(busy, 124, lifetimes), "bob");
  EXPECT_EQ(store_->Resume(busy, 125, lifetimes), std::nullopt) << "25 s after its sign-in";
  // A time before its sign-in is another boot's.
  const std::string later = *store_->Begin("dave", 500, lifetimes, &error);
  EXPECT_EQ(store_->Resume(later, 400, lifetimes), std::nullopt);
}

TEST_F(SessionStoreTest, ListsAndEndsTheSessionsOfOneUser) {
  Begin("alice", 100);
  Begin("bob", 101);
  Begin("alice", 102);
  std::vector<std::string> users;
  for (const KeptSession& session : store_->List(103, kLifetimes)) users.push_back(session.user);
  EXPECT_EQ(users, (std::vector<std::string>{"alice", "bob", "alice"}));
  EXPECT_EQ(store_->EndAllOf("alice"), 2u);
  EXPECT_EQ(store_->EndAllOf("alice"), 0u);
  // Has to be fatal, as the next line indexes the list.
  ASSERT_EQ(store_->List(103, kLifetimes).size(), 1u);
  EXPECT_EQ(store_->List(103, kLifetimes)[0].user, "bob");
}

TEST_F(SessionStoreTest, ItHoldsAtMostItsNumberOfLiveSessions) {
  // The names all differ, so it is the number of sessions in the whole store that is limited, not
  // the number for one user.
  for (size_t i = 0; i < kMaxKeptSessions; ++i) Begin("u" + std::to_string(i), 100);
  std::string error;
  EXPECT_EQ(store_->Begin("one-more", 100, kLifetimes, &error), std::nullopt);
  EXPECT_NE(error.find("signed in already"), std::string::npos) << error;
  // Once they have ended, there is room again.
  EXPECT_TRUE(store_->Begin("one-more", 100 + kLifetimes.idle, kLifetimes, &error)) << error;
}

TEST_F(SessionStoreTest, EveryProcessSeesAnotherOnesSignInAndEndAtOnce) {
  const std::string before = Begin("alice", 100);
  // The two pipes set the order. The child's id tells the parent that bob's sign-in is done, and
  // the byte "g" tells the child that alice's session has been ended; without them either side
  // could look too early.
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  // Both processes go on with the store object opened before the fork, so each must see the
  // other's changes without opening the file again.
  const pid_t child = fork();
  if (child == 0) {
    // The child's own sign-in, and its view of the parent's end of `before`.
    std::string error;
    const std::optional<std::string> made = store_->Begin("bob", 100, kLifetimes, &error);
    const std::string id = made.value_or("");
    bool ok = write(to_parent[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    char go = 0;
    ok = ok && read(to_child[0], &go, 1) == 1;
    ok = ok && !store_->Resume(before, 101, kLifetimes).has_value();
    // _exit leaves without running the rest of the test program or its exit handlers a second
    // time. The verdict travels as the exit status, since a failure recorded in the child's memory
    // would never reach the parent.
    _exit(ok ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  // Zero-filled and longer than the 43 bytes read into it, so it is a terminated string when given
  // to Resume.
  char id[64] = {};
  ASSERT_EQ(read(to_parent[0], id, 43), 43);
  EXPECT_EQ(store_->Resume(id, 101, kLifetimes), "bob");
  EXPECT_TRUE(store_->End(before));
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw the ended session";
  for (const int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

// A session's record holds the SHA-256 of its id's text, right before the user's name: what
// every release wrote, so that sessions signed in before an upgrade resume after it.
TEST_F(SessionStoreTest, TheFileHoldsTheSha256OfTheIdBeforeTheUsersName) {
  const std::string id = Begin("alice", 100);
  store_.reset();
  std::string text = testing_support::ReadFile(path_);
  // The search includes the NUL after the name. The digest is the 32 bytes before the name, and
  // the check that user is at least 32 keeps the subtraction below from wrapping around.
  const size_t user = text.find(std::string("alice") + '\0');
  ASSERT_NE(user, std::string::npos);
  ASSERT_GE(user, 32u);
  // The standard's own example: SHA-256 of "abc".
  const unsigned char abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                 0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  // Swapping the digest hands alice's session to the id "abc": that text now resumes it, and the
  // id that Begin returned no longer does.
  text.replace(user - 32, 32, reinterpret_cast<const char*>(abc), 32);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Open reads it. Truncating an existing file also keeps its permissions.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  std::string error;
  std::unique_ptr<SessionStore> again = SessionStore::Open(path_, &error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(again->Resume("abc", 101, kLifetimes), "alice");
  EXPECT_EQ(again->Resume(id, 101, kLifetimes), std::nullopt);
}

TEST_F(SessionStoreTest, ASecondOpeningSharesTheSessionsAndAForeignFileIsMadeEmpty) {
  const std::string id = Begin("alice", 100);
  std::string error;
  std::string notice;
  // The fixture's store is still open on the same file. The empty notice shows that this second
  // Open cleared nothing.
  std::unique_ptr<SessionStore> again = SessionStore::Open(path_, &error, &notice);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(notice, "");
  EXPECT_EQ(again->Resume(id, 101, kLifetimes), "alice");

  store_.reset();
  again.reset();
  std::ofstream(path_, std::ios::trunc) << "not a sessions file";
  // Foreign content is not an error: Open succeeds with an empty store and reports through notice
  // what it did.
  std::unique_ptr<SessionStore> foreign = SessionStore::Open(path_, &error, &notice);
  ASSERT_NE(foreign, nullptr) << error;
  EXPECT_NE(notice.find("made empty"), std::string::npos) << notice;
  EXPECT_EQ(foreign->Resume(id, 101, kLifetimes), std::nullopt);
  EXPECT_TRUE(foreign->List(101, kLifetimes).empty());
}

TEST_F(SessionStoreTest, SessionsOfAnEarlierBootAreGone) {
  const std::string id = Begin("alice", 100);
  store_.reset();
  // The file as an earlier boot left it: another boot id where this boot's stands.
  std::string text = testing_support::ReadFile(path_);
  const std::string boot = testing_support::ReadFile("/proc/sys/kernel/random/boot_id");
  // Only the 36 characters of the UUID are searched for, because the kernel's text ends in a
  // newline.
  const size_t at = text.find(boot.substr(0, 36));
  ASSERT_NE(at, std::string::npos) << "the file names no boot";
  // Changing one character is enough to name another boot, and choosing between 0 and 1 makes sure
  // that it does change.
  text[at] = text[at] == '0' ? '1' : '0';
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  std::string error;
  std::string notice;
  std::unique_ptr<SessionStore> after = SessionStore::Open(path_, &error, &notice);
  ASSERT_NE(after, nullptr) << error;
  EXPECT_NE(notice.find("earlier boot"), std::string::npos) << notice;
  EXPECT_EQ(after->Resume(id, 101, kLifetimes), std::nullopt);
}

TEST(SessionStoreOpen, RefusesAFileOthersMayReadOrALink) {
  testing_support::TempDir folder;
  const std::string open_file = folder.File("open");
  std::ofstream(open_file) << "";
  // Set explicitly, because the mode of a newly made file depends on the umask.
  ASSERT_EQ(chmod(open_file.c_str(), 0640), 0);
  const std::string link = folder.File("link");
  ASSERT_EQ(symlink(open_file.c_str(), link.c_str()), 0);
  for (const std::string& path : {open_file, link, folder.path()}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(SessionStore::Open(path, &error), nullptr);
    EXPECT_NE(error, "");
  }
}

}  // namespace
}  // namespace kovalumo::host
