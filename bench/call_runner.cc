// The two small processes that call_bench drives over a socket (descriptor 3), one message per
// request, one Figures record per answer:
//   call_runner call   the smallest host: loads the module and, per request "METHOD UID USER
//                      PARAMS", decodes the parameters (not timed), then times what a host does
//                      for one request: the method found in the tables, the check, the handler,
//                      the response's bytes, the child reaped, the response freed.
//   call_runner fork   the smallest process that can make a call: the module loaded, nothing else
//                      touched; per request it times one bare fork + _exit(0) + waitpid.
// The host also answers "fork" with a bare fork at its own size, for the account of its forks.
// Both load exactly the same libraries, so the difference between their forks is what a host and
// the module hold and touch, never what a program happens to map.
#include <json/reader.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runner.h"

namespace {

constexpr int kSocket = 3;

// The reply of a large get leaves the heap large; a worker of lumo-host gives it back before its
// next call, and so does this host, outside the clock.
constexpr size_t kTrimAfterBytes = 1 << 20;

bench::Figures CallOnce(const bench::Module& module, const std::string& message) {
  bench::Figures figures;
  char method[16] = {};
  unsigned uid = 0;
  char name[64] = {};
  int consumed = 0;
  if (sscanf(message.c_str(), "%15s %u %63s %n", method, &uid, name, &consumed) != 3) {
    return figures;
  }
  Json::Value params;
  {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* text = message.c_str() + consumed;
    if (!reader->parse(text, message.c_str() + message.size(), &params, nullptr)) return figures;
  }
  const bench::User user{name, uid, 0};

  const bench::Clock start;
  auto response = std::make_unique<KOVA::APIResponse>();
  const bool ok = bench::CallModule(module, method, user, std::move(params), response.get());
  const std::string& bytes = response->Encode();
  bench::Clock after_encode;
  figures.bytes = bytes.size();
  figures.hash = bench::Fnv1a(bytes);  // not timed
  const bench::Clock resume;
  response.reset();
  const bench::Clock end;
  figures.ok = ok ? 1 : 0;
  figures.wall_us = after_encode.WallSince(start) + end.WallSince(resume);
  figures.cpu_us = after_encode.CpuSince(start) + end.CpuSince(resume);
  if (figures.bytes > kTrimAfterBytes) malloc_trim(0);
  return figures;
}

bench::Figures ForkOnce() {
  bench::Figures figures;
  const bench::Clock start;
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  const bool ok = child > 0 && waitpid(child, &status, 0) == child;
  const bench::Clock end;
  figures.ok = ok ? 1 : 0;
  figures.wall_us = end.WallSince(start);
  figures.cpu_us = end.CpuSince(start);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const bool call = argc == 2 && strcmp(argv[1], "call") == 0;
  if (!call && !(argc == 2 && strcmp(argv[1], "fork") == 0)) {
    fprintf(stderr, "usage: call_runner call|fork (started by call_bench, socket on fd 3)\n");
    return 2;
  }
  const char* module_path = getenv("LUMO_BENCH_MODULE");
  const bench::Module module(module_path != nullptr ? module_path : KOVALUMO_MODULE_PATH);
  std::vector<char> buffer(bench::kMaxMessage);
  for (;;) {
    const ssize_t n = recv(kSocket, buffer.data(), buffer.size(), 0);
    if (n <= 0) return 0;  // call_bench has gone
    const std::string message(buffer.data(), static_cast<size_t>(n));
    const bench::Figures figures =
        call && message != "fork" ? CallOnce(module, message) : ForkOnce();
    if (send(kSocket, &figures, sizeof(figures), 0) != sizeof(figures)) return 1;
  }
}
