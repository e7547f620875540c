#include "fork_footprint.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kovalumo::host {
namespace {

struct Anonymous {
  long copied_kib = 0;  // in mappings that a fork copies
  long spared_kib = 0;  // in mappings marked "dc" (do not copy)
};

// The anonymous memory of the mappings of `library`, from /proc/self/smaps.
Anonymous AnonymousOf(const std::string& library) {
  std::ifstream smaps("/proc/self/smaps");
  Anonymous total;
  std::string line;
  bool inside = false;
  long anonymous = 0;
  while (std::getline(smaps, line)) {
    if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      inside = line.find(library) != std::string::npos;
    } else if (inside && line.rfind("Anonymous:", 0) == 0) {
      anonymous = std::stol(line.substr(10));
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      (line.find(" dc") != std::string::npos ? total.spared_kib : total.copied_kib) += anonymous;
      anonymous = 0;
    }
  }
  return total;
}

TEST(ForkFootprint, TlsDataStaysBehindWhileChildrenStillThrowAndLookUpSymbols) {
  ASSERT_GT(AnonymousOf("libcrypto.so").copied_kib, 64) << "the HTTP library maps libcrypto";
  EXPECT_GT(SpareTlsAndCompressionFromForks(), 64u * 1024);
  const Anonymous crypto = AnonymousOf("libcrypto.so");
  EXPECT_GT(crypto.spared_kib, 64);
  EXPECT_LE(crypto.copied_kib, 8) << "only the page of the dynamic section is still copied";

  const pid_t child = fork();
  if (child == 0) {
    bool caught = false;
    try {
      throw std::runtime_error("a child may throw");
    } catch (const std::runtime_error&) {
      caught = true;
    }
    // A look-up in the global scope reads the dynamic section of every library before the one
    // that defines the symbol, the spared ones included.
    const bool found = dlsym(RTLD_DEFAULT, "zlibVersion") != nullptr;
    _exit(caught && found ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kovalumo::host
