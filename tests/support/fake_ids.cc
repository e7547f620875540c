// The process's id calls, defined in the test executable so that they win over the C library's
// for the executable and every library it loads: they report and change fake_system's state.
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fake_system.h"

namespace fake_system {
namespace {

void Record(const std::string& call) {
  if (Get().recording) Get().calls.push_back(call);
}

// True when the call named `call` is refused this time: errno is then set, unless it is
// refused silently.
bool Refused(const char* call, bool* silently) {
  *silently = false;
  const auto found = Get().refusals.find(call);
  if (found == Get().refusals.end()) return false;
  State::Refusal& refusal = found->second;
  if (refusal.after > 0) {
    --refusal.after;
    return false;
  }
  if (refusal.times <= 0) return false;
  --refusal.times;
  *silently = refusal.silently;
  if (!*silently) errno = refusal.err;
  return true;
}

}  // namespace

State& Get() {
  static State state;
  return state;
}

void Reset() {
  Get() = State();
  Get().users = {{"root", 0, 0}, {"alice", 1001, 1001}, {"KovaLumo", 990, 990}};
  Get().groups = {0};
}

bool SetGroups(const std::vector<gid_t>& groups) {
  bool silently = false;
  if (Refused("setgroups", &silently)) return silently;
  Get().groups = groups;
  return true;
}

bool SetEgid(gid_t gid) {
  bool silently = false;
  if (Refused("setegid", &silently)) return silently;
  Get().egid = gid;
  return true;
}

bool SetEuid(uid_t uid) {
  bool silently = false;
  if (Refused("seteuid", &silently)) return silently;
  Get().euid = uid;
  return true;
}

}  // namespace fake_system

using fake_system::Get;

extern "C" uid_t geteuid(void) {
  fake_system::Record("geteuid");
  return Get().euid;
}

extern "C" gid_t getegid(void) {
  fake_system::Record("getegid");
  return Get().egid;
}

extern "C" int getgroups(int size, gid_t list[]) {
  fake_system::Record("getgroups");
  const auto regroup = Get().regroup.find(++Get().getgroups_calls);
  if (regroup != Get().regroup.end()) Get().groups = regroup->second;
  const std::vector<gid_t>& groups = Get().groups;
  const int count = static_cast<int>(groups.size());
  if (size == 0) return count;
  if (size < count) {
    errno = EINVAL;
    return -1;
  }
  for (int i = 0; i < count; ++i) list[i] = groups[static_cast<size_t>(i)];
  return count;
}

extern "C" int setgroups(size_t size, const gid_t* list) {
  std::string text = "setgroups";
  for (size_t i = 0; i < size; ++i) text += (i == 0 ? " " : ",") + std::to_string(list[i]);
  fake_system::Record(text);
  return fake_system::SetGroups(std::vector<gid_t>(list, list + size)) ? 0 : -1;
}

extern "C" int setegid(gid_t gid) {
  fake_system::Record("setegid " + std::to_string(gid));
  return fake_system::SetEgid(gid) ? 0 : -1;
}

extern "C" int seteuid(uid_t uid) {
  fake_system::Record("seteuid " + std::to_string(uid));
  return fake_system::SetEuid(uid) ? 0 : -1;
}
