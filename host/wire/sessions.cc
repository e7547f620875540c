/*
 * Loads the table of session ids and user names from a file and looks ids up in it. Load checks
 * the opened file's type, mode, owner and size, reads it whole and passes the text to Parse, which
 * builds a new list and installs it only once every line has passed. A failed load therefore
 * leaves the earlier sessions in place for Find.
 */
#include "wire/sessions.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "wire/text.h"

namespace kovalumo::host {
namespace {

// Counting '\r' as blank lets a file with CRLF line ends parse like one with LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The fields of a line up to its comment: a '#' at the start of a field begins one, as in a
// shell. '#' is outside the ids' alphabet, so no id is cut short.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Only a '#' that starts a field ends the line: "x bob # note" gives two fields, while "bob#1"
    // stays one.
    if (i < line.size() && line[i] == '#') break;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Blanks at the end of a line leave an empty run here, which is not a field.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Differences are gathered over the full length with no early exit, so the time for texts of equal
// length does not show where they first differ.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

// The auxiliary vector is filled in when the program starts, so these are the ids it was started
// with, even if the process changes its user later.
bool MayOwnHostFile(uid_t owner) {
  return owner == 0 || owner == getauxval(AT_UID) || owner == getauxval(AT_EUID);
}

bool IsSessionIdCharacter(char c) { return InBracketExpression(kSessionIdAlphabet, c); }

bool IsSessionIdText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsSessionIdCharacter);
}

bool SessionTable::Parse(std::string_view text, std::string* error) {
  std::vector<Session> sessions;
  // A file near its size limit holds some 55,000 ids, checked at every start and reload: a
  // hash set keeps the check linear where comparing with every earlier id would not.
  std::unordered_set<std::string_view> ids;
  size_t number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in a message matches the line in the file.
    ++number;
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // A user name cannot contain blanks: "x bob smith" makes three fields and is refused.
    if (fields.size() != 2) {
      *error = where + "expected a session id and a user name";
      return false;
    }
    const std::string_view id = fields[0];
    if (id.size() < kMinSessionIdLength) {
      *error =
          where + "session id shorter than " + std::to_string(kMinSessionIdLength) + " characters";
      return false;
    }
    if (!IsSessionIdText(id)) {
      *error = where + "session id has a character outside " + kSessionIdAlphabet;
      return false;
    }
    // The set holds views into the caller's text; narrowing `text` moves only the view, so they
    // stay valid throughout the loop.
    if (!ids.insert(id).second) {
      *error = where + "session id given before";
      return false;
    }
    sessions.push_back({std::string(id), std::string(fields[1])});
  }
  sessions_ = std::move(sessions);
  return true;
}

bool SessionTable::Load(const std::string& path, std::string* error, std::string* loaded) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
  // keeps the open of a FIFO from waiting for a writer, so the check for a regular file can refuse
  // it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "sessions file " + path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  std::string text;
  // Examining the descriptor, not the path, ensures that the file checked is the file read, even
  // if the path is replaced meanwhile.
  bool ok = fstat(fd, &status) == 0;
  if (!ok) {
    *error = "sessions file " + path + ": cannot examine: " + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    *error = "sessions file " + path + ": not a regular file, refused";
    ok = false;
  } else if ((status.st_mode & 077) != 0) {
    // Mode 0640 arrives here, since 0640 & 077 is 040, while 0600 passes. The mask 07777 leaves at
    // most four octal digits, which fit with the terminating NUL.
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    *error = "sessions file " + path + ": group or others may read or write it (mode " + mode +
             "), refused";
    ok = false;
  } else if (!MayOwnHostFile(status.st_uid)) {
    *error = "sessions file " + path + ": belongs to uid " +
             std::to_string(static_cast<unsigned>(status.st_uid)) +
             ", neither root nor the user running the host, refused";
    ok = false;
  } else if (static_cast<unsigned long long>(status.st_size) > kLargestSessionsFile) {
    *error = "sessions file " + path + ": larger than " + std::to_string(kLargestSessionsFile) +
             " bytes, refused";
    ok = false;
  }
  while (ok) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "sessions file " + path + ": cannot read: " + std::strerror(errno);
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      text.append(buffer, static_cast<size_t>(got));
      // The file may grow after fstat, so the limit is applied again; the text exceeds it by at
      // most one buffer.
      if (text.size() > kLargestSessionsFile) {
        *error = "sessions file " + path + ": grew beyond " + std::to_string(kLargestSessionsFile) +
                 " bytes while read, refused";
        ok = false;
      }
    }
  }
  close(fd);
  if (!ok) return false;
  std::string parse_error;
  if (!Parse(text, &parse_error)) {
    *error = "sessions file " + path + ": " + parse_error;
    return false;
  }
  // Parse copied the ids and names into the sessions, so the text can be moved away. `*loaded` is
  // written only on success.
  if (loaded != nullptr) *loaded = std::move(text);
  return true;
}

// The pointer refers to an entry of the table and is good only until a later Parse succeeds; null
// means no such id.
const std::string* SessionTable::Find(std::string_view id) const {
  const std::string* user = nullptr;
  // Every entry is compared, matched or not, so that timing tells nothing about the table.
  for (const Session& session : sessions_) {
    // SameText must stay the left operand: with the null test first, entries after a match would
    // not be compared.
    if (SameText(session.id, id) && user == nullptr) user = &session.user_name;
  }
  return user;
}

}  // namespace kovalumo::host
