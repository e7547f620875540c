// kovalumo-store, the store's own tool, run as a separate process as root (it takes on the service
// account) on a store of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "kovalumo/db/bookmark.h"
#include "mounted.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "store_fixture.h"
#include "version1_store.h"

namespace {

using host_testing::Finished;
using kovalumo::db::Bookmark;
using kovalumo::db::BookmarkTable;
using testing_support::AsServiceAccount;
using testing_support::TestStore;

// KOVALUMO_BUILD_BIN has to be defined by the build as a string literal, since it is joined to the
// next literal at compile time.
const std::string kTool = KOVALUMO_BUILD_BIN "/kovalumo-store";
// The tests also spell these two as "1001" and "1002" in arguments and expected output, so
// changing a value here means changing that text as well.
constexpr unsigned kAlice = 1001, kBob = 1002;

// append returns a reference to the element it added, so the title lands inside the array and
// criteria becomes [{"title":"size"}]. The writers of the backup test add these rows through
// BookmarkTable directly, without the tool.
Bookmark Make(unsigned uid, const std::string& name) {
  Json::Value criteria(Json::arrayValue);
  criteria.append(Json::Value(Json::objectValue))["title"] = "size";
  Bookmark bookmark;
  bookmark.SetUID(uid).SetName(name).SetKeyword("kw " + name).SetCriteria(criteria);
  return bookmark;
}

// Returning a set drops order and duplicates on purpose: callers compare which names are there.
// Tests that care about order compare the export text or index the parsed list instead.
std::set<std::string> NamesOf(const Json::Value& list) {
  std::set<std::string> names;
  for (const Json::Value& element : list) names.insert(element["name"].asString());
  return names;
}

// Fixture for the tests in this file. GoogleTest builds a new object for each test, so each one
// begins with a store of its own, and store_ outlives every process that the test body starts and
// waits for.
class StoreToolTest : public ::testing::Test {
 protected:
  // When the skip or the assertion leaves SetUp early, store_ stays null; GoogleTest then does not
  // run the test body, so the helpers below may use store_ without checking it.
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    store_ = std::make_unique<TestStore>();
  }

  // Runs the tool to its end and returns its status, output and error text. An empty `db` selects
  // the fixture's store. The store is named through the environment, not with --db, so a test that
  // passes --db itself also shows that the option wins. Tests that need extra variables call
  // RunToEnd with their own environment.
  Finished Tool(std::vector<std::string> args, const std::string& db = "") {
    args.insert(args.begin(), kTool);
    return host_testing::RunToEnd(args,
                                  host_testing::HostEnvironment(db.empty() ? store_->db() : db));
  }
  // Uses EXPECT, not ASSERT, because a fatal assertion can only be used in a function returning
  // void. After a failed export the caller still gets whatever was printed, and the test is
  // already marked as failed.
  std::string Export(unsigned uid, const std::string& db = "") {
    const Finished done = Tool({"export", "--uid", std::to_string(uid)}, db);
    EXPECT_EQ(done.status, 0) << done.err;
    return done.out;
  }
  // An export file for `uid` beside the store, readable by the service account.
  std::string WriteImport(const std::string& name, const std::string& text) {
    const std::string file = store_->folder() + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its owner and mode change. Binary mode keeps the bytes as given. A second
    // call with the same name replaces the text.
    std::ofstream(file, std::ios::binary) << text;
    // The test runs as root, so the new file is root's; with mode 0600 alone the service account
    // could not read it.
    EXPECT_EQ(chown(file.c_str(), TestStore::kServiceUid, TestStore::kServiceUid), 0);
    EXPECT_EQ(chmod(file.c_str(), 0600), 0);
    return file;
  }

  // The tool's commands, as its help lists them: the rows after "commands:" up to a blank line.
  std::vector<std::string> Commands() {
    const Finished usage = Tool({"--help"});
    // The search includes the newline before "commands:" so that only a heading at the start of a
    // line matches; the + 1 then steps over that newline, and the stream begins at the heading
    // itself.
    std::istringstream lines(usage.out.substr(usage.out.find("\ncommands:\n") + 1));
    std::vector<std::string> commands;
    std::string line;
    // Reads the heading line away, so that the loop sees only the rows.
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) {
      // A row is two spaces, the command, a space and its description. For "  check  ..." the next
      // space is at 7, and substr(2, 7 - 2) gives "check". In a row that holds only a name, find
      // returns npos and substr stops at the end of the line.
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    // The tests loop over this list, and a loop over nothing would pass without having tested a
    // command.
    EXPECT_FALSE(commands.empty()) << usage.out;
    return commands;
  }

  // Alice's bookmark "a", through the tool: a store to look at.
  void ImportOneBookmark() {
    const std::string file =
        WriteImport("in.json", R"([{"name":"a","keyword":"k","criteria":[]}])");
    // ASSERT leaves only this helper, not the test that called it; the failure is recorded and the
    // test body goes on.
    ASSERT_EQ(Tool({"import", "--uid", "1001", file}).status, 0);
  }

  // Created in SetUp and destroyed with the fixture after each test.
  std::unique_ptr<TestStore> store_;
};

