// The check of a start of the store as callers meet it who open while it runs: they wait for it
// longer than for any other opener, and one that waits past that is told the store is being
// checked. Built from the store's code, to take its open lock as an opener does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "files/store_files.h"
#include "journal/open_lock.h"
#include "kovalumo/db/bookmark.h"
#include "store_open.h"
#include "temp_dir.h"

namespace {

using kovalumo::db::Bookmark;
using kovalumo::db::BookmarkTable;
using kovalumo::db::internal::Connection;
using kovalumo::db::internal::JournalBinding;
using kovalumo::db::internal::OpenLock;
using kovalumo::db::internal::OpenLockWaits;
using kovalumo::db::internal::OpenMode;
using kovalumo::db::internal::OpenStore;
using kovalumo::db::internal::StoreLocation;
using testing_support::TempDir;
using FileCheck = JournalBinding::FileCheck;

constexpr unsigned int kAlice = 1001;

// Waits short enough for a test: the words, not the spans, are what these cases look at.
constexpr OpenLockWaits kShortWaits{std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(1500)};

Bookmark Make(const std::string& name) {
  Bookmark bookmark;
  bookmark.SetUID(kAlice).SetName(name).SetKeyword("kw").SetCriteria(Json::arrayValue);
  return bookmark;
}

// What an open that waits `waits` for the lock of `location` is told; "" when it got the lock.
std::string OpenersFailure(const StoreLocation& location, const OpenLockWaits& waits) {
  try {
    const OpenLock lock(location, waits);
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "";
}

// The open lock of a store, held by a thread of its own as an opener holds it, showing `check`,
// until Release() or `limit` has passed.
class HeldOpenLock {
 public:
  HeldOpenLock(const StoreLocation& location, FileCheck check, std::chrono::milliseconds limit) {
    std::promise<void> taken;
    std::future<void> is_taken = taken.get_future();
    holder_ = std::thread([this, location, check, limit, &taken] {
      const OpenLock lock(location);
      lock.ShowCheck(check);
      taken.set_value();
      release_.get_future().wait_for(limit);
    });
    is_taken.wait();
  }
  ~HeldOpenLock() { Release(); }
  void Release() {
    if (!holder_.joinable()) return;
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> release_;
  std::thread holder_;
};

class StoreStartCheckTest : public ::testing::Test {
 protected:
  StoreStartCheckTest()
      : folder_(temp_.File("store")), db_(folder_ + "/bookmark.db"), location_(db_) {
    if (mkdir(folder_.c_str(), 0700) != 0) abort();
    setenv("KOVALUMO_BOOKMARK_DB", db_.c_str(), 1);
  }

  TempDir temp_;
  std::string folder_;
  std::string db_;
  StoreLocation location_;
};

// A check of a start of the store runs for as long as the file takes to read (seconds per
// million bookmarks, more from a cold cache); a call that arrives meanwhile waits for it past the
// wait for any other opener, and is served.
TEST_F(StoreStartCheckTest, ACallWaitsForTheCheckLongerThanForAnyOtherOpener) {
  const OpenLockWaits waits;
  HeldOpenLock checking(location_, FileCheck::kWhole,
                        waits.ordinary + std::chrono::milliseconds(1500));
  int added = 0;
  EXPECT_NO_THROW(added = BookmarkTable().AddEntry(Make("while checked")));
  EXPECT_EQ(added, 1);
}

// Past its wait, a call is told why it was not served: the store is being checked (after a
// crash, when whole), or, for any other holder, the lock could not be had.
TEST_F(StoreStartCheckTest, ACallPastItsWaitIsToldWhatItWaitedFor) {
  struct Case {
    FileCheck shown;
    const char* told;
  };
  const Case cases[] = {
      {FileCheck::kWhole,
       ": being checked after a crash (its integrity check, of the whole file), "
       "still running after the 1 s a call waits for it: try again once the "
       "check has ended"},
      {FileCheck::kQuick, ": being checked at its start (its quick check, of the whole file)"},
      {FileCheck::kNone, ": cannot lock for opening: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    HeldOpenLock held(location_, c.shown, std::chrono::seconds(30));
    errno = 0;
    const std::string failure = OpenersFailure(location_, kShortWaits);
    EXPECT_NE(failure.find(c.told), std::string::npos) << failure;
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  // Nothing shown outlives its lock.
  EXPECT_EQ(OpenersFailure(location_, kShortWaits), "");
}

// Another process that keeps every new read of the database file `db` waiting, until Release():
// SQLite's unix VFS takes a read lock on the file's pending byte before it reads, and this
// process holds a write lock there.
class ReadsKeptWaiting {
 public:
  explicit ReadsKeptWaiting(const std::string& db) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(go_) != 0) abort();
    pid_ = fork();
    if (pid_ < 0) abort();
    if (pid_ == 0) {
      close(go_[1]);
      struct flock pending {};
      pending.l_type = F_WRLCK;
      pending.l_whence = SEEK_SET;
      pending.l_start = 0x40000000;
      pending.l_len = 1;
      const int fd = open(db.c_str(), O_RDWR | O_CLOEXEC);
      const bool locked = fd >= 0 && fcntl(fd, F_SETLK, &pending) == 0;
      char byte = 0;
      if (write(ready[1], locked ? "y" : "n", 1) != 1 || read(go_[0], &byte, 1) < 0) _exit(1);
      _exit(0);
    }
    close(go_[0]);
    close(ready[1]);
    char answer = 0;
    locked_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~ReadsKeptWaiting() { Release(); }
  ReadsKeptWaiting(const ReadsKeptWaiting&) = delete;
  ReadsKeptWaiting& operator=(const ReadsKeptWaiting&) = delete;

  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    close(go_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

// An open to serve shows the check of a start of the store for as long as it runs, and only such
// an open checks the file: a restore's open, waiting as long, shows nothing. Each open here is
// the first of a start (the one before closed its connection), and its first read is kept waiting
// meanwhile: a check that takes that long.
TEST_F(StoreStartCheckTest, OnlyAnOpenThatChecksTheFileShowsItsCheck) {
  std::thread([] { ASSERT_EQ(BookmarkTable().AddEntry(Make("before")), 1); }).join();
  struct Case {
    OpenMode mode;
    const char* told;
  };
  const Case cases[] = {
      {OpenMode::kServe, ": being checked at its start (its quick check"},
      {OpenMode::kReplace, ": cannot lock for opening: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    ReadsKeptWaiting reads_waiting(db_);
    ASSERT_TRUE(reads_waiting.locked());
    std::future<std::unique_ptr<Connection>> first =
        std::async(std::launch::async, [this, &c] { return OpenStore(location_, c.mode); });
    // Until that open holds the lock, the test's opens get it; bounded all the same.
    std::string failure;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (failure.empty() && std::chrono::steady_clock::now() < give_up) {
      failure = OpenersFailure(location_, kShortWaits);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reads_waiting.Release();
    EXPECT_NE(failure.find(c.told), std::string::npos) << failure;
    EXPECT_NE(first.get(), nullptr);
  }
}

}  // namespace
