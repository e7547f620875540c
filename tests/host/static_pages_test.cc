// The page's files as the host serves them: each at its own path with its type and the page's
// security headers, and a folder that lacks a file refused whole. That no other path answers is
// the served host's test (serve_conduct_test.cc).
#include "http/static_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "page/page_files.h"
#include "temp_dir.h"

namespace {

using kovalumo::host::kPageFiles;
using kovalumo::host::kPageSecurityPolicy;
using kovalumo::host::PageFile;
using kovalumo::host::StaticPages;

const std::string kWebFolder = KOVALUMO_WEB_DIR;

// A file that cannot be opened fails the test without ending it, and the result is then an empty
// string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening truncates, so writing "" empties an existing file. The temporary stream closes at the
// end of the statement, so the text is on disk before a following Load reads it.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The value of header `name` in `reply`, or "(none)".
std::string HeaderOf(const kovalumo::host::HttpReply& reply, const std::string& name) {
  for (const auto& [field, value] : reply.headers) {
    if (field == name) return value;
  }
  return "(none)";
}

TEST(StaticPages, EachFileAtItsPathWithItsTypeAndThePolicy) {
  StaticPages pages;
  std::string error;
  ASSERT_TRUE(pages.Load(kWebFolder, &error)) << error;

  // Every file of the list, and the list holds at least the page itself.
  ASSERT_STREQ(kPageFiles[0].path, "/");
  ASSERT_EQ(pages.files().size(), std::size(kPageFiles));
  for (size_t i = 0; i < std::size(kPageFiles); ++i) {
    const PageFile& c = kPageFiles[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pages.files()[i].path, c.path);
    const kovalumo::host::HttpReply got = StaticPages::Reply(pages.files()[i]);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, c.content_type);
    EXPECT_EQ(HeaderOf(got, "Content-Security-Policy"), kPageSecurityPolicy);
    EXPECT_EQ(HeaderOf(got, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderOf(got, "Cache-Control"), "no-cache");
    EXPECT_EQ(got.body, Contents(kWebFolder + "/" + c.file));
  }
  // The policy admits no inline script and nothing from elsewhere.
  EXPECT_EQ(std::string(kPageSecurityPolicy).find("unsafe"), std::string::npos);
  EXPECT_EQ(std::string(kPageSecurityPolicy).rfind("default-src 'self';", 0), 0u);
}

TEST(StaticPages, AFolderWithoutEveryFileIsRefusedWhole) {
  testing_support::TempDir folder;
  for (const PageFile& page : kPageFiles) {
    Write(folder.File(page.file), std::string("of ") + page.file);
  }
  StaticPages pages;
  std::string error;
  ASSERT_TRUE(pages.Load(folder.path(), &error)) << error;
  ASSERT_EQ(pages.files().size(), std::size(kPageFiles));
  EXPECT_EQ(pages.files()[1].body, "of app.js");

  // Empty files are files.
  Write(folder.File("app.css"), "");
  ASSERT_TRUE(pages.Load(folder.path(), &error)) << error;
  EXPECT_EQ(pages.files()[2].body, "");

  ASSERT_EQ(std::remove(folder.File("app.js").c_str()), 0);
  ASSERT_EQ(mkdir(folder.File("app.js").c_str(), 0700), 0);
  StaticPages refused;
  EXPECT_FALSE(refused.Load(folder.path(), &error));
  EXPECT_NE(error.find(folder.File("app.js")), std::string::npos) << error;
  EXPECT_TRUE(refused.files().empty());

  ASSERT_EQ(rmdir(folder.File("app.js").c_str()), 0);
  EXPECT_FALSE(refused.Load(folder.path(), &error));
  EXPECT_NE(error.find("app.js"), std::string::npos) << error;
  EXPECT_FALSE(refused.Load(folder.File("nowhere"), &error));
  EXPECT_TRUE(refused.files().empty());
}

}  // namespace