TEST_F(StoreToolTest, EveryCommandHasHelpAndUsageErrorsAreOneLineWithStatus2) {
  for (const std::string& command : Commands()) {
    SCOPED_TRACE(command);
    const Finished help = Tool({command, "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at offset 0, so this is a test for a prefix: the help
    // has to begin with the usage line, and what follows it is free.
    EXPECT_EQ(help.out.rfind(std::string("usage: kovalumo-store ") + command + " [--db PATH]", 0),
              0u)
        << help.out;
  }
  // Each row breaks one rule of the command line: no command or an unknown one, a required
  // argument left out, a number that is negative, has trailing letters or does not fit (4294967296
  // is 2^32, one past the largest 32-bit uid), an option that belongs to another command, an empty
  // value, or one option given twice, also when the two spellings differ.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"frobnicate"},
      {"export"},
      {"export", "--uid", "-1"},
      {"export", "--uid", "4294967296"},
      {"purge", "--uid", "12x"},
      {"check", "--uid", "1"},
      {"backup"},
      {"check", "extra"},
      {"owners", "--bogus"},
      {"owners", "--bogus=1"},
      {"owners", "-x"},
      {"owners", "--db"},
      {"owners", "--db="},
      {"export", "--uid"},
      {"export", "-u1001", "--uid=1002"},
      {"owners", "-d", "/a.db", "--db", "/b.db"},
      {"check", "--help=yes"},
  };
  for (const auto& args : wrong) {
    const Finished done = Tool(args);
    EXPECT_EQ(done.status, 2) << done.err;
    // The first newline has to be the last character: a message of 40 characters with its newline
    // has it at index 39. A second line would put the first newline earlier.
    EXPECT_EQ(done.err.find('\n'), done.err.size() - 1) << "one line: " << done.err;
    EXPECT_TRUE(done.out.empty());
  }
  // Covers all the calls above, the help included: none of them may create the store's file, so
  // arguments have to be judged before the store is opened.
  EXPECT_FALSE(store_->Exists()) << "a usage error opens nothing";
}

TEST_F(StoreToolTest, CheckReportsModesAndPassesOnlyWhenAllHold) {
  ImportOneBookmark();
  Finished done = Tool({"check"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  // The 990 in the expected text has to agree with TestStore::kServiceUid, the account to which
  // the tests give their files.
  EXPECT_NE(done.out.find("folder " + store_->folder() + ": mode 0700, owner uid 990\n"),
            std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("file " + store_->db() + ": mode 0600, owner uid 990\n"),
            std::string::npos);
  EXPECT_NE(done.out.find("integrity: ok\nschema version: 3\n"), std::string::npos);

  // Opens the file to group and others. The tool then stops with a refusal on stderr, where the
  // run above listed its findings on stdout.
  ASSERT_EQ(chmod(store_->db().c_str(), 0644), 0);
  done = Tool({"check"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "kovalumo-store: check: bookmark store " + store_->db() +
                          ": group or others may read it (mode 0644), refused\n");
  ASSERT_EQ(chmod(store_->db().c_str(), 0600), 0);
  // The folder is the same sound one, so the status comes from the absent file alone: check has to
  // report it and not pass an empty store as healthy.
  EXPECT_EQ(Tool({"check", "--db", store_->folder() + "/missing.db"}).status, 1);
}

TEST_F(StoreToolTest, BadLimitsStopTheStoreWithOneClearLine) {
  // One value for each way to miss "a whole number of at least 1": letters, zero, a negative
  // number, a leading space, and a number of twenty digits that is above 2^64 - 1 and must not
  // wrap to something usable.
  for (const char* setting : {"KOVALUMO_BOOKMARK_MAX_COUNT=ten", "KOVALUMO_BOOKMARK_MAX_COUNT=0",
                              "KOVALUMO_BOOKMARK_MAX_BYTES=-5", "KOVALUMO_BOOKMARK_MAX_BYTES= 64",
                              "KOVALUMO_BOOKMARK_MAX_BYTES=99999999999999999999"}) {
    SCOPED_TRACE(setting);
    std::vector<std::string> env = host_testing::HostEnvironment(store_->db());
    env.push_back(setting);
    const Finished done = host_testing::RunToEnd(
        {kTool, "import", "--uid", "1001",
         WriteImport("one.json", R"([{"name":"a","keyword":"k","criteria":[]}])")},
        env);
    // Splits the setting at '=': "KOVALUMO_BOOKMARK_MAX_COUNT=ten" gives the name here, and
    // substr(size + 1) below gives "ten". The value is quoted as it was set, so the space in " 64"
    // must show in the message.
    const std::string variable = std::string(setting).substr(0, std::string(setting).find('='));
    // Export adds nothing, yet a limit that cannot be read has to stop it as well.
    EXPECT_EQ(host_testing::RunToEnd({kTool, "export", "--uid", "1001"}, env).status, 1)
        << "reading stops too";
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.err, "kovalumo-store: import: bookmark store: " + variable + "=\"" +
                            std::string(setting).substr(variable.size() + 1) +
                            "\" is not a whole number of at least 1, every operation refused\n");
  }
  // Export runs without the bad setting, which is why it can open the store and show that it is
  // empty.
  EXPECT_EQ(Export(kAlice), "[]\n") << "nothing was added under a bad limit";
}

// Every add acknowledged before the backup began is in the copy, and the copy passes its check,
// while writers go on during the backup. The writers are a process of their own, as the service
// account; the tool is started by root, as an operator starts it.
TEST_F(StoreToolTest, BackupWhileWritersRunHoldsEveryAcknowledgedAdd) {
  constexpr int kWriters = 3;
  // Two pipes between the test and its writers. Lines travel from the child to the parent on the
  // first. Nothing is ever written to the second: closing its write end is the signal to stop.
  int acknowledgements[2], stop[2];
  ASSERT_EQ(pipe(acknowledgements), 0);
  ASSERT_EQ(pipe(stop), 0);
  // The fork comes before the reader thread is started. A child forked from a process with several
  // threads keeps only the calling one, and locks held by the others would stay locked in it.
  const pid_t writers = fork();
  ASSERT_GE(writers, 0);
  if (writers == 0) {
    // Each side closes the ends it does not use. If the child kept its copy of stop[1], its read
    // below would never see the end of the pipe, and the writers would run on after the parent
    // asked them to stop.
    close(acknowledgements[0]);
    close(stop[1]);
    // Taken on before the threads start, so that the adds are made as the service account and not
    // as root.
    AsServiceAccount service;
    std::atomic<bool> done{false};
    // Counts adds that were not accepted and lines that were not sent whole. Either makes the
    // child exit with 1: a committed add without its line would later look like a row that nobody
    // added.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      // w is captured by value because the loop changes it while the threads run. The rest is
      // captured by reference and lives until the join below.
      threads.emplace_back([&, w] {
        for (int i = 0; !done; ++i) {
          // Names are "writer-counter", for instance "1-7", so no two threads ever add the same
          // name. The newline ends the record on the pipe and is cut off again for the bookmark's
          // name.
          const std::string line = std::to_string(w) + "-" + std::to_string(i) + "\n";
          // The add comes first and the line second, so a line on the pipe always means that the
          // add has returned. The lines are far shorter than PIPE_BUF, and POSIX keeps such writes
          // whole, so lines of different threads do not mix.
          if (BookmarkTable().AddEntry(Make(kAlice, line.substr(0, line.size() - 1))) != 1) {
            ++refused;
          } else if (write(acknowledgements[1], line.data(), line.size()) !=
                     static_cast<ssize_t>(line.size())) {
            ++refused;
          }
        }
      });
    }
    char byte;
    // Blocks until the parent closes stop[1]; read then returns 0 and the loop ends.
    while (read(stop[0], &byte, 1) > 0) {
    }
    done = true;
    // Each thread finishes the add it is in and sends its line before it sees `done`, so no add is
    // left without its acknowledgement.
    for (std::thread& thread : threads) thread.join();
    // _exit and not return: the child is a copy of the test process, and returning would run the
    // rest of this test, the fixture's destructor and the remaining tests a second time.
    _exit(refused == 0 ? 0 : 1);
  }
  // Without this the parent would hold a write end itself, the reader thread would never see the
  // end of the pipe, and its join would hang.
  close(acknowledgements[1]);
  close(stop[0]);
  // Acknowledged adds, as the writers report them: each was committed before its line was sent.
  std::mutex acknowledged_mutex;
  // Filled by the reader thread and read by the test, under the mutex until the reader has been
  // joined.
  std::set<std::string> acknowledged;
  // Reads all the time, during the backup too. If nobody emptied the pipe it would fill up, and
  // the writers would block in write and stop adding.
  std::thread reader([&] {
    std::string pending;
    char buffer[4096];
    ssize_t size;
    while ((size = read(acknowledgements[0], buffer, sizeof(buffer))) > 0) {
      pending.append(buffer, static_cast<size_t>(size));
      // One read may end in the middle of a line. With "0-12\n1-" in `pending`, the loop stores
      // "0-12", erases five characters and leaves "1-" for the next read to complete. `end` gets
      // its value in the condition, before the body or the erase uses it.
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::lock_guard<std::mutex> hold(acknowledged_mutex);
        acknowledged.insert(pending.substr(0, end));
      }
    }
  });
  auto count = [&] {
    const std::lock_guard<std::mutex> hold(acknowledged_mutex);
    return acknowledged.size();
  };
  // Polls every 10 ms for at most 30 seconds until 50 adds are acknowledged. Running out of time
  // is not judged here but by the size check after the writers have stopped.
  for (int waited = 0; count() < 50 && waited < 30000; waited += 10) usleep(10000);
  std::set<std::string> before_backup;
  {
    const std::lock_guard<std::mutex> hold(acknowledged_mutex);
    // Copied before the tool starts. These are the names that the backup must hold; names
    // acknowledged later may or may not be in it.
    before_backup = acknowledged;
  }
  const std::string backup = store_->folder() + "/backup.db";
  const Finished done = Tool({"backup", backup});
  // Adds acknowledged between the snapshot and the end of the backup. The number is only recorded
  // as a property of the test, because how many there are depends on the machine.
  const size_t during = count() - before_backup.size();
  // The child closed its own copy of this end, so this is the end of the pipe for it, and its main
  // thread goes on to stop the writers.
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writers, &status, 0), writers);
  // The reader ends once the child has exited and its write end is gone, so the join comes after
  // waitpid. From here on `acknowledged` no longer changes and is read without the mutex. The
  // fatal checks below need the join behind them: leaving the function with a running std::thread
  // would end the whole process.
  reader.join();
  close(acknowledgements[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer was refused";
  ASSERT_GE(before_backup.size(), 50u);
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "backed up " + store_->db() + " to " + backup + "\n");
  RecordProperty("adds_during_backup", static_cast<int>(during));

  struct stat file {};
  ASSERT_EQ(stat(backup.c_str(), &file), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions together with the
  // setuid, setgid and sticky bits.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, TestStore::kServiceUid) << "made as the service account, not as root";
  const Finished check = Tool({"check", "--db", backup});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const std::set<std::string> saved = NamesOf(testing_support::ParseJson(Export(kAlice, backup)));
  // Two inclusions bound the copy: everything acknowledged before the backup is in it, and
  // everything in it was acknowledged at some time. Equality cannot be asked for, since the
  // writers go on while the copy is made.
  for (const std::string& name : before_backup) EXPECT_EQ(saved.count(name), 1u) << name;
  for (const std::string& name : saved) EXPECT_EQ(acknowledged.count(name), 1u) << name;

  EXPECT_EQ(Tool({"backup", backup}).status, 1) << "never over an existing file";
}

TEST_F(StoreToolTest, ExportImportExportGivesTheSameText) {
  // The rows hold what a careless writer would change: letters outside ASCII, an escaped quote and
  // backslash, a NUL inside a name, an empty name, an empty keyword, and criteria of nested and
  // mixed types.
  const std::string data = WriteImport("data.json", R"([
    {"name":"big isos","keyword":"iso","criteria":[{"title":"size","value":">4G"}]},
    {"name":"Ünïcödé 書籤 🔖","keyword":"ключ","criteria":[]},
    {"name":"quote \" back \\ nul \u0000 end","keyword":"","criteria":[{"title":"x"},{}]},
    {"name":"","keyword":"empty name","criteria":[[1,2.5,true,null]]}
  ])");
  Finished done = Tool({"import", "--uid", "1001", data});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "added 4 of 4 for uid 1001\n");
  const std::string first = Export(kAlice);
  const Json::Value list = testing_support::ParseJson(first);
  ASSERT_EQ(list.size(), 4u) << first;
  EXPECT_EQ(list[0]["name"].asString(), "big isos") << "oldest first";
  // The length is given because the name contains a NUL, at which a string made from the literal
  // alone would end. The 24 counts that NUL as one character: 19 before it and 4 after it.
  EXPECT_EQ(list[2]["name"].asString(), std::string("quote \" back \\ nul \0 end", 24));

  const std::string exported = WriteImport("exported.json", first);
  // A second store that starts empty, so the text it exports can come only from the imported file.
  // Comparing whole texts covers the order and the escapes as well as the values.
  const std::string other_db = store_->folder() + "/other.db";
  done = Tool({"import", "--uid", "1001", exported}, other_db);
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Export(kAlice, other_db), first);

  // Again into the same store: every name is there already, reported, and nothing changes.
  done = Tool({"import", "--uid", "1001", exported}, other_db);
  // Names that exist already are not a failure: the status is 0, and only the report tells that
  // nothing was added.
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.out.find("exists: \"big isos\"\n"), std::string::npos) << done.out;
  EXPECT_NE(done.out.find("added 0 of 4 for uid 1001\n"), std::string::npos);
  EXPECT_EQ(Export(kAlice, other_db), first);
}

