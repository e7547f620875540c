// The bookmark store on a database of the test's own, run as the account that owns it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kova/core.h"
#include "kovalumo/db/bookmark.h"
#include "log_match.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "version1_store.h"

namespace {

using kovalumo::db::Bookmark;
using kovalumo::db::BookmarkTable;
using testing_support::CapturedLog;
using testing_support::ClearLog;
using testing_support::QueryText;
using testing_support::TempDir;

constexpr unsigned int kAlice = 1001;
constexpr unsigned int kBob = 1002;

Json::Value Array(std::initializer_list<Json::Value> items) {
  Json::Value array(Json::arrayValue);
  for (const Json::Value& item : items) array.append(item);
  return array;
}

Bookmark Make(unsigned int uid, const std::string& name, const std::string& keyword = "kw",
              const Json::Value& criteria = Json::Value(Json::arrayValue)) {
  Bookmark bookmark;
  bookmark.SetUID(uid).SetName(name).SetKeyword(keyword).SetCriteria(criteria);
  return bookmark;
}

// Runs `work(p)` for p = 0 .. processes - 1, each in a child forked at once beside the others, and
// returns how many children did not end with `work` returning true (or could not be made).
template <typename Work>
int FailedChildren(int processes, const Work& work) {
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = fork();
    if (pid == 0) _exit(work(p) ? 0 : 1);
    if (pid > 0) children.push_back(pid);
  }
  int failed = processes - static_cast<int>(children.size());
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return failed;
}

// A child forked at once, before this process opens the store (a child of a process that has it
// open is refused as such), that adds `bookmark` when asked to.
class LaterAdd {
 public:
  explicit LaterAdd(const Bookmark& bookmark) {
    if (pipe(go_) != 0 || pipe(answer_) != 0) abort();
    pid_ = fork();
    if (pid_ < 0) abort();
    if (pid_ == 0) {
      char byte = 0;
      if (read(go_[0], &byte, 1) != 1) _exit(1);
      std::string outcome;
      try {
        outcome = std::to_string(BookmarkTable().AddEntry(bookmark));
      } catch (const std::runtime_error& failure) {
        outcome = std::string("refused: ") + failure.what();
      }
      _exit(write(answer_[1], outcome.data(), outcome.size()) ==
                    static_cast<ssize_t>(outcome.size())
                ? 0
                : 1);
    }
    close(go_[0]);
    close(answer_[1]);
  }
  ~LaterAdd() {
    close(go_[1]);
    close(answer_[0]);
    waitpid(pid_, nullptr, 0);
  }
  LaterAdd(const LaterAdd&) = delete;
  LaterAdd& operator=(const LaterAdd&) = delete;

  // Adds, once; "1", "0", or "refused: " and the store's reason.
  std::string Outcome() {
    if (write(go_[1], "g", 1) != 1) return "cannot ask";
    close(go_[1]);
    go_[1] = -1;
    std::string outcome;
    char buffer[512];
    ssize_t n;
    while ((n = read(answer_[0], buffer, sizeof(buffer))) > 0) outcome.append(buffer, n);
    return outcome;
  }
  bool Refused(const std::string& reason) {
    const std::string outcome = Outcome();
    return outcome.rfind("refused: ", 0) == 0 && outcome.find(reason) != std::string::npos;
  }

 private:
  int go_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
  pid_t pid_ = -1;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : folder_(temp_.File("store")), db_(folder_ + "/bookmark.db") {
    setenv("KOVALUMO_BOOKMARK_DB", db_.c_str(), 1);
    ClearLog();
  }

  static int Add(const Bookmark& bookmark) { return BookmarkTable().AddEntry(bookmark); }
  static int Del(unsigned int uid, const std::string& name) {
    return BookmarkTable().DelEntry(uid, name);
  }
  static Json::Value Get(unsigned int uid) {
    Json::Value list(Json::arrayValue);
    BookmarkTable().GetEntry(uid, list);
    return list;
  }
  static std::vector<std::string> Names(unsigned int uid) {
    std::vector<std::string> names;
    for (const Json::Value& element : Get(uid)) names.push_back(element["name"].asString());
    return names;
  }
  // Whether `operation` threw a failure whose text holds `message`, logging nothing itself: the
  // store leaves the one line of a failure it throws to its caller.
  static ::testing::AssertionResult Throws(const std::function<void()>& operation,
                                           const std::string& message) {
    ClearLog();
    std::string what;
    try {
      operation();
      return ::testing::AssertionFailure() << "nothing was thrown";
    } catch (const std::runtime_error& failure) {
      what = failure.what();
    }
    if (!CapturedLog().empty()) {
      return ::testing::AssertionFailure() << "the store logged " << CapturedLog()[0].text;
    }
    if (what.find(message) == std::string::npos) {
      return ::testing::AssertionFailure() << "threw " << what;
    }
    return ::testing::AssertionSuccess();
  }
  bool Logged(const std::string& message) const {
    for (const auto& line : CapturedLog()) {
      if (line.priority == 3 && line.text.find(message) != std::string::npos) return true;
    }
    return false;
  }

  TempDir temp_;
  std::string folder_;
  std::string db_;
};

struct HostileCase {
  const char* label;
  std::string name;
  std::string keyword;
  Json::Value criteria;
};

