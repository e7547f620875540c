// Shared by the fuzz targets: stopping on a broken invariant (libFuzzer saves the input that did
// it), bounded JSON parsing, and small JSON helpers.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <json/reader.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "json_text.h"

namespace fuzz_support {

[[noreturn]] inline void Fail(const char* condition, const std::string& context) {
  fprintf(stderr, "==== invariant broken: %s\n     %s\n", condition, context.c_str());
  fflush(stderr);
  abort();
}

// `context` is evaluated only when the invariant is broken.
#define FUZZ_REQUIRE(condition, context)                           \
  do {                                                             \
    if (!(condition)) ::fuzz_support::Fail(#condition, (context)); \
  } while (0)

// Strict JSON (no comments, no trailing text, no duplicate names) nested at most `max_depth`
// levels. False for anything else, including text the reader gives up on by throwing.
inline bool ParseJson(std::string_view text, int max_depth, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["stackLimit"] = max_depth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, nullptr);
  } catch (const Json::Exception&) {
    return false;
  }
}

using testing_support::JsonText;

// Printable form of bytes for failure messages: at most 200 of them, escaped.
inline std::string Printable(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 200; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    }
  }
  if (bytes.size() > 200) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace fuzz_support

#endif  // FUZZ_FUZZ_SUPPORT_H_