TEST_F(StoreToolTest, ImportRefusesAMalformedFileWholeAndStopsAtALimit) {
  // In turn: an object where a list belongs, an element without criteria, an element that is no
  // object, text that is not JSON, and a sound element followed by one whose name is a number. The
  // last shows that the whole file is judged before the first row is added.
  for (const char* text : {"{}", "[{\"name\":\"a\",\"keyword\":\"k\"}]", "[1]", "not json",
                           "[{\"name\":\"a\",\"keyword\":\"k\",\"criteria\":[]},"
                           "{\"name\":2,\"keyword\":\"k\",\"criteria\":[]}]"}) {
    SCOPED_TRACE(text);
    const Finished done = Tool({"import", "--uid", "1001", WriteImport("bad.json", text)});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.err.find('\n'), done.err.size() - 1) << done.err;
  }
  EXPECT_EQ(Export(kAlice), "[]\n") << "nothing of a malformed file was added";

  std::vector<std::string> env = host_testing::HostEnvironment(store_->db());
  env.push_back("KOVALUMO_BOOKMARK_MAX_COUNT=2");
  const Finished done = host_testing::RunToEnd(
      {kTool, "import", "--uid", "1001",
       WriteImport("three.json", R"([{"name":"a","keyword":"k","criteria":[]},
         {"name":"b","keyword":"k","criteria":[]},{"name":"c","keyword":"k","criteria":[]}])")},
      env);
  EXPECT_EQ(done.status, 1);
  // A limit acts differently from a malformed file: the rows before it stay. With room for two,
  // "a" and "b" go in, and "c" is the one that is named.
  EXPECT_EQ(done.out, "stopped at a limit of uid 1001 before \"c\": added 2 of 3\n");
  EXPECT_EQ(NamesOf(testing_support::ParseJson(Export(kAlice))), (std::set<std::string>{"a", "b"}));
}

TEST_F(StoreToolTest, PurgeRemovesOneOwnerAndLeavesTheOthers) {
  const std::string two = WriteImport(
      "two.json",
      R"([{"name":"a","keyword":"k","criteria":[]},{"name":"b","keyword":"kk","criteria":[]}])");
  ASSERT_EQ(Tool({"import", "--uid", "1001", two}).status, 0);
  ASSERT_EQ(Tool({"import", "--uid", "1002", two}).status, 0);
  // Bob's export is kept as text, so the comparison after the purge notices any change to his
  // rows, not only a change in their number.
  const std::string bob = Export(kBob);
  Finished done = Tool({"owners"});
  // Bytes are the lengths of name, keyword and criteria text added up: "a", "k", "[]" make 1 + 1 +
  // 2 = 4, and "b", "kk", "[]" make 1 + 2 + 2 = 5, together 9.
  EXPECT_EQ(done.out, "uid bookmarks bytes\n1001 2 9\n1002 2 9\n");

  done = Tool({"purge", "--uid", "1001"});
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, "purged 2 bookmarks of uid 1001\n");
  EXPECT_EQ(Export(kAlice), "[]\n");
  EXPECT_EQ(Export(kBob), bob);
  EXPECT_EQ(Tool({"owners"}).out, "uid bookmarks bytes\n1002 2 9\n");
  // A second purge finds nothing and reports 0; the owner does not have to exist.
  EXPECT_EQ(Tool({"purge", "--uid", "1001"}).out, "purged 0 bookmarks of uid 1001\n");
}