TEST_F(StoreTest, HostileStringsComeBackByteForByteAndDeleteByTheirOwnName) {
  const std::vector<HostileCase> cases = {
      {"sql", "x'); DELETE FROM bookmark; --", "' OR 1=1 --", Array({"%"})},
      {"quotes", "\"double\" 'single' `back`", "\\\"", Array({Json::Value("\"'")})},
      {"nul inside", std::string("a\0b", 3), std::string("\0", 1), Array({std::string("\0x", 2)})},
      {"nul at the end", std::string("a\0", 2), "k", Array({})},
      {"utf-8", "Ünïcödé 書籤 🔖", "ключ", Array({"日本語", "\xF0\x9F\x98\x80"})},
      {"invalid utf-8", "\xC3\x28\xFF", "\x80", Array({})},
      {"format", "%s%n%x", "%%", Array({"%d"})},
      {"empty", "", "", Array({})},
      {"long", std::string(64 * 1024, 'n'), std::string(64 * 1024, 'k'),
       Array({std::string(1000, 'c')})},
      {"criteria of every kind", "kinds", "k",
       Array({Json::Value(Json::UInt64(18446744073709551615ULL)), Json::Int64(-9007199254740993LL),
              0.5, true, Json::Value(), Array({Array({})}), Json::Value(Json::objectValue)})},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(Add(Make(kAlice, c.name, c.keyword, c.criteria)), 1);
    const Json::Value list = Get(kAlice);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"].asString(), c.name);
    EXPECT_EQ(list[0]["keyword"].asString(), c.keyword);
    EXPECT_EQ(list[0]["criteria"], c.criteria);
    EXPECT_EQ(list[0].getMemberNames(), (std::vector<std::string>{"criteria", "keyword", "name"}));
    EXPECT_EQ(Del(kAlice, list[0]["name"].asString()), 1);
    EXPECT_EQ(Get(kAlice).size(), 0u);
  }
}

TEST_F(StoreTest, NamesAreUniquePerOwnerAndNeverOverwritten) {
  ASSERT_EQ(Add(Make(kAlice, "trip", "first")), 1);
  EXPECT_EQ(Add(Make(kAlice, "trip", "second")), 0);
  EXPECT_EQ(Add(Make(kBob, "trip", "bob's")), 1);
  // Names that differ in a byte only are different names.
  EXPECT_EQ(Add(Make(kAlice, "Trip")), 1);
  EXPECT_EQ(Add(Make(kAlice, std::string("trip\0", 5))), 1);

  const Json::Value alice = Get(kAlice);
  ASSERT_EQ(alice.size(), 3u);
  EXPECT_EQ(alice[0]["keyword"].asString(), "first");
  ASSERT_EQ(Get(kBob).size(), 1u);
  EXPECT_EQ(Get(kBob)[0]["keyword"].asString(), "bob's");
  EXPECT_FALSE(Logged("bookmark store")) << "a duplicate is not a failure of the store";
}

TEST_F(StoreTest, DeletingReachesOnlyTheOwnersNamedBookmark) {
  ASSERT_EQ(Add(Make(kAlice, "keep")), 1);
  EXPECT_EQ(Del(kAlice, "missing"), 0);
  EXPECT_EQ(Del(kBob, "keep"), 0);
  EXPECT_EQ(Del(kAlice, "kee"), 0);
  EXPECT_EQ(Del(kAlice, std::string("keep\0", 5)), 0);
  EXPECT_EQ(Names(kAlice), std::vector<std::string>{"keep"});
  EXPECT_EQ(Del(kAlice, "keep"), 1);
  EXPECT_EQ(Del(kAlice, "keep"), 0);
  EXPECT_FALSE(Logged("bookmark store"));
}

TEST_F(StoreTest, ListsOldestFirstAndAppendsToWhatTheCallerHas) {
  for (const char* name : {"c", "a", "b"}) ASSERT_EQ(Add(Make(kAlice, name)), 1);
  ASSERT_EQ(Del(kAlice, "a"), 1);
  ASSERT_EQ(Add(Make(kAlice, "a")), 1);
  EXPECT_EQ(Names(kAlice), (std::vector<std::string>{"c", "b", "a"}));

  Json::Value list(Json::arrayValue);
  list.append("already there");
  EXPECT_EQ(BookmarkTable().GetEntry(kAlice, list), 3);
  EXPECT_EQ(list.size(), 4u);
  Json::Value null_list;
  EXPECT_EQ(BookmarkTable().GetEntry(kAlice, null_list), 3);
  EXPECT_TRUE(null_list.isArray());
  Json::Value object(Json::objectValue);
  EXPECT_THROW(BookmarkTable().GetEntry(kAlice, object), std::invalid_argument);
}

