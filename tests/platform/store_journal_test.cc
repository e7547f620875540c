// The store's journal and its database file kept together wherever the folder goes: copied,
// moved, put on another device, after a crash; a file put in place of another never takes the
// earlier one's journal. Run as root under the tests' user database; the store is read through
// kovalumo-store (its own process), so that this process never has it open and its children
// may use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_process.h"
#include "kovalumo/db/bookmark.h"
#include "mounted.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "store_fixture.h"
#include "temp_dir.h"
#include "version1_store.h"

namespace {

using host_testing::Finished;
using testing_support::AsServiceAccount;
using testing_support::Mounted;
using testing_support::QueryText;
using testing_support::TempDir;
using testing_support::TestStore;

const std::string kTool = KOVALUMO_BUILD_BIN "/kovalumo-store";
constexpr unsigned kAlice = 1001;
constexpr int kAcknowledged = 40;  // adds that all stay in the journal: far below a checkpoint

using Names = std::set<std::string>;

Names Numbered(const std::string& prefix, int count) {
  Names names;
  for (int i = 0; i < count; ++i) names.insert(prefix + std::to_string(i));
  return names;
}

Finished Run(const std::vector<std::string>& args, const std::string& db) {
  return host_testing::RunToEnd(args, host_testing::HostEnvironment(db));
}

// kovalumo-store COMMAND --db DB ARGS...
Finished Tool(const std::string& command, std::vector<std::string> args, const std::string& db) {
  args.insert(args.begin(), {kTool, command, "--db", db});
  return Run(args, db);
}

// What the store at `db` serves alice, through the tool; the refusal's text when it refuses.
struct Served {
  Names names;
  std::string refusal;
};

Served ServedAt(const std::string& db) {
  const Finished done = Tool("export", {"--uid", std::to_string(kAlice)}, db);
  Served served;
  if (done.status != 0) {
    served.refusal = done.err.empty() ? "exit " + std::to_string(done.status) : done.err;
    return served;
  }
  for (const Json::Value& element : testing_support::ParseJson(done.out)) {
    served.names.insert(element["name"].asString());
  }
  return served;
}

// A store at `db` made by the tool, as a clean process does: every bookmark in the file itself.
void MakeStore(const std::string& db, const Names& names) {
  Json::Value list(Json::arrayValue);
  for (const std::string& name : names) {
    Json::Value element(Json::objectValue);
    element["name"] = name;
    element["keyword"] = "k";
    element["criteria"] = Json::Value(Json::arrayValue);
    list.append(element);
  }
  const std::string file = db + ".import";
  std::ofstream(file) << list.toStyledString();
  ASSERT_EQ(chown(file.c_str(), TestStore::kServiceUid, TestStore::kServiceUid), 0);
  const Finished done = Tool("import", {"--uid", std::to_string(kAlice), file}, db);
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  unlink(file.c_str());
}

// Runs `work` in a child, as the service account, that then ends as a crash would (SIGKILL): what
// `work` committed is in the journal of `db`, never checkpointed. `work` returns whether all went
// well.
void CrashAfter(const std::string& db, const std::function<bool()>& work) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("KOVALUMO_BOOKMARK_DB", db.c_str(), 1);
    bool done;
    {
      const AsServiceAccount service;
      done = work();
    }
    if (write(ready[1], done ? "y" : "n", 1) != 1) _exit(1);
    pause();
    _exit(1);
  }
  close(ready[1]);
  char answer = 0;
  EXPECT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(answer, 'y') << "the child's work failed";
  struct stat wal {};
  ASSERT_EQ(stat((db + "-wal").c_str(), &wal), 0);
  ASSERT_GT(wal.st_size, 0) << "the crash left no journal";
}

// One process of the service as it starts and ends: `work` runs in a child as the service
// account, which then ends as a worker does on a clean stop (exit, its connection closed), after
// `before_stop` has run as root. Returns what `work` returned, or -1 when the child did not end
// so.
int ServiceProcessRuns(
    const std::string& db, const std::function<int()>& work,
    const std::function<void()>& before_stop = [] {}) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("KOVALUMO_BOOKMARK_DB", db.c_str(), 1);
    int result;
    {
      const AsServiceAccount service;
      result = work();
    }
    before_stop();
    std::exit(result);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The same for `work` that says what it met: its text, or "" when the process did not end so.
std::string ServiceProcessSays(const std::string& db, const std::function<std::string()>& work) {
  int out[2];
  if (pipe(out) != 0) return "";
  const int status = ServiceProcessRuns(db, [&] {
    const std::string text = work();
    return write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  });
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  close(out[0]);
  return status == 0 ? text : "";
}

kovalumo::db::Bookmark Named(const std::string& name) {
  kovalumo::db::Bookmark bookmark;
  bookmark.SetUID(kAlice).SetName(name).SetKeyword("k").SetCriteria(Json::Value(Json::arrayValue));
  return bookmark;
}