// The usage that the limits read stays equal to a count of the rows through the tool's writes
// (import up to a limit, purge, restore, also of a copy made before the usage was kept), owners
// shows it, and check fails when it no longer matches.
TEST_F(StoreToolTest, UsageStaysExactThroughImportPurgeAndRestoreAndCheckFindsADrift) {
  // Compares the stored usage rows with a fresh count over the bookmarks, then returns the stored
  // text so that the caller can check the exact figures too. It reads as the service account, so a
  // file that SQLite makes beside the store is not root's.
  auto usage_matches = [&](const std::string& db) {
    AsServiceAccount service;
    const std::string usage = testing_support::QueryText(db, testing_support::kUsageRows);
    EXPECT_EQ(usage, testing_support::QueryText(db, testing_support::kRecountRows));
    return usage;
  };
  const std::string three = WriteImport("three.json", R"([{"name":"a","keyword":"k","criteria":[]},
    {"name":"bb","keyword":"ключ","criteria":[{"title":"書籤"}]},{"name":"c","keyword":"","criteria":[]}])");
  std::vector<std::string> env = host_testing::HostEnvironment(store_->db());
  env.push_back("KOVALUMO_BOOKMARK_MAX_COUNT=2");
  // This import stops after two of the three rows. The usage must count exactly those two, not the
  // whole file and not nothing.
  EXPECT_EQ(host_testing::RunToEnd({kTool, "import", "--uid", "1001", three}, env).status, 1);
  ASSERT_EQ(Tool({"import", "--uid", "1002", three}).status, 0);
  // Lengths count UTF-8 bytes. "a" takes 1 + 1 + 2 = 4. "bb" takes 2 for the name, 8 for the four
  // Cyrillic letters and 20 for the criteria text, so 30. Uid 1001 has these two, 34. Uid 1002
  // also has "c" with 1 + 0 + 2 = 3, so 37.
  EXPECT_EQ(usage_matches(store_->db()), "1001 2 34\n1002 3 37\n");
  EXPECT_EQ(Tool({"owners"}).out, "uid bookmarks bytes\n1001 2 34\n1002 3 37\n");

  const std::string backup = store_->folder() + "/backup.db";
  // The backup is taken before the purge, so the restore has to bring back the rows of uid 1002
  // and the usage that belongs to them.
  ASSERT_EQ(Tool({"backup", backup}).status, 0);
  ASSERT_EQ(Tool({"purge", "--uid", "1002"}).status, 0);
  EXPECT_EQ(usage_matches(store_->db()), "1001 2 34\n");
  Finished done = Tool({"restore", backup});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(usage_matches(store_->db()), "1001 2 34\n1002 3 37\n");

  // A backup made before the usage was kept: the restore brings it to this version.
  const std::string old = store_->folder() + "/version1.db";
  {
    AsServiceAccount service;
    // The rows are written in the old layout, without usage figures. After the restore "old" must
    // count 3 + 2 + 2 = 7 bytes and "older" 5 + 0 + 15 = 20.
    ASSERT_TRUE(testing_support::MakeVersion1Store(
        old, {{kBob, "old", "kw", "[]"}, {kAlice, "older", "", R"([{"title":"x"}])"}}));
  }
  done = Tool({"restore", old});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(usage_matches(store_->db()), "1001 1 20\n1002 1 7\n");
  EXPECT_EQ(Export(kBob),
            "[\n  {\n    \"criteria\" : [],\n    \"keyword\" : \"kw\",\n    \"name\" : \"old\"\n  "
            "}\n]\n");
  // Checked after the restore on purpose: the source still has to be a store of version 1, so the
  // upgrade was made on what went into the live store.
  const Finished old_check = Tool({"check", "--db", old});
  EXPECT_EQ(old_check.status, 0) << old_check.out << old_check.err;
  EXPECT_NE(
      old_check.out.find("schema version: 1, upgraded to 3 when the service first opens it\n"),
      std::string::npos)
      << "the source itself is left as it was: " << old_check.out;
  // The store passes just before it is changed by hand, so the failure below can come only from
  // that change.
  EXPECT_EQ(Tool({"check"}).status, 0);

  {
    AsServiceAccount service;
    sqlite3* db = nullptr;
    // Opened with SQLite directly, around the store's own code. Without SQLITE_OPEN_CREATE a wrong
    // path is an error here instead of a new empty file.
    ASSERT_EQ(sqlite3_open_v2(store_->db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // Moves the stored byte count by one and touches no bookmark. The smallest possible drift is
    // enough to show that check compares exact figures.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE bookmark_usage SET bytes = bytes + 1 WHERE owner = 1002",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  done = Tool({"check"});
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.out.find("contents: the usage of uid 1002 does not match its bookmarks\n"),
            std::string::npos)
      << done.out;
}

// A backup whose schema differs from the store's in any definition would bring its triggers and
// tables into the live store with the restore. Each row changes a good backup (or a store of
// version 1, which the restore would upgrade) as a crafted file would.
struct CraftedBackup {
  // Becomes the name of the test as well, with everything but letters and digits removed; see the
  // generator below the test.
  const char* what;
  bool version1;    // a store of version 1 instead of a backup of this version
  const char* sql;  // run on the file; the triggers it drops with a table are made again
  // The exact text after "refused: " in the restore's error and after "contents: " in check's
  // output. Control characters and the backslash of a name are expected as \x escapes, so that
  // they never reach the terminal raw.
  const char* difference;
};

// The expected texts depend on the data the test sets up. A backup of this version holds four
// rows, ids 1 to 4, of which id 1 is alice's; hence "the highest id (4)" and, when all rows are
// bad, one named "and 3 more". A version 1 source holds the single row of bob, hence "bookmark 1
// of uid 1002". The upper bound 9007199254740992 is 2^53.
const CraftedBackup kCraftedBackups[] = {
    {"a trigger copying alice's new bookmarks into bob's list", false,
     "CREATE TRIGGER bookmark_copy AFTER INSERT ON bookmark WHEN NEW.owner = 1001 BEGIN"
     " INSERT INTO bookmark (owner, name, keyword, criteria)"
     " VALUES (1002, NEW.name, NEW.keyword, NEW.criteria); END;",
     "trigger bookmark_copy is not in the store's schema version 3"},
    {"del answers 121 while the row stays, under the usage trigger's name", false,
     "DROP TRIGGER bookmark_usage_remove;"
     "CREATE TRIGGER bookmark_usage_remove BEFORE DELETE ON bookmark BEGIN"
     " SELECT RAISE(IGNORE); END;",
     "trigger bookmark_usage_remove differs from the store's schema version 3"},
    {"a usage trigger that does nothing", false,
     "DROP TRIGGER bookmark_usage_add;"
     "CREATE TRIGGER bookmark_usage_add AFTER INSERT ON bookmark BEGIN SELECT 1; END;",
     "trigger bookmark_usage_add differs from the store's schema version 3"},
    {"a bookmark table without the name's uniqueness", false,
     "CREATE TABLE loose (id INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER NOT NULL,"
     " name BLOB NOT NULL, keyword BLOB NOT NULL, criteria TEXT NOT NULL);"
     "INSERT INTO loose SELECT * FROM bookmark; DROP TABLE bookmark;"
     "ALTER TABLE loose RENAME TO bookmark;",
     "table bookmark differs from the store's schema version 3"},
    {"a trigger missing", false, "DROP TRIGGER bookmark_usage_change;",
     "the store's schema version 3 has trigger bookmark_usage_change, this file has none"},
    {"a view beside the tables", false, "CREATE VIEW everyone AS SELECT * FROM bookmark;",
     "view everyone is not in the store's schema version 3"},
    {"a store of version 1 with a trigger of its own", true,
     "CREATE TRIGGER bookmark_copy AFTER INSERT ON bookmark BEGIN SELECT 1; END;",
     "trigger bookmark_copy is not in the store's schema version 1"},
    {"a store of version 1 with a usage table made ahead of the upgrade", true,
     "CREATE TABLE bookmark_usage (owner INTEGER PRIMARY KEY, count INTEGER, bytes INTEGER);",
     "table bookmark_usage is not in the store's schema version 1"},
    {"an index whose name would set the terminal's title", false,
     "CREATE INDEX \"\x1b]0;owned\x07\n\\\" ON bookmark (keyword);",
     "index \\x1b]0;owned\\x07\\x0a\\x5c is not in the store's schema version 3"},
    {"a backup without its identity row", false, "DELETE FROM store_identity;",
     "the store's identity row is missing"},
    {"a sequence at its end, where every add fails", false,
     "UPDATE sqlite_sequence SET seq = 9223372036854775807;",
     "the bookmark sequence (9223372036854775807) is not between the highest id (4) and "
     "9007199254740992"},
    {"a sequence below the ids it gave", false, "UPDATE sqlite_sequence SET seq = 1;",
     "the bookmark sequence (1) is not between the highest id (4) and 9007199254740992"},
    {"a sequence of text", false, "UPDATE sqlite_sequence SET seq = 'x';",
     "the bookmark sequence (of type text) is not between the highest id (4) and "
     "9007199254740992"},
    {"criteria that are not JSON, which leave alice's list unreadable", false,
     "UPDATE bookmark SET criteria = '[{\"title\":' WHERE id = 1;",
     "bookmark 1 of uid 1001: criteria that the store cannot read back"},
    {"criteria that are not JSON in every row", false,
     "UPDATE bookmark SET criteria = 'no' WHERE id > 0;",
     "bookmark 1 of uid 1001: criteria that the store cannot read back; and 3 more"},
    {"a store of version 1 with criteria that are not JSON", true,
     "UPDATE bookmark SET criteria = 'no';",
     "bookmark 1 of uid 1002: criteria that the store cannot read back"},
};

// Runs `sql` on `path` as the service account; triggers that dropping a table took with it are
// made again from their own text.
void Craft(const std::string& path, const char* sql) {
  AsServiceAccount service;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Maps each trigger's name to the statement that made it, as SQLite keeps it in sqlite_schema.
  // Called before and after the change, it shows which triggers are gone.
  const auto triggers = [db] {
    std::map<std::string, std::string> by_name;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_schema WHERE type = 'trigger'",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // Both texts are copied into strings here, because the pointers from sqlite3_column_text are
      // good only until the next step or the finalize.
      by_name[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    }
    sqlite3_finalize(statement);
    return by_name;
  };
  const std::map<std::string, std::string> before = triggers();
  // sqlite3_exec runs all the statements in the text one after another, so a row of the table may
  // hold several.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // SQLite drops a table's triggers with the table. Making them again leaves the table itself as
  // the only difference, which is what the expected message names. The condition matters: without
  // it a row that drops a trigger on purpose would get that trigger back, and there would be
  // nothing to refuse.
  if (std::string(sql).find("DROP TABLE") != std::string::npos) {
    const std::map<std::string, std::string> after = triggers();
    for (const auto& [name, text] : before) {
      // A trigger on some other table survived the drop, and creating it a second time would fail.
      if (after.count(name) != 0) continue;
      EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
    }
  }
  sqlite3_close(db);
}

// Adds a parameter to the fixture, so that every row of kCraftedBackups runs as a test of its own
// with a fresh store.
class CraftedRestoreTest : public StoreToolTest,
                           public ::testing::WithParamInterface<CraftedBackup> {};

TEST_P(CraftedRestoreTest, IsRefusedInOneLineAndTheLiveStoreStaysAsItWas) {
  const CraftedBackup& crafted = GetParam();
  const std::string two = WriteImport(
      "two.json",
      R"([{"name":"a","keyword":"k","criteria":[]},{"name":"b","keyword":"kk","criteria":[]}])");
  // Two rows for each owner, in this order, give alice the ids 1 and 2 and bob 3 and 4. The
  // expected messages in the table count on it.
  ASSERT_EQ(Tool({"import", "--uid", "1001", two}).status, 0);
  ASSERT_EQ(Tool({"import", "--uid", "1002", two}).status, 0);
  const std::string source = store_->folder() + "/crafted.db";
  if (crafted.version1) {
    AsServiceAccount service;
    ASSERT_TRUE(testing_support::MakeVersion1Store(source, {{kBob, "old", "kw", "[]"}}));
  } else {
    ASSERT_EQ(Tool({"backup", source}).status, 0);
  }
  Craft(source, crafted.sql);
  // Ordered, so that two readings of the same schema give the same text.
  constexpr char kSchemaRows[] =
      "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name";
  // The state of the live store as one text. The schema is part of it because a trigger or a view
  // brought in by a restore would not show in an export. The inner scope ends the service
  // account's credentials before Export starts the tool as root.
  auto live = [&] {
    std::string schema;
    {
      AsServiceAccount service;
      schema = testing_support::QueryText(store_->db(), kSchemaRows);
    }
    return schema + Export(kAlice) + Export(kBob);
  };
  const std::string before = live();

  const Finished done = Tool({"restore", source});
  EXPECT_EQ(done.status, 1);
  // Compared whole, so a second line or a further difference in the message fails the test too.
  EXPECT_EQ(done.err,
            "kovalumo-store: restore: " + source + ": refused: " + crafted.difference + "\n");
  EXPECT_EQ(live(), before);
  // The refusal has to leave the live store not only unchanged but still passing its own check.
  EXPECT_EQ(Tool({"check"}).status, 0);
  // The same difference has to be found by check, so that an operator can learn of it before
  // restoring. Here it is asked only for backups of the present schema version.
  if (!crafted.version1) {
    const Finished check = Tool({"check", "--db", source});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(std::string("contents: ") + crafted.difference + "\n"),
              std::string::npos)
        << check.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Backups, CraftedRestoreTest, ::testing::ValuesIn(kCraftedBackups),
                         [](const ::testing::TestParamInfo<CraftedBackup>& info) {
                           // GoogleTest takes only letters, digits and underscores in a test's
                           // name, so the rest is left out: "a trigger missing" becomes
                           // "atriggermissing". The results have to be unique, so two descriptions
                           // must differ in more than blanks and punctuation.
                           std::string name;
                           for (const char* c = info.param.what; *c != '\0'; ++c) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may hold.
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// Options as getopt_long reads them, as lumo-host's commands take them: every spelling of one
// call gives the same answer.
TEST_F(StoreToolTest, OptionsTakeEveryFormGetoptLongReads) {
  const std::string other = store_->folder() + "/other.db";
  // The option --db stands after the file operand here, so options and operands may be mixed.
  ASSERT_EQ(
      Tool({"import", "--uid", "1002",
            WriteImport("in.json", R"([{"name":"a","keyword":"k","criteria":[]}])"), "--db", other})
          .status,
      0);
  const std::string expected = Export(kBob, other);
  // The fixture's own store is empty and would export "[]". Requiring something else makes the
  // comparisons below notice a spelling of --db that is ignored.
  ASSERT_NE(expected, "[]\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"export", "--uid", "1002", "--db", other},
           {"export", "--uid=1002", "--db=" + other},
           {"export", "-u", "1002", "-d", other},
           {"export", "-u1002", "-d" + other},
           {"-d", other, "export", "-u", "1002"},
           {"export", "-d", other, "--", "-u1002"},
       }) {
    const Finished done = Tool(args);
    // Picks out the two rows that must fail: the one with an option before the command, and the
    // one where "-u1002" follows "--" and is therefore an operand. The row with "-u1002" in the
    // middle ends in its -d option and is not caught by this.
    if (args[0] != "export" || args.back() == "-u1002") {
      EXPECT_EQ(done.status, 2) << done.err << "\n" << testing::PrintToString(args);
      continue;
    }
    EXPECT_EQ(done.status, 0) << done.err << "\n" << testing::PrintToString(args);
    EXPECT_EQ(done.out, expected) << testing::PrintToString(args);
  }
  EXPECT_EQ(Tool({"owners", "-h"}).out.rfind("usage: kovalumo-store owners [--db PATH]\n", 0), 0u);

  // Pairs of arguments and the message in the middle of the error line; the loop adds the
  // program's name and the pointer to the command's help. "--d" is here because getopt_long by
  // itself would take it as an abbreviation of --db, and the tool has to refuse it.
  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{"owners", "--help=yes"}, "owners: option --help takes no value"},
      {{"export", "--uid"}, "export: option --uid needs a value"},
      {{"export", "-u"}, "export: option -u (--uid) needs a value"},
      {{"owners", "-x"}, "owners: unknown option -x"},
      {{"owners", "--bogus=1"}, "owners: unknown option --bogus"},
      {{"owners", "--d", "/a.db"}, "owners: unknown option --d"},
      {{"owners", "-d", "/a.db", "--db", "/b.db"}, "owners: option --db given more than once"},
      {{"export", "-u1", "-u1"}, "export: option --uid given more than once"},
      {{"owners", "--db="}, "owners: option --db needs a value"},
      {{"owners", "--uid", "1"}, "owners: unknown option --uid"},
      {{"export"}, "export: needs --uid N"},
      {{"backup"}, "backup: needs DEST"},
      {{"backup", "a", "b"}, "backup: unexpected operand b"},
  };
  for (const auto& [args, message] : wrong) {
    const std::string command = args[0];
    EXPECT_EQ(Tool(args).err,
              "kovalumo-store " + message + " (see kovalumo-store " + command + " --help)\n");
  }
  // With no known command to point to, the hint names the general help instead of a command's.
  EXPECT_EQ(Tool({"frobnicate"}).err,
            "kovalumo-store: unknown command frobnicate (see kovalumo-store --help)\n");
}

