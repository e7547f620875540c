// Whole calls as a host makes them, through the tables of the loaded module: the method's check,
// then its handler when the check passed, against a store of the target's own, as root under the
// tests' user database.
//
// An input is up to kMaxCalls lines, one call each: a method letter ('a' add, 'd' del, anything
// else get), a user digit (an index into kUsers), then the parameters as JSON text; a line whose
// text is not JSON makes no call. Every input starts on an empty store, so a model of it predicts
// every answer: a duplicate add is 121, a del of a missing name 121, a get lists exactly what the
// adds saved, byte for byte. After every call the process has its own identity back, and the
// children of a call are reaped: exactly one for a success, none otherwise.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "module_call.h"
#include "process_credentials.h"
#include "store_fixture.h"
#include "webapi/webapi.h"

namespace {

using fuzz_support::JsonText;
using fuzz_support::Printable;
using State = KOVA::APIResponse::State;

constexpr int kHostMaxDepth = 64;
constexpr size_t kMaxCalls = 16;

struct User {
  const char* name;
  bool known;  // in tests/data/passwd
};
// Plain users, administrators (carol listed, dave by primary group), an id beyond 16 bits, root
// itself, and a name nobody has.
constexpr User kUsers[] = {{"alice", true}, {"bob", true},  {"carol", true},       {"dave", true},
                           {"erin", true},  {"root", true}, {"nobody-here", false}};
constexpr size_t kUserCount = sizeof(kUsers) / sizeof(kUsers[0]);

// Real, effective and saved ids, and the supplementary groups.
struct Ids {
  uid_t uid[3];
  gid_t gid[3];
  std::vector<gid_t> groups;

