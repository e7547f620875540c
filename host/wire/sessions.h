// Sessions of the HTTP service: which user a session id stands for. The host learns them from
// a file of its operator's, never from the client: a client proves who it is only by presenting
// an id from that file. Ids are secrets; nothing here logs or returns them in a message.
#ifndef HOST_SESSIONS_H_
#define HOST_SESSIONS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "limits/host_limits.h"

namespace kovalumo::host {

// Shortest session id accepted: anything shorter is too easy to guess.
inline constexpr size_t kMinSessionIdLength = 16;
// The characters a session id is made of, as a bracket expression of ranges ("A-Z") and single
// characters; messages name it so, and the test for one reads it. Then the test that every
// character of `text` is one (its length is the caller's to check).
inline constexpr char kSessionIdAlphabet[] = "[A-Za-z0-9-._~+/=]";
bool IsSessionIdCharacter(char c);
bool IsSessionIdText(std::string_view text);
// The largest sessions file read is kLargestSessionsFile (host_limits.h).

// Whether a file of the host's, whose owner is `owner`, may be trusted: root's, or the user's
// the host runs as. The ids come from the kernel's record of the program's start, which no
// library in the process can change.
bool MayOwnHostFile(uid_t owner);

struct Session {
  std::string id;
  std::string user_name;
};

class SessionTable {
 public:
  // Text of the sessions file: one "SESSION_ID USER_NAME" per line, fields separated by spaces
  // or tabs; a '#' at the start of a field begins a comment that runs to the end of the line;
  // blank lines and comment lines are skipped. An id is at least
  // kMinSessionIdLength characters of kSessionIdAlphabet and appears once. On a malformed line
  // returns false with `*error` giving its number (not its text).
  bool Parse(std::string_view text, std::string* error);

  // Reads the file at `path`, which must be a regular file (not a symbolic link) of at most
  // kLargestSessionsFile bytes, owned by root or by the user running the host, that neither group
  // nor others may read or write, then parses it. False with `*error` on any failure. With
  // `text`, stores there the text that was parsed.
  bool Load(const std::string& path, std::string* error, std::string* text = nullptr);

  // The user name of the session `id`, or nullptr. The time taken does not depend on how much
  // of an id matches.
  const std::string* Find(std::string_view id) const;

  size_t size() const { return sessions_.size(); }

 private:
  std::vector<Session> sessions_;
};

}  // namespace kovalumo::host

#endif  // HOST_SESSIONS_H_
