/*
 * Keeps the sessions in a file of fixed size: one Header, then kMaxKeptSessions Record slots,
 * mapped shared. Open attaches the file; each operation on the table first calls Ready, which
 * attaches again after a fork or a failed attempt, then takes the file's lock and scans the slots.
 * Begin makes an id from random bytes, hands it to the caller and stores only its digest; Resume
 * and End digest the id they are given and look for a match. Expiry has no timer: an expired
 * session keeps its slot until a later call clears it.
 */
#include "auth/session_store.h"

#include <fcntl.h>
#include <sha2.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "limits/host_limits.h"
#include "wire/sessions.h"

namespace kovalumo::host {

namespace {

// The layout is the same for 32- and 64-bit processes: fixed-width fields at offsets that need
// no padding on either.
struct Record {
  unsigned char digest[32];  // SHA-256 of the id
  char user[kMaxUserNameBytes];
  std::int64_t signed_in;
  std::int64_t last_used;
  std::uint32_t in_use;
  std::uint32_t reserved;
};
// Stops the build if padding slips in, which would change the record size and so the layout of the
// file.
static_assert(sizeof(Record) == 32 + kMaxUserNameBytes + 8 + 8 + 4 + 4);

struct Header {
  char magic[16];
  std::uint32_t record_size;
  std::uint32_t capacity;
  std::int32_t idle;  // the lifetimes of the host that serves them, for `lumo-host sessions`
  std::int32_t lifetime;
  char boot_id[48];  // the kernel's id of the boot the sessions were made in
};
// 80 is a multiple of 8, so the first record's 64-bit times are aligned in the map.
static_assert(sizeof(Header) == 80);

// Fifteen characters and the closing NUL fill the array; Attach compares all 16 bytes.
constexpr char kMagic[16] = "lumo-sessions-1";
constexpr size_t kFileSize = sizeof(Header) + kMaxKeptSessions * sizeof(Record);
constexpr size_t kIdBytes = 32;

// The kernel's random id of this boot: the boot-time clock starts again at each boot, and a
// session of an earlier boot must not come back to life when the clock reaches its times again.
std::string BootId() {
  // At most 47 bytes are read, as many as Attach stores in the header, so within one boot the
  // stored id and a new reading compare equal.
  char text[48] = {};
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  const ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  return got > 0 ? std::string(text, strnlen(text, static_cast<size_t>(got))) : std::string();
}

// Reads errno, so it has to run before a call that may change it, such as the close that follows
// it in Attach.
std::string Failed(const std::string& path, const char* what) {
  return "signed-in sessions " + path + ": " + what + ": " + std::strerror(errno);
}

static_assert(SHA256_DIGEST_LENGTH == sizeof(Record::digest));

void Digest(std::string_view id, unsigned char (&out)[SHA256_DIGEST_LENGTH]) {
  SHA2_CTX context;
  SHA256Init(&context);
  SHA256Update(&context, reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
  SHA256Final(out, &context);
}

// base64url without padding: within the sessions file's alphabet, so either kind of id reads
// alike wherever one is presented.
std::string Encode(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  unsigned bits = 0;
  int count = 0;
  for (size_t i = 0; i < size; ++i) {
    // Bits pushed out at the top are already written: at most 4 are still waiting when a byte is
    // added.
    bits = (bits << 8) | bytes[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      text.push_back(kDigits[(bits >> count) & 63]);
    }
  }
  // Zeros on the right fill up the last digit. The 32 bytes of an id give 42 digits for 252 bits;
  // the 4 bits left are shifted by 2 into a 43rd.
  if (count > 0) text.push_back(kDigits[(bits << (6 - count)) & 63]);
  return text;
}

bool RandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    // getrandom may give fewer bytes than asked, so the next call goes on where this one stopped.
    const ssize_t now = getrandom(out + got, size - got, 0);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    got += static_cast<size_t>(now);
  }
  return true;
}

// Reaching a limit ends the session: with an idle limit of 600 and a last use at 1000, it lives at
// 1599 and not at 1600. Both limits must hold, so steady use cannot carry it beyond `lifetime`.
bool Live(const Record& record, long long now, const SessionLifetimes& lifetimes) {
  // A session from a time after now was made in another boot (a file outside /run).
  return record.in_use != 0 && record.signed_in <= now && record.last_used <= now &&
         now - record.signed_in < lifetimes.lifetime && now - record.last_used < lifetimes.idle;
}

// A name of the full kMaxUserNameBytes has no NUL after it, so the array bounds the length.
std::string_view UserOf(const Record& record) {
  return std::string_view(record.user, strnlen(record.user, sizeof(record.user)));
}

void Clear(Record& record) { std::memset(&record, 0, sizeof(record)); }

Record* RecordsOf(void* map) {
  return reinterpret_cast<Record*>(static_cast<char*>(map) + sizeof(Header));
}

}  // namespace

