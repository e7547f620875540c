// The module's method table: for each method of the API, the handler that serves it.
#ifndef KOVALUMO_WEBAPI_BOOKMARK_TABLE_H_
#define KOVALUMO_WEBAPI_BOOKMARK_TABLE_H_

#include "webapi/webapi.h"

extern "C" const APITableEntry* GetAPITable();

#endif  // KOVALUMO_WEBAPI_BOOKMARK_TABLE_H_