TEST_F(StoreTest, MakesAPrivateFolderAndFile) {
  const mode_t old_mask = umask(0);
  ASSERT_EQ(Add(Make(kAlice, "x")), 1);
  umask(old_mask);
  struct stat folder {
  }, file{};
  ASSERT_EQ(stat(folder_.c_str(), &folder), 0);
  ASSERT_EQ(stat(db_.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_uid, geteuid());
  EXPECT_EQ(file.st_uid, geteuid());
  for (const char* suffix : {"-wal", "-shm", "-wal-owner"}) {
    SCOPED_TRACE(suffix);
    struct stat journal {};
    ASSERT_EQ(stat((db_ + suffix).c_str(), &journal), 0);
    EXPECT_EQ(journal.st_mode & 07777, 0600u);
  }
}

TEST_F(StoreTest, ARefusalLeavesErrnoClear) {
  ASSERT_EQ(Add(Make(kAlice, "x")), 1);
  errno = EIO;
  EXPECT_EQ(Add(Make(kAlice, "x")), 0);
  EXPECT_EQ(errno, 0) << "no system call failed: a log line must not name one";
  errno = EIO;
  EXPECT_EQ(Del(kAlice, "missing"), 0);
  EXPECT_EQ(errno, 0);
}

// Damage found while a kept connection works: that operation fails, and from then on every
// operation on the file is refused, in this process and any other, with nothing written into it.
TEST_F(StoreTest, DamageFoundInUseStopsEveryOperationOnTheFile) {
  LaterAdd other_process(Make(kAlice, "from another process"));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Add(Make(kAlice, "b" + std::to_string(i))), 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  {
    std::fstream file(db_, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4096);
    file << std::string(4096, '\xA5');  // page 2, the bookmark table
  }
  // A write elsewhere in the file moves the WAL on, so the kept connection reads the page anew.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  std::ifstream in(db_, std::ios::binary);
  const std::string damaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  EXPECT_TRUE(Throws([] { Get(kAlice); },
                     "database disk image is malformed (11); the file is damaged, refused until "
                     "it is repaired or restored"));
  const std::string refused = db_ + ": damaged, refused until it is repaired or restored";
  EXPECT_TRUE(Throws([] { Add(Make(kAlice, "after")); }, refused));
  EXPECT_TRUE(Throws([] { Del(kAlice, "b1"); }, refused));
  std::thread other_thread(
      [] { EXPECT_THROW(Add(Make(kAlice, "from another")), std::runtime_error); });
  other_thread.join();
  EXPECT_TRUE(other_process.Refused("damaged")) << "another process wrote";
  std::ifstream after(db_, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()),
            damaged)
      << "nothing was written into the damaged file";
}

// The file is checked once per start of the store, by its first connection: one that joins a
// store another process has open checks nothing again (a whole-file read for each worker's first
// call), and the next start checks anew, whole when the other ended without closing (as
// _exit does). A page of the usage table, which a read does not touch,
// spoilt while the other process serves, shows which opens checked.
TEST_F(StoreTest, TheFileIsCheckedOncePerStartOfTheStore) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(go[1]);
    char byte = 0;
    const bool added = Add(Make(kAlice, "kept")) == 1;
    if (write(ready[1], added ? "y" : "n", 1) != 1 || read(go[0], &byte, 1) < 0) _exit(1);
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  const std::string root = QueryText(db_,
                                     "SELECT rootpage FROM sqlite_schema WHERE name = "
                                     "'bookmark_usage'");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  {
    std::fstream file(db_, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(std::stoi(root) - 1) * 4096);
    file << std::string(4096, '\xA5');
  }
  std::thread([&] {
    std::vector<std::string> names;
    EXPECT_NO_THROW(names = Names(kAlice)) << "a connection that joins checked the file";
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
  }).join();
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Whole: the other ended without closing.
  EXPECT_TRUE(Throws([] { Get(kAlice); }, db_ + ": damaged (integrity check: "));
}

