// The process's identity as the system layer reads it, over scripted id calls: a short list of
// groups in one getgroups call, a longer one whole, also when another thread changes it between
// the count and the read.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "fake_system.h"
#include "process_credentials.h"

namespace {

using testing_support::Credentials;

std::vector<gid_t> Groups(gid_t first, size_t count) {
  std::vector<gid_t> groups(count);
  std::iota(groups.begin(), groups.end(), first);
  return groups;
}

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_system::Reset(); }
  void TearDown() override { fake_system::Reset(); }

  // Credentials::Current() with the fake's groups `groups`, and the getgroups calls it made; the
  // calls of the fake's `regroup` count from this one.
  Credentials Current(const std::vector<gid_t>& groups, int* calls) {
    fake_system::Get().groups = groups;
    fake_system::Get().euid = 1001;
    fake_system::Get().egid = 100;
    fake_system::Get().getgroups_calls = 0;
    const Credentials now = Credentials::Current();
    *calls = fake_system::Get().getgroups_calls;
    return now;
  }
};

// Every switch reads the identity back: a list of the usual size takes one call.
TEST_F(CredentialsTest, ReadsAUsualListInOneCall) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{32}}) {
    int calls = 0;
    EXPECT_EQ(Current(Groups(500, count), &calls), Credentials::Of(1001, 100, Groups(500, count)))
        << count << " groups";
    EXPECT_EQ(calls, 1) << count << " groups";
  }
}

TEST_F(CredentialsTest, ReadsALongerListWhole) {
  for (const size_t count : {size_t{33}, size_t{100}, size_t{65536}}) {
    int calls = 0;
    EXPECT_EQ(Current(Groups(500, count), &calls), Credentials::Of(1001, 100, Groups(500, count)))
        << count << " groups";
  }
}

// Another thread changes the groups between the reads: what comes back is a list the process
// had, never a count that stands for groups never read.
TEST_F(CredentialsTest, ReadsAListThatChangesInBetweenAsItStands) {
  struct Case {
    const char* what;
    std::map<int, std::vector<gid_t>> regroup;  // before getgroups call N: the groups
    std::vector<gid_t> expected;
  };
  // Call 1 reads into the stack's room, call 2 counts, call 3 reads.
  const Case cases[] = {
      {"emptied after the count, then longer again",
       {{2, {}}, {3, Groups(700, 40)}},
       Groups(700, 40)},
      {"emptied before the count", {{2, {}}}, {}},
      {"longer after the count", {{3, Groups(700, 80)}}, Groups(700, 80)},
      {"shorter after the count", {{3, Groups(700, 2)}}, Groups(700, 2)},
  };
  for (const Case& c : cases) {
    fake_system::Reset();
    fake_system::Get().regroup = c.regroup;
    int calls = 0;
    EXPECT_EQ(Current(Groups(500, 40), &calls), Credentials::Of(1001, 100, c.expected)) << c.what;
  }
}

}  // namespace