// The man page sets the help seven columns in: at 73 it reads at 80 there.
TEST_F(StoreToolTest, HelpReadsAt80ColumnsInTheManPage) {
  std::vector<std::string> helps = Commands();
  // The general help goes through the same loop; it is called with --help alone, while each
  // command gets --help as its second argument.
  helps.insert(helps.begin(), "--help");
  for (const std::string& command : helps) {
    std::vector<std::string> args{command};
    if (args[0] != "--help") args.push_back("--help");
    const Finished done = Tool(args);
    ASSERT_EQ(done.status, 0) << command;
    std::istringstream lines(done.out);
    for (std::string line; std::getline(lines, line);) {
      // size() counts bytes, which are columns as long as the help is plain ASCII.
      EXPECT_LE(line.size(), 73u) << command << ": " << line;
    }
  }
}

// The man page holds each command's help, as the command prints it, and reads at 80 columns.
TEST_F(StoreToolTest, TheManPageHoldsEveryCommandAndReadsAt80Columns) {
  // man gets a small environment of its own, so that the caller's locale, pager settings and
  // terminal width do not change the layout that is measured.
  const Finished page = host_testing::RunToEnd({"/usr/bin/man", "-l", KOVALUMO_STORE_MAN_PAGE},
                                               {"PATH=/usr/bin:/bin", "LC_ALL=C", "MANWIDTH=80"});
  ASSERT_EQ(page.status, 0) << page.err;
  std::istringstream lines(page.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  for (const std::string& command : Commands()) {
    // The list comes from the tool's own help, so a command added there fails this test until the
    // man page has its usage line.
    EXPECT_NE(page.out.find("usage: kovalumo-store " + command + " [--db PATH]"), std::string::npos)
        << command;
  }
}

TEST_F(StoreToolTest, VersionIsTheOneLumoHostPrints) {
  const Finished host = host_testing::RunToEnd({host_testing::kHostProgram, "--version"},
                                               host_testing::HostEnvironment(store_->db()));
  ASSERT_EQ(host.out.rfind("lumo-host ", 0), 0u) << host.out;
  for (const char* flag : {"--version", "-V"}) {
    const Finished done = Tool({flag});
    EXPECT_EQ(done.status, 0);
    // Everything after "lumo-host " is compared, the line's end included, so the two programs may
    // differ only in the name they print.
    EXPECT_EQ(done.out, "kovalumo-store " + host.out.substr(std::string("lumo-host ").size()));
  }
}

// The service's settings file names the store and its limits, as the unit gives them to the
// host; the environment wins over it.
TEST_F(StoreToolTest, TakesTheStoreAndItsLimitsFromTheServiceSettings) {
  const std::string moved = store_->folder() + "/moved.db";
  const std::string settings = store_->File("kovalumo-bookmark");
  // The file shows the forms that have to be read: comments with '#' and with ';', a quoted value,
  // blanks around the name and the '=', and a variable that has nothing to do with the store. Were
  // the ';' line read, the store would be /commented/out.db.
  std::ofstream(settings) << "# the service's settings\n"
                          << "KOVALUMO_SESSIONS=/etc/kovalumo/sessions\n"
                          << "KOVALUMO_BOOKMARK_DB=\"" << moved << "\"\n"
                          << "; KOVALUMO_BOOKMARK_DB=/commented/out.db\n"
                          << "  KOVALUMO_BOOKMARK_MAX_COUNT = 2\n";
  // The tests' environment with `setting` in place of its variable's, or without it.
  auto with = [](std::vector<std::string> env, const std::string& setting) {
    // The '=' is kept as part of the name, so only this variable is matched and not a longer one
    // that begins alike. "NAME=" alone just removes the entry, since nothing follows the name;
    // "NAME=value" removes it and adds the new one.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& entry) { return entry.rfind(name, 0) == 0; }),
              env.end());
    if (setting.size() > name.size()) env.push_back(setting);
    return env;
  };
  const std::vector<std::string> tests = host_testing::HostEnvironment(store_->db());
  // The test environment normally names the store, and the environment wins, so that variable has
  // to go before the settings file can be seen to decide.
  std::vector<std::string> env =
      with(with(tests, "KOVALUMO_BOOKMARK_DB="), "KOVALUMO_ENVIRONMENT_FILE=" + settings);
  const std::string three = WriteImport("three.json", R"([{"name":"a","keyword":"k","criteria":[]},
    {"name":"b","keyword":"k","criteria":[]},{"name":"c","keyword":"k","criteria":[]}])");
  Finished done = host_testing::RunToEnd({kTool, "import", "--uid", "1001", three}, env);
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_EQ(done.out, "stopped at a limit of uid 1001 before \"c\": added 2 of 3\n");
  // Two rows of 1 + 1 + 2 bytes each make 8.
  EXPECT_EQ(host_testing::RunToEnd({kTool, "owners"}, env).out, "uid bookmarks bytes\n1001 2 8\n");
  EXPECT_EQ(NamesOf(testing_support::ParseJson(Export(kAlice, moved))),
            (std::set<std::string>{"a", "b"}))
      << "in the store the settings name";
  EXPECT_FALSE(store_->Exists()) << "the default store is not touched";
  done = host_testing::RunToEnd({kTool, "purge", "--uid", "1001"}, env);
  EXPECT_EQ(done.out, "purged 2 bookmarks of uid 1001\n");

  // Only the store is named in the environment again; the limit of 2 still comes from the file.
  // Each variable is therefore decided for itself, not the file as a whole.
  env = with(env, "KOVALUMO_BOOKMARK_DB=" + store_->db());
  done = host_testing::RunToEnd({kTool, "import", "--uid", "1002", three}, env);
  EXPECT_EQ(done.out, "stopped at a limit of uid 1002 before \"c\": added 2 of 3\n");
  EXPECT_EQ(NamesOf(testing_support::ParseJson(Export(kBob))), (std::set<std::string>{"a", "b"}))
      << "the environment's store, with the settings' limit";

  // A folder can be opened but not read as a file. The environment names a good store here, and
  // the tool still has to stop, because limits in settings it could not read would otherwise be
  // passed over silently.
  env = with(tests, "KOVALUMO_ENVIRONMENT_FILE=" + store_->folder());
  done = host_testing::RunToEnd({kTool, "owners"}, env);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err,
            "kovalumo-store: owners: " + store_->folder() + ": cannot read: Is a directory\n");
}

