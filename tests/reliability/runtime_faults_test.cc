// Faults that arise while the host runs: the store's files becoming unusable, exposed, full,
// damaged or replaced, and the service account vanishing from the user database. Each gets its
// error code and log line, no worker dies, and service is back to normal once the fault is gone,
// with every acknowledged bookmark there and `kovalumo-store check` passing. Also here: the
// per-user limits and a restore, each while the host serves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "file_text.h"
#include "host_process.h"
#include "kovalumo/db/bookmark.h"
#include "log_match.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "serve_process.h"
#include "wire_form.h"

namespace reliability {
namespace {

using host_testing::kDone;
using host_testing::ModuleError;

const std::string kUnknown = ModuleError(117);
const std::string kRefused = ModuleError(121);
const std::string kNoCredentials = ModuleError(503);
const std::string kTool = KOVALUMO_BUILD_BIN "/kovalumo-store";
constexpr uid_t kServiceUid = testing_support::TestStore::kServiceUid;

using testing_support::ReadFile;

// The bookmark names of a "get" reply, in order.
std::vector<std::string> Names(const std::string& body) {
  std::vector<std::string> names;
  const Json::Value reply = testing_support::ParseJson(body);
  for (const Json::Value& element : reply["data"]["bookmarks"]) {
    names.push_back(element["name"].asString());
  }
  return names;
}

std::string AddParams(const std::string& name, const std::string& keyword = "k") {
  return R"({"name":")" + name + R"(","keyword":")" + keyword + R"(","criteria":[]})";
}

class RuntimeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    folder_ = std::make_unique<ServeFolder>(std::vector<User>{});
    // One worker: every call meets the same kept store connection.
    host_ = std::make_unique<ServeProcess>(*folder_, 1);
    ASSERT_EQ(Body("add", R"({"name":"before","keyword":"k","criteria":[]})"), kDone);
  }

