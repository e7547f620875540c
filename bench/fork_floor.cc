// The forking floor of lumo-host in scripts/bench: what a worker that forks once per request must
// do at the least, and nothing more.
//
//   fork_floor [--send-first] SOCKET WORKERS METHOD=REPLY-FILE... -- LIBRARY...
//
// Loads each LIBRARY (a running worker's own, read from its maps), listens on the Unix socket
// SOCKET and starts WORKERS processes. Each of them, per connection: reads the request (its head
// and its Content-Length body), forks a child that `_exit`s at once, sends the reply recorded for
// the request's method (the bytes of REPLY-FILE, lumo-host's own reply to that method) in one
// send, closes, and reaps the children that have ended, without waiting for this one: as
// lumo-host's worker, which reaps on SIGCHLD, never waits for a child's teardown either. With
// --send-first it sends the reply and ends its side of the connection before it forks, as
// lumo-host sends a success before the module forks. It serves until it is signalled.
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Reply {
  std::string method_field;  // "method":"NAME" as the request's body has it
  std::string bytes;
};

bool ReadFile(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return in.good() || in.eof();
}

// The Content-Length of a head, 0 when it has none.
size_t ContentLength(const std::string& head) {
  static const char kName[] = "\r\ncontent-length:";
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    if (strncasecmp(head.c_str() + at, kName, sizeof(kName) - 1) == 0) {
      return std::strtoul(head.c_str() + at + sizeof(kName) - 1, nullptr, 10);
    }
  }
  return 0;
}

// The whole request, or false when the connection ends before it.
bool ReadRequest(int sock, std::string* request) {
  char buffer[4096];
  size_t need = std::string::npos;
  request->clear();
  while (need == std::string::npos || request->size() < need) {
    const ssize_t got = recv(sock, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    request->append(buffer, static_cast<size_t>(got));
    if (need == std::string::npos) {
      const size_t end = request->find("\r\n\r\n");
      if (end != std::string::npos) need = end + 4 + ContentLength(request->substr(0, end + 2));
    }
  }
  return true;
}

const std::string* ReplyFor(const std::vector<Reply>& replies, const std::string& request) {
  for (const Reply& reply : replies) {
    if (request.find(reply.method_field) != std::string::npos) return &reply.bytes;
  }
  return nullptr;
}

[[noreturn]] void Work(int listener, const std::vector<Reply>& replies, bool send_first) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::string request;
  for (;;) {
    const int sock = accept(listener, nullptr, nullptr);
    if (sock < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    const std::string* reply = ReadRequest(sock, &request) ? ReplyFor(replies, request) : nullptr;
    if (reply != nullptr) {
      if (!send_first && fork() == 0) _exit(0);
      if (send(sock, reply->data(), reply->size(), MSG_NOSIGNAL) < 0) perror("fork_floor: send");
      if (send_first) {
        shutdown(sock, SHUT_WR);
        if (fork() == 0) _exit(0);
      }
    }
    close(sock);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: fork_floor [--send-first] SOCKET WORKERS METHOD=REPLY-FILE... -- "
               "LIBRARY...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool send_first = argc > 1 && std::strcmp(argv[1], "--send-first") == 0;
  if (send_first) {
    --argc;
    ++argv;
  }
  if (argc < 4) return Usage();
  const char* path = argv[1];
  const int workers = std::atoi(argv[2]);
  std::vector<Reply> replies;
  int i = 3;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr) return Usage();
    Reply reply{
        "\"method\":\"" + std::string(argv[i], static_cast<size_t>(equals - argv[i])) + "\"", {}};
    if (!ReadFile(equals + 1, &reply.bytes) || reply.bytes.empty()) {
      std::fprintf(stderr, "fork_floor: cannot read %s\n", equals + 1);
      return 1;
    }
    replies.push_back(std::move(reply));
  }
  if (workers < 1 || replies.empty() || i == argc) return Usage();
  for (++i; i < argc; ++i) {
    if (dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      std::fprintf(stderr, "fork_floor: %s\n", dlerror());
      return 1;
    }
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(address.sun_path)) return Usage();
  std::strcpy(address.sun_path, path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(path);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 128) != 0) {
    perror("fork_floor: listen");
    return 1;
  }
  // The workers end with this process; it ends on any signal that ends a process.
  for (int w = 0; w < workers; ++w) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) Work(listener, replies, send_first);
    if (pid < 0) {
      perror("fork_floor: fork");
      return 1;
    }
  }
  std::printf("listening on unix:%s\n", path);
  std::fflush(stdout);
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
  return 0;
}