// Every refusal of the location: each operation throws rather than answer with an empty list or
// as if the store had refused the bookmark, logs the reason, and nothing was changed. The journal
// files exist while the kept connection is open.
TEST_F(StoreTest, RefusesALocationThatIsNotPrivate) {
  struct Case {
    const char* label;
    void (*spoil)(const std::string& folder, const std::string& db);
    const char* about;  // the path the line names, after the folder: "" for the folder itself
    const char* reason;
  };
  const Case cases[] = {
      {"folder others may write",
       [](const std::string& f, const std::string&) { chmod(f.c_str(), 0777); }, "",
       "group or others may write it (mode 0777), refused"},
      {"folder the group may write",
       [](const std::string& f, const std::string&) { chmod(f.c_str(), 0770); }, "",
       "group or others may write it (mode 0770), refused"},
      {"folder others may read",
       [](const std::string& f, const std::string&) { chmod(f.c_str(), 0755); }, "",
       "group or others may read it (mode 0755), refused"},
      {"folder the group may enter",
       [](const std::string& f, const std::string&) { chmod(f.c_str(), 0710); }, "",
       "group or others may read it (mode 0710), refused"},
      {"file others may write",
       [](const std::string&, const std::string& d) { chmod(d.c_str(), 0606); }, "/bookmark.db",
       "group or others may write it (mode 0606), refused"},
      {"file the group may read",
       [](const std::string&, const std::string& d) { chmod(d.c_str(), 0640); }, "/bookmark.db",
       "group or others may read it (mode 0640), refused"},
      {"WAL others may read",
       [](const std::string&, const std::string& d) { chmod((d + "-wal").c_str(), 0604); },
       "/bookmark.db-wal", "group or others may read it (mode 0604), refused"},
      {"shm others may write",
       [](const std::string&, const std::string& d) { chmod((d + "-shm").c_str(), 0666); },
       "/bookmark.db-shm", "group or others may write it (mode 0666), refused"},
      {"WAL replaced by a link",
       [](const std::string&, const std::string& d) {
         rename((d + "-wal").c_str(), (d + ".real").c_str());
         symlink((d + ".real").c_str(), (d + "-wal").c_str());
       },
       "/bookmark.db-wal", "is a symbolic link, refused"},
      {"file replaced by a link",
       [](const std::string&, const std::string& d) {
         rename(d.c_str(), (d + ".real").c_str());
         symlink((d + ".real").c_str(), d.c_str());
       },
       "/bookmark.db", "is a symbolic link, refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    const std::string folder = temp.File("store"), db = folder + "/bookmark.db";
    setenv("KOVALUMO_BOOKMARK_DB", db.c_str(), 1);
    ASSERT_EQ(Add(Make(kAlice, "before")), 1);
    c.spoil(folder, db);
    const std::string message = (*c.about == '\0' ? "bookmark store directory " + folder
                                                  : "bookmark store " + folder + c.about) +
                                ": " + c.reason;
    EXPECT_TRUE(Throws([] { Get(kAlice); }, message));
    EXPECT_TRUE(Throws([] { Add(Make(kAlice, "after")); }, message));
    EXPECT_TRUE(Throws([] { Del(kAlice, "before"); }, message));
    chmod(folder.c_str(), 0700);
    const std::string spoilt = std::string(folder) + c.about;
    if (rename((db + ".real").c_str(), spoilt.c_str()) != 0) chmod(spoilt.c_str(), 0600);
    EXPECT_EQ(Names(kAlice), std::vector<std::string>{"before"}) << "served again once private";
  }
}

// The journal files are always 0600, as the file is: SQLite makes them with the file's mode, so
// a file its owner may not write is refused before SQLite makes any, with what mends it, and
// journal files of another mode that only their owner could reach are mended.
TEST_F(StoreTest, TheJournalFilesAreNeverOfAnotherModeThanTheFiles) {
  ASSERT_EQ(Add(Make(kAlice, "before")), 1);
  const auto mode = [](const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
  };
  for (const mode_t spoilt : {0400, 0200, 0700, 0000}) {
    SCOPED_TRACE(spoilt);
    for (const char* journal : {"-wal", "-shm"})
      ASSERT_EQ(chmod((db_ + journal).c_str(), spoilt), 0);
    std::thread([&] { EXPECT_EQ(Names(kAlice), std::vector<std::string>{"before"}); }).join();
    EXPECT_EQ(mode(db_ + "-wal"), 0600);
    EXPECT_EQ(mode(db_ + "-shm"), 0600);
  }

  TempDir temp;
  const std::string folder = temp.File("store"), db = folder + "/bookmark.db";
  setenv("KOVALUMO_BOOKMARK_DB", db.c_str(), 1);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(testing_support::MakeVersion1Store(db, {{kAlice, "old", "k", "[]"}}));
  ASSERT_EQ(chmod(db.c_str(), 0400), 0);
  EXPECT_TRUE(Throws([] { Get(kAlice); }, db +
                                              ": has mode 0400, which does not let its owner "
                                              "read and write it, refused (chmod 0600 " +
                                              db + ")"));
  EXPECT_EQ(mode(db + "-wal"), -1) << "no journal file was made";
  EXPECT_EQ(mode(db + "-shm"), -1);
  ASSERT_EQ(chmod(db.c_str(), 0600), 0);
  EXPECT_EQ(Names(kAlice), std::vector<std::string>{"old"});
  EXPECT_EQ(mode(db + "-wal"), 0600);
  EXPECT_EQ(mode(db + "-shm"), 0600);
}

// A failure leaves errno at its cause, for the caller's one line, which ends in errno's text when
// it is set: the errno of the system call that failed, or 0 for a refusal that no failed call
// caused, whatever errno was before (here EIO, which none of them gives). Each case opens anew,
// in a thread of its own, as a new worker does.
TEST_F(StoreTest, AFailureLeavesErrnoAtItsCause) {
  ASSERT_EQ(Add(Make(kAlice, "before")), 1);
  struct Case {
    const char* label;
    std::string path;  // chmod to `spoilt`, then back to `mode`, or a location of its own
    mode_t spoilt, mode;
    int cause;
  };
  const Case cases[] = {
      {"a folder others may read", folder_, 0755, 0700, 0},
      {"a file others may read", db_, 0644, 0600, 0},
      {"a journal others may read", db_ + "-wal", 0644, 0600, 0},
      {"a folder that cannot be made", temp_.File("none/store/bookmark.db"), 0, 0, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool location = c.spoilt == 0;
    if (location) {
      setenv("KOVALUMO_BOOKMARK_DB", c.path.c_str(), 1);
    } else {
      ASSERT_EQ(chmod(c.path.c_str(), c.spoilt), 0);
    }
    int after = -1;
    std::thread([&] {
      errno = EIO;
      try {
        Get(kAlice);
      } catch (const std::runtime_error&) {
        after = errno;
      }
    }).join();
    EXPECT_EQ(after, c.cause) << strerror(after);
    if (location) {
      setenv("KOVALUMO_BOOKMARK_DB", db_.c_str(), 1);
    } else {
      ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    }
  }
}

TEST_F(StoreTest, RefusesAFolderOfAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder_.c_str(), 4321, 4321), 0);
  const std::string refused = "owned by uid 4321, not by the effective uid 0, refused";
  EXPECT_TRUE(Throws([] { Get(kAlice); }, refused));
  EXPECT_TRUE(Throws([] { Add(Make(kAlice, "x")); }, refused));
}

