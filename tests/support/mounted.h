// A file system of a test's own (a tmpfs of a chosen size, or ext4 on a loop device), mounted
// at a folder of its own and unmounted at the end. Needs root; ok() says whether it could mount.
#ifndef TESTS_SUPPORT_MOUNTED_H_
#define TESTS_SUPPORT_MOUNTED_H_

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "temp_dir.h"

namespace testing_support {

// A file system of the test's own, mounted at a folder of its own, unmounted at the end.
class Mounted {
 public:
  // A tmpfs of `size` ("64m", "300k"): a disk that fills.
  explicit Mounted(const std::string& size = "64m") : Mounted(0) {
    ok_ = mkdir(point_.c_str(), 0755) == 0 &&
          mount("tmpfs", point_.c_str(), "tmpfs", 0, ("mode=0755,size=" + size).c_str()) == 0;
    mounted_ = ok_;
  }
  ~Mounted() {
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
    for (const std::string& loop : loops_) Run("losetup -d " + loop);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  // An ext4 image on a loop device instead.
  static std::unique_ptr<Mounted> Ext4() {
    std::unique_ptr<Mounted> ext4(new Mounted(0));
    ext4->image_ = ext4->temp_.File("ext4.img");
    ext4->ok_ = mkdir(ext4->point_.c_str(), 0755) == 0 &&
                Run("truncate -s 32M " + ext4->image_ + " && mkfs.ext4 -q -F " + ext4->image_ +
                    " >/dev/null 2>&1") &&
                ext4->AttachAndMount();
    return ext4;
  }

  // Unmounts the image and mounts it again from another loop device, the first one still
  // attached, as disks renumbered at boot are.
  bool RemountFromAnotherDevice() {
    if (umount(point_.c_str()) != 0) return false;
    mounted_ = false;
    return AttachAndMount();
  }

  bool ok() const { return ok_; }
  const std::string& point() const { return point_; }
  // A folder for the store on it, the service account's.
  std::string StoreFolder(const std::string& name) const {
    const std::string folder = point_ + "/" + name;
    if (mkdir(folder.c_str(), 0700) != 0 ||
        chown(folder.c_str(), TestStore::kServiceUid, TestStore::kServiceUid) != 0) {
      return "";
    }
    return folder;
  }

 private:
  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

  // The service account reaches the store through the temporary folder.
  explicit Mounted(int) : point_(temp_.File("mnt")) { chmod(temp_.path().c_str(), 0755); }

  bool AttachAndMount() {
    const std::string list = temp_.File("loop");
    if (!Run("losetup -f --show " + image_ + " > " + list)) return false;
    std::string loop;
    std::ifstream(list) >> loop;
    if (loop.empty()) return false;
    loops_.push_back(loop);
    mounted_ = mount(loop.c_str(), point_.c_str(), "ext4", 0, nullptr) == 0;
    return mounted_;
  }

  TempDir temp_;
  std::string point_;
  std::string image_;
  std::vector<std::string> loops_;
  bool ok_ = false;
  bool mounted_ = false;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_MOUNTED_H_
