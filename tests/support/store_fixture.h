// A bookmark store of the test's own: a temporary folder whose store folder belongs to the
// service account (uid 990 in the tests' user database), named by KOVALUMO_BOOKMARK_DB. The
// temporary folder also holds whatever else a test puts beside the store.
#ifndef TESTS_SUPPORT_STORE_FIXTURE_H_
#define TESTS_SUPPORT_STORE_FIXTURE_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace testing_support {

class TestStore {
 public:
  static constexpr uid_t kServiceUid = 990;

  TestStore() : folder_(temp_.File("store")), db_(folder_ + "/bookmark.db") {
    // The store refuses a folder that others may write or that another account owns, and the
    // service account must reach its folder through the temporary one.
    if (chmod(temp_.path().c_str(), 0755) != 0 || mkdir(folder_.c_str(), 0700) != 0 ||
        chown(folder_.c_str(), kServiceUid, kServiceUid) != 0) {
      abort();
    }
    setenv("KOVALUMO_BOOKMARK_DB", db_.c_str(), 1);
  }

  const std::string& folder() const { return folder_; }
  const std::string& db() const { return db_; }
  bool Exists() const { return access(db_.c_str(), F_OK) == 0; }
  // A path beside the store folder, in the temporary folder.
  std::string File(const std::string& name) const { return temp_.File(name); }

 private:
  TempDir temp_;
  std::string folder_;
  std::string db_;
};

// The library's calls made in its scope as the service account, as the module makes them; root
// again after. Needs root.
class AsServiceAccount {
 public:
  AsServiceAccount() {
    if (setegid(TestStore::kServiceUid) != 0 || seteuid(TestStore::kServiceUid) != 0) abort();
  }
  ~AsServiceAccount() {
    if (seteuid(0) != 0 || setegid(0) != 0) abort();
  }
  AsServiceAccount(const AsServiceAccount&) = delete;
  AsServiceAccount& operator=(const AsServiceAccount&) = delete;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_STORE_FIXTURE_H_