// The file's lock for one operation.
class SessionStore::Locked {
 public:
  // The lock belongs to the open file, not to the process: a forked child on the inherited
  // descriptor would share its parent's lock instead of waiting for it. A signal during the wait
  // only makes it ask again.
  explicit Locked(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Locked() { flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

std::unique_ptr<SessionStore> SessionStore::Open(const std::string& path, std::string* error,
                                                 std::string* notice) {
  std::unique_ptr<SessionStore> store(new SessionStore(path));
  if (!store->Attach(error, notice)) return nullptr;
  return store;
}

void SessionStore::Publish(const SessionLifetimes& lifetimes) {
  // Ready goes before the lock, here and in the other operations: it may replace fd_, and Attach
  // takes the lock itself.
  if (!Ready()) return;
  Locked lock(fd_);
  Header* header = static_cast<Header*>(map_);
  header->idle = static_cast<std::int32_t>(lifetimes.idle);
  header->lifetime = static_cast<std::int32_t>(lifetimes.lifetime);
}

std::optional<SessionLifetimes> SessionStore::Published() {
  if (!Ready()) return std::nullopt;
  Locked lock(fd_);
  const Header* header = static_cast<const Header*>(map_);
  // A fresh header holds zeros here until Publish is called.
  if (header->idle <= 0 || header->lifetime <= 0) return std::nullopt;
  return SessionLifetimes{header->idle, header->lifetime};
}

SessionStore::~SessionStore() {
  // Attach can fail with the file open but not mapped, so each is released on its own. The records
  // stay in the file.
  if (map_ != nullptr) munmap(map_, map_size_);
  if (fd_ >= 0) close(fd_);
}

long long SessionStore::Now() {
  timespec now{};
  // This clock also runs while the machine is suspended, so sessions age during sleep.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec);
}

bool SessionStore::Attach(std::string* error, std::string* notice) {
  // Lets go of what an earlier attach left. In a forked child that is the inherited map and
  // descriptor; the parent's own are not affected.
  if (map_ != nullptr) munmap(map_, map_size_);
  if (fd_ >= 0) close(fd_);
  map_ = nullptr;
  fd_ = -1;
  pid_ = getpid();
  // O_NOFOLLOW fails the open when the last part of the path is a symbolic link. The checks below
  // examine the descriptor, not the path, so they apply to the very file that gets mapped.
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Failed(path_, "cannot open");
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    *error = Failed(path_, "cannot examine");
    close(fd);
    return false;
  }
  std::string refused;
  if (!S_ISREG(status.st_mode)) {
    refused = "not a regular file";
  } else if ((status.st_mode & 077) != 0) {
    refused = "group or others may read or write it";
  } else if (!MayOwnHostFile(status.st_uid)) {
    refused = "belongs to uid " + std::to_string(static_cast<unsigned>(status.st_uid)) +
              ", neither root nor the user running the host";
  }
  if (!refused.empty()) {
    *error = "signed-in sessions " + path_ + ": " + refused + ", refused";
    close(fd);
    return false;
  }
  // From here the store owns the descriptor: the failures below leave it open for the next attach
  // or the destructor to close.
  fd_ = fd;
  Locked lock(fd_);
  Header header{};
  const std::string boot = BootId();
  // The size must match exactly, since touching a mapped page beyond the end of the file raises
  // SIGBUS.
  const bool sized = static_cast<size_t>(status.st_size) == kFileSize;
  const bool known = sized && pread(fd_, &header, sizeof(header), 0) == sizeof(header) &&
                     std::memcmp(header.magic, kMagic, sizeof(kMagic)) == 0 &&
                     header.record_size == sizeof(Record) && header.capacity == kMaxKeptSessions;
  const bool this_boot =
      known &&
      boot == std::string_view(header.boot_id, strnlen(header.boot_id, sizeof(header.boot_id)));
  if (!this_boot) {
    // An empty file, such as one just made, held no sessions, so nothing is reported.
    if (status.st_size != 0 && notice != nullptr) {
      *notice = "signed-in sessions " + path_ +
                (known ? ": made in an earlier boot; made empty"
                       : ": not in this host's format; made empty");
    }
    Header fresh{};
    std::memcpy(fresh.magic, kMagic, sizeof(kMagic));
    fresh.record_size = sizeof(Record);
    fresh.capacity = kMaxKeptSessions;
    std::memcpy(fresh.boot_id, boot.data(), std::min(boot.size(), sizeof(fresh.boot_id) - 1));
    // Cutting to 0 and growing again turns every byte to zero, which frees all slots. The header
    // is written last: if the process dies before that, the magic is missing and the next attach
    // starts over.
    if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(kFileSize)) != 0 ||
        pwrite(fd_, &fresh, sizeof(fresh), 0) != static_cast<ssize_t>(sizeof(fresh))) {
      *error = Failed(path_, "cannot write");
      return false;
    }
  }
  void* map = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) {
    *error = Failed(path_, "cannot map");
    return false;
  }
  map_ = map;
  map_size_ = kFileSize;
  return true;
}

