/*
 * Offers the NSS look-ups of user_db.h to C callers, turning a failed look-up into -1 with its
 * reason recorded through KLIBCErrSet. Records and their strings come from the C allocator, and
 * KOVAUserFree releases all three blocks.
 */
#include "kova/sdk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kova/core.h"
#include "user_db.h"

namespace {
constexpr char kAdminGroup[] = "administrators";
}

extern "C" int KOVAUserGetByUID(uid_t uid, KOVAUSER** user) {
  kova::system::UserEntry entry;
  const int err = kova::system::LookupUserById(uid, &entry);
  if (err != 0) {
    KLIBCErrSet(err);
    return -1;
  }
  auto* record = static_cast<KOVAUSER*>(calloc(1, sizeof(KOVAUSER)));
  char* name = strdup(entry.name.c_str());
  char* home = strdup(entry.home.c_str());
  // The three allocations are tested together because free accepts null: whichever succeeded are
  // released, and *user is not touched.
  if (record == nullptr || name == nullptr || home == nullptr) {
    free(record);
    free(name);
    free(home);
    KLIBCErrSet(ENOMEM);
    return -1;
  }
  record->szName = name;
  record->uid = entry.uid;
  record->gid = entry.gid;
  record->szHome = home;
  *user = record;
  return 0;
}

extern "C" int KOVAUserFree(KOVAUSER* user) {
  if (user != nullptr) {
    free(user->szName);
    free(user->szHome);
    free(user);
  }
  return 0;
}

extern "C" int KLIBGroupIsAdminGroupMem(const char* name, int /*flags*/) {
  if (name == nullptr) return -1;
  kova::system::UserEntry user;
  kova::system::GroupEntry admins;
  int err = kova::system::LookupUserByName(name, &user);
  if (err == 0) err = kova::system::LookupGroupByName(kAdminGroup, &admins);
  if (err != 0) {
    KLIBCErrSet(err);
    return -1;
  }
  // Member lists often leave out users who have the group as their primary one, so the gid is
  // compared first.
  if (user.gid == admins.gid) return 1;
  // Compares the name as the user database returned it, not the caller's argument.
  return std::find(admins.members.begin(), admins.members.end(), user.name) != admins.members.end()
             ? 1
             : 0;
}
