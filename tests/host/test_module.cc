// A module of the tests' own, API "Test.Host": methods whose checks and handlers misbehave in
// each way the host must survive, and one that echoes what the host passed in.
#include <grp.h>
#include <json/value.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "kova/core.h"
#include "webapi/webapi.h"

namespace {

bool Pass(KOVA::APIRequest*, KOVA::APIResponse*) { return true; }

bool RefuseSilently(KOVA::APIRequest*, KOVA::APIResponse*) { return false; }

bool RefuseWithError(KOVA::APIRequest*, KOVA::APIResponse* response) {
  response->SetError(150, Json::Value("refused by the check"));
  return false;
}

bool ThrowFromCheck(KOVA::APIRequest*, KOVA::APIResponse*) {
  throw std::logic_error("check exploded");
}

// The caller as the host describes it, and the parameters as they arrived.
void Echo(KOVA::APIRequest* request, KOVA::APIResponse* response) {
  Json::Value data(Json::objectValue);
  data["uid"] = request->GetLoginUID();
  data["user"] = request->GetLoginUserName();
  data["has_session"] = !request->GetSessionID().empty();
  data["params"] = request->GetParams();
  response->SetSuccess(data);
}

void EchoVersionTwo(KOVA::APIRequest*, KOVA::APIResponse* response) {
  response->SetSuccess(Json::Value("version 2"));
}

void ThrowStd(KOVA::APIRequest*, KOVA::APIResponse*) {
  throw std::runtime_error("handler exploded");
}

void ThrowInt(KOVA::APIRequest*, KOVA::APIResponse*) { throw 42; }

void LeaveEmpty(KOVA::APIRequest*, KOVA::APIResponse*) {}

// Leaves the process with one supplementary group more, its ids untouched (needs root).
void Regroup(KOVA::APIRequest*, KOVA::APIResponse* response) {
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  groups.push_back(4242);
  if (setgroups(groups.size(), groups.data()) != 0) throw std::runtime_error("setgroups failed");
  response->SetSuccess(Json::Value());
}

// Forks through the platform's fork function, as a module does for its post-actions, a child
// that stops at once with what it got at the fork; answers {"child":PID}. The caller looks at
// the child and ends it.
void ForkAndStop(KOVA::APIRequest*, KOVA::APIResponse* response) {
  const int pid = KLIBCProcForkEx(1);
  if (pid == 0) {
    raise(SIGSTOP);
    _exit(0);
  }
  if (pid < 0) throw std::runtime_error("cannot fork");
  Json::Value data(Json::objectValue);
  data["child"] = pid;
  response->SetSuccess(data);
}

}  // namespace

extern "C" {

APITableEntry gTable[] = {
    {"Test.Host", 1, "echo", Echo},
    {"Test.Host", 1, "refuse", Echo},
    {"Test.Host", 1, "refuse_silently", Echo},
    {"Test.Host", 1, "check_throws", Echo},
    {"Test.Host", 1, "throw", ThrowStd},
    {"Test.Host", 1, "throw_int", ThrowInt},
    {"Test.Host", 1, "empty", LeaveEmpty},
    {"Test.Host", 1, "regroup", Regroup},
    {"Test.Host", 1, "unchecked", Echo},
    {"Test.Host", 1, "fork_and_stop", ForkAndStop},
    {"Test.Host", 2, "echo", EchoVersionTwo},
    {nullptr, 0, nullptr, nullptr},
};

APICheckTableEntry gCheckTable[] = {
    {"Test.Host", 1, "echo", Pass, 0, 0},
    {"Test.Host", 1, "refuse", RefuseWithError, 0, 0},
    {"Test.Host", 1, "refuse_silently", RefuseSilently, 0, 0},
    {"Test.Host", 1, "check_throws", ThrowFromCheck, 0, 0},
    {"Test.Host", 1, "throw", Pass, 0, 0},
    {"Test.Host", 1, "throw_int", Pass, 0, 0},
    {"Test.Host", 1, "empty", Pass, 7, 0},
    {"Test.Host", 1, "regroup", Pass, 0, 0},
    {"Test.Host", 1, "fork_and_stop", Pass, 0, 0},
    {"Test.Host", 2, "echo", Pass, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0},
};

const APITableEntry* GetAPITable() { return gTable; }
const APICheckTableEntry* GetAPICheckTable() { return gCheckTable; }
}
