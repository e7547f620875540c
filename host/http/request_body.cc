#include "http/request_body.h"

#include <algorithm>
#include <string_view>

namespace kovalumo::host {
namespace {

// A chunk-size line or a trailer field, at most this long: more is no framing we take.
constexpr size_t kMaxFramingLine = 4096;

// Reads `count` bytes onto `*out`; false when the request ends first.
bool ReadExactly(RequestStream& stream, size_t count, std::string* out) {
  char buffer[4096];
  while (count > 0) {
    const ssize_t got = stream.read(buffer, std::min(count, sizeof(buffer)));
    if (got <= 0) return false;
    out->append(buffer, static_cast<size_t>(got));
    count -= static_cast<size_t>(got);
  }
  return true;
}

// Reads one line ending in CRLF into `*line`, without the CRLF.
bool ReadLine(RequestStream& stream, std::string* line) {
  line->clear();
  char c = 0;
  while (line->size() <= kMaxFramingLine) {
    if (stream.read(&c, 1) != 1) return false;
    if (c == '\n') {
      if (line->empty() || line->back() != '\r') return false;
      line->pop_back();
      return true;
    }
    line->push_back(c);
  }
  return false;
}

// The size of a chunk-size line ("1a;name=value"); false for anything but hex digits first.
bool ChunkSize(std::string_view line, size_t max, size_t* size) {
  const std::string_view digits = line.substr(0, line.find(';'));
  if (digits.empty()) return false;
  size_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    if (value > (max + 1) / 16) {
      value = max + 1;  // past the limit already: the rest of its digits do not matter
      continue;
    }
    value = value * 16 + static_cast<size_t>(digit);
  }
  *size = value;
  return true;
}

BodyRead ReadChunks(RequestStream& stream, size_t max_bytes, std::string* body) {
  std::string line;
  for (;;) {
    size_t size = 0;
    if (!ReadLine(stream, &line) || !ChunkSize(line, max_bytes, &size)) return BodyRead::kMalformed;
    if (size == 0) break;
    if (size > max_bytes - body->size()) return BodyRead::kTooLarge;
    if (!ReadExactly(stream, size, body) || !ReadLine(stream, &line) || !line.empty()) {
      return BodyRead::kMalformed;
    }
  }
  do {  // trailer fields, up to the blank line
    if (!ReadLine(stream, &line)) return BodyRead::kMalformed;
  } while (!line.empty());
  return BodyRead::kWhole;
}

}  // namespace

BodyRead ReadRequestBody(RequestStream& stream, bool chunked, size_t length, size_t max_bytes,
                         std::string* body) {
  body->clear();
  if (chunked) return ReadChunks(stream, max_bytes, body);
  if (length > max_bytes) return BodyRead::kTooLarge;
  body->reserve(length);
  return ReadExactly(stream, length, body) ? BodyRead::kWhole : BodyRead::kMalformed;
}

}  // namespace kovalumo::host
