// The host's web page: a fixed set of files (kPageFiles, from web/page_files.txt), read from a
// folder once at start and served from memory at fixed paths. No part of a request's path
// reaches the file system, and every file goes out with a Content-Security-Policy that lets the
// page load its own files only.
#ifndef HOST_STATIC_PAGES_H_
#define HOST_STATIC_PAGES_H_

#include <string>
#include <vector>

#include "http/http_reply.h"

namespace kovalumo::host {

inline constexpr char kPageSecurityPolicy[] =
    "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

class StaticPages {
 public:
  struct File {
    std::string path;  // the request path that serves it
    std::string content_type;
    std::string body;
  };

  // Reads every file of the page from `folder`. Returns false with a message naming the file
  // when one is missing, not a regular file or cannot be read; nothing is kept then.
  bool Load(const std::string& folder, std::string* error);

  // The reply that serves `file`: its body and type under the page's security headers.
  static HttpReply Reply(const File& file);

  const std::vector<File>& files() const { return files_; }

 private:
  std::vector<File> files_;
};

}  // namespace kovalumo::host

#endif  // HOST_STATIC_PAGES_H_