// Adds `names` through the store, every add acknowledged, then crashes.
void AddThenCrash(const std::string& db, const Names& names) {
  CrashAfter(db, [&names] {
    bool added = true;
    for (const std::string& name : names) {
      kovalumo::db::Bookmark bookmark;
      bookmark.SetUID(kAlice).SetName(name).SetKeyword("k").SetCriteria(
          Json::Value(Json::arrayValue));
      added = added && kovalumo::db::BookmarkTable().AddEntry(bookmark) == 1;
    }
    return added;
  });
}

// The identity as the owner file names it once the file holds it: "identity HEX".
std::string OwnerText(const std::string& db) {
  std::string text;
  std::getline(std::ifstream(db + "-wal-owner"), text);
  return text;
}

// The identity in the file, as the owner file writes it.
std::string Credentials(const std::string& db) {
  std::string hex = QueryText(db, "SELECT lower(hex(id)) FROM store_identity");
  return hex.empty() ? hex : hex.substr(0, hex.size() - 1);
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

bool AnySetAside(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".of-") != std::string::npos) return true;
  }
  return false;
}

std::uint64_t DeviceOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

class StoreJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
  }
};

// The whole folder copied or moved after a crash, with acknowledged bookmarks in the journal
// only: the copy serves every one of them, its journal applied, nothing set aside.
TEST_F(StoreJournalTest, AFolderCopiedOrMovedWholeAfterACrashServesEveryAcknowledgedBookmark) {
  struct Case {
    const char* label;
    // Copies or moves the store folder `from` (in `parent`); returns the new folder.
    std::function<std::string(const std::string& from, const std::string& parent, Mounted&)>
        relocate;
  };
  const Case cases[] = {
      {"cp -a beside it",
       [](const std::string& from, const std::string& parent, Mounted&) {
         return Shell("cp -a " + from + " " + parent + "/copy") == 0 ? parent + "/copy" : "";
       }},
      {"tar to a tmpfs",
       [](const std::string&, const std::string& parent, Mounted& tmpfs) {
         return Shell("tar -C " + parent + " -cf - store | tar -C " + tmpfs.point() + " -xpf -") ==
                        0
                    ? tmpfs.point() + "/store"
                    : "";
       }},
      {"mv to a tmpfs",
       [](const std::string& from, const std::string&, Mounted& tmpfs) {
         return Shell("mv " + from + " " + tmpfs.point() + "/moved") == 0 ? tmpfs.point() + "/moved"
                                                                          : "";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TestStore store;
    Mounted tmpfs;
    ASSERT_TRUE(tmpfs.ok());
    AddThenCrash(store.db(), Numbered("n", kAcknowledged));
    const std::string parent = std::filesystem::path(store.folder()).parent_path();
    const std::string folder = c.relocate(store.folder(), parent, tmpfs);
    ASSERT_FALSE(folder.empty());
    const Served served = ServedAt(folder + "/bookmark.db");
    EXPECT_EQ(served.names, Numbered("n", kAcknowledged)) << served.refusal;
    EXPECT_FALSE(AnySetAside(folder));
    EXPECT_EQ(QueryText(folder + "/bookmark.db", "PRAGMA integrity_check"), "ok\n");
  }
}

// The same file system mounted again from another block device (its device number changes):
// every acknowledged bookmark is served.
TEST_F(StoreJournalTest, TheSameFileSystemOnAnotherDeviceServesEveryAcknowledgedBookmark) {
  const std::unique_ptr<Mounted> ext4 = Mounted::Ext4();
  if (!ext4->ok()) GTEST_SKIP() << "no loop device or mkfs.ext4 here";
  const std::string folder = ext4->StoreFolder("store");
  ASSERT_FALSE(folder.empty());
  const std::string db = folder + "/bookmark.db";
  AddThenCrash(db, Numbered("n", kAcknowledged));
  const std::uint64_t before = DeviceOf(db);
  ASSERT_TRUE(ext4->RemountFromAnotherDevice());
  ASSERT_NE(DeviceOf(db), before);
  const Served served = ServedAt(db);
  EXPECT_EQ(served.names, Numbered("n", kAcknowledged)) << served.refusal;
  EXPECT_FALSE(AnySetAside(folder));
}

// A file put in place of the store by hand, beside the journal of the earlier file after a
// crash, here under the earlier file's inode number: the journal is never applied to it. The
// store refuses in one line that says what to do; check shows what each answer would serve, and
// set-aside-journal serves the file as it is, the journal kept aside under its owner's name.
TEST_F(StoreJournalTest, AFileUnderAReusedInodeNeverTakesTheEarlierJournal) {
  const std::unique_ptr<Mounted> ext4 = Mounted::Ext4();
  if (!ext4->ok()) GTEST_SKIP() << "no loop device or mkfs.ext4 here";
  const std::string folder = ext4->StoreFolder("store"), other = ext4->StoreFolder("other");
  const std::string db = folder + "/bookmark.db", backup = other + "/bookmark.db";
  MakeStore(backup, {"in the backup"});
  AddThenCrash(db, Numbered("n", kAcknowledged));
  const std::string earlier = OwnerText(db);
  EXPECT_EQ(earlier.rfind("identity ", 0), 0u) << earlier;
  const std::string owner = earlier.substr(std::min(earlier.size(), std::size_t{9}));
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(db.c_str(), &before), 0);
  ASSERT_EQ(Shell("rm " + db + " && cp -p " + backup + " " + db), 0);
  ASSERT_EQ(stat(db.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino) << "ext4 gave the new file another inode";
  const std::string file = QueryText(backup, "SELECT * FROM bookmark");

  const Served refused = ServedAt(db);
  EXPECT_TRUE(refused.names.empty());
  EXPECT_NE(refused.refusal.find(db + ": the journal " + db + "-wal is not this file's"),
            std::string::npos)
      << refused.refusal;
  EXPECT_NE(refused.refusal.find("kovalumo-store check"), std::string::npos);
  EXPECT_EQ(refused.refusal.find('\n'), refused.refusal.size() - 1) << "one line";

  const Finished check = Tool("check", {}, db);
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("journal: another file's (its owner is " + owner + ", this file is " +
                           Credentials(backup) + "), "),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\nadopt-journal would serve "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\nset-aside-journal would serve 1 bookmark, "), std::string::npos)
      << check.out;
  const Finished aside = Tool("set-aside-journal", {}, db);
  ASSERT_EQ(aside.status, 0) << aside.out << aside.err;
  EXPECT_NE(aside.out.find("set aside as " + db + "-wal.of-"), std::string::npos) << aside.out;

  EXPECT_EQ(ServedAt(db).names, Names{"in the backup"});
  EXPECT_EQ(QueryText(db, "SELECT * FROM bookmark"), file);
  EXPECT_EQ(Tool("check", {}, db).status, 0);
  struct stat kept {};
  EXPECT_EQ(stat((db + "-wal.of-" + owner).c_str(), &kept), 0) << "named by its owner";
  EXPECT_GT(kept.st_size, 0);
}