// The file to import is read as the caller, who may be the only one allowed to read it, and
// "-" is standard input.
// An import or a backup that the disk's size stops: the import says how many it added (all of
// them there once space comes back), the backup leaves neither its file nor a journal of it.
TEST_F(StoreToolTest, AFullDiskStopsImportAndBackupWithWhatTheyDidAndNothingLeftBehind) {
  // A tmpfs of 409,600 bytes. The 200 keywords of 4000 bytes alone make 800,000, so the import has
  // to run out of room on the way.
  testing_support::Mounted disk("400k");
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string db = disk.StoreFolder("store") + "/bookmark.db";
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < 200; ++i) {
    Json::Value& element = list.append(Json::Value(Json::objectValue));
    element["name"] = "b" + std::to_string(i);
    element["keyword"] = std::string(4000, 'k');
    element["criteria"] = Json::Value(Json::arrayValue);
  }
  const Finished import =
      Tool({"import", "--uid", "1001", WriteImport("big.json", list.toStyledString())}, db);
  EXPECT_EQ(import.status, 1);
  EXPECT_NE(import.err.find("disk is full"), std::string::npos) << import.err;
  // The count follows this marker. From "57 of 200", for example, stoi takes the leading digits,
  // stops at the blank and gives 57.
  const std::string said = "\": added ";
  const size_t at = import.out.find(said);
  ASSERT_NE(at, std::string::npos) << import.out;
  const int added = std::stoi(import.out.substr(at + said.size()));
  // At least one row has to fit, otherwise the comparison with the rows in the store would say
  // nothing about a partial import.
  EXPECT_GT(added, 0);
  EXPECT_NE(import.out.find(" of 200\n", at), std::string::npos) << import.out;
  // Remounting keeps the files and raises the size, which gives SQLite the room it may need to
  // open the store again.
  ASSERT_EQ(mount(nullptr, disk.point().c_str(), nullptr, MS_REMOUNT, "size=4m"), 0);
  {
    AsServiceAccount service;
    EXPECT_EQ(testing_support::QueryText(db, "SELECT count(*) FROM bookmark"),
              std::to_string(added) + "\n")
        << "every one it said it added is there";
  }

  // The same full list once more: rows that are there already are only reported, the others are
  // added, and the status is 0. The store now holds far more than the 64k of the next mount, so
  // the backup cannot fit.
  ASSERT_EQ(
      Tool({"import", "--uid", "1001", WriteImport("rest.json", list.toStyledString())}).status, 0);
  testing_support::Mounted small("64k");
  ASSERT_TRUE(small.ok());
  const std::string destination = small.StoreFolder("backups") + "/copy.db";
  const Finished backup = Tool({"backup", destination});
  EXPECT_EQ(backup.status, 1);
  EXPECT_NE(backup.err.find("disk is full"), std::string::npos) << backup.err;
  // The folder was new, so anything in it would be left over from the failed backup.
  EXPECT_TRUE(std::filesystem::is_empty(small.point() + "/backups")) << "no copy, no journal";
}

