// Faults that arise while the host runs: the store's folder becoming unusable, and the service
// account vanishing from the user database. Each gets its error code and log line, no worker
// dies, and service is back to normal once the fault is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "identity.h"
#include "log_match.h"
#include "serve_process.h"

namespace reliability {
namespace {

constexpr char kAdded[] = R"({"success":true,"data":null})";
constexpr char kUnknown[] = R"({"success":false,"error":{"code":117,"detail":null}})";
constexpr char kNoCredentials[] = R"({"success":false,"error":{"code":503,"detail":null}})";

class RuntimeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    folder_ = std::make_unique<ServeFolder>(std::vector<User>{});
    // One worker: every call meets the same kept store connection.
    host_ = std::make_unique<ServeProcess>(*folder_, 1);
    ASSERT_EQ(Body("add", R"({"name":"before","keyword":"k","criteria":[]})"), kAdded);
  }

  std::string Body(const std::string& method, const std::string& params) {
    const ServeProcess::Reply reply = host_->Call("alice", method, params);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  }
  std::string Log() const {
    std::ifstream in(folder_->log_file());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string GetBefore() const {
    return R"({"success":true,"data":{"bookmarks":[{"criteria":[],"keyword":"k","name":"before"}],"total":1}})";
  }
  // The faulty period's calls, then normal service with nothing lost.
  void ExpectRecovered() {
    EXPECT_EQ(Body("get", "{}"), GetBefore());
    EXPECT_EQ(Body("add", R"({"name":"after","keyword":"k","criteria":[]})"), kAdded);
    EXPECT_EQ(Body("del", R"({"name":"after"})"), kAdded);
    EXPECT_EQ(host_->Stats()["worker_restarts"].asInt(), 0);
  }

  std::unique_ptr<ServeFolder> folder_;
  std::unique_ptr<ServeProcess> host_;
};

TEST_F(RuntimeFaults, StoreFolderBecomingUnusable) {
  struct Fault {
    const char* label;
    mode_t mode;
    const char* logged;
  };
  const Fault faults[] = {
      {"no access for the service account", 0000, ": cannot examine: Permission denied"},
      {"opened up to others", 0777, ": group or others may write it (mode 0777), refused"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.label);
    ASSERT_EQ(chmod(folder_->store_folder().c_str(), fault.mode), 0);
    EXPECT_EQ(Body("get", "{}"), kUnknown) << "never an empty list";
    EXPECT_EQ(Body("add", R"({"name":"during","keyword":"k","criteria":[]})"), kUnknown)
        << "a failure of the store, not a refusal of the bookmark";
    EXPECT_EQ(Body("del", R"({"name":"before"})"), kUnknown);
    // Logged by the store, as the service account, naming the folder or the file in it.
    const std::regex line(
        "platform/lumodb/store_location\\.cc:[0-9]+ \\([0-9]+, 990\\) bookmark store [^\\n]*" +
        testing_support::RegexQuote(fault.logged));
    EXPECT_TRUE(std::regex_search(Log(), line)) << Log();
    ASSERT_EQ(chmod(folder_->store_folder().c_str(), 0700), 0);
    ExpectRecovered();
  }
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
