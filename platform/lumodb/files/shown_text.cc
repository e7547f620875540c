/*
 * Turns text of unknown content into a bounded form for display. ShownText walks the input from
 * the front: Utf8Length judges what starts at the current byte, and its answer decides whether a
 * whole character is copied or Escaped spells its bytes out.
 */
#include "files/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace kovalumo::db::internal {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `text` must not be empty here; ShownText calls only while input is left.
  const unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t point;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
    point = point << 6 | (byte(i) & 0x3f);
  }
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  if (overlong || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) return 0;
  return length;
}

std::string Escaped(unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof(escape), "\\x%02x", byte);
  return escape;
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t limit) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text.substr(at));
    std::string piece;
    if (length == 0) {
      piece = Escaped(static_cast<unsigned char>(text[at]));
      at += 1;
    } else {
      const auto lead = static_cast<unsigned char>(text[at]);
      const bool c1 =
          length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
      // The backslash is escaped too, so that a literal \x0a in the input shows as \x5cx0a and
      // cannot pass for an escaped newline.
      const bool control = length == 1 && (lead < 0x20 || lead == 0x7f || lead == '\\');
      if (c1) {
        piece = Escaped(lead) + Escaped(static_cast<unsigned char>(text[at + 1]));
      } else if (control) {
        piece = Escaped(lead);
      } else {
        piece.assign(text.substr(at, length));
      }
      at += length;
    }
    // A piece goes in whole or not at all: with 198 bytes shown and a limit of 200, a four-byte
    // escape is dropped, and the dots make 201.
    if (shown.size() + piece.size() > limit) return shown + "...";
    shown += piece;
  }
  return shown;
}

}  // namespace kovalumo::db::internal
