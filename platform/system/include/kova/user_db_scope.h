// One call's view of the user database. While a scope is open on a thread, each user and group
// that the system libraries look up on that thread is looked up once, whatever the outcome, and
// answered from memory after that; when the outermost scope closes, all of it is forgotten. A
// host opens one around each call it makes and never across calls, so that between calls the
// user database stays the truth.
#ifndef KOVA_USER_DB_SCOPE_H_
#define KOVA_USER_DB_SCOPE_H_

#include "kova/export.h"

namespace kova::system {

class KOVA_EXPORT UserDbScope {
 public:
  // Opens a scope on the calling thread unless one is open there already, which it then joins.
  UserDbScope();
  // Closes the scope when this object opened it.
  ~UserDbScope();
  UserDbScope(const UserDbScope&) = delete;
  UserDbScope& operator=(const UserDbScope&) = delete;

 private:
  bool outermost_;
};

}  // namespace kova::system

#endif  // KOVA_USER_DB_SCOPE_H_
