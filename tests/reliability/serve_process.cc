/*
 * Prepares a folder of account and session files, runs a real host on it as a child process, and
 * talks to that host over loopback HTTP. A ServeFolder writes its files in its constructor, so it
 * comes first, and it must outlive each ServeProcess, which keeps only a reference for session ids
 * and the log. Calls find the host through the port it listens on, and both ways of ending it do
 * nothing once it has ended.
 */
#include "serve_process.h"

#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "file_text.h"
#include "parse_json.h"
#include "processes.h"
#include "wire_form.h"

namespace reliability {
namespace {

using testing_support::ReadFile;
// Writes a sibling file and renames it over the target, so a host reading at that moment sees the
// old text or the new, not a mixture. The inner block closes the stream before the rename, and the
// mode is set first so that the file appears under its final name with the right permissions.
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

std::unique_ptr<host_testing::ServedHost> StartHost(const ServeFolder& folder, int workers) {
  // Workers orphaned by a kill come back to this process to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  return std::make_unique<host_testing::ServedHost>(
      std::vector<std::string>{"--sessions", folder.path("sessions"), "--workers",
                               std::to_string(workers), "--module", host_testing::kBookmarkModule},
      host_testing::HostEnvironmentWith(folder.db(), folder.path("passwd"), folder.path("group")),
      host_testing::ChildOptions{folder.log_file(), true});
}

}  // namespace

ServeFolder::ServeFolder(const std::vector<User>& users) {
  std::istringstream base(ReadFile(KOVALUMO_TEST_DATA "/passwd"));
  std::string line;
  while (std::getline(base, line)) {
    // Position 0 makes this a prefix test. The service line is kept apart so that
    // SetServiceAccountPresent can add it or leave it out.
    if (line.rfind("KovaLumo:", 0) == 0) {
      service_line_ = line + "\n";
    } else if (!line.empty()) {
      passwd_without_service_ += line + "\n";
    }
  }
  std::string sessions;
  for (const User& user : users) {
    // A user {"gina", 1007} becomes "gina:x:1007:100:gina:/home/gina:/bin/sh"; group 100 is the
    // same for each added user.
    passwd_without_service_ += user.name + ":x:" + std::to_string(user.uid) + ":100:" + user.name +
                               ":/home/" + user.name + ":/bin/sh\n";
  }
  for (const char* name : {"alice", "bob", "carol", "dave", "eve", "frank"}) sessions_[name] = "";
  // A name that is also in the fixed list shares its map entry, so it still gets one session line.
  for (const User& user : users) sessions_[user.name] = "";
  for (auto& [name, id] : sessions_) {
    id = "s-" + RandomHex(32);
    sessions += id + " " + name + "\n";
  }
  // Needs passwd_without_service_ complete, so it follows both loops above.
  SetServiceAccountPresent(true);
  WriteFileAtomically(path("group"), ReadFile(KOVALUMO_TEST_DATA "/group"), 0644);
  WriteFileAtomically(path("sessions"), sessions, 0600);
}

std::string ServeFolder::LogText() const { return ReadFile(log_file()); }

void ServeFolder::SetServiceAccountPresent(bool present) const {
  WriteFileAtomically(path("passwd"), passwd_without_service_ + (present ? service_line_ : ""),
                      0644);
}

ServeProcess::ServeProcess(const ServeFolder& folder, int workers)
    : folder_(folder), host_(StartHost(folder, workers)) {
  std::string line;
  if (!host_->WaitUntilListening(&line)) {
    // The destructor does not run when a constructor throws, so the process group is ended here,
    // before the log is read for the message.
    Kill();
    throw std::runtime_error("lumo-host serve did not start listening: " + line + "\n" +
                             folder.LogText());
  }
}

ServeProcess::~ServeProcess() {
  if (!host_->process().ended()) Stop();
}

int ServeProcess::port() const { return host_->port(); }

pid_t ServeProcess::pid() const { return host_->pid(); }

int ServeProcess::Stop() {
  if (host_->process().ended()) return -1;
  return host_->Stop(SIGTERM);
}

void ServeProcess::Kill() {
  if (host_->process().ended()) return;
  // The group kill also takes the workers, which a kill of the host alone would leave running.
  host_->process().KillGroup();
  // The workers and their children, orphaned, come to this process; reap every one.
  testing_support::ReapChildren();
}

// A user without a session makes session() throw std::out_of_range; an empty user sends the
// request with no session header.
ServeProcess::Reply ServeProcess::Call(const std::string& user, const std::string& method,
                                       const std::string& params_json) {
  httplib::Client client("127.0.0.1", port());
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  httplib::Headers headers;
  if (!user.empty()) headers.emplace("X-Session-Id", folder_.session(user));
  const auto result = client.Post("/webapi/entry", headers,
                                  host_testing::Request(method, params_json), "application/json");
  // A refused connection or a read that exceeds 30 seconds ends here, as status 0 with an empty
  // body.
  if (!result) return {};
  std::string text = result->body;
  // Drops a single final newline, so that "{}\n" compares equal to "{}".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return {result->status, text};
}

Json::Value ServeProcess::Stats() {
  httplib::Client client("127.0.0.1", port());
  const auto result = client.Get("/stats");
  // Without an answer the result is a JSON string, not an object, so it must not be indexed by
  // key.
  return result ? testing_support::ParseJson(result->body) : Json::Value("no answer");
}

int ServeProcess::ZombieChildrenOfWorkers() const {
  int zombies = 0;
  // Counts on two levels: one zombie worker, plus a live worker with two zombie children, gives 3.
  for (const testing_support::ProcessInfo& worker : testing_support::ChildrenOf(pid())) {
    if (worker.state == 'Z') ++zombies;
    for (const testing_support::ProcessInfo& child : testing_support::ChildrenOf(worker.pid)) {
      if (child.state == 'Z') ++zombies;
    }
  }
  return zombies;
}

}  // namespace reliability
