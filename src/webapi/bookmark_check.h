// Parameter checks of the bookmark methods. Each returns true when the call's parameters are
// present and well typed, leaving the response untouched; otherwise it writes error 120 with the
// detail {"name": parameter, "reason": "required" | "type"} and returns false. They log nothing
// and catch nothing.
#ifndef KOVALUMO_WEBAPI_BOOKMARK_CHECK_H_
#define KOVALUMO_WEBAPI_BOOKMARK_CHECK_H_

#include "webapi/webapi.h"

namespace kovalumo::webapi {

bool BookmarkGetCheck(KOVA::APIRequest* request, KOVA::APIResponse* response);
bool BookmarkDelCheck(KOVA::APIRequest* request, KOVA::APIResponse* response);
bool BookmarkAddCheck(KOVA::APIRequest* request, KOVA::APIResponse* response);

}  // namespace kovalumo::webapi

extern "C" const APICheckTableEntry* GetAPICheckTable();

#endif  // KOVALUMO_WEBAPI_BOOKMARK_CHECK_H_