  std::string Body(const std::string& method, const std::string& params) {
    const ServeProcess::Reply reply = host_->Call("alice", method, params);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  }
  std::string Log() const { return ReadFile(folder_->log_file()); }
  // The one line of a failure the store threw, the module handler's, naming `message`.
  bool FailureLogged(const std::string& message) const {
    const std::regex line(
        "src/include/webapi/lumo_api\\.h:[0-9]+ \\([0-9]+, [0-9]+\\) Unknown error: "
        "[^\\n]*" +
        testing_support::RegexQuote(message));
    return std::regex_search(Log(), line);
  }
  // A log line of the store, written as the service account, naming `message`.
  bool StoreLogged(const std::string& source, const std::string& message) const {
    const std::regex line("platform/lumodb/" + testing_support::RegexQuote(source) +
                          ":[0-9]+ \\([0-9]+, 990\\) [^\\n]*" +
                          testing_support::RegexQuote(message));
    return std::regex_search(Log(), line);
  }
  host_testing::Finished Tool(std::vector<std::string> args) const {
    args.insert(args.begin(), kTool);
    return host_testing::RunToEnd(args, host_testing::HostEnvironment(folder_->db()));
  }
  void ExpectCheckPasses() const {
    const host_testing::Finished check = Tool({"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  void Restart(int workers = 1) {
    host_.reset();
    host_ = std::make_unique<ServeProcess>(*folder_, workers);
  }
  std::string GetBefore() const {
    return R"({"success":true,"data":{"bookmarks":[{"criteria":[],"keyword":"k","name":"before"}],"total":1}})";
  }
  // The faulty period's calls, then normal service with nothing lost.
  void ExpectRecovered() {
    EXPECT_EQ(Body("get", "{}"), GetBefore());
    EXPECT_EQ(Body("add", R"({"name":"after","keyword":"k","criteria":[]})"), kDone);
    EXPECT_EQ(Body("del", R"({"name":"after"})"), kDone);
    EXPECT_EQ(host_->Stats()["worker_restarts"].asInt(), 0);
  }

  std::unique_ptr<ServeFolder> folder_;
  std::unique_ptr<ServeProcess> host_;
};

// Each fault is made while the host keeps a connection open (so that the journal files exist),
// then undone.
TEST_F(RuntimeFaults, StoreFilesBecomingUnusableOrExposed) {
  struct Fault {
    const char* label;
    const char* file;  // beside the store, or "" for its folder
    std::function<int(const std::string&)> spoil, undo;
    const char* logged;
  };
  auto mode = [](mode_t m) { return [m](const std::string& f) { return chmod(f.c_str(), m); }; };
  auto owner = [](uid_t u) { return [u](const std::string& f) { return chown(f.c_str(), u, u); }; };
  const Fault faults[] = {
      {"no access for the service account", "", mode(0000), mode(0700),
       ": cannot examine: Permission denied"},
      {"folder opened up to others", "", mode(0777), mode(0700),
       ": group or others may write it (mode 0777), refused"},
      {"folder others may read", "", mode(0755), mode(0700),
       ": group or others may read it (mode 0755), refused"},
      {"file the group may read", "/bookmark.db", mode(0640), mode(0600),
       ": group or others may read it (mode 0640), refused"},
      {"WAL others may read", "/bookmark.db-wal", mode(0604), mode(0600),
       ": group or others may read it (mode 0604), refused"},
      {"shm others may write", "/bookmark.db-shm", mode(0666), mode(0600),
       ": group or others may write it (mode 0666), refused"},
      {"WAL of another uid", "/bookmark.db-wal", owner(1002), owner(kServiceUid),
       ": owned by uid 1002, not by the effective uid 990, refused"},
      {"shm of another uid", "/bookmark.db-shm", owner(1002), owner(kServiceUid),
       ": owned by uid 1002, not by the effective uid 990, refused"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.label);
    const std::string path = folder_->store_folder() + fault.file;
    ASSERT_EQ(fault.spoil(path), 0) << strerror(errno);
    EXPECT_EQ(Body("get", "{}"), kUnknown) << "never an empty list";
    EXPECT_EQ(Body("add", R"({"name":"during","keyword":"k","criteria":[]})"), kUnknown)
        << "a failure of the store, not a refusal of the bookmark";
    EXPECT_EQ(Body("del", R"({"name":"before"})"), kUnknown);
    // Named in the failure's line, the folder or the file in it.
    EXPECT_TRUE(FailureLogged(fault.logged)) << Log();
    ASSERT_EQ(fault.undo(path), 0);
    ExpectRecovered();
    ExpectCheckPasses();
  }
}

// The store's folder on a small file system of its own, filled up while the host serves: writes
// fail with 117 and change nothing, reads go on, and everything is back once there is room.
TEST_F(RuntimeFaults, StoreDiskFull) {
  host_.reset();
  const std::string folder = folder_->store_folder();
  const std::string options = "size=1m,mode=0700,uid=990,gid=990";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (" << strerror(errno)
                 << "): a full disk cannot be made";
  }
  struct Unmount {
    std::unique_ptr<ServeProcess>& host;
    std::string folder;
    ~Unmount() {
      host.reset();
      umount2(folder.c_str(), MNT_DETACH);
    }
  } unmount{host_, folder};
  Restart();
  ASSERT_EQ(Body("add", R"({"name":"before","keyword":"k","criteria":[]})"), kDone);

  const std::string filler = folder + "/filler";
  {
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  EXPECT_EQ(Body("add", AddParams("during", std::string(64 * 1024, 'k'))), kUnknown);
  EXPECT_EQ(Body("del", R"({"name":"before"})"), kUnknown);
  EXPECT_EQ(Body("get", "{}"), GetBefore()) << "reading needs no room";
  EXPECT_TRUE(FailureLogged(": database or disk is full (13)")) << Log();

  ASSERT_EQ(unlink(filler.c_str()), 0);
  ExpectRecovered();
  ExpectCheckPasses();
}

// One page of the file overwritten while the host was down: the quick check at open finds it,
// every operation is refused with 117, nothing is written into the file, and once the page is
// repaired `kovalumo-store check` passes and lifts the mark.
TEST_F(RuntimeFaults, StorePageOverwritten) {
  host_.reset();  // closing checkpoints: every bookmark is in the file itself
  const std::string db = folder_->db();
  const std::string good = ReadFile(db);
  ASSERT_GE(good.size(), 3u * 4096);
  std::string damaged = good;
  damaged.replace(4096, 4096, std::string(4096, '\xA5'));  // page 2, the bookmark table
  std::ofstream(db, std::ios::binary | std::ios::in) << damaged;
  Restart();

  EXPECT_EQ(Body("get", "{}"), kUnknown);
  EXPECT_EQ(Body("add", R"({"name":"during","keyword":"k","criteria":[]})"), kUnknown);
  EXPECT_EQ(Body("del", R"({"name":"before"})"), kUnknown);
  EXPECT_TRUE(FailureLogged(": damaged (quick check: ")) << Log();
  EXPECT_TRUE(FailureLogged(db + ": damaged, refused until it is repaired or restored")) << Log();
  EXPECT_EQ(ReadFile(db), damaged) << "nothing was written into the damaged file";
  const host_testing::Finished check = Tool({"check"});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("contents: integrity check failed: "), std::string::npos) << check.out;

  std::ofstream(db, std::ios::binary | std::ios::in) << good;
  EXPECT_EQ(Body("get", "{}"), kUnknown) << "refused until the file has passed its check";
  const host_testing::Finished repaired = Tool({"check"});
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
  EXPECT_NE(repaired.out.find("damage mark: lifted\n"), std::string::npos) << repaired.out;
  ExpectRecovered();
}

// An operator puts an older copy in place with mv while the host serves, keeping the earlier
// file aside. The host takes the copy as it is, never with the earlier file's journal; moving the
// earlier file back brings every acknowledged bookmark back.
TEST_F(RuntimeFaults, StoreReplacedByAnOlderCopyWhileServing) {
  const std::string db = folder_->db(), older = folder_->store_folder() + "/older.db";
  const std::string earlier = db + ".earlier";
  ASSERT_EQ(Tool({"backup", older}).status, 0);
  ASSERT_EQ(Body("add", R"({"name":"newer","keyword":"k","criteria":[]})"), kDone);
  const std::vector<std::string> env = host_testing::HostEnvironment(db);
  ASSERT_EQ(host_testing::RunToEnd({"/bin/mv", db, earlier}, env).status, 0);
  ASSERT_EQ(host_testing::RunToEnd({"/bin/mv", older, db}, env).status, 0);

  EXPECT_EQ(Body("get", "{}"), GetBefore()) << "the older copy, with none of the earlier WAL";
  EXPECT_TRUE(StoreLogged("journal/journal_binding.cc",
                          db + ": journal files of an earlier file set aside"))
      << Log();
  EXPECT_EQ(Body("add", R"({"name":"in copy","keyword":"k","criteria":[]})"), kDone);
  EXPECT_EQ(Body("del", R"({"name":"in copy"})"), kDone);
  ExpectCheckPasses();
  const host_testing::Finished earlier_check =
      host_testing::RunToEnd({kTool, "check", "--db", earlier}, env);
  EXPECT_EQ(earlier_check.status, 0) << earlier_check.out << earlier_check.err;

  ASSERT_EQ(host_testing::RunToEnd({"/bin/mv", earlier, db}, env).status, 0);
  EXPECT_EQ(Names(Body("get", "{}")), (std::vector<std::string>{"before", "newer"}));
  EXPECT_EQ(Body("del", R"({"name":"newer"})"), kDone);
  ExpectRecovered();
  ExpectCheckPasses();
}

// The same while another process still holds a connection to the earlier file: the host refuses
// until that connection has let go, and never writes the earlier journal into the copy.
TEST_F(RuntimeFaults, StoreReplacedWhileAnotherProcessHoldsTheEarlierFile) {
  const std::string db = folder_->db(), older = folder_->store_folder() + "/older.db";
  ASSERT_EQ(Tool({"backup", older}).status, 0);
  ASSERT_EQ(Body("add", R"({"name":"newer","keyword":"k","criteria":[]})"), kDone);
  int go[2], report[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Holds its connection, as another worker would, until told to make its next call.
    if (setegid(kServiceUid) != 0 || seteuid(kServiceUid) != 0) _exit(2);
    Json::Value list;
    if (kovalumo::db::BookmarkTable().GetEntry(1001, list) != 2) _exit(3);
    char byte = 'h';
    if (write(report[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(4);
    Json::Value after;
    const int count = kovalumo::db::BookmarkTable().GetEntry(1001, after);
    _exit(count == 1 && after[0]["name"].asString() == "before" ? 0 : 5);
  }
  char byte = 0;
  ASSERT_EQ(read(report[0], &byte, 1), 1);
  ASSERT_EQ(
      host_testing::RunToEnd({"/bin/mv", older, db}, host_testing::HostEnvironment(db)).status, 0);

  EXPECT_EQ(Body("get", "{}"), kUnknown);
  EXPECT_EQ(Body("add", R"({"name":"during","keyword":"k","criteria":[]})"), kUnknown);
  EXPECT_TRUE(FailureLogged(db + ": the file was replaced while connections to the earlier one are "
                                 "open, refused until they have closed"))
      << Log();
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the holder saw the copy, not a mix: status " << status;
  ExpectRecovered();
  ExpectCheckPasses();
}

// At the count limit and at the byte limit the next add is refused with 121, logged with the
// limit and the uid but none of the contents, and stores nothing; a delete makes room again.
TEST_F(RuntimeFaults, PerUserLimits) {
  setenv("KOVALUMO_BOOKMARK_MAX_COUNT", "3", 1);
  setenv("KOVALUMO_BOOKMARK_MAX_BYTES", "300", 1);
  Restart();
  unsetenv("KOVALUMO_BOOKMARK_MAX_COUNT");
  unsetenv("KOVALUMO_BOOKMARK_MAX_BYTES");

  ASSERT_EQ(Body("add", AddParams("second")), kDone);
  ASSERT_EQ(Body("add", AddParams("third")), kDone);
  EXPECT_EQ(Body("add", AddParams("secret fourth")), kRefused);
  EXPECT_EQ(Names(Body("get", "{}")), (std::vector<std::string>{"before", "second", "third"}));
  EXPECT_TRUE(StoreLogged("bookmark.cc",
                          ": uid 1001 holds 3 bookmarks, the limit of KOVALUMO_BOOKMARK_MAX_COUNT, "
                          "refused"))
      << Log();
  EXPECT_EQ(Body("add", AddParams("before")), kRefused) << "a name that exists is still that";
  EXPECT_EQ(Body("del", R"({"name":"second"})"), kDone);
  EXPECT_EQ(Body("add", AddParams("secret fourth")), kDone) << "a delete made room";

  // bob: 4 + 294 + 2 bytes fit exactly; more do not.
  const ServeProcess::Reply first =
      host_->Call("bob", "add", AddParams("big!", std::string(294, 'k')));
  EXPECT_EQ(first.body, kDone);
  EXPECT_EQ(host_->Call("bob", "add", AddParams("x", "")).body, kRefused);
  EXPECT_EQ(Names(host_->Call("bob", "get", "{}").body), std::vector<std::string>{"big!"});
  EXPECT_TRUE(StoreLogged("bookmark.cc",
                          ": uid 1002 would hold more than 300 bytes, the limit of "
                          "KOVALUMO_BOOKMARK_MAX_BYTES, refused"))
      << Log();
  EXPECT_EQ(Log().find("secret"), std::string::npos) << "no contents in the log";
  EXPECT_EQ(host_->Call("bob", "del", R"({"name":"big!"})").body, kDone);
  EXPECT_EQ(host_->Call("bob", "add", AddParams("x", "")).body, kDone);
  ExpectCheckPasses();  // the usage the limits read still matches the bookmarks
}

// A restore while two workers serve gets: every get sees the old set or the new one, never a mix.
TEST_F(RuntimeFaults, RestoreWhileServing) {
  Restart(2);
  constexpr int kEach = 20;
  std::set<std::string> old_set{"before"}, new_set{"before"};
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(Body("add", AddParams("new-" + std::to_string(i))), kDone);
    new_set.insert("new-" + std::to_string(i));
  }
  const std::string backup = folder_->store_folder() + "/new.db";
  ASSERT_EQ(Tool({"backup", backup}).status, 0);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(Body("del", R"({"name":"new-)" + std::to_string(i) + R"("})"), kDone);
    ASSERT_EQ(Body("add", AddParams("old-" + std::to_string(i))), kDone);
    old_set.insert("old-" + std::to_string(i));
  }

  std::atomic<bool> stop{false};
  std::atomic<int> olds{0}, news{0}, others{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::vector<std::string> names = Names(host_->Call("alice", "get", "{}").body);
        const std::set<std::string> seen(names.begin(), names.end());
        if (seen == old_set) {
          ++olds;
        } else if (seen == new_set) {
          ++news;
        } else {
          ++others;
        }
      }
    });
  }
  while (olds == 0) std::this_thread::yield();
  const host_testing::Finished restored = Tool({"restore", backup});
  for (int waited = 0; news == 0 && waited < 3000; ++waited) usleep(1000);
  stop = true;
  for (std::thread& reader : readers) reader.join();
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "restored " + folder_->db() + " from " + backup + "\n");
  EXPECT_EQ(others, 0) << "a get saw neither the old set nor the new one";
  EXPECT_GT(news, 0);
  const std::vector<std::string> names = Names(Body("get", "{}"));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), new_set);
  ExpectCheckPasses();
}

TEST_F(RuntimeFaults, ServiceAccountVanishing) {
  folder_->SetServiceAccountPresent(false);
  EXPECT_EQ(Body("get", "{}"), kNoCredentials);
  EXPECT_EQ(Body("add", R"({"name":"during","keyword":"k","criteria":[]})"), kNoCredentials);
  EXPECT_EQ(Body("del", R"({"name":"before"})"), kNoCredentials);
  EXPECT_NE(Log().find("Failed [!ResetCredentialsByName(target_username)], reason: "),
            std::string::npos)
      << Log();
  folder_->SetServiceAccountPresent(true);
  ExpectRecovered();
}

}  // namespace
}  // namespace reliability
