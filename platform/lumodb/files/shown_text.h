// Text that comes from a file (a name in its schema, SQLite's report on it, a bookmark's name) as
// it is shown to an operator: on one line, bounded, and with nothing a terminal would act on.
#ifndef PLATFORM_LUMODB_FILES_SHOWN_TEXT_H_
#define PLATFORM_LUMODB_FILES_SHOWN_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kovalumo::db::internal {

// The longest text ShownText gives back, in bytes.
inline constexpr std::size_t kShownTextLimit = 200;

// `text` with every control character (C0, DEL and the C1 range), every backslash and every byte
// that is not part of well-formed UTF-8 written as \xNN, so that it stays on one line and no
// escape sequence reaches a terminal; cut after `limit` bytes of the result (never inside an
// escape or a character) and then ended with "...".
std::string ShownText(std::string_view text, std::size_t limit = kShownTextLimit);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_FILES_SHOWN_TEXT_H_
