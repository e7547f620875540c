/*
 * Reads the page's fixed files into memory and builds the replies that serve them. Load goes
 * through kPageFiles and has to succeed before files() offers anything to serve; Reply copies from
 * a loaded file and touches no disk.
 */
#include "http/static_pages.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "page/page_files.h"

namespace kovalumo::host {
namespace {

bool ReadWhole(const std::filesystem::path& path, std::string* body, std::string* error) {
  std::error_code failed;
  // Linux lets a directory be opened for reading, so the type is checked first; with an
  // error_code, a failed check gives false instead of throwing.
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
  // Replaced only once the whole list has been read, so a failed Load leaves files_ as it was.
  files_ = std::move(files);
  return true;
}

HttpReply StaticPages::Reply(const File& file) {
  HttpReply reply;
  reply.content_type = file.content_type;
  reply.SetHeader("Content-Security-Policy", kPageSecurityPolicy);
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  // A new version of the page is taken at the next load, without a stale mix of files.
  reply.SetHeader("Cache-Control", "no-cache");
  reply.body = file.body;
  return reply;
}

}  // namespace kovalumo::host