// A source written to while it is restored: what the restore judges is what it copies, in one
// read of the source. A writer flips the source, one transaction at a time, among alice's
// bookmarks, bob's, and rows with criteria the store cannot read back; every restore is refused
// or gives the live store exactly one of the sound states, passing check.
TEST_F(StoreToolTest, ARestoreCopiesWhatItJudgedWhileTheSourceIsWritten) {
  const std::string source = store_->folder() + "/source.db";
  ASSERT_EQ(Tool({"import", "--uid", "1001",
                  WriteImport("one.json", R"([{"name":"a","keyword":"k","criteria":[]}])")})
                .status,
            0);
  ASSERT_EQ(Tool({"backup", source}).status, 0);
  // The parent only ever closes its write end; the child takes the end of the pipe as the signal
  // to stop.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(stop[1]);
    AsServiceAccount service;
    sqlite3* db = nullptr;
    // The exit status tells the parent what went wrong: 1 when the source could not be opened, 2
    // when a transaction failed.
    if (sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
    // A restore may hold a lock on the source while it reads. Waiting up to ten seconds for it
    // keeps the writer from failing with "busy".
    sqlite3_busy_timeout(db, 10000);
    // Two sound states that differ in their owner, and one whose criteria are cut off. A restore
    // that judged one state and copied another would show as a bad row in the live store.
    const char* const states[] = {"1001 AS owner, 'a' AS name, '[]' AS criteria",
                                  "1002 AS owner, 'b' AS name, '[]' AS criteria",
                                  "1001 AS owner, 'a' AS name, '[' AS criteria"};
    // With O_NONBLOCK, read returns -1 while the pipe is open and empty, and 0 once the parent has
    // closed it. The loop condition can therefore ask after each flip without waiting. The bound
    // on the flips ends the child even if the parent never closes the pipe.
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char byte;
    for (int flip = 0; flip < 100000 && read(stop[0], &byte, 1) < 0; ++flip) {
      // Delete, inserts and commit form one transaction, so a reader of the source sees either the
      // old twenty rows or the new ones, never a mixture or an empty table. IMMEDIATE takes the
      // write lock at the start and not in the middle.
      std::string sql = "BEGIN IMMEDIATE; DELETE FROM bookmark;";
      for (int i = 0; i < 20; ++i) {
        // The counter makes the names differ, a0 to a19 for instance, as one owner cannot have the
        // same name twice. The cast gives the name the BLOB type that the column holds.
        sql += "INSERT INTO bookmark (owner, name, keyword, criteria) SELECT owner, CAST(name || " +
               std::to_string(i) + " AS BLOB), x'', criteria FROM (SELECT " + states[flip % 3] +
               ");";
      }
      if (sqlite3_exec(db, (sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        _exit(2);
      }
    }
    sqlite3_close(db);
    _exit(0);
  }
  close(stop[0]);
  int restored = 0, refused = 0;
  for (int attempt = 0; attempt < 30; ++attempt) {
    const Finished done = Tool({"restore", source});
    // A refusal is a correct answer, but only for the unreadable criteria. A lock or a changed
    // file must not show up as some other error.
    if (done.status != 0) {
      EXPECT_NE(done.err.find("criteria that the store cannot read back"), std::string::npos)
          << done.err;
      ++refused;
      continue;
    }
    ++restored;
    const Finished check = Tool({"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // Twenty rows for one owner and none for the other is a flip copied whole. One row for alice
    // is the backup as it was before the first flip. Any other pair would be a mixture of states.
    const size_t alice = testing_support::ParseJson(Export(kAlice)).size();
    const size_t bob = testing_support::ParseJson(Export(kBob)).size();
    EXPECT_TRUE((alice == 20 && bob == 0) || (alice == 0 && bob == 20) || (alice == 1 && bob == 0))
        << "one state of the source, the first one included: " << alice << " " << bob;
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  // How many attempts meet a sound state depends on timing. At least one has to, or the checks in
  // the loop never ran.
  EXPECT_GT(restored, 0) << "no restore went through: nothing was compared";
  RecordProperty("refused", refused);
}

// set-aside-journal and adopt-journal with nothing to answer say why, and what to do for a store
// that is marked damaged.
TEST_F(StoreToolTest, AJournalCommandWithNothingToAnswerSaysWhatToDo) {
  ImportOneBookmark();
  Finished done = Tool({"set-aside-journal"});
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.out.find("nothing to set aside: there is no journal\n"), std::string::npos)
      << done.out;
  {
    // in | out without trunc changes the file in place. The first 4096 bytes stay, and with them
    // SQLite's header, so the file is still taken for a database and the damage is found only
    // inside it. The scope closes the stream before the tool runs.
    std::fstream file(store_->db(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file << std::string(4096, '\xff');
  }
  // This export is needed for its effect: it meets the damage and leaves the mark that both
  // commands below have to mention.
  EXPECT_EQ(Tool({"export", "--uid", "1001"}).status, 1) << "found damaged, and marked";
  for (const char* command : {"set-aside-journal", "adopt-journal"}) {
    SCOPED_TRACE(command);
    done = Tool({command});
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.out.find("; the store is marked damaged: kovalumo-store check lifts the mark "
                            "when the file passes, otherwise restore it from a backup\n"),
              std::string::npos)
        << done.out << done.err;
  }
}

// check tells whether the service's sandbox lets it write the store's folder, as systemd has
// the unit (here a systemctl of the test's own, first on PATH, printing what systemd would).
TEST_F(StoreToolTest, CheckTellsWhetherTheUnitsSandboxLetsTheServiceWriteTheFolder) {
  ImportOneBookmark();
  const std::string folder = store_->folder();
  // The folder above the store's, used for the cases where a path higher up decides.
  const std::string parent = folder.substr(0, folder.rfind('/'));
  struct Case {
    // The text that the test's systemctl prints for this case.
    std::string what, answer;
    // The exit status of that systemctl; check_status is what check itself has to return for it.
    int exit_status;
    int check_status;
    // How the expected line begins. It carries no newline at its end, so a case may leave out the
    // explanation that follows.
    std::string line;
  };
  const std::string unit = "unit kovalumo-bookmark.service: ";
  // The rules the cases hold: a leading '-' and a trailing '/' do not count as part of a path; a
  // path covers what lies below it, but not a neighbour whose name merely begins the same; the
  // closer path wins when a writable folder lies in a read-only one; and a unit that is not
  // installed, or a systemctl that fails, leaves the question open without failing check.
  const Case cases[] = {
      {"not installed", "LoadState=not-found\n", 0, 0, unit + "not installed, not checked"},
      {"the folder listed",
       "LoadState=loaded\nProtectSystem=strict\nReadWritePaths=-/nonexistent " + folder +
           "/ /run/x\n",
       0, 0,
       unit + "the service may write " + folder + " (ReadWritePaths=/nonexistent " + folder +
           " /run/x)"},
      {"a parent listed", "LoadState=loaded\nProtectSystem=strict\nReadWritePaths=" + parent + "\n",
       0, 0, unit + "the service may write " + folder},
      {"another folder whose name begins alike",
       "LoadState=loaded\nProtectSystem=strict\nReadWritePaths=" + folder + "x\n", 0, 1,
       unit + "the service may not write " + folder +
           " (ProtectSystem=strict, ReadWritePaths=" + folder +
           "x): add the folder to ReadWritePaths= in a drop-in (systemctl edit "
           "kovalumo-bookmark.service)"},
      {"outside every writable path",
       "LoadState=loaded\nProtectSystem=strict\nReadWritePaths=/var/lib/kovalumo\n", 0, 1,
       unit + "the service may not write " + folder},
      {"under a read-only path",
       "LoadState=loaded\nProtectSystem=full\nReadOnlyPaths=" + parent + "\n", 0, 1,
       unit + "the service may not write " + folder},
      {"a writable folder inside a read-only one",
       "LoadState=loaded\nProtectSystem=full\nReadOnlyPaths=" + parent +
           "\nReadWritePaths=" + folder + "\n",
       0, 0, unit + "the service may write " + folder},
      {"no sandbox", "LoadState=loaded\nProtectSystem=no\nReadWritePaths=\n", 0, 0,
       unit + "the service may write " + folder},
      {"systemd that cannot be asked", "", 1, 0,
       unit + "not checked (systemctl show failed, exit 1)"},
  };
  const std::string bin = store_->File("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(bin + "/answer") << c.answer;
    {
      // The scope closes the script before it is run: it has to be complete on disk, and Linux
      // refuses to execute a file that is still open for writing.
      std::ofstream script(bin + "/systemctl");
      script << "#!/bin/sh\ncat " << bin << "/answer\nexit " << c.exit_status << "\n";
    }
    ASSERT_EQ(chmod((bin + "/systemctl").c_str(), 0755), 0);
    std::vector<std::string> env;
    for (const std::string& entry : host_testing::HostEnvironment(store_->db())) {
      // The inherited entries are left out, so that the two added below are the only ones with
      // these names.
      if (entry.rfind("PATH=", 0) != 0 && entry.rfind("KOVALUMO_UNIT=", 0) != 0)
        env.push_back(entry);
    }
    // The test's systemctl is found first; the usual folders stay behind it because the script
    // itself needs cat.
    env.push_back("PATH=" + bin + ":/usr/bin:/bin");
    env.push_back("KOVALUMO_UNIT=kovalumo-bookmark.service");
    const Finished done = host_testing::RunToEnd({kTool, "check"}, env);
    EXPECT_EQ(done.status, c.check_status) << done.out << done.err;
    // The newline in front ties the match to the start of a line.
    EXPECT_NE(done.out.find("\n" + c.line), std::string::npos) << done.out;
  }
}

// check fails, naming it, on what the service would meet though the location's own checks pass:
// a file the service cannot write, a file beside the store of another mode, a setting that is
// not a whole number.
TEST_F(StoreToolTest, CheckNamesEachFileAndSettingThatWouldStopTheService) {
  ImportOneBookmark();
  const std::string db = store_->db();
  struct Case {
    const char* what;
    // Empty when the case changes no file, as `setting` is null when it changes no variable.
    std::string file;  // given `mode` for the check, then 0600 again
    mode_t mode;
    const char* setting;
    std::string line;
  };
  const std::string needs = " (the service needs mode 0600 and owner uid 990)\n";
  const Case cases[] = {
      {"a file the service cannot write", db, 0400, nullptr,
       "file " + db + ": mode 0400, owner uid 990" + needs},
      {"a mark beside it that others may read", db + "-wal-owner", 0644, nullptr,
       "beside it " + db + "-wal-owner: mode 0644, owner uid 990" + needs},
      {"a limit that is not a number", "", 0, "KOVALUMO_BOOKMARK_MAX_COUNT=ten",
       "settings: bookmark store: KOVALUMO_BOOKMARK_MAX_COUNT=\"ten\" is not a whole number of at "
       "least 1, every operation refused\n"},
  };
  {
    // An empty file beside the store with the right owner and mode. It has to be acceptable as it
    // is, which the check before the loop shows, so that in its case the mode is the only thing
    // wrong.
    std::ofstream(db + "-wal-owner") << "";
    ASSERT_EQ(chown((db + "-wal-owner").c_str(), TestStore::kServiceUid, TestStore::kServiceUid),
              0);
    ASSERT_EQ(chmod((db + "-wal-owner").c_str(), 0600), 0);
  }
  EXPECT_EQ(Tool({"check"}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) {
      ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    }
    std::vector<std::string> env = host_testing::HostEnvironment(db);
    if (c.setting != nullptr) env.push_back(c.setting);
    const Finished done = host_testing::RunToEnd({kTool, "check"}, env);
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.out.find(c.line), std::string::npos) << done.out << done.err;
    if (!c.file.empty()) {
      // Put back so that the next case meets one problem only.
      ASSERT_EQ(chmod(c.file.c_str(), 0600), 0);
    }
  }
}

// A backup whose owners hold more than the limits allow is refused, naming them, unless the
// operator asks for it with --over-limits; check then names them too, and the store keeps them.
TEST_F(StoreToolTest, ARestoreOverTheLimitsNamesTheOwnersAndTakesThemOnlyWhenAsked) {
  const std::string three = WriteImport("three.json", R"([{"name":"a","keyword":"k","criteria":[]},
    {"name":"b","keyword":"k","criteria":[]},{"name":"c","keyword":"k","criteria":[]}])");
  ASSERT_EQ(Tool({"import", "--uid", "1001", three}).status, 0);
  // Gives bob one row of 3 + 300 + 2 = 305 bytes. Alice has three rows of 4 bytes each, so she is
  // over a limit of 2 bookmarks and he is over one of 100 bytes, and neither is over the other's.
  ASSERT_EQ(Tool({"import", "--uid", "1002",
                  WriteImport("big.json", R"([{"name":"big","keyword":")" + std::string(300, 'k') +
                                              R"(","criteria":[]}])")})
                .status,
            0);
  const std::string backup = store_->folder() + "/backup.db";
  ASSERT_EQ(Tool({"backup", backup}).status, 0);
  // Makes the live store differ from the backup, so a restore that went through in spite of the
  // refusal would show at once as alice's rows coming back.
  ASSERT_EQ(Tool({"purge", "--uid", "1001"}).status, 0);
  const std::string before = Export(kAlice) + Export(kBob);
  struct Case {
    const char* what;
    std::vector<const char*> limits;
    std::string refusal;
  };
  // The message states both limits, also the one that a case leaves alone; 10000 bookmarks and
  // 67108864 bytes are those in force when nothing sets them.
  const Case cases[] = {
      {"too many bookmarks",
       {"KOVALUMO_BOOKMARK_MAX_COUNT=2"},
       "1 owner over the limits (2 bookmarks, 67108864 bytes): uid 1001 with 3 bookmarks and 12 "
       "bytes"},
      {"one row larger than a user may hold",
       {"KOVALUMO_BOOKMARK_MAX_BYTES=100"},
       "1 owner over the limits (10000 bookmarks, 100 bytes): uid 1002 with 1 bookmark and 305 "
       "bytes"},
      {"both",
       {"KOVALUMO_BOOKMARK_MAX_COUNT=2", "KOVALUMO_BOOKMARK_MAX_BYTES=100"},
       "2 owners over the limits (2 bookmarks, 100 bytes): uid 1001 with 3 bookmarks and 12 bytes, "
       "uid 1002 with 1 bookmark and 305 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = host_testing::HostEnvironment(store_->db());
    env.insert(env.end(), c.limits.begin(), c.limits.end());
    const Finished refused = host_testing::RunToEnd({kTool, "restore", backup}, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kovalumo-store: restore: " + backup + ": refused: " + c.refusal +
                               "; --over-limits restores them as they are\n");
    EXPECT_EQ(Export(kAlice) + Export(kBob), before) << "the live store is left as it was";
  }
  std::vector<std::string> env = host_testing::HostEnvironment(store_->db());
  env.push_back("KOVALUMO_BOOKMARK_MAX_COUNT=2");
  const Finished asked = host_testing::RunToEnd({kTool, "restore", "--over-limits", backup}, env);
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(NamesOf(testing_support::ParseJson(Export(kAlice))),
            (std::set<std::string>{"a", "b", "c"}));
  // Check runs under the same limit. An owner over it is reported, but the status stays 0: the
  // store itself is sound.
  const Finished check = host_testing::RunToEnd({kTool, "check"}, env);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(
      check.out.find("over the limits: uid 1001 with 3 bookmarks and 12 bytes, kept; its adds "
                     "are refused\n"),
      std::string::npos)
      << check.out;
  EXPECT_EQ(Tool({"import", "--uid", "1001", backup, "--over-limits"}).status, 2)
      << "only restore takes --over-limits";
}

// A restore's source that is not a regular file is refused at once, before anything reads it;
// a live store found damaged is replaced whole by a sound backup.
TEST_F(StoreToolTest, ARestoreRefusesANonRegularSourceAndMendsADamagedStore) {
  ImportOneBookmark();
  const std::string fifo = store_->folder() + "/fifo", folder = store_->folder() + "/folder";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The first pair names its type, from which the compiler takes the type of the whole list.
  // Opening a FIFO that nobody writes to would block, and /dev/zero never ends, so both would hang
  // a restore that began to read before it looked at the kind of file.
  for (const auto& [source, kind] : {std::pair<std::string, std::string>{fifo, "a FIFO"},
                                     {folder, "a folder"},
                                     {"/dev/zero", "a device"}}) {
    const Finished done = Tool({"restore", source});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.err, "kovalumo-store: restore: " + source + ": " + kind + ", refused\n");
  }
  const std::string backup = store_->folder() + "/backup.db";
  // Taken while the store is still sound; the bytes written over it below do not reach this copy.
  ASSERT_EQ(Tool({"backup", backup}).status, 0);
  {
    std::fstream file(store_->db(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file << std::string(4096, '\xa5');
  }
  EXPECT_EQ(Tool({"export", "--uid", "1001"}).status, 1) << "found damaged, and marked";
  const Finished restored = Tool({"restore", backup});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(NamesOf(testing_support::ParseJson(Export(kAlice))), (std::set<std::string>{"a"}));
  EXPECT_EQ(Tool({"check"}).status, 0);
}

// A healthy store of the previous release (schema version 2: no identity yet), which the store
// upgrades when it first opens it, is healthy to check, which leaves it as it is.
TEST_F(StoreToolTest, CheckCallsAHealthyStoreOfThePreviousReleaseHealthy) {
  ImportOneBookmark();
  const std::string old = store_->folder() + "/version2.db";
  ASSERT_EQ(Tool({"backup", old}).status, 0);
  // Turns a backup of the present version into one of version 2 by removing the identity table and
  // setting the number that SQLite keeps in the file's header. The triggers on the other tables
  // survive the drop, so Craft makes none again.
  Craft(old, "DROP TABLE store_identity; PRAGMA user_version = 2;");
  const Finished check = Tool({"check", "--db", old});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("integrity: ok\nschema version: 2, upgraded to 3 when the service "
                           "first opens it\n"),
            std::string::npos)
      << check.out;
  {
    AsServiceAccount service;
    // Has to come before the export below, which opens the file as a store and upgrades it.
    EXPECT_EQ(testing_support::QueryText(old, "PRAGMA user_version"), "2\n") << "left as it was";
  }
  EXPECT_EQ(NamesOf(testing_support::ParseJson(Export(kAlice, old))), (std::set<std::string>{"a"}))
      << "and served, upgraded";
}

TEST_F(StoreToolTest, ImportReadsTheFileAsTheCallerOrStandardInput) {
  const std::string private_folder = store_->File("root-only");
  // Root's folder with mode 0700: the service account cannot reach the file in it, so the import
  // succeeds only if the tool reads the file with the caller's rights.
  ASSERT_EQ(mkdir(private_folder.c_str(), 0700), 0);
  const std::string file = private_folder + "/mine.json";
  std::ofstream(file) << R"([{"name":"from root","keyword":"k","criteria":[]}])";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  Finished done = Tool({"import", "--uid", "1001", file});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "added 1 of 1 for uid 1001\n");

  // After the script, sh takes its next argument as $0 and the one after it as $1, here the tool's
  // path and the JSON text. Passing them as arguments avoids quoting them inside the script, and
  // printf '%s' writes the text unchanged.
  done = host_testing::RunToEnd({"/bin/sh", "-c", "printf '%s' \"$1\" | \"$0\" import --uid 1001 -",
                                 kTool, R"([{"name":"piped","keyword":"k","criteria":[]}])"},
                                host_testing::HostEnvironment(store_->db()));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "added 1 of 1 for uid 1001\n");
  EXPECT_EQ(NamesOf(testing_support::ParseJson(Export(kAlice))),
            (std::set<std::string>{"from root", "piped"}));

  done = Tool({"import", "--uid", "1001", private_folder + "/absent.json"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "kovalumo-store: import: " + private_folder +
                          "/absent.json: cannot read: No such file or directory\n");
}

TEST_F(StoreToolTest, ImportOfTextThatIsNotJsonSaysWhy) {
  const std::string file = WriteImport("bad.json", "not json");
  const Finished done = Tool({"import", "--uid", "1001", file});
  EXPECT_EQ(done.status, 1);
  // The reasons are JsonCpp's own wording, two errors put on one line with "; " between them. The
  // expected text has to follow if the library words them differently.
  EXPECT_EQ(done.err, "kovalumo-store: import: " + file +
                          ": not JSON: Line 1, Column 1: Syntax error: value, object or array "
                          "expected.; Line 1, Column 2: Extra non-whitespace after JSON value.\n");
}

// Checking a copy writes nothing beside it.
TEST_F(StoreToolTest, CheckOfACopyLeavesItsFolderAsItWas) {
  ImportOneBookmark();
  // A folder that holds nothing but the copy, so the listing shows every file that check might
  // leave there.
  const std::string copies = store_->File("copies");
  ASSERT_EQ(mkdir(copies.c_str(), 0700), 0);
  ASSERT_EQ(chown(copies.c_str(), TestStore::kServiceUid, TestStore::kServiceUid), 0);
  const std::string backup = copies + "/backup.db";
  ASSERT_EQ(Tool({"backup", backup}).status, 0);
  // One line for each file with its name and the time of its last change. A new or removed file
  // changes the names, and a write to an existing one changes its time.
  auto listing = [&] {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(copies)) {
      names += entry.path().filename().string() + " " +
               std::to_string(std::filesystem::last_write_time(entry).time_since_epoch().count()) +
               "\n";
    }
    return names;
  };
  const std::string before = listing();
  Finished done = Tool({"check", "--db", backup});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_EQ(listing(), before);

  // Journal files an earlier file left there: a check neither reads them nor sets them aside.
  for (const char* file : {"-wal-owner", "-wal", "-shm"}) {
    const std::string path = backup + file;
    // The "1 2" written here is what the refusal below shows as "(1-2)"; the other two files are
    // empty.
    std::ofstream(path) << (std::string(file) == "-wal-owner" ? "1 2\n" : "");
    ASSERT_EQ(chown(path.c_str(), TestStore::kServiceUid, TestStore::kServiceUid), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
  // Listed again because the files just made are now part of what check has to leave alone.
  const std::string with_journals = listing();
  done = Tool({"check", "--db", backup});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "kovalumo-store: check: bookmark store " + backup +
                          ": the journal files beside it are another file's (1-2), refused: "
                          "check writes nothing (adopt-journal or set-aside-journal settles "
                          "them)\n");
  EXPECT_EQ(listing(), with_journals);
}

// A folder the service account cannot use: the serving commands, which open as a worker does,
// and check, which only looks, say what is wrong and what mends it, never a bare "Permission
// denied".
TEST_F(StoreToolTest, AnUnusableFolderIsNamedWithWhatMendsIt) {
  ImportOneBookmark();
  const std::string folder = store_->folder();
  const std::string parent = folder.substr(0, folder.rfind('/'));
  struct Case {
    const char* what;
    // `spoil` makes the folder unusable and `undo` restores exactly what it changed, so that the
    // cases do not build on each other. They are functions because one case changes an owner and
    // the others a mode.
    std::function<void()> spoil, undo;
    // Two texts, since the commands do not look at the folder and the file in the same order and
    // may stop at a different step.
    std::string owners, check;  // the lines after "kovalumo-store: COMMAND: "
  };
  const std::string above = "Permission denied (a folder above " + folder +
                            " does not let uid 990 through: each needs x for it)";
  const std::string closed =
      "Permission denied (" + folder + " has mode 0000: chmod 0700 " + folder + ")";
  const Case cases[] = {
      {"the folder is root's", [&] { ASSERT_EQ(chown(folder.c_str(), 0, 0), 0); },
       [&] { ASSERT_EQ(chown(folder.c_str(), TestStore::kServiceUid, TestStore::kServiceUid), 0); },
       "bookmark store directory " + folder +
           ": owned by uid 0, not by the effective uid 990, "
           "refused",
       "bookmark store directory " + folder +
           ": owned by uid 0, not by the effective uid 990, "
           "refused"},
      {"the folder's owner has no rights on it", [&] { ASSERT_EQ(chmod(folder.c_str(), 0), 0); },
       [&] { ASSERT_EQ(chmod(folder.c_str(), 0700), 0); },
       "bookmark store directory " + folder + ": cannot open: " + closed,
       "bookmark store " + store_->db() + ": cannot examine: " + closed},
      {"a folder above is closed", [&] { ASSERT_EQ(chmod(parent.c_str(), 0700), 0); },
       [&] { ASSERT_EQ(chmod(parent.c_str(), 0755), 0); },
       "bookmark store " + folder + ": cannot examine: " + above,
       "bookmark store directory " + folder + ": cannot examine: " + above},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const Finished owners = Tool({"owners"});
    const Finished check = Tool({"check"});
    // Undone before the results are judged: both answers are already kept, and the folder is
    // usable again whatever the expectations say.
    c.undo();
    EXPECT_EQ(owners.status, 1);
    EXPECT_EQ(owners.err, "kovalumo-store: owners: " + c.owners + "\n");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "kovalumo-store: check: " + c.check + "\n");
  }
  // Shows that the cases were undone completely and that neither command changed the store while
  // it could not use the folder.
  EXPECT_EQ(Tool({"check"}).status, 0);
}

}  // namespace
