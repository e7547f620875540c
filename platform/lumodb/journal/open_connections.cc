/*
 * Keeps a process-wide list of open store connections under one mutex, with an atomic count beside
 * it. Registering and unregistering change the list and the count together, and the two lookups
 * scan the list for entries of the calling process. The fork handler touches only the atomics: in
 * a child it turns a non-zero count into a flag, and RefuseInheritedStore fails once that flag is
 * set.
 */
#include "journal/open_connections.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "files/store_log.h"

namespace kovalumo::db::internal {
namespace {

struct Registered {
  std::string path;
  DeviceInode file;
  std::optional<StoreIdentity> identity;
  // A fork copies the list, so a child also holds its parent's entries; comparing this with
  // getpid() keeps them out of lookups and removals.
  pid_t pid;
};

std::mutex registry_mutex;
std::vector<Registered>& Registry() {
  static auto* registry = new std::vector<Registered>;  // outlives thread-local connections
  return *registry;
}

// Read in the fork's child handler, where no lock may be taken.
std::atomic<int> open_connections{0};
std::atomic<bool> inherited_store{false};

void MarkInheritedStore() {
  // Nothing resets the flag, so a child forked from a marked process is marked too.
  if (open_connections.load() > 0) inherited_store.store(true);
}

const int fork_handler_registered = pthread_atfork(nullptr, nullptr, MarkInheritedStore);

}  // namespace

void RegisterConnection(const StoreLocation& location, const DeviceInode& file,
                        const std::optional<StoreIdentity>& identity) {
  const std::lock_guard<std::mutex> hold(registry_mutex);
  Registry().push_back({location.path(), file, identity, getpid()});
  ++open_connections;
}

void UnregisterConnection(const StoreLocation& location, const DeviceInode& file) {
  const std::lock_guard<std::mutex> hold(registry_mutex);
  std::vector<Registered>& registry = Registry();
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it->pid == getpid() && it->path == location.path() && it->file == file) {
      // Removes a single entry: two connections to the same file hold two entries and need two
      // calls.
      registry.erase(it);
      --open_connections;
      return;
    }
  }
}

std::optional<std::optional<StoreIdentity>> HeldHere(const std::string& path,
                                                     const DeviceInode& file) {
  const std::lock_guard<std::mutex> hold(registry_mutex);
  for (const Registered& entry : Registry()) {
    // An entry registered without an identity gives an outer optional holding an empty one, which
    // differs from the nullopt below.
    if (entry.pid == getpid() && entry.path == path && entry.file == file) return entry.identity;
  }
  return std::nullopt;
}

bool OtherFileHeldHere(const std::string& path, const DeviceInode& file) {
  const std::lock_guard<std::mutex> hold(registry_mutex);
  for (const Registered& entry : Registry()) {
    if (entry.pid == getpid() && entry.path == path && entry.file != file) return true;
  }
  return false;
}

void RefuseInheritedStore(const std::string& path) {
  static_cast<void>(fork_handler_registered);
  if (!inherited_store.load()) return;
  KOVALUMO_DB_FAIL("bookmark store " + path +
                   ": this process is a forked child of one that had the store open, whose "
                   "SQLite state it inherited, refused (only a process forked while it had no "
                   "connection to the store open may use it)");
}

}  // namespace kovalumo::db::internal
