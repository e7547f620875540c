#include "serve_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "processes.h"

namespace reliability {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(30);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  const std::string next = path + ".next";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + next);
  }
  if (chmod(next.c_str(), mode) != 0 || rename(next.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot replace " + path);
  }
}

std::string RandomHex(size_t length) {
  static std::random_device device;
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) text += digits[device() % 16];
  return text;
}

}  // namespace

ServeFolder::ServeFolder(const std::vector<User>& users) {
  std::istringstream base(ReadFile(KOVALUMO_TEST_DATA "/passwd"));
  std::string line;
  while (std::getline(base, line)) {
    if (line.rfind("KovaLumo:", 0) == 0) {
      service_line_ = line + "\n";
    } else if (!line.empty()) {
      passwd_without_service_ += line + "\n";
    }
  }
  std::string sessions;
  for (const User& user : users) {
    passwd_without_service_ += user.name + ":x:" + std::to_string(user.uid) + ":100:" + user.name +
                               ":/home/" + user.name + ":/bin/sh\n";
  }
  for (const char* name : {"alice", "bob", "carol", "dave"}) sessions_[name] = "";
  for (const User& user : users) sessions_[user.name] = "";
  for (auto& [name, id] : sessions_) {
    id = "s-" + RandomHex(32);
    sessions += id + " " + name + "\n";
  }
  SetServiceAccountPresent(true);
  WriteFileAtomically(path("group"), ReadFile(KOVALUMO_TEST_DATA "/group"), 0644);
  WriteFileAtomically(path("sessions"), sessions, 0600);
}

std::string ServeFolder::LogText() const { return ReadFile(log_file()); }

void ServeFolder::SetServiceAccountPresent(bool present) const {
  WriteFileAtomically(path("passwd"), passwd_without_service_ + (present ? service_line_ : ""),
                      0644);
}

ServeProcess::ServeProcess(const ServeFolder& folder, int workers) : folder_(folder) {
  // Workers orphaned by a kill come back to this process to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::string out_file = folder.path("host.out");
  unlink(out_file.c_str());
  const std::string host = KOVALUMO_BUILD_BIN "/lumo-host";
  const std::string module = KOVALUMO_BUILD_LIB "/KOVA.Lumo.Bookmark.so";
  const std::string sessions = folder.path("sessions");
  const std::string worker_count = std::to_string(workers);
  const std::string passwd = folder.path("passwd"), group = folder.path("group");
  const std::string db = folder.db(), log = folder.log_file();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setpgid(0, 0);
    setenv("NSS_WRAPPER_PASSWD", passwd.c_str(), 1);
    setenv("NSS_WRAPPER_GROUP", group.c_str(), 1);
    setenv("KOVALUMO_BOOKMARK_DB", db.c_str(), 1);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execl(host.c_str(), host.c_str(), "serve", "--listen", "127.0.0.1:0", "--sessions",
          sessions.c_str(), "--workers", worker_count.c_str(), "--module", module.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid_, pid_);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = ReadFile(out_file);
    int port = 0;
    const auto at = out.find("listening on 127.0.0.1:");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos &&
        sscanf(out.c_str() + at, "listening on 127.0.0.1:%d", &port) == 1) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("lumo-host serve ended at start: " + ReadFile(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
  throw std::runtime_error("lumo-host serve did not start listening");
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) Stop();
}

int ServeProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
  return -1;
}

void ServeProcess::Kill() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // The workers and their children, orphaned, come to this process; reap every one.
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

ServeProcess::Reply ServeProcess::Call(const std::string& user, const std::string& method,
                                       const std::string& params_json) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  httplib::Headers headers;
  if (!user.empty()) headers.emplace("X-Session-Id", folder_.session(user));
  const std::string body = R"({"api":"KOVA.Lumo.Bookmark","version":1,"method":")" + method +
                           R"(","params":)" + params_json + "}";
  const auto result = client.Post("/webapi/entry", headers, body, "application/json");
  if (!result) return {};
  std::string text = result->body;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return {result->status, text};
}

Json::Value ServeProcess::Stats() {
  httplib::Client client("127.0.0.1", port_);
  const auto result = client.Get("/stats");
  return result ? ParseBody(result->body) : Json::Value("no answer");
}

int ServeProcess::ZombieChildrenOfWorkers() const {
  int zombies = 0;
  for (const testing_support::ProcessInfo& worker : testing_support::ChildrenOf(pid_)) {
    if (worker.state == 'Z') ++zombies;
    for (const testing_support::ProcessInfo& child : testing_support::ChildrenOf(worker.pid)) {
      if (child.state == 'Z') ++zombies;
    }
  }
  return zombies;
}

Json::Value ParseBody(const std::string& body) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(body);
  if (!Json::parseFromStream(builder, in, &value, &errors)) return Json::Value("not JSON: " + body);
  return value;
}

}  // namespace reliability
