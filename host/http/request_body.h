// The body of a request, read through its stream as its head frames it: a Content-Length or
// chunked transfer coding, whose chunk extensions and trailer fields are read and dropped.
#ifndef HOST_REQUEST_BODY_H_
#define HOST_REQUEST_BODY_H_

#include <cstddef>
#include <string>

#include "http/request_stream.h"

namespace kovalumo::host {

enum class BodyRead {
  kWhole,      // `*body` holds the whole body
  kTooLarge,   // more than `max_bytes` of content
  kMalformed,  // cut short, or chunk framing that does not parse
};

// Reads the body after the head: `length` bytes, or chunks when `chunked`. Reads no more of the
// content than `max_bytes` plus one read. The stream's own limits (its deadline, its bound after
// the head) end the read as kMalformed; the stream's failure() tells them apart.
BodyRead ReadRequestBody(RequestStream& stream, bool chunked, size_t length, size_t max_bytes,
                         std::string* body);

}  // namespace kovalumo::host

#endif  // HOST_REQUEST_BODY_H_
