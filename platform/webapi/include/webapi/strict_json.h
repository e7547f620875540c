// The framework's judge of JSON texts that arrive from clients: RFC 8259 exactly, where the
// general-purpose reader is lenient (comments, leading zeros, "1.", raw control characters in
// strings, a byte order mark) and where it cannot tell a request apart from another (a member
// given twice, whose meaning depends on which one wins).
#ifndef WEBAPI_STRICT_JSON_H_
#define WEBAPI_STRICT_JSON_H_

#include <string>
#include <string_view>

namespace KOVA {

// True when `text` is one JSON text by RFC 8259: a value between optional white space (space,
// tab, LF, CR), nothing before or after it; no member name twice in one object (names compared
// after their escapes are decoded); arrays and objects nested at most `max_depth` levels.
// Otherwise false, with `*reason` saying what is wrong and at which byte, e.g. "a comment at
// byte 12" or "member \"name\" given twice in one object". The reason quotes nothing of the text
// but, for a repeated member, its name (cut short when long). A \u escape of a surrogate is
// taken only as the first of a pair followed by the second (the pair stands for one character
// beyond U+FFFF); alone it names no character and is refused. Raw bytes of strings are taken as
// they are: whether they are UTF-8 is the caller's check.
bool CheckStrictJson(std::string_view text, int max_depth, std::string* reason);

}  // namespace KOVA

#endif  // WEBAPI_STRICT_JSON_H_
