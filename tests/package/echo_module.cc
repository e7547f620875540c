// A module of another API, built by the package test against nothing but the installed headers
// and pkg-config files: "echo" answers with the login user's name and uid, as the installed host
// hands them over, and with that uid as the store's records carry it.
#include <kovalumo/db/bookmark.h>
#include <webapi/webapi.h>

namespace {

bool CheckEcho(KOVA::APIRequest*, KOVA::APIResponse*) { return true; }

void HandleEcho(KOVA::APIRequest* request, KOVA::APIResponse* response) {
  kovalumo::db::Bookmark record;
  record.SetUID(request->GetLoginUID());
  Json::Value data;
  data["user"] = request->GetLoginUserName();
  data["uid"] = record.GetUID();
  response->SetSuccess(data);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) APITableEntry gTable[] = {
    {"KOVA.Test.Echo", 1, "echo", HandleEcho},
    {nullptr, 0, nullptr, nullptr},
};
__attribute__((visibility("default"))) APICheckTableEntry gCheckTable[] = {
    {"KOVA.Test.Echo", 1, "echo", CheckEcho, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0},
};
__attribute__((visibility("default"))) const APITableEntry* GetAPITable() { return gTable; }
__attribute__((visibility("default"))) const APICheckTableEntry* GetAPICheckTable() {
  return gCheckTable;
}
}
