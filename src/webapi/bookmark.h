// The bookmark methods "get", "add" and "del". Each works in the store as the service account,
// with the logged-in user's id as the only owner it ever names.
#ifndef KOVALUMO_WEBAPI_BOOKMARK_H_
#define KOVALUMO_WEBAPI_BOOKMARK_H_

#include <json/value.h>

#include <string>

#include "webapi/lumo_api.h"

namespace kovalumo::webapi {

// The account that owns the bookmark store (the build names it, for the packages as well).
inline constexpr char kServiceAccount[] = KOVALUMO_SERVICE_ACCOUNT;

// Success data {"bookmarks": [...], "total": n}; reads no parameter.
class BookmarkGetAPI : public LumoAPI {
 public:
  BookmarkGetAPI(KOVA::APIRequest* request, KOVA::APIResponse* response);
  ~BookmarkGetAPI() override;
  void Execute() override;
};

// Removes the bookmark "name"; Error 121 when the store removed nothing. Success data null.
class BookmarkDelAPI : public LumoAPI {
 public:
  BookmarkDelAPI(KOVA::APIRequest* request, KOVA::APIResponse* response);
  ~BookmarkDelAPI() override;
  void ParseParams() override;
  void Execute() override;

 protected:
  std::string name_;
};

// Saves the bookmark "name" with "keyword" and "criteria" (an empty array when it has no value);
// Error 121 when the store did not save it. Success data null.
class BookmarkAddAPI : public LumoAPI {
 public:
  BookmarkAddAPI(KOVA::APIRequest* request, KOVA::APIResponse* response);
  ~BookmarkAddAPI() override;
  void ParseParams() override;
  void Execute() override;

 protected:
  std::string name_;
  std::string keyword_;
  Json::Value criteria_;
};

}  // namespace kovalumo::webapi

#endif  // KOVALUMO_WEBAPI_BOOKMARK_H_