// A copy of the file (the same identity) moved into place while another process serves the
// earlier file: a new open never takes the journal that process goes on writing into the earlier
// file, it is refused until that process has closed, and then the copy is served as it is.
TEST_F(StoreJournalTest, ACopyPutInPlaceWhileAnotherProcessServesIsRefusedUntilItCloses) {
  const TestStore store;
  MakeStore(store.db(), {"first"});
  const std::string copy = store.folder() + "/copy.db";
  ASSERT_EQ(Shell("cp -p " + store.db() + " " + copy), 0);
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(stop[1]);
    setenv("KOVALUMO_BOOKMARK_DB", store.db().c_str(), 1);
    bool added;
    {
      const AsServiceAccount service;
      added = kovalumo::db::BookmarkTable().AddEntry(Named("while served")) == 1;
    }
    char byte;
    if (write(ready[1], added ? "y" : "n", 1) != 1 || read(stop[0], &byte, 1) != 0) _exit(2);
    std::exit(0);  // a clean stop, its connection closed
  }
  close(ready[1]);
  close(stop[0]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  ASSERT_EQ(rename(copy.c_str(), store.db().c_str()), 0);

  const Served refused = ServedAt(store.db());
  EXPECT_TRUE(refused.names.empty());
  EXPECT_NE(refused.refusal.find(store.db() +
                                 ": the file was replaced while connections to the earlier one "
                                 "are open, refused until they have closed"),
            std::string::npos)
      << refused.refusal;
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Served served = ServedAt(store.db());
  EXPECT_EQ(served.names, Names{"first"}) << served.refusal;
  EXPECT_EQ(QueryText(store.db(), "PRAGMA integrity_check"), "ok\n");
}

