#include "kova/user_db_scope.h"

#include "user_db.h"

namespace kova::system {
namespace {

// The one memo of each thread lives here, in the core library, which every system library links:
// each of them compiles the look-ups in on its own, and all must find the same memo.
thread_local UserDbMemo* open_memo = nullptr;

}  // namespace

UserDbMemo* OpenUserDbMemo() { return open_memo; }

UserDbScope::UserDbScope() : outermost_(open_memo == nullptr) {
  if (outermost_) open_memo = new UserDbMemo();
}

UserDbScope::~UserDbScope() {
  if (!outermost_) return;
  delete open_memo;
  open_memo = nullptr;
}

}  // namespace kova::system
