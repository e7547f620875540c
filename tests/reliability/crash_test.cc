// The host killed with SIGKILL in the middle of a write load, then started again on the same
// store: every add that was acknowledged is there, nothing that was never asked for is, and the
// database is intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parse_json.h"
#include "process_credentials.h"
#include "serve_process.h"
#include "wire_form.h"

namespace reliability {
namespace {

// Six threads, each as its own user, send adds one after another to the first host, noting a name
// before its call and again once the reply confirms it. When 400 are confirmed the main thread
// kills the host, joins the writers and lists each user's bookmarks through a second host on the
// same folder. Each listing must contain the confirmed names and lie within the noted ones. One
// mutex guards both records while the writers run; after the joins they are read without it.
constexpr int kWriters = 6;
constexpr int kAcknowledgedBeforeKill = 400;

std::string IntegrityCheck(const std::string& db_path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  // Without SQLITE_OPEN_CREATE a missing file is an error here; creating an empty database would
  // let the check report ok.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      // Copied before the finalize below, which frees the column's text.
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

TEST(Crash, KilledDuringWritesLosesNoAcknowledgedAdd) {
  SKIP_UNLESS_ROOT();
  std::vector<User> users;
  for (int i = 0; i < kWriters; ++i) users.push_back({"crash" + std::to_string(i), 4000u + i});
  ServeFolder folder(users);

  std::mutex lock;
  std::vector<std::set<std::string>> acknowledged(kWriters), attempted(kWriters);
  std::atomic<int> total{0};
  std::atomic<bool> stop{false};
  {
    ServeProcess host(folder, 3);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; !stop; ++i) {
          const std::string name = "b" + std::to_string(i);
          {
            std::lock_guard<std::mutex> guard(lock);
            // Noted before the call because the host may store the add and die before answering:
            // such a name may be present later, and may as well be absent.
            attempted[w].insert(name);
          }
          const auto reply = host.Call(users[w].name, "add",
                                       R"({"name":")" + name + R"(","keyword":"k","criteria":[]})");
          if (reply.status == 200 && reply.body == host_testing::kDone) {
            std::lock_guard<std::mutex> guard(lock);
            acknowledged[w].insert(name);
            ++total;
          } else if (reply.status != 0) {
            // A status of 0 skips this branch: the name stays unacknowledged and the writer goes
            // on until stop is set.
            ADD_FAILURE() << users[w].name << "'s add of " << name
                          << " refused before the kill: " << reply.status << " " << reply.body
                          << "\nhost log:\n"
                          << folder.LogText();
            return;
          }
        }
      });
    }
    // Bounds the wait if writers give up early. The count is asserted only after the joins, since
    // leaving the test with joinable threads would terminate the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (total < kAcknowledgedBeforeKill && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host.Kill();  // the writers are still going: adds are in flight
    stop = true;
    for (std::thread& writer : writers) writer.join();
  }
  ASSERT_GE(total.load(), kAcknowledgedBeforeKill);

  ServeProcess host(folder, 2);
  for (int w = 0; w < kWriters; ++w) {
    const Json::Value reply =
        testing_support::ParseJson(host.Call(users[w].name, "get", "{}").body);
    ASSERT_TRUE(reply["success"].asBool()) << reply.toStyledString();
    std::set<std::string> present;
    for (const Json::Value& bookmark : reply["data"]["bookmarks"]) {
      present.insert(bookmark["name"].asString());
    }
    for (const std::string& name : acknowledged[w]) {
      EXPECT_EQ(present.count(name), 1u) << users[w].name << " lost " << name;
    }
    for (const std::string& name : present) {
      EXPECT_EQ(attempted[w].count(name), 1u) << users[w].name << " has " << name;
    }
  }
  // Stopped first, so that the integrity check does not run beside a serving host.
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_EQ(IntegrityCheck(folder.db()), "ok");
  std::printf("crash: %d adds acknowledged before the kill, none lost\n", total.load());
}

// The opposite of a crash: SIGTERM while several workers have the store open, calls having just
// been answered by them at once. The stop closes every connection, and the last one out removes
// the journal files, so that the next start is not taken for one after a crash.
TEST(Crash, ACleanStopOfSeveralWorkersLeavesNoJournal) {
  SKIP_UNLESS_ROOT();
  constexpr int kRounds = 4, kWorkers = 4, kCallers = 8, kCalls = 10;
  ServeFolder folder({{"stopper", 4100}});
  int left = 0;
  for (int round = 0; round < kRounds; ++round) {
    ServeProcess host(folder, kWorkers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&host, round, c] {
        for (int i = 0; i < kCalls; ++i) {
          const std::string name =
              std::to_string(round) + "-" + std::to_string(c) + "-" + std::to_string(i);
          EXPECT_EQ(host.Call("stopper", "add",
                              R"({"name":")" + name + R"(","keyword":"k","criteria":[]})")
                        .body,
                    host_testing::kDone);
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(host.Stop(), 0);
    for (const char* journal : {"-wal", "-shm"}) {
      if (access((folder.db() + journal).c_str(), F_OK) == 0) ++left;
    }
  }
  EXPECT_EQ(left, 0) << "journal files left over " << kRounds << " stops";
  EXPECT_EQ(IntegrityCheck(folder.db()), "ok");
}

}  // namespace
}  // namespace reliability