TEST_F(StoreTest, AnUnusableStoreIsAFailureNeverAnEmptyList) {
  struct Case {
    const char* label;
    std::string location;
    const char* refused;
  };
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  std::ofstream(folder_ + "/garbage.db") << std::string(4096, 'x');
  chmod((folder_ + "/garbage.db").c_str(), 0600);
  const Case cases[] = {
      {"relative", "bookmark.db", "is not an absolute path to a file, refused"},
      {"a folder", folder_ + "/", "is not an absolute path to a file, refused"},
      {"parent missing", temp_.File("no/such/bookmark.db"), "cannot create"},
      {"not a database", folder_ + "/garbage.db", "not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setenv("KOVALUMO_BOOKMARK_DB", c.location.c_str(), 1);
    EXPECT_TRUE(Throws([] { Get(kAlice); }, c.refused));
    // After the first, a file that is no database is refused as damaged.
    EXPECT_TRUE(Throws([] { Add(Make(kAlice, "x")); }, "bookmark store "));
    EXPECT_TRUE(Throws([] { Del(kAlice, "x"); }, "bookmark store "));
  }
}

TEST_F(StoreTest, CriteriaThatCouldNotBeReadBackAreRefused) {
  ASSERT_EQ(Add(Make(kAlice, "fine")), 1);
  Json::Value deep(Json::arrayValue);
  Json::Value* innermost = &deep;
  for (int i = 0; i < 5000; ++i) innermost = &innermost->append(Json::Value(Json::arrayValue));
  EXPECT_EQ(Add(Make(kAlice, "deep", "k", deep)), 0);
  EXPECT_EQ(Names(kAlice), std::vector<std::string>{"fine"});
  EXPECT_TRUE(Logged("criteria that could not be read back, refused"));
  // The thread's reader, left by the refusal in the middle of a value, reads the next one whole.
  const Json::Value criteria = Array({Array({Json::Value("x")}), Json::Value(1)});
  ASSERT_EQ(Add(Make(kAlice, "after", "k", criteria)), 1);
  const Json::Value list = Get(kAlice);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["criteria"], criteria);
}

TEST_F(StoreTest, KeptConnectionFollowsTheFileAtTheLocation) {
  ASSERT_EQ(Add(Make(kAlice, "old file")), 1);
  ASSERT_EQ(unlink(db_.c_str()), 0);
  unlink((db_ + "-wal").c_str());
  unlink((db_ + "-shm").c_str());
  EXPECT_EQ(Get(kAlice).size(), 0u) << "a new store, not the deleted one";
  ASSERT_EQ(Add(Make(kAlice, "new file")), 1);
  EXPECT_EQ(Names(kAlice), std::vector<std::string>{"new file"});
}

TEST_F(StoreTest, StoresWhatItPromisesInTheFile) {
  ASSERT_EQ(Add(Make(kAlice, "x")), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto text = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text("SELECT owner || ':' || name || ':' || criteria FROM bookmark"), "1001:x:[]");
  sqlite3_close(db);
}

// The usage that the limits read is kept by the store's triggers: after every kind of write, and
// after a writer of its own that goes around the library, it equals a count of the rows.
TEST_F(StoreTest, UsageMatchesARecountAfterEveryKindOfWrite) {
  const Json::Value criteria = Array({Json::Value("Ünïcödé 書籤"), Json::Value(Json::objectValue)});
  for (int i = 0; i < 30; ++i) {
    const std::string name = "n" + std::to_string(i) + std::string(static_cast<size_t>(i), 'x');
    const unsigned owner = i % 3 == 0 ? kBob : kAlice;
    ASSERT_EQ(Add(Make(owner, name, std::string(i % 7, 'k'), criteria)), 1);
    EXPECT_EQ(Add(Make(owner, name)), 0) << "a name that exists";
    if (owner == kAlice && i % 4 == 1) {
      ASSERT_EQ(Del(kAlice, name), 1);
    }
    EXPECT_EQ(Del(kAlice, "never there"), 0);
  }
  for (int i = 0; i < 30; i += 3) {
    ASSERT_EQ(Del(kBob, "n" + std::to_string(i) + std::string(static_cast<size_t>(i), 'x')), 1);
  }
  const std::string usage = QueryText(db_, testing_support::kUsageRows);
  EXPECT_EQ(usage, QueryText(db_, testing_support::kRecountRows));
  EXPECT_EQ(usage.rfind("1001 14 ", 0), 0u) << usage << "20 added, 6 deleted";
  EXPECT_EQ(usage.find("1002"), std::string::npos) << usage << "an owner with none has no row";

  // Rows changed, added and removed by another writer, one transaction each.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  for (const char* sql :
       {"UPDATE bookmark SET keyword = CAST('longer keyword' AS BLOB) WHERE name = CAST('n2xx' "
        "AS BLOB)",
        "UPDATE bookmark SET owner = 1002 WHERE name = CAST('n4xxxx' AS BLOB)",
        "INSERT INTO bookmark (owner, name, keyword, criteria) VALUES (7, x'00', x'', '[]')",
        "DELETE FROM bookmark WHERE owner = 1001 AND id % 2 = 0"}) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    EXPECT_EQ(QueryText(db_, testing_support::kUsageRows),
              QueryText(db_, testing_support::kRecountRows));
  }
  sqlite3_close(other);
  EXPECT_EQ(Add(Make(kBob, "after")), 1) << "the library goes on with what the others left";
  EXPECT_EQ(QueryText(db_, testing_support::kUsageRows),
            QueryText(db_, testing_support::kRecountRows));
}

