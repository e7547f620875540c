/*
 * Publishes the three methods to the host: each record of gTable but the last pairs a method name
 * with the HandleAPI instance for its class, so a call builds, runs and destroys a fresh object of
 * that class. GetAPITable hands out the array.
 */
#include "webapi/bookmark_table.h"

#include <cstddef>

#include "webapi/api_names.h"
#include "webapi/bookmark.h"
#include "webapi/lumo_api.h"

using kovalumo::webapi::BookmarkAddAPI;
using kovalumo::webapi::BookmarkDelAPI;
using kovalumo::webapi::BookmarkGetAPI;
using kovalumo::webapi::HandleAPI;
using kovalumo::webapi::kApiName;
using kovalumo::webapi::kApiVersion;

// The host reads the records directly: on the 32-bit target they must keep their layout.
#if defined(__i386__)
static_assert(sizeof(APITableEntry) == 16);
static_assert(offsetof(APITableEntry, api) == 0 && offsetof(APITableEntry, version) == 4 &&
              offsetof(APITableEntry, method) == 8 && offsetof(APITableEntry, handler) == 12);
// Six fields of 4 bytes each, pointers included, make 24 with no padding.
static_assert(sizeof(APICheckTableEntry) == 24);
static_assert(offsetof(APICheckTableEntry, api) == 0 &&
              offsetof(APICheckTableEntry, version) == 4 &&
              offsetof(APICheckTableEntry, method) == 8 &&
              offsetof(APICheckTableEntry, check) == 12 &&
              offsetof(APICheckTableEntry, reserved1) == 16 &&
              offsetof(APICheckTableEntry, reserved2) == 20);
#endif

extern "C" {

// A new method needs its record before the null one, which ends the table: no length is passed
// along.
__attribute__((visibility("default"))) APITableEntry gTable[] = {
    {kApiName, kApiVersion, kovalumo::webapi::kMethodAdd, HandleAPI<BookmarkAddAPI>},
    {kApiName, kApiVersion, kovalumo::webapi::kMethodGet, HandleAPI<BookmarkGetAPI>},
    {kApiName, kApiVersion, kovalumo::webapi::kMethodDel, HandleAPI<BookmarkDelAPI>},
    {nullptr, 0, nullptr, nullptr},
};

__attribute__((visibility("default"))) const APITableEntry* GetAPITable() { return gTable; }
}
