// Several workers, many users, a mix of add, get and del over HTTP, checked against a model of
// what the store must hold: nothing acknowledged is lost, nothing unacknowledged appears, no
// answer differs from what the model predicts, and every child the module forks is reaped
// having exited 0.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "process_credentials.h"
#include "serve_process.h"
#include "wire_form.h"

namespace reliability {
namespace {

constexpr int kUsers = 24;
constexpr int kCallsPerUser = 150;
constexpr int kWorkers = 4;
constexpr int kNamePool = 6;  // small, so that duplicates and missing names come up often

struct Expected {
  int status;
  std::string body;
};

std::string Quote(const std::string& text) {
  Json::Value value(text);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// One user's calls, made in order on one thread; the users' threads run at once.
struct UserRun {
  std::string user;
  std::vector<std::string> model;  // names, oldest first
  std::vector<std::string> mismatches;
  int calls = 0;
  int successes = 0;

  void Expect(ServeProcess& host, const std::string& method, const std::string& params,
              const std::string& expected_body) {
    const ServeProcess::Reply reply = host.Call(user, method, params);
    ++calls;
    if (reply.status != 200 || reply.body != expected_body) {
      mismatches.push_back(method + " " + params + ": got " + std::to_string(reply.status) + " " +
                           reply.body + ", expected " + expected_body);
    } else if (expected_body.rfind(R"({"success":true)", 0) == 0) {
      ++successes;
    }
  }

  std::string ListBody() const {
    std::string list;
    for (const std::string& name : model) {
      if (!list.empty()) list += ",";
      list += R"({"criteria":[{"title":"t"}],"keyword":"k","name":)" + Quote(name) + "}";
    }
    return R"({"success":true,"data":{"bookmarks":[)" + list + R"(],"total":)" +
           std::to_string(model.size()) + "}}";
  }

  void Run(ServeProcess& host, unsigned seed) {
    std::mt19937 random(seed);
    const std::string refused = host_testing::ModuleError(121);
    const std::string done = host_testing::kDone;
    for (int i = 0; i < kCallsPerUser; ++i) {
      const std::string name = user + " n" + std::to_string(random() % kNamePool);
      const auto at = std::find(model.begin(), model.end(), name);
      switch (random() % 3) {
        case 0:
          Expect(host, "add",
                 R"({"name":)" + Quote(name) + R"(,"keyword":"k","criteria":[{"title":"t"}]})",
                 at == model.end() ? done : refused);
          if (at == model.end()) model.push_back(name);
          break;
        case 1:
          Expect(host, "del", R"({"name":)" + Quote(name) + "}",
                 at != model.end() ? done : refused);
          if (at != model.end()) model.erase(at);
          break;
        default:
          Expect(host, "get", "{}", ListBody());
      }
    }
    Expect(host, "get", "{}", ListBody());
  }
};

TEST(Load, ManyUsersOverSeveralWorkersMatchTheModel) {
  SKIP_UNLESS_ROOT();
  std::vector<User> users;
  for (int i = 0; i < kUsers; ++i) users.push_back({"load" + std::to_string(i), 3000u + i});
  ServeFolder folder(users);
  ServeProcess host(folder, kWorkers);

  std::vector<UserRun> runs(kUsers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers; ++i) {
    runs[i].user = users[i].name;
    threads.emplace_back([&host, &runs, i] { runs[i].Run(host, 1234u + i); });
  }
  for (std::thread& thread : threads) thread.join();

  int calls = 0, successes = 0;
  for (const UserRun& run : runs) {
    calls += run.calls;
    successes += run.successes;
    for (const std::string& mismatch : run.mismatches)
      ADD_FAILURE() << run.user << ": " << mismatch;
  }

  // Children end at once, but their reaping follows the answer: wait for it, bounded.
  Json::Value stats;
  for (int i = 0; i < 250; ++i) {
    stats = host.Stats();
    if (stats["children_reaped"].asInt() >= successes && host.ZombieChildrenOfWorkers() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(stats["successes"].asInt(), successes) << stats.toStyledString();
  EXPECT_EQ(stats["children_reaped"].asInt(), successes);
  EXPECT_EQ(stats["children_failed"].asInt(), 0);
  // A worker ends when a call leaves it under another identity; none may have.
  EXPECT_EQ(stats["worker_restarts"].asInt(), 0);
  EXPECT_EQ(host.ZombieChildrenOfWorkers(), 0);
  EXPECT_EQ(host.Stop(), 0);
  std::printf("load: %d calls, %d successes, %d children reaped\n", calls, successes,
              stats["children_reaped"].asInt());
}

}  // namespace
}  // namespace reliability