bool SessionStore::Ready() {
  // A failed attach leaves map_ null, so the next operation tries again.
  if (pid_ == getpid() && map_ != nullptr) return true;
  std::string error;
  return Attach(&error, nullptr);
}

std::optional<std::string> SessionStore::Begin(std::string_view user, long long now,
                                               const SessionLifetimes& lifetimes,
                                               std::string* error) {
  // The upper bound also keeps the copy into made.user within its array.
  if (user.empty() || user.size() > kMaxUserNameBytes) {
    *error = "a user name of 1 to " + std::to_string(kMaxUserNameBytes) + " bytes is needed";
    return std::nullopt;
  }
  if (!Ready()) {
    *error = "signed-in sessions " + path_ + ": cannot be used";
    return std::nullopt;
  }
  unsigned char bytes[kIdBytes];
  if (!RandomBytes(bytes, sizeof(bytes))) {
    *error = std::string("cannot read the kernel's random generator: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::string id = Encode(bytes, sizeof(bytes));
  std::memset(bytes, 0, sizeof(bytes));
  Record made{};
  Digest(id, made.digest);
  std::memcpy(made.user, user.data(), user.size());
  made.signed_in = now;
  made.last_used = now;
  made.in_use = 1;

  // The id and its digest are ready by now, so the lock covers only the scan and the copy.
  Locked lock(fd_);
  Record* all = RecordsOf(map_);
  Record* free = nullptr;
  for (size_t i = 0; i < kMaxKeptSessions; ++i) {
    // Clearing comes before the test for a free slot, so an expired session's slot can be taken in
    // the same pass. The scan runs on after a free slot is found, to clear the rest.
    if (all[i].in_use != 0 && !Live(all[i], now, lifetimes)) Clear(all[i]);
    if (free == nullptr && all[i].in_use == 0) free = &all[i];
  }
  if (free == nullptr) {
    *error = std::to_string(kMaxKeptSessions) + " sessions are signed in already";
    return std::nullopt;
  }
  *free = made;
  return id;
}

std::optional<std::string> SessionStore::Resume(std::string_view id, long long now,
                                                const SessionLifetimes& lifetimes) {
  Record wanted{};
  if (!Ready()) return std::nullopt;
  Digest(id, wanted.digest);
  Locked lock(fd_);
  Record* all = RecordsOf(map_);
  for (size_t i = 0; i < kMaxKeptSessions; ++i) {
    if (all[i].in_use == 0 || std::memcmp(all[i].digest, wanted.digest, 32) != 0) continue;
    if (!Live(all[i], now, lifetimes)) {
      Clear(all[i]);
      return std::nullopt;
    }
    // Only the idle time starts again; signed_in stays, so `lifetime` still counts from the
    // sign-in.
    all[i].last_used = now;
    return std::string(UserOf(all[i]));
  }
  return std::nullopt;
}

bool SessionStore::End(std::string_view id) {
  Record wanted{};
  if (!Ready()) return false;
  Digest(id, wanted.digest);
  Locked lock(fd_);
  Record* all = RecordsOf(map_);
  for (size_t i = 0; i < kMaxKeptSessions; ++i) {
    // Lifetimes are not looked at: an expired session still in its slot is ended too and gives
    // true.
    if (all[i].in_use != 0 && std::memcmp(all[i].digest, wanted.digest, 32) == 0) {
      Clear(all[i]);
      return true;
    }
  }
  return false;
}

std::vector<KeptSession> SessionStore::List(long long now, const SessionLifetimes& lifetimes) {
  std::vector<KeptSession> live;
  if (!Ready()) return live;
  Locked lock(fd_);
  const Record* all = RecordsOf(map_);
  for (size_t i = 0; i < kMaxKeptSessions; ++i) {
    // Expired sessions are passed over here but not cleared.
    if (!Live(all[i], now, lifetimes)) continue;
    live.push_back({std::string(UserOf(all[i])), all[i].signed_in, all[i].last_used});
  }
  // Slots are reused as they fall free, so their order says nothing of age. Sign-ins of the same
  // second keep their slot order.
  std::stable_sort(live.begin(), live.end(), [](const KeptSession& a, const KeptSession& b) {
    return a.signed_in < b.signed_in;
  });
  return live;
}

size_t SessionStore::EndAllOf(std::string_view user) {
  size_t ended = 0;
  if (!Ready()) return ended;
  Locked lock(fd_);
  Record* all = RecordsOf(map_);
  for (size_t i = 0; i < kMaxKeptSessions; ++i) {
    // Expired sessions that still hold a slot are cleared and counted as well.
    if (all[i].in_use != 0 && UserOf(all[i]) == user) {
      Clear(all[i]);
      ++ended;
    }
  }
  return ended;
}

}  // namespace kovalumo::host