// A store that version 1 of the library made is upgraded in place on first use: every bookmark
// kept in its order, the usage counted from them, the version moved on, and the store works.
TEST_F(StoreTest, UpgradesAVersion1StoreInPlace) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  ASSERT_TRUE(
      testing_support::MakeVersion1Store(db_, {{kAlice, "first", "kw", R"([{"title":"size"}])"},
                                               {kBob, "bob's", "", "[]"},
                                               {kAlice, std::string("nul\0end", 7), "ключ", "[]"},
                                               {kAlice, "third", "k", R"(["書籤"])"}}));
  EXPECT_EQ(Names(kAlice),
            (std::vector<std::string>{"first", std::string("nul\0end", 7), "third"}));
  EXPECT_EQ(Get(kAlice)[0]["criteria"][0]["title"].asString(), "size");
  EXPECT_EQ(Names(kBob), std::vector<std::string>{"bob's"});
  EXPECT_EQ(QueryText(db_, "PRAGMA user_version"), "3\n");
  // alice: 5 + 2 + 18 bytes, 7 + 8 + 2, 5 + 1 + 10; bob: 5 + 0 + 2.
  EXPECT_EQ(QueryText(db_, testing_support::kUsageRows), "1001 3 58\n1002 1 7\n");
  EXPECT_EQ(QueryText(db_, "PRAGMA integrity_check"), "ok\n");
  ASSERT_EQ(Add(Make(kAlice, "fourth")), 1);
  ASSERT_EQ(Del(kAlice, "first"), 1);
  EXPECT_EQ(QueryText(db_, testing_support::kUsageRows),
            QueryText(db_, testing_support::kRecountRows));
}

// A store whose schema is not the one the library makes is not served, however its definitions
// got there: an open refuses it, naming what differs, before any write could run what it brings
// (an earlier version's store is judged before its upgrade); nothing in it is changed.
TEST_F(StoreTest, RefusesAStoreWhoseSchemaIsNotItsOwn) {
  struct Case {
    const char* label;
    bool version1;     // the definitions go into a store of version 1, not yet upgraded
    const char* sql;   // run on the store
    const char* what;  // in the refusal
  };
  const Case cases[] = {
      {"a trigger that copies adds", false,
       "CREATE TRIGGER copy AFTER INSERT ON bookmark WHEN NEW.owner = 1001 BEGIN"
       " INSERT INTO bookmark (owner, name, keyword, criteria)"
       " VALUES (1002, NEW.name, NEW.keyword, NEW.criteria); END",
       "trigger copy is not in the store's schema version 3"},
      {"a table of its own", false, "CREATE TABLE extra (x)",
       "table extra is not in the store's schema version 3"},
      {"a trigger in an earlier store", true,
       "CREATE TRIGGER copy AFTER INSERT ON bookmark BEGIN SELECT 1; END",
       "trigger copy is not in the store's schema version 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    const std::string folder = temp.File("store"), db = folder + "/bookmark.db";
    setenv("KOVALUMO_BOOKMARK_DB", db.c_str(), 1);
    if (c.version1) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_TRUE(testing_support::MakeVersion1Store(db, {{kAlice, "old", "k", "[]"}}));
    } else {
      std::thread([] { ASSERT_EQ(Add(Make(kAlice, "old")), 1); }).join();
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, c.sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    const std::string version = QueryText(db, "PRAGMA user_version");
    const std::string refused =
        db + ": not the store's own schema (" + c.what + "), refused until a backup is restored";
    std::thread([&] {
      EXPECT_TRUE(Throws([] { Add(Make(kAlice, "new")); }, refused));
      EXPECT_TRUE(Throws([] { Get(kAlice); }, refused));
    }).join();
    EXPECT_EQ(QueryText(db, "SELECT count(*) FROM bookmark"), "1\n") << "nothing was written";
    EXPECT_EQ(QueryText(db, "PRAGMA user_version"), version) << "nor upgraded";
  }
}

// A store of a version this library does not know is refused, and left as it was.
TEST_F(StoreTest, RefusesAStoreOfANewerVersion) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  ASSERT_TRUE(testing_support::MakeVersion1Store(db_, {{kAlice, "kept", "k", "[]"}}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 4", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_TRUE(Throws([] { Get(kAlice); },
                     db_ + ": schema version 4 is not one this library knows, refused"));
  EXPECT_EQ(QueryText(db_, "PRAGMA user_version"), "4\n");
  EXPECT_EQ(QueryText(db_, "SELECT name FROM sqlite_schema WHERE name LIKE 'bookmark_usage%'"), "");
}

// Writers in several processes and threads at once: every write that was acknowledged is there,
// and none that was not. (The parent opens the store only once they are done: a child of a
// process that has it open is refused.)
TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
  constexpr int kProcesses = 4, kThreads = 3, kWrites = 20;
  ASSERT_EQ(
      FailedChildren(1, [](int) { return Add(Make(kAlice, "opened before the others")) == 1; }), 0);

  const int refused = FailedChildren(kProcesses, [](int p) {
    std::vector<std::thread> threads;
    int failures[kThreads] = {};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([p, t, &failures] {
        for (int i = 0; i < kWrites; ++i) {
          const std::string name =
              std::to_string(p) + "-" + std::to_string(t) + "-" + std::to_string(i);
          if (Add(Make(kAlice, name)) != 1) ++failures[t];
          if (i % 4 == 3 && Del(kAlice, name) != 1) ++failures[t];
        }
      });
    }
    int total = 0;
    for (int t = 0; t < kThreads; ++t) {
      threads[t].join();
      total += failures[t];
    }
    return total == 0;
  });
  EXPECT_EQ(refused, 0) << "a writer was refused";

  std::set<std::string> expected{"opened before the others"};
  for (int p = 0; p < kProcesses; ++p)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kWrites; ++i)
        if (i % 4 != 3)
          expected.insert(std::to_string(p) + "-" + std::to_string(t) + "-" + std::to_string(i));
  const std::vector<std::string> names = Names(kAlice);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
}