  static Ids Current() {
    Ids ids{};
    getresuid(&ids.uid[0], &ids.uid[1], &ids.uid[2]);
    getresgid(&ids.gid[0], &ids.gid[1], &ids.gid[2]);
    ids.groups = testing_support::Credentials::Current().groups;
    return ids;
  }
  bool operator==(const Ids& other) const {
    return memcmp(uid, other.uid, sizeof(uid)) == 0 && memcmp(gid, other.gid, sizeof(gid)) == 0 &&
           groups == other.groups;
  }
  std::string Text() const {
    std::string text = "uid " + std::to_string(uid[0]) + "/" + std::to_string(uid[1]) + "/" +
                       std::to_string(uid[2]) + " gid " + std::to_string(gid[0]) + "/" +
                       std::to_string(gid[1]) + "/" + std::to_string(gid[2]) + " groups";
    for (gid_t group : groups) text += " " + std::to_string(group);
    return text;
  }
};

struct Method {
  const char* name;
  KOVA::APICheck check = nullptr;
  KOVA::APIHandler handler = nullptr;
};

struct Saved {
  std::string name;
  std::string keyword;
  std::string criteria;  // JSON text of the value the method was given
};
using Model = std::map<unsigned int, std::vector<Saved>>;  // by owner, oldest first

Method g_add{"add"}, g_del{"del"}, g_get{"get"};
Ids g_host;
const testing_support::TestStore* g_store = nullptr;  // one folder for every input's store
unsigned long g_input = 0;

[[noreturn]] void Quit(int status, const std::string& message) {
  fprintf(stderr, "call_fuzz: %s\n", message.c_str());
  exit(status);
}

void LoadModule() {
  static const testing_support::LoadedModule module(std::string(KOVALUMO_BUILD_LIB) +
                                                    "/KOVA.Lumo.Bookmark.so");
  if (!module.ok()) Quit(1, "cannot load the module: " + module.error());
  for (Method* method : {&g_add, &g_del, &g_get}) {
    const kovalumo::host::MethodLookup lookup = module.Find(method->name);
    if (lookup.status != kovalumo::host::MethodLookup::Status::kFound) {
      Quit(1, std::string("the module's tables lack ") + method->name);
    }
    method->check = lookup.check;
    method->handler = lookup.handler;
  }
}

// What the check of the call under way did: whether it passed, and the response's state when it
// returned. The call itself is made as the host makes it, which keeps both to itself.
const Method* g_checked = nullptr;
bool g_passed = false;
State g_after_check = State::kEmpty;

bool WatchedCheck(KOVA::APIRequest* request, KOVA::APIResponse* response) {
  g_passed = g_checked->check(request, response);
  g_after_check = response->GetState();
  return g_passed;
}

std::string StorePath(unsigned long input) {
  return g_store->folder() + "/bookmark-" + std::to_string(input) + ".db";
}

void RemoveStore(unsigned long input) {
  const std::string db = StorePath(input);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((db + suffix).c_str());
}

bool IsKnownCode(int code) { return code == 117 || code == 120 || code == 121 || code == 503; }

const Json::Value* Member(const Json::Value& params, const char* name) {
  return params.isObject() ? params.find(name, name + strlen(name)) : nullptr;
}

std::string StringMember(const Json::Value& params, const char* name) {
  const Json::Value* value = Member(params, name);
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

// The model's answer for a call whose check passed. Returns the expected success data, or sets
// *code for an expected error.
bool Predict(const Method& method, const User& user, unsigned int uid,
             const KOVA::APIRequest& request, Model* model, Json::Value* data, int* code) {
  if (!user.known) {
    *code = 503;
    return false;
  }
  std::vector<Saved>& saved = (*model)[uid];
  const Json::Value& params = request.GetParams();
  if (&method == &g_get) {
    *data = Json::Value(Json::objectValue);
    (*data)["bookmarks"] = Json::Value(Json::arrayValue);
    (*data)["total"] = static_cast<Json::UInt>(saved.size());
    return true;  // the list itself is compared bookmark by bookmark
  }
  const std::string name = StringMember(params, "name");
  auto found = saved.begin();
  while (found != saved.end() && found->name != name) ++found;
  if (&method == &g_del) {
    if (found == saved.end()) {
      *code = 121;
      return false;
    }
    saved.erase(found);
    *data = Json::Value();
    return true;
  }
  if (found != saved.end()) {
    *code = 121;
    return false;
  }
  const auto criteria =
      request.GetAndCheckArray("criteria", KOVA::APIRequest::PARAM_REQUIRED, nullptr);
  saved.push_back({name, StringMember(params, "keyword"), JsonText(criteria.Get())});
  *data = Json::Value();
  return true;
}

void RequireListed(const Json::Value& data, const std::vector<Saved>& saved,
                   const std::string& context) {
  FUZZ_REQUIRE(data.isObject() && data.size() == 2, context);
  const Json::Value& total = data["total"];
  const Json::Value& bookmarks = data["bookmarks"];
  FUZZ_REQUIRE(total.isUInt() && total.asUInt() == saved.size(),
               context + ": expected total " + std::to_string(saved.size()));
  FUZZ_REQUIRE(bookmarks.isArray() && bookmarks.size() == saved.size(), context);
  for (Json::ArrayIndex i = 0; i < bookmarks.size(); ++i) {
    const Json::Value& listed = bookmarks[i];
    const std::string at = context + ": bookmark " + std::to_string(i) + " should be name " +
                           Printable(saved[i].name) + " keyword " + Printable(saved[i].keyword) +
                           " criteria " + Printable(saved[i].criteria);
    FUZZ_REQUIRE(listed.isObject() && listed.size() == 3, at);
    FUZZ_REQUIRE(listed["name"].isString() && listed["name"].asString() == saved[i].name, at);
    FUZZ_REQUIRE(listed["keyword"].isString() && listed["keyword"].asString() == saved[i].keyword,
                 at);
    FUZZ_REQUIRE(JsonText(listed["criteria"]) == saved[i].criteria, at);
  }
}

void RunCall(const Method& method, const User& user, const Json::Value& params, Model* model) {
  const kovalumo::host::Caller caller = testing_support::CallerNamed(user.name);
  const unsigned int uid = caller.uid;
  // The model reads the parameters as the module's getters read them.
  const KOVA::APIRequest request(uid, caller.session_id, caller.user_name, params);
  g_checked = &method;
  g_passed = false;
  g_after_check = State::kEmpty;
  std::vector<int> children;
  const kovalumo::host::CallOutcome outcome = testing_support::CallAndReap(
      WatchedCheck, method.handler, caller, params, method.name, &children);
  const KOVA::APIResponse& response = outcome.response;
  const bool passed = g_passed;
  const State after_check = g_after_check;

  const std::string context = std::string(method.name) + " by " + user.name + ", params " +
                              Printable(JsonText(params)) + " -> " + Printable(response.Encode());
  FUZZ_REQUIRE(!outcome.module_failed, context);
  FUZZ_REQUIRE(after_check == (passed ? State::kEmpty : State::kError), context);
  FUZZ_REQUIRE(response.GetState() != State::kEmpty, context);
  const Ids now = Ids::Current();
  FUZZ_REQUIRE(now == g_host, context + ": ids now " + now.Text() + ", were " + g_host.Text());
  const bool succeeded = response.GetState() == State::kSuccess;
  FUZZ_REQUIRE(children == (succeeded ? std::vector<int>{0} : std::vector<int>{}),
               context + ": " + std::to_string(children.size()) + " children");
  if (!succeeded) {
    FUZZ_REQUIRE(IsKnownCode(response.GetErrorCode()), context);
    // 120 comes from the check alone, with the parameter named; the handler's errors are bare.
    FUZZ_REQUIRE((response.GetErrorCode() == 120) == !passed, context);
    FUZZ_REQUIRE(response.GetDetail().isNull() == passed, context);
  }
  if (!passed) return;

  Json::Value data;
  int code = 0;
  const bool success = Predict(method, user, uid, request, model, &data, &code);
  if (!success) {
    FUZZ_REQUIRE(!succeeded && response.GetErrorCode() == code,
                 context + ": expected error " + std::to_string(code));
  } else if (&method == &g_get) {
    FUZZ_REQUIRE(succeeded, context + ": expected success");
    RequireListed(response.GetData(), (*model)[uid], context);
  } else {
    FUZZ_REQUIRE(succeeded && response.GetData().isNull(), context + ": expected success");
  }
}

const Method& MethodOf(char letter) {
  if (letter == 'a') return g_add;
  if (letter == 'd') return g_del;
  return g_get;
}

const User& UserOf(char digit) {
  const unsigned char c = static_cast<unsigned char>(digit);
  return kUsers[(c >= '0' && c <= '9' ? c - '0' : c) % kUserCount];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (getuid() != 0) Quit(77, "skipped: needs root, the calls make real credential switches");
  if (!testing_support::TestUserDatabaseActive()) {
    Quit(1,
         "the tests' user database is not in force: run under nss_wrapper (LD_PRELOAD) with "
         "NSS_WRAPPER_PASSWD and NSS_WRAPPER_GROUP naming tests/data/passwd and group");
  }
  if (!testing_support::TakeRootGroups()) Quit(1, "setgroups failed");
  g_host = Ids::Current();
  // Removed with its contents when the fuzzer exits.
  static const testing_support::TestStore store;
  g_store = &store;
  LoadModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned long input = ++g_input;
  setenv("KOVALUMO_BOOKMARK_DB", StorePath(input).c_str(), 1);
  Model model;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t calls = 0; !rest.empty() && calls < kMaxCalls; ++calls) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < 2) continue;
    Json::Value params;
    if (!fuzz_support::ParseJson(line.substr(2), kHostMaxDepth, &params)) continue;
    RunCall(MethodOf(line[0]), UserOf(line[1]), params, &model);
  }
  // A later input names another file: the kept connection is then reopened, never reused.
  RemoveStore(input);
  return 0;
}
