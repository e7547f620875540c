#include "http/static_pages.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "page/page_files.h"

namespace kovalumo::host {
namespace {

// The library takes route patterns as regular expressions; a path must match only itself.
std::string ExactPattern(const std::string& path) {
  std::string pattern;
  for (const char c : path) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '/') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

bool ReadWhole(const std::filesystem::path& path, std::string* body, std::string* error) {
  std::error_code failed;
  if (!std::filesystem::is_regular_file(path, failed)) {
    *error = "page file " + path.string() + " is missing or not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (in) body->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    *error = "cannot read page file " + path.string();
    return false;
  }
  return true;
}

}  // namespace

bool StaticPages::Load(const std::string& folder, std::string* error) {
  std::vector<File> files;
  for (const PageFile& known : kPageFiles) {
    File file{known.path, known.content_type, {}};
    if (!ReadWhole(std::filesystem::path(folder) / known.file, &file.body, error)) return false;
    files.push_back(std::move(file));
  }
  files_ = std::move(files);
  return true;
}

void StaticPages::Install(httplib::Server& server) const {
  for (const File& file : files_) {
    server.Get(ExactPattern(file.path),
               [&file](const httplib::Request&, httplib::Response& response) {
                 response.set_header("Content-Security-Policy", kPageSecurityPolicy);
                 response.set_header("X-Content-Type-Options", "nosniff");
                 // A new version of the page is taken at the next load, without a stale mix of
                 // files.
                 response.set_header("Cache-Control", "no-cache");
                 response.set_content(file.body, file.content_type.c_str());
               });
  }
}

}  // namespace kovalumo::host