// A writer that finds the write lock taken waits for it, however long the holder keeps it within
// the store's timeout, and then writes.
TEST_F(StoreTest, AWriterWaitsWhileAnotherConnectionHoldsTheWriteLock) {
  ASSERT_EQ(Add(Make(kAlice, "before")), 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  int added = 0, removed = 0;
  EXPECT_NO_THROW(added = Add(Make(kAlice, "while locked")));
  EXPECT_NO_THROW(removed = Del(kAlice, "before"));
  holder.join();
  sqlite3_close(other);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(Names(kAlice), std::vector<std::string>{"while locked"});
}

// What a child made by the platform's fork function tried, as its exit status says.
enum ChildOutcome { kServed = 0, kRefusedAsForked = 1, kOtherwise = 2 };

// In a child: adds `name` for alice, and ends with what became of it. When `grandchild` is set,
// a grandchild forked then, from a process that has the store open or inherited it, must be
// refused.
[[noreturn]] void AddInForkedChild(const std::string& name, bool grandchild) {
  ChildOutcome outcome = kOtherwise;
  try {
    outcome = BookmarkTable().AddEntry(Make(kAlice, name)) == 1 ? kServed : kOtherwise;
  } catch (const std::runtime_error& failure) {
    if (std::string(failure.what())
            .find(": this process is a forked child of one that had the "
                  "store open") != std::string::npos) {
      outcome = kRefusedAsForked;
    }
  }
  if (grandchild) {
    const int pid = KLIBCProcForkEx(1);
    if (pid == 0) AddInForkedChild(name + " grandchild", false);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != kRefusedAsForked) {
      outcome = kOtherwise;
    }
  }
  _exit(outcome);
}

int ForkedChildAdds(const std::string& name, bool grandchild = false) {
  const int pid = KLIBCProcForkEx(1);
  if (pid == 0) AddInForkedChild(name, grandchild);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kOtherwise;
  return WEXITSTATUS(status);
}

// The resident KiB of each mapping of process `pid` that a fork hands over wiped (VmFlags "wf").
std::vector<long> WipedOnForkResidentKiB(pid_t pid) {
  std::vector<long> resident;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  long rss = -1;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("Rss:", 0) == 0) rss = std::atol(line.c_str() + 4);
    if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" wf ") != std::string::npos) {
      resident.push_back(rss);
    }
  }
  return resident;
}

// A child of a process that has the store open inherits SQLite's state, the parent's record of
// the locks it holds among it: it is refused, as its children are, saying why, and writes
// nothing. The parent's kept connection serves on across any number of forks, and its page cache
// lives in memory that the children do not get.
TEST_F(StoreTest, ChildrenOfAProcessWithTheStoreOpenAreRefused) {
  ASSERT_EQ(Add(Make(kAlice, "parent 0")), 1);
  int used = 0, highest = 0;
  ASSERT_EQ(sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &used, &highest, 0), SQLITE_OK);
  EXPECT_GT(used, 0) << "the kept connection's pages are not in the store's own region";
  const std::vector<long> parents = WipedOnForkResidentKiB(getpid());
  EXPECT_TRUE(std::any_of(parents.begin(), parents.end(), [](long kib) { return kib > 0; }))
      << "no region of the parent's with pages in it is wiped for a child";
  const int stopped = KLIBCProcForkEx(1);
  if (stopped == 0) {
    raise(SIGSTOP);
    _exit(0);
  }
  ASSERT_GT(stopped, 0);
  int stop = 0;
  ASSERT_EQ(waitpid(stopped, &stop, WUNTRACED), stopped);
  const std::vector<long> childs = WipedOnForkResidentKiB(stopped);
  kill(stopped, SIGKILL);
  ASSERT_EQ(waitpid(stopped, &stop, 0), stopped);
  EXPECT_EQ(childs, std::vector<long>(parents.size(), 0)) << "a child got pages of the cache";

  constexpr int kForks = 30;
  std::set<std::string> expected{"parent 0"};
  for (int i = 1; i <= kForks; ++i) {
    ASSERT_EQ(ForkedChildAdds("child " + std::to_string(i), i % 10 == 0), kRefusedAsForked)
        << "child " << i;
    const std::string parents = "parent " + std::to_string(i);
    ASSERT_EQ(Add(Make(kAlice, parents)), 1);
    expected.insert(parents);
  }
  const std::vector<std::string> names = Names(kAlice);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(QueryText(db_, "PRAGMA integrity_check"), "ok\n");
}

// A process that has no connection to the store open when it forks (none yet, or its only one
// closed with the thread that kept it) has children that use the store as any process does,
// beside one another and their parent.
TEST_F(StoreTest, ChildrenOfAProcessWithoutTheStoreOpenAreServed) {
  constexpr int kChildren = 4;
  std::vector<int> pids;
  for (int i = 0; i < kChildren; ++i) {
    const int pid = KLIBCProcForkEx(1);
    if (pid == 0) AddInForkedChild("child " + std::to_string(i), i == 0);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (const int pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kServed) << status;
  }
  std::thread user([] { EXPECT_EQ(Add(Make(kAlice, "from a thread that ends")), 1); });
  user.join();
  EXPECT_EQ(ForkedChildAdds("after the thread"), kServed);
  EXPECT_EQ(Names(kAlice).size(), static_cast<unsigned>(kChildren + 2));
  EXPECT_EQ(ForkedChildAdds("while the parent holds it"), kRefusedAsForked);
}

