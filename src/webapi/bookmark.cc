#include "webapi/bookmark.h"

#include "kovalumo/db/bookmark.h"

namespace kovalumo::webapi {
namespace {

constexpr auto kRequired = KOVA::APIRequest::PARAM_REQUIRED;

}  // namespace

BookmarkGetAPI::BookmarkGetAPI(KOVA::APIRequest* request, KOVA::APIResponse* response)
    : LumoAPI(request, response) {}

BookmarkGetAPI::~BookmarkGetAPI() {}

void BookmarkGetAPI::Execute() {
  sdk::SDKCredentials service(kServiceAccount);
  result_["bookmarks"] = Json::Value(Json::arrayValue);
  {
    db::BookmarkTable table;
    table.GetEntry(uid_, result_["bookmarks"]);
  }
  result_["total"] = Json::Value(static_cast<Json::UInt>(result_["bookmarks"].size()));
}

BookmarkDelAPI::BookmarkDelAPI(KOVA::APIRequest* request, KOVA::APIResponse* response)
    : LumoAPI(request, response) {}

BookmarkDelAPI::~BookmarkDelAPI() {}

void BookmarkDelAPI::ParseParams() {
  name_ = request_->GetAndCheckString("name", kRequired, nullptr).Get();
}

void BookmarkDelAPI::Execute() {
  sdk::SDKCredentials service(kServiceAccount);
  int removed;
  {
    // A table serves one operation and is destroyed right after it, before its result is
    // tested: a refusal then throws with no table of the store still open.
    db::BookmarkTable table;
    removed = table.DelEntry(uid_, name_);
  }
  if (removed == 0) throw Error(Error::kStoreRefused);
}

BookmarkAddAPI::BookmarkAddAPI(KOVA::APIRequest* request, KOVA::APIResponse* response)
    : LumoAPI(request, response) {}

BookmarkAddAPI::~BookmarkAddAPI() {}

void BookmarkAddAPI::ParseParams() {
  const auto name = request_->GetAndCheckString("name", kRequired, nullptr);
  const auto keyword = request_->GetAndCheckString("keyword", kRequired, nullptr);
  const auto criteria = request_->GetAndCheckArray("criteria", kRequired, nullptr);
  name_ = name.Get();
  keyword_ = keyword.Get();
  const Json::Value empty(Json::arrayValue);
  criteria_ = criteria.Get(empty);
}

void BookmarkAddAPI::Execute() {
  sdk::SDKCredentials service(kServiceAccount);
  db::Bookmark bookmark;
  bookmark.SetUID(uid_).SetName(name_).SetKeyword(keyword_).SetCriteria(criteria_);
  int saved;
  {
    // As in del: the table is gone before a refusal throws.
    db::BookmarkTable table;
    saved = table.AddEntry(bookmark);
  }
  if (saved == 0) throw Error(Error::kStoreRefused);
}

}  // namespace kovalumo::webapi