// A plain copy of the file (the same identity), taken earlier and put back by hand beside the
// journal a crash left: the journal, written against the later file, is never applied to it. The
// store refuses with the choice; check shows what each answer would serve, and set-aside-journal
// serves the copy as it is.
TEST_F(StoreJournalTest, AnEarlierCopyPutBackBesideTheJournalIsRefusedWithTheChoice) {
  const TestStore store;
  MakeStore(store.db(), {"first"});
  const std::string copy = store.File("copy.db");
  ASSERT_EQ(Shell("cp -p " + store.db() + " " + copy), 0);
  AddThenCrash(store.db(), Numbered("n", kAcknowledged));
  ASSERT_EQ(rename(copy.c_str(), store.db().c_str()), 0);

  const Served refused = ServedAt(store.db());
  EXPECT_TRUE(refused.names.empty());
  EXPECT_NE(
      refused.refusal.find(store.db() + ": the journal " + store.db() + "-wal is not this file's"),
      std::string::npos)
      << refused.refusal;
  EXPECT_NE(refused.refusal.find("adopt-journal or set-aside-journal"), std::string::npos)
      << refused.refusal;
  const Finished check = Tool("check", {}, store.db());
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("\nset-aside-journal would serve 1 bookmark, "), std::string::npos)
      << check.out;
  const Finished aside = Tool("set-aside-journal", {}, store.db());
  ASSERT_EQ(aside.status, 0) << aside.out << aside.err;
  EXPECT_EQ(ServedAt(store.db()).names, Names{"first"});
  EXPECT_EQ(QueryText(store.db(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_TRUE(AnySetAside(store.folder()));
}

// The store's own files, the journal among them, copied without the owner file: the journal is
// not applied unseen. check shows which bookmarks adopting it brings, and adopt-journal brings
// them.
TEST_F(StoreJournalTest, AJournalWithoutItsOwnerIsAdoptedOnlyAfterALook) {
  const TestStore store;
  AddThenCrash(store.db(), Numbered("n", 3));
  const std::string copy = store.File("copy");
  ASSERT_EQ(Shell("mkdir -m 0700 " + copy + " && cp -p " + store.db() + " " + store.db() + "-wal " +
                  copy + " && chown -R 990:990 " + copy),
            0);
  const std::string db = copy + "/bookmark.db";
  EXPECT_NE(ServedAt(db).refusal.find("is not this file's"), std::string::npos);

  const Finished check = Tool("check", {}, db);
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("adopt-journal would serve 3 bookmarks, 3 of them not in the file "
                           "alone:\n  uid 1001 \"n0\"\n  uid 1001 \"n1\"\n  uid 1001 \"n2\"\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("set-aside-journal would serve 0 bookmarks, 0 of them not with the "
                           "journal\n"),
            std::string::npos)
      << check.out;
  EXPECT_FALSE(AnySetAside(copy)) << "the look changes nothing";
  const Finished adopt = Tool("adopt-journal", {}, db);
  ASSERT_EQ(adopt.status, 0) << adopt.out << adopt.err;
  EXPECT_EQ(ServedAt(db).names, Numbered("n", 3));
  EXPECT_EQ(Tool("check", {}, db).status, 0);
}

// A journal of another file that holds no committed transaction loses nothing when set aside:
// the store does it by itself, never over one set aside before.
TEST_F(StoreJournalTest, AJournalOfAnotherFileWithoutCommittedFramesIsSetAsideByItself) {
  const TestStore store;
  MakeStore(store.db(), {"kept"});
  const std::string owner = "identity " + std::string(32, '0') + "\n";
  for (const char* aside :
       {"-wal.of-00000000000000000000000000000000", "-wal.of-00000000000000000000000000000000.2"}) {
    SCOPED_TRACE(aside);
    for (const char* file : {"-wal", "-shm"}) {
      const std::string path = store.db() + file;
      std::ofstream(path) << "";
      ASSERT_EQ(chown(path.c_str(), TestStore::kServiceUid, TestStore::kServiceUid), 0);
      ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }
    std::ofstream(store.db() + "-wal-owner") << owner;
    EXPECT_EQ(ServedAt(store.db()).names, Names{"kept"});
    struct stat status {};
    EXPECT_EQ(stat((store.db() + aside).c_str(), &status), 0);
  }
}

// A store on a small tmpfs that filled while the service added: the add that did not fit failed,
// and the service stopped with its closing checkpoint cut short by the full disk, which leaves the
// file alone unreadable until its journal is applied.
class FilledStore {
 public:
  FilledStore() : tmpfs_("2m") {}

  // Makes the store and fills the disk as above.
  void Fill() {
    ASSERT_TRUE(tmpfs_.ok());
    folder_ = tmpfs_.StoreFolder("store");
    ASSERT_FALSE(folder_.empty());
    db_ = folder_ + "/bookmark.db";
    filler_ = tmpfs_.point() + "/filler";
    MakeStore(db_, Numbered("kept", 20));
    {
      // Room for some adds in the journal.
      struct statvfs space {};
      ASSERT_EQ(statvfs(tmpfs_.point().c_str(), &space), 0);
      const std::uint64_t room = 512 * 1024;
      const std::uint64_t free = space.f_bavail * space.f_frsize;
      ASSERT_GT(free, room);
      std::ofstream(filler_) << std::string(free - room, 'f');
    }
    constexpr int kMost = 200;
    const int added = ServiceProcessRuns(
        db_,
        [] {
          for (int i = 0; i < kMost; ++i) {
            try {
              // Each a page of its own: the checkpoint must grow the file.
              kovalumo::db::Bookmark bookmark = Named("n" + std::to_string(i));
              bookmark.SetKeyword(std::string(4000, 'k'));
              if (kovalumo::db::BookmarkTable().AddEntry(bookmark) != 1) return 255;
            } catch (const std::runtime_error&) {
              return i;  // the add that did not fit
            }
          }
          return kMost;
        },
        [this] { TakeWhatIsLeft(); });
    ASSERT_GT(added, 0);
    ASSERT_LT(added, kMost) << "the disk never filled";
    acknowledged_ = Numbered("kept", 20);
    for (const std::string& name : Numbered("n", added)) acknowledged_.insert(name);
  }
  void MakeRoom() { unlink(filler_.c_str()); }

  const std::string& folder() const { return folder_; }
  const std::string& db() const { return db_; }
  // Every bookmark whose add was acknowledged.
  const Names& acknowledged() const { return acknowledged_; }

 private:
  // Whatever room is left, taken as a disk fills: written until the file system refuses.
  void TakeWhatIsLeft() const {
    const int fd = open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    for (std::size_t size = block.size(); fd >= 0 && size > 0; size /= 2) {
      while (write(fd, block.data(), size) > 0) {
      }
    }
    close(fd);
  }

  Mounted tmpfs_;
  std::string folder_, db_, filler_;
  Names acknowledged_;
};

// The disk fills while the service adds, the service stops (its closing checkpoint cut short)
// and starts again while the disk is still full, then space comes back. Every acknowledged
// bookmark is served throughout, and once there is room the store takes adds again: its own
// journal is never taken for another file's.
TEST_F(StoreJournalTest, AFullDiskAndARestartNeverOutliveTheLackOfSpace) {
  FilledStore full;
  ASSERT_NO_FATAL_FAILURE(full.Fill());
  const Served while_full = ServedAt(full.db());  // started again, the disk still full
  EXPECT_EQ(while_full.names, full.acknowledged()) << while_full.refusal;
  full.MakeRoom();
  const Served after = ServedAt(full.db());
  EXPECT_EQ(after.names, full.acknowledged()) << after.refusal;
  EXPECT_EQ(
      ServiceProcessRuns(full.db(),
                         [] { return kovalumo::db::BookmarkTable().AddEntry(Named("with room")); }),
      1);
  const Finished check = Tool("check", {}, full.db());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_FALSE(AnySetAside(full.folder()));
}

// A journal of another file (here the store's own, its owner file lost) beside a file that is not
// whole by itself: setting the journal aside would serve a damaged file, so the refusal offers
// adopting it alone.
TEST_F(StoreJournalTest, ARefusalOffersSettingAsideOnlyWhenTheFileAloneIsWhole) {
  FilledStore full;
  ASSERT_NO_FATAL_FAILURE(full.Fill());
  full.MakeRoom();
  ASSERT_EQ(unlink((full.db() + "-wal-owner").c_str()), 0);
  const Served refused = ServedAt(full.db());
  EXPECT_NE(refused.refusal.find("is not this file's"), std::string::npos) << refused.refusal;
  EXPECT_NE(refused.refusal.find("the file alone fails its check ("), std::string::npos)
      << refused.refusal;
  EXPECT_EQ(refused.refusal.find("set-aside-journal"), std::string::npos) << refused.refusal;
  EXPECT_NE(refused.refusal.find("kovalumo-store adopt-journal has been run"), std::string::npos)
      << refused.refusal;
}

// A get large enough that SQLite sorts it in temporary files of its own, where TMPDIR names a
// folder that root may write but the service account may not (SQLite picks the folder by
// access(), which asks for the real uid): the list is served all the same.
TEST_F(StoreJournalTest, ALargeGetNeverDependsOnTheTemporaryFolder) {
  constexpr int kBookmarks = 30000;
  const TestStore store;
  // Before this process's first SQLite call, which reads TMPDIR once.
  const std::string closed = store.File("root-only");
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  setenv("TMPDIR", closed.c_str(), 1);
  MakeStore(store.db(), {"first"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store.db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string insert =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kBookmarks) +
      ") INSERT INTO bookmark (owner, name, keyword, criteria)"
      " SELECT 1001, CAST('b' || i AS BLOB), CAST(printf('%.1000c', 'k') AS BLOB), '[]' FROM n";
  ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  const int listed = ServiceProcessRuns(store.db(), [] {
    Json::Value list;
    try {
      kovalumo::db::BookmarkTable().GetEntry(kAlice, list);
    } catch (const std::runtime_error&) {
      return 1;
    }
    return list.size() == kBookmarks + 1 ? 0 : 2;
  });
  unsetenv("TMPDIR");
  EXPECT_EQ(listed, 0) << "1: refused, 2: not every bookmark";
}

// The damage mark names the store, not the file's device and inode: a copy of the folder, or a
// copy of the file taken before the damage and put in place by hand, is refused until check has
// found it whole; another store's file moved into place is served at once.
TEST_F(StoreJournalTest, TheDamageMarkFollowsTheStoreNotItsInode) {
  const TestStore store, other;
  MakeStore(store.db(), Numbered("n", 20));
  MakeStore(other.db(), {"another store"});
  const std::string good = store.File("good.db");
  ASSERT_EQ(Shell("cp -p " + store.db() + " " + good), 0);
  {
    std::fstream file(store.db(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4096);
    file << std::string(4096, '\xA5');  // page 2, the bookmark table
  }
  EXPECT_NE(ServedAt(store.db()).refusal.find(": damaged (quick check: "), std::string::npos);
  const std::string marked = ": damaged, refused until it is repaired or restored";

  const std::string copy = store.File("copy");
  ASSERT_EQ(Shell("cp -a " + store.folder() + " " + copy), 0);
  const Served copied = ServedAt(copy + "/bookmark.db");
  EXPECT_NE(copied.refusal.find(copy + "/bookmark.db" + marked), std::string::npos)
      << copied.refusal;

  ASSERT_EQ(rename(good.c_str(), store.db().c_str()), 0);
  const Served put_back = ServedAt(store.db());
  EXPECT_NE(put_back.refusal.find(store.db() + marked), std::string::npos) << put_back.refusal;
  const Finished check = Tool("check", {}, store.db());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(ServedAt(store.db()).names, Numbered("n", 20));

  ASSERT_EQ(rename(other.db().c_str(), (copy + "/bookmark.db").c_str()), 0);
  EXPECT_EQ(ServedAt(copy + "/bookmark.db").names, Names{"another store"});
}

// A store on a file system mounted read-only, as a folder outside the service's ReadWritePaths=
// is: refused in a line that says so, errno EROFS, rather than SQLite's "unable to open"; and
// served again once it may be written.
TEST_F(StoreJournalTest, AStoreOnAReadOnlyFileSystemIsNamedAsSuch) {
  Mounted tmpfs;
  ASSERT_TRUE(tmpfs.ok());
  const std::string folder = tmpfs.StoreFolder("store");
  ASSERT_FALSE(folder.empty());
  const std::string db = folder + "/bookmark.db";
  MakeStore(db, {"kept"});
  ASSERT_EQ(mount(nullptr, tmpfs.point().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string refusal = ServiceProcessSays(db, [] {
    errno = 0;
    try {
      Json::Value list;
      kovalumo::db::BookmarkTable().GetEntry(kAlice, list);
      return std::string("served");
    } catch (const std::runtime_error& failure) {
      return std::string(failure.what()) + (errno == EROFS ? " [EROFS]" : " [another errno]");
    }
  });
  EXPECT_EQ(refusal, "bookmark store directory " + folder +
                         ": cannot be written (a read-only file system here; for the service: a "
                         "folder outside its ReadWritePaths=), refused [EROFS]");
  ASSERT_EQ(mount(nullptr, tmpfs.point().c_str(), nullptr, MS_REMOUNT, nullptr), 0);
  EXPECT_EQ(ServedAt(db).names, Names{"kept"});
}

// A store left by a crash is checked whole before it is served: a file whose index lacks a row
// of its table passes the quick check, and would take adds that give one owner a name twice.
TEST_F(StoreJournalTest, AStoreLeftByACrashIsCheckedWholeBeforeItIsServed) {
  const TestStore store;
  MakeStore(store.db(), Numbered("name-", 20));
  {
    std::fstream file(store.db(), std::ios::binary | std::ios::in | std::ios::out);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const std::size_t table_copy = bytes.find("name-7");  // page 2, before the index's
    ASSERT_NE(table_copy, std::string::npos);
    ASSERT_NE(bytes.find("name-7", table_copy + 1), std::string::npos);
    file.seekp(static_cast<std::streamoff>(table_copy + 5));
    file << 'X';
  }
  const std::string copy = store.File("copy.db");  // looked at beside: no journal at the store
  ASSERT_EQ(Shell("cp " + store.db() + " " + copy), 0);
  ASSERT_EQ(QueryText(copy, "PRAGMA quick_check"), "ok\n");
  ASSERT_NE(QueryText(copy, "PRAGMA integrity_check"), "ok\n");
  AddThenCrash(store.db(), {"after"});
  const Served served = ServedAt(store.db());
  EXPECT_TRUE(served.names.empty());
  EXPECT_NE(served.refusal.find(store.db() + ": damaged (integrity check: "), std::string::npos)
      << served.refusal;
}

// Only CAP_SETUID and CAP_SETGID, as under the unit: a root process that cannot enter the
// service account's folder. A clean stop still closes the store as the account, leaving no
// journal files that the next start would have to look at.
TEST_F(StoreJournalTest, ACleanStopUnderTheUnitsCapabilitiesLeavesNoJournal) {
  const TestStore store;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = (1u << CAP_SETUID) | (1u << CAP_SETGID);
    if (syscall(SYS_capset, &header, data) != 0) _exit(2);
    if (access(store.folder().c_str(), X_OK) == 0) _exit(3);  // the folder is closed to root now
    bool added;
    {
      const AsServiceAccount service;
      kovalumo::db::Bookmark bookmark;
      bookmark.SetUID(kAlice).SetName("x").SetKeyword("k").SetCriteria(
          Json::Value(Json::arrayValue));
      added = kovalumo::db::BookmarkTable().AddEntry(bookmark) == 1;
    }
    std::exit(added ? 0 : 4);  // as a worker ends: the thread's connection closes at exit
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const char* journal : {"-wal", "-shm"}) {
    SCOPED_TRACE(journal);
    EXPECT_NE(access((store.db() + journal).c_str(), F_OK), 0);
  }
  EXPECT_EQ(ServedAt(store.db()).names, Names{"x"});
}

// A backup has an identity of its own, so that put in place of the store by hand it never takes
// the store's journal; a restore leaves the store its own identity, which its journal has.
TEST_F(StoreJournalTest, ABackupHasAnIdentityOfItsOwnAndARestoreKeepsTheStores) {
  const TestStore store;
  MakeStore(store.db(), {"first"});
  const std::string identity = Credentials(store.db());
  ASSERT_EQ(identity.size(), 32u) << identity;
  const std::string backup = store.folder() + "/backup.db";
  ASSERT_EQ(Tool("backup", {backup}, store.db()).status, 0);
  EXPECT_NE(Credentials(backup), identity);
  EXPECT_EQ(Credentials(backup).size(), 32u);

  AddThenCrash(store.db(), {"after the backup"});
  const Finished restore = Tool("restore", {backup}, store.db());
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(Credentials(store.db()), identity);
  EXPECT_EQ(ServedAt(store.db()).names, Names{"first"});

  AddThenCrash(store.db(), {"after the restore"});
  ASSERT_EQ(rename(backup.c_str(), store.db().c_str()), 0);
  const Served served = ServedAt(store.db());
  EXPECT_NE(served.refusal.find("is not this file's"), std::string::npos) << served.refusal;
}

// A store of an earlier version, its journal named by device and inode and holding committed
// frames when it crashed: served in place with every row, upgraded, and its journal then named by
// the identity the file holds, so that a copy of the folder is served whole.
TEST_F(StoreJournalTest, AnEarlierStoreIsUpgradedAndItsJournalNamedByTheIdentity) {
  const TestStore store;
  {
    const AsServiceAccount service;
    ASSERT_TRUE(testing_support::MakeVersion1Store(store.db(), {{kAlice, "old", "k", "[]"}}));
  }
  struct stat file {};
  ASSERT_EQ(stat(store.db().c_str(), &file), 0);
  const std::string owner = store.db() + "-wal-owner";
  std::ofstream(owner) << file.st_dev << " " << file.st_ino << "\n";
  ASSERT_EQ(chown(owner.c_str(), TestStore::kServiceUid, TestStore::kServiceUid), 0);
  CrashAfter(store.db(), [&store] {
    sqlite3* db = nullptr;
    return sqlite3_open_v2(store.db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
           sqlite3_exec(db,
                        "INSERT INTO bookmark (owner, name, keyword, criteria)"
                        " VALUES (1001, CAST('in the journal' AS BLOB), x'', '[]')",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
  });
  EXPECT_EQ(ServedAt(store.db()).names, (Names{"in the journal", "old"}));
  EXPECT_EQ(QueryText(store.db(), "PRAGMA user_version"), "3\n");
  EXPECT_EQ(OwnerText(store.db()), "identity " + Credentials(store.db()));
  AddThenCrash(store.db(), {"new"});
  ASSERT_EQ(Shell("cp -a " + store.folder() + " " + store.File("copy")), 0);
  EXPECT_EQ(ServedAt(store.File("copy") + "/bookmark.db").names,
            (Names{"in the journal", "new", "old"}));
}

// The folder's files copied without the owner file onto `disk`, with `free_bytes` left free
// there: a journal that the store refuses, on a disk too full for any copy of the file.
std::string CopyWithoutOwnerOnto(const TestStore& store, Mounted& disk, std::uint64_t free_bytes) {
  const std::string folder = disk.StoreFolder("store");
  if (folder.empty() || Shell("cp -p " + store.db() + " " + store.db() + "-wal " + folder +
                              " && chown 990:990 " + folder + "/*") != 0) {
    return "";
  }
  struct statvfs space {};
  if (statvfs(disk.point().c_str(), &space) != 0) return "";
  const std::uint64_t available = std::uint64_t{space.f_bavail} * space.f_frsize;
  if (available > free_bytes) {
    std::ofstream(disk.point() + "/filler", std::ios::binary)
        << std::string(available - free_bytes, 'x');
  }
  return folder + "/bookmark.db";
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// check and adopt-journal read the file and its journal where they are: on a disk with room for
// no copy of them (200 KB free for a file and journal of 700 KB), check shows both answers (its
// list bounded), offers only the sound ones, and adopt-journal brings every bookmark.
TEST_F(StoreJournalTest, AJournalIsLookedAtAndAdoptedOnADiskWithNoRoomForACopy) {
  const TestStore store;
  AddThenCrash(store.db(), Numbered("n", kAcknowledged));
  Mounted disk("1m");
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string db = CopyWithoutOwnerOnto(store, disk, 200 * 1024);
  ASSERT_FALSE(db.empty());
  const std::set<std::string> before = FilesIn(disk.point() + "/store");

  const Finished check = Tool("check", {}, db);
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(check.err, "") << "nothing to copy, so nothing fails for lack of space";
  EXPECT_NE(check.out.find("adopt-journal would serve 40 bookmarks, 40 of them not in the file "
                           "alone:\n  uid 1001 \"n0\"\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n  and 30 more\nset-aside-journal would serve 0 bookmarks"),
            std::string::npos)
      << "ten shown, the rest counted: " << check.out;
  EXPECT_NE(check.out.find("the store refuses to open until adopt-journal or set-aside-journal "
                           "is run\n"),
            std::string::npos)
      << check.out;
  std::set<std::string> after = FilesIn(disk.point() + "/store");
  after.erase("bookmark.db-shm");  // SQLite's index of the journal, which the journal's judge reads
  EXPECT_EQ(after, before) << "no copy, no folder beside the store";

  const Finished adopt = Tool("adopt-journal", {}, db);
  EXPECT_EQ(adopt.status, 0) << adopt.out << adopt.err;
  // Served once space comes back (the store needs room for its own journal index).
  ASSERT_EQ(unlink((disk.point() + "/filler").c_str()), 0);
  EXPECT_EQ(ServedAt(db).names, Numbered("n", kAcknowledged));
}

// What adopting a journal would serve is judged as a restore's source is: a journal that brings
// a trigger of its own (copying alice's new bookmarks into carol's list) is not adopted, and one
// whose file alone is malformed is not set aside; check offers neither.
TEST_F(StoreJournalTest, AJournalIsAdoptedOrSetAsideOnlyWhenWhatItWouldServeIsSound) {
  struct Case {
    const char* what;
    const char* sql;        // run on the store, with its journal, just before the crash
    bool break_file_alone;  // a page of the file overwritten, its journal keeping a good one
    const char* offered;
    const char* refused_command;
    const char* refusal;
  };
  const Case cases[] = {
      {"a planted trigger",
       "CREATE TRIGGER bookmark_copy AFTER INSERT ON bookmark WHEN NEW.owner = 1001 BEGIN"
       " INSERT INTO bookmark (owner, name, keyword, criteria)"
       " VALUES (1003, NEW.name, NEW.keyword, NEW.criteria); END;",
       false, "set-aside-journal is run (adopt-journal is refused", "adopt-journal",
       "the file with that journal fails its check (trigger bookmark_copy is not in the store's "
       "schema version 3), not adopted"},
      {"criteria that are not JSON",
       "UPDATE bookmark SET criteria = '[' WHERE name = CAST('n1' AS BLOB);", false,
       "set-aside-journal is run (adopt-journal is refused", "adopt-journal",
       "the file with that journal fails its check (bookmark 5 of uid 1001: criteria that the "
       "store cannot read back), not adopted"},
      {"a file alone that is malformed", "", true,
       "adopt-journal is run (set-aside-journal is refused", "set-aside-journal",
       "the file alone fails its check (integrity check failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestStore store;
    MakeStore(store.db(), Numbered("kept", 3));
    CrashAfter(store.db(), [&] {
      for (const std::string& name : Numbered("n", 3)) {
        kovalumo::db::Bookmark bookmark;
        bookmark.SetUID(kAlice).SetName(name).SetKeyword("k").SetCriteria(
            Json::Value(Json::arrayValue));
        if (kovalumo::db::BookmarkTable().AddEntry(bookmark) != 1) return false;
      }
      sqlite3* db = nullptr;
      const bool done =
          sqlite3_open_v2(store.db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr) == SQLITE_OK;
      return done;  // left open: the crash keeps its frames in the journal
    });
    const std::string copy = store.File("copy");
    ASSERT_EQ(Shell("mkdir -m 0700 " + copy + " && cp -p " + store.db() + " " + store.db() +
                    "-wal " + copy + " && chown -R 990:990 " + copy),
              0);
    const std::string db = copy + "/bookmark.db";
    if (c.break_file_alone) {
      std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(4096);  // the bookmark table's one page, which the journal holds anew
      file << std::string(4096, '\xff');
    }
    const Finished check = Tool("check", {}, db);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(std::string("the store refuses to open until ") + c.offered),
              std::string::npos)
        << check.out;
    const Finished refused = Tool(c.refused_command, {}, db);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
    EXPECT_NE(ServedAt(db).refusal.find("is not this file's"), std::string::npos)
        << "the journal is still refused, neither adopted nor set aside";
    EXPECT_FALSE(AnySetAside(copy));
  }
}

}  // namespace
