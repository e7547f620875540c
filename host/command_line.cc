#include "command_line.h"

#include <climits>

#include "options.h"
#include "text.h"

namespace kovalumo::host {
namespace {

using cmdline::Option;
using cmdline::ParsedOptions;

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* address, int* port) {
  std::string host;
  std::string port_text;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return false;  // IPv6 goes in brackets
  }
  long long number = 0;
  if (host.empty() || !ParseUnsigned(port_text, 65535, &number)) {
    return false;
  }
  *address = host;
  *port = static_cast<int>(number);
  return true;
}

bool ParseTablesOptions(const std::vector<std::string>& args, TablesOptions* out,
                        std::string* error) {
  ParsedOptions parsed;
  if (!cmdline::ParseOptions(args, {}, &parsed, error)) return false;
  out->help = parsed.help;
  if (out->help) return true;
  if (parsed.operands.size() != 1) {
    *error = "tables takes exactly one MODULE";
    return false;
  }
  out->module = parsed.operands[0];
  return true;
}

bool ParseCallOptions(const std::vector<std::string>& args, CallOptions* out, std::string* error) {
  ParsedOptions parsed;
  const std::vector<Option> known = {
      {"--user", 'u'}, {"--module", 'm'}, {"--api", 'a'}, {"--version", 0}, {"--session", 's'}};
  if (!cmdline::ParseOptions(args, known, &parsed, error)) return false;
  out->help = parsed.help;
  if (out->help) return true;
  const std::string* user = parsed.Single("--user");
  if (user == nullptr || user->empty()) {
    *error = "call needs --user NAME";
    return false;
  }
  out->user = *user;
  if (const std::string* module = parsed.Single("--module")) out->module = *module;
  if (const std::string* api = parsed.Single("--api")) out->api = *api;
  if (const std::string* session = parsed.Single("--session")) out->session = *session;
  if (const std::string* version = parsed.Single("--version")) {
    long long number = 0;
    if (!ParseInteger(*version, INT_MIN, INT_MAX, &number)) {
      *error = "--version takes an integer";
      return false;
    }
    out->version = static_cast<int>(number);
  }
  if (parsed.operands.empty() || parsed.operands.size() > 2) {
    *error = "call takes a METHOD and, optionally, PARAMS";
    return false;
  }
  out->method = parsed.operands[0];
  if (parsed.operands.size() == 2) out->params = parsed.operands[1];
  return true;
}

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* out,
                       std::string* error) {
  ParsedOptions parsed;
  const std::vector<Option> known = {{"--listen", 'l'},        {"--sessions", 's'},
                                     {"--workers", 'w'},       {"--module", 'm', true, true},
                                     {"--static", 0},          {"--no-access-log", 0, false},
                                     {"--session-store", 0},   {"--session-idle", 0},
                                     {"--session-lifetime", 0}};
  if (!cmdline::ParseOptions(args, known, &parsed, error)) return false;
  out->help = parsed.help;
  if (out->help) return true;
  if (!parsed.operands.empty()) {
    *error = "serve takes no argument " + parsed.operands[0];
    return false;
  }
  const std::string* sessions = parsed.Single("--sessions");
  if (sessions == nullptr || sessions->empty()) {
    *error = "serve needs --sessions FILE";
    return false;
  }
  out->sessions = *sessions;
  if (const std::string* listen = parsed.Single("--listen")) {
    const bool unix_socket = listen->rfind("unix:", 0) == 0;
    if (unix_socket) out->socket_path = listen->substr(5);
    if (unix_socket ? out->socket_path.empty()
                    : !ParseListenAddress(*listen, &out->address, &out->port)) {
      *error = "--listen takes ADDR:PORT (IPv6 as [ADDR]:PORT) or unix:PATH";
      return false;
    }
  }
  if (const std::string* workers = parsed.Single("--workers")) {
    long long number = 0;
    if (!ParseInteger(*workers, 1, kMaxWorkers, &number)) {
      *error = "--workers takes a number from 1 to " + std::to_string(kMaxWorkers);
      return false;
    }
    out->workers = static_cast<int>(number);
  }
  if (const std::string* folder = parsed.Single("--static")) {
    if (folder->empty()) {
      *error = "--static takes a FOLDER";
      return false;
    }
    out->static_folder = *folder;
  }
  out->session_store = out->sessions + kSessionStoreSuffix;
  if (const std::string* store = parsed.Single("--session-store")) {
    if (store->empty()) {
      *error = "--session-store takes a FILE";
      return false;
    }
    out->session_store = *store;
  }
  for (const auto& [name, value] : {std::pair{"--session-idle", &out->session_idle},
                                    std::pair{"--session-lifetime", &out->session_lifetime}}) {
    const std::string* text = parsed.Single(name);
    if (text == nullptr) continue;
    long long seconds = 0;
    if (!ParseInteger(*text, 1, kMaxSessionSeconds, &seconds)) {
      *error =
          std::string(name) + " takes SECONDS, from 1 to " + std::to_string(kMaxSessionSeconds);
      return false;
    }
    *value = static_cast<int>(seconds);
  }
  out->access_log = parsed.options.count("--no-access-log") == 0;
  const auto modules = parsed.options.find("--module");
  if (modules != parsed.options.end()) out->modules = modules->second;
  return true;
}

bool ParseSessionsOptions(const std::vector<std::string>& args, SessionsOptions* out,
                          std::string* error) {
  ParsedOptions parsed;
  if (!cmdline::ParseOptions(args, {{"--store", 0}}, &parsed, error)) return false;
  out->help = parsed.help;
  if (out->help) return true;
  if (const std::string* store = parsed.Single("--store")) {
    if (store->empty()) {
      *error = "--store takes a FILE";
      return false;
    }
    out->store = *store;
  }
  const std::vector<std::string>& words = parsed.operands;
  if (words.empty() || (words.size() == 1 && words[0] == "list")) return true;
  if (words.size() == 2 && words[0] == "end" && !words[1].empty()) {
    out->end_user = words[1];
    return true;
  }
  *error = "sessions takes \"list\" or \"end USER\"";
  return false;
}

}  // namespace kovalumo::host
