// The page's files as the host serves them: each at its own path with its type and the page's
// security headers, nothing at any other path, and a folder that lacks a file refused whole.
#include "http/static_pages.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "page/page_files.h"
#include "temp_dir.h"

namespace {

using kovalumo::host::kPageFiles;
using kovalumo::host::kPageSecurityPolicy;
using kovalumo::host::PageFile;
using kovalumo::host::StaticPages;

const std::string kWebFolder = KOVALUMO_WEB_DIR;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The pages on a server of their own, on a loopback port, for the test's lifetime.
class PageServer {
 public:
  explicit PageServer(const StaticPages& pages) {
    pages.Install(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return client;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

TEST(StaticPages, EachFileAtItsPathWithItsTypeAndThePolicy) {
  StaticPages pages;
  std::string error;
  ASSERT_TRUE(pages.Load(kWebFolder, &error)) << error;
  PageServer server(pages);
  httplib::Client client = server.Client();

  // Every file of the list, and the list holds at least the page itself.
  ASSERT_STREQ(kPageFiles[0].path, "/");
  for (const PageFile& c : kPageFiles) {
    SCOPED_TRACE(c.path);
    const httplib::Result got = client.Get(c.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Type"), c.content_type);
    EXPECT_EQ(got->get_header_value("Content-Security-Policy"), kPageSecurityPolicy);
    EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got->body, Contents(kWebFolder + "/" + c.file));
  }
  // The policy admits no inline script and nothing from elsewhere.
  EXPECT_EQ(std::string(kPageSecurityPolicy).find("unsafe"), std::string::npos);
  EXPECT_EQ(std::string(kPageSecurityPolicy).rfind("default-src 'self';", 0), 0u);
}

TEST(StaticPages, NoOtherPathAnswers) {
  StaticPages pages;
  std::string error;
  ASSERT_TRUE(pages.Load(kWebFolder, &error)) << error;
  PageServer server(pages);
  httplib::Client client = server.Client();

  // Paths a file system would map to a page file, and look-alikes of the known paths.
  for (const char* path :
       {"/index.html", "/appXjs", "/app.js/", "/app.jsx", "//app.js", "/./app.js", "/../web/app.js",
        "/web/app.css", "/%2e%2e/app.js", "/app.js%00", "/favicon.ico", "/CMakeLists.txt"}) {
    SCOPED_TRACE(path);
    const httplib::Result got = client.Get(path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 404);
  }
  const httplib::Result posted = client.Post("/", "x", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_NE(posted->status, 200);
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
