// The sessions the host makes when a user signs in, kept in one file that every process of the
// host maps: a sign-in made by one process, and a logout, holds at once for all the others, and
// the sessions outlive a reload and a restart of the host. The file belongs to the user running
// the host, who alone may read or write it; it holds no session id, only a SHA-256 digest of
// each, with its user and its times. Times are the kernel's boot-time clock (seconds), and the
// file names the boot it was made in: a session never outlives its boot, wherever the file lies.
//
// Each operation takes the file's lock (flock) for itself; a process that forked reopens the
// file before its first operation, so that parent and child never share one lock. Not thread
// safe within a process.
#ifndef HOST_AUTH_SESSION_STORE_H_
#define HOST_AUTH_SESSION_STORE_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovalumo::host {

// How long a session lives: `idle` seconds after its last request, and `lifetime` seconds after
// its sign-in at most. Both at least 1.
struct SessionLifetimes {
  long long idle;
  long long lifetime;
};

// A signed-in session as an operator sees it: never its id.
struct KeptSession {
  std::string user;
  long long signed_in = 0;  // boot-time seconds
  long long last_used = 0;
};

class SessionStore {
 public:
  // Opens the file at `path`, making it (mode 0600) when it is missing. Refused, with `*error`:
  // a path that is a symbolic link or not a regular file, a file of another owner than the
  // user running the host, one that group or others may read or write. A file in another
  // format (or of another version), or of an earlier boot, is made empty again, ending the
  // sessions it held, and `*notice` says so.
  static std::unique_ptr<SessionStore> Open(const std::string& path, std::string* error,
                                            std::string* notice = nullptr);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Records the lifetimes that the serving host applies, for others who read the file; and
  // the lifetimes recorded (nullopt before any).
  void Publish(const SessionLifetimes& lifetimes);
  std::optional<SessionLifetimes> Published();

  // The kernel's boot-time clock in seconds.
  static long long Now();

  // A new session for `user` (at most kMaxUserNameBytes bytes) from `now`: its id, 43 characters
  // of [A-Za-z0-9_-] for 256 bits from the kernel's random generator. Sessions past their
  // lifetimes are dropped first; nullopt with `*error` when kMaxKeptSessions live ones remain,
  // the generator fails or the file cannot be used.
  std::optional<std::string> Begin(std::string_view user, long long now,
                                   const SessionLifetimes& lifetimes, std::string* error);

  // The user of the live session `id`, whose last use becomes `now`; nullopt for an id the file
  // does not hold and for a session past either lifetime (which is dropped then).
  std::optional<std::string> Resume(std::string_view id, long long now,
                                    const SessionLifetimes& lifetimes);

  // Ends the session `id`; false when the file holds no such session.
  bool End(std::string_view id);

  // The live sessions, oldest sign-in first.
  std::vector<KeptSession> List(long long now, const SessionLifetimes& lifetimes);

  // Ends every session of `user`; returns how many there were.
  size_t EndAllOf(std::string_view user);

 private:
  class Locked;

  explicit SessionStore(std::string path) : path_(std::move(path)) {}
  // Opens and maps the file for this process; false with `*error`.
  bool Attach(std::string* error, std::string* notice);
  // Attaches again in a process forked since; false when the file cannot be used.
  bool Ready();

  std::string path_;
  int fd_ = -1;
  void* map_ = nullptr;
  size_t map_size_ = 0;
  pid_t pid_ = 0;
};

}  // namespace kovalumo::host

#endif  // HOST_AUTH_SESSION_STORE_H_