// Writers in several processes that follow one another without a pause: the WAL journal starts
// over now and then instead of growing with every write (each add here logs about 16 KiB).
TEST_F(StoreTest, TheJournalStaysBoundedUnderWritersThatNeverPause) {
  constexpr int kProcesses = 4, kWrites = 600;
  constexpr off_t kBound = 8 << 20;  // twice the checkpoint mark
  ASSERT_EQ(FailedChildren(1, [](int) { return Add(Make(kAlice, "first")) == 1; }), 0);
  const int refused = FailedChildren(kProcesses, [](int p) {
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) {
      if (Add(Make(kAlice, std::to_string(p) + "-" + std::to_string(i))) != 1) ++failures;
    }
    return failures == 0;
  });
  EXPECT_EQ(refused, 0) << "a writer was refused";
  struct stat wal {};
  ASSERT_EQ(stat((db_ + "-wal").c_str(), &wal), 0);
  EXPECT_LE(wal.st_size, kBound);
  EXPECT_EQ(Get(kAlice).size(), static_cast<unsigned>(1 + kProcesses * kWrites));
}

// New connections open, one after another, while another process serves the store and
// checkpoints after every write, rewriting the pages an open reads to judge the journal (the file
// grows with each add, so its first page changes each time): no open is refused.
TEST_F(StoreTest, OpensJudgeTheJournalRightWhileAnotherProcessCheckpoints) {
  constexpr int kOpens = 3000;
  ASSERT_EQ(FailedChildren(1, [](int) { return Add(Make(kAlice, "first")) == 1; }), 0);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(stop[1]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    sqlite3* checkpointer = nullptr;
    if (sqlite3_open_v2(getenv("KOVALUMO_BOOKMARK_DB"), &checkpointer, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
      _exit(1);
    }
    sqlite3_busy_timeout(checkpointer, 10000);
    char byte;
    // Each add a page of its own, the oldest removed past a few hundred: the first page (the
    // file's size, its free list) changes with every write, and the owner stays below the limits.
    constexpr int kKept = 300, kMostWrites = 1000000;
    for (int i = 0; i < kMostWrites && read(stop[0], &byte, 1) < 0 && errno == EAGAIN; ++i) {
      if (Add(Make(kBob, std::to_string(i), std::string(3000, 'k'))) != 1) _exit(2);
      if (i >= kKept && Del(kBob, std::to_string(i - kKept)) != 1) _exit(3);
      sqlite3_wal_checkpoint_v2(checkpointer, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    sqlite3_close(checkpointer);
    _exit(0);
  }
  close(stop[0]);
  int refused = 0;
  std::string refusal;
  for (int i = 0; i < kOpens; ++i) {
    // A thread's connection is closed when it ends: each read opens anew, as a new worker does.
    std::thread([&] {
      try {
        Get(kAlice);
      } catch (const std::runtime_error& failure) {
        ++refused;
        refusal = failure.what();
      }
    }).join();
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer: " << status;
  EXPECT_EQ(refused, 0) << "of " << kOpens << ", the last: " << refusal;
  EXPECT_GT(Get(kBob).size(), 0u) << "the other process wrote nothing meanwhile";
}

// Several processes with the store open stop cleanly at the same moment, as a service's workers
// do on SIGTERM: the last to close leaves no journal files, so that the next start is not taken
// for one after a crash.
TEST_F(StoreTest, ProcessesStoppingCleanlyAtOnceLeaveNoJournal) {
  constexpr int kRounds = 10, kProcesses = 4;
  int left = 0;
  for (int round = 0; round < kRounds; ++round) {
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(stop[1]);
        char byte;
        const bool added = Add(Make(kAlice, std::to_string(round) + "-" + std::to_string(p))) == 1;
        if (write(ready[1], "r", 1) != 1 || read(stop[0], &byte, 1) != 0) _exit(2);
        std::exit(added ? 0 : 1);  // a clean stop: the thread's connection closes at exit
      }
      children.push_back(pid);
    }
    close(ready[1]);
    char byte;
    for (int p = 0; p < kProcesses; ++p) ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(stop[1]);  // every one stops at once
    close(stop[0]);
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (access((db_ + "-wal").c_str(), F_OK) == 0 || access((db_ + "-shm").c_str(), F_OK) == 0) {
      ++left;
    }
  }
  EXPECT_EQ(left, 0) << "of " << kRounds << " rounds left journal files";
  EXPECT_EQ(QueryText(db_, "SELECT count(*) FROM bookmark"),
            std::to_string(kRounds * kProcesses) + "\n");
}

// A new store opened by several processes at the same moment: the first makes it, the others
// wait for it rather than fail.
TEST_F(StoreTest, ProcessesOpeningANewStoreAtOnceAllSucceed) {
  constexpr int kRounds = 5, kProcesses = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TempDir temp;
    const std::string db = temp.File("store/bookmark.db");
    setenv("KOVALUMO_BOOKMARK_DB", db.c_str(), 1);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        char start;
        close(go[1]);
        // Every child starts when the pipe closes, as close together as processes can.
        if (read(go[0], &start, 1) != 0) _exit(2);
        _exit(Add(Make(kAlice, "from " + std::to_string(p))) == 1 ? 0 : 1);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Counted around the store: the next round's children must not be a store holder's.
    EXPECT_EQ(QueryText(db, "SELECT count(*) FROM bookmark"), std::to_string(kProcesses) + "\n");
  }
}

}  // namespace
