#include "connection_cache.h"

#include <unistd.h>

#include <optional>

#include "files/store_damage.h"
#include "files/store_location.h"
#include "journal/open_connections.h"
#include "store_limits.h"
#include "store_open.h"

namespace kovalumo::db::internal {
namespace {

// The calling thread's connection. In a forked child the inherited one belongs to the parent:
// closing it would run SQLite's shutdown work on files the parent still has open, so it is
// let go instead.
class KeptConnection {
 public:
  ~KeptConnection() { Drop(); }
  void Drop() {
    if (connection_ && connection_->opener() != getpid()) {
      connection_.release();  // the parent's; deliberately not closed here
    }
    connection_.reset();
  }
  std::unique_ptr<Connection>& get() { return connection_; }

 private:
  std::unique_ptr<Connection> connection_;
};

thread_local KeptConnection kept;

}  // namespace

Connection& ConnectionFor(const std::string& path) {
  RefuseInheritedStore(path);
  Limits();  // limits nobody chose stop every operation, not only the adds they would refuse
  std::unique_ptr<Connection>& connection = kept.get();
  if (connection && connection->opener() == getpid() && connection->path() == path) {
    // The checks run again every time: the store's folder may have been opened up, the file
    // replaced or found damaged by another process since the last call.
    const std::optional<DeviceInode> current = RecheckLocation(connection->location());
    if (current && *current == connection->file()) {
      if (!IsMarkedDamaged(connection->location(), *current, connection->identity())) {
        return *connection;
      }
      connection->WriteNothingOnClose();  // refused by OpenStore below
    }
  }
  kept.Drop();
  // Made only here, not with the table: a location that names no file is refused by the operation
  // that needed the store, after a forked child's refusal and the limits'.
  connection = OpenStore(StoreLocation(path), OpenMode::kServe);
  return *connection;
}

}  // namespace kovalumo::db::internal
