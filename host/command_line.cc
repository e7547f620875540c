#include "command_line.h"

#include <climits>
#include <map>
#include <set>

namespace kovalumo::host {
namespace {

struct Parsed {
  bool help = false;
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positionals;
};

// Every option of lumo-host takes a value; only those in `repeatable` may come more than once.
bool Split(const std::vector<std::string>& args, const std::set<std::string>& known,
           const std::set<std::string>& repeatable, Parsed* out, std::string* error) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out->positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (known.count(name) == 0) {
      *error = "unknown option " + name;
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      *error = "option " + name + " needs a value";
      return false;
    }
    std::vector<std::string>& values = out->options[name];
    if (!values.empty() && repeatable.count(name) == 0) {
      *error = "option " + name + " given more than once";
      return false;
    }
    values.push_back(value);
  }
  return true;
}

const std::string* Single(const Parsed& parsed, const std::string& name) {
  const auto found = parsed.options.find(name);
  return found == parsed.options.end() ? nullptr : &found->second.front();
}

}  // namespace

bool ParseInteger(const std::string& text, long long min, long long max, long long* value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size() || text.size() - i > 18) return false;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
  }
  const long long result = negative ? -magnitude : magnitude;
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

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
  if (host.empty() || !ParseInteger(port_text, 0, 65535, &number) || port_text[0] == '-') {
    return false;
  }
  *address = host;
  *port = static_cast<int>(number);
  return true;
}

bool ParseTablesOptions(const std::vector<std::string>& args, TablesOptions* out,
                        std::string* error) {
  Parsed parsed;
  if (!Split(args, {}, {}, &parsed, error)) return false;
  out->help = parsed.help;
  if (out->help) return true;
  if (parsed.positionals.size() != 1) {
    *error = "tables takes exactly one MODULE";
    return false;
  }
  out->module = parsed.positionals[0];
  return true;
}

bool ParseCallOptions(const std::vector<std::string>& args, CallOptions* out, std::string* error) {
  Parsed parsed;
  if (!Split(args, {"--user", "--module", "--api", "--version", "--session"}, {}, &parsed, error)) {
    return false;
  }
  out->help = parsed.help;
  if (out->help) return true;
  const std::string* user = Single(parsed, "--user");
  if (user == nullptr || user->empty()) {
    *error = "call needs --user NAME";
    return false;
  }
  out->user = *user;
  if (const std::string* module = Single(parsed, "--module")) out->module = *module;
  if (const std::string* api = Single(parsed, "--api")) out->api = *api;
  if (const std::string* session = Single(parsed, "--session")) out->session = *session;
  if (const std::string* version = Single(parsed, "--version")) {
    long long number = 0;
    if (!ParseInteger(*version, INT_MIN, INT_MAX, &number)) {
      *error = "--version takes an integer";
      return false;
    }
    out->version = static_cast<int>(number);
  }
  if (parsed.positionals.empty() || parsed.positionals.size() > 2) {
    *error = "call takes a METHOD and, optionally, PARAMS";
    return false;
  }
  out->method = parsed.positionals[0];
  if (parsed.positionals.size() == 2) out->params = parsed.positionals[1];
  return true;
}

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* out,
                       std::string* error) {
  Parsed parsed;
  if (!Split(args, {"--listen", "--sessions", "--workers", "--module", "--static"}, {"--module"},
             &parsed, error)) {
    return false;
  }
  out->help = parsed.help;
  if (out->help) return true;
  if (!parsed.positionals.empty()) {
    *error = "serve takes no argument " + parsed.positionals[0];
    return false;
  }
  const std::string* sessions = Single(parsed, "--sessions");
  if (sessions == nullptr || sessions->empty()) {
    *error = "serve needs --sessions FILE";
    return false;
  }
  out->sessions = *sessions;
  if (const std::string* listen = Single(parsed, "--listen")) {
    const bool unix_socket = listen->rfind("unix:", 0) == 0;
    if (unix_socket) out->socket_path = listen->substr(5);
    if (unix_socket ? out->socket_path.empty()
                    : !ParseListenAddress(*listen, &out->address, &out->port)) {
      *error = "--listen takes ADDR:PORT (IPv6 as [ADDR]:PORT) or unix:PATH";
      return false;
    }
  }
  if (const std::string* workers = Single(parsed, "--workers")) {
    long long number = 0;
    if (!ParseInteger(*workers, 1, kMaxWorkers, &number)) {
      *error = "--workers takes a number from 1 to " + std::to_string(kMaxWorkers);
      return false;
    }
    out->workers = static_cast<int>(number);
  }
  if (const std::string* folder = Single(parsed, "--static")) {
    if (folder->empty()) {
      *error = "--static takes a FOLDER";
      return false;
    }
    out->static_folder = *folder;
  }
  const auto modules = parsed.options.find("--module");
  if (modules != parsed.options.end()) out->modules = modules->second;
  return true;
}

}  // namespace kovalumo::host
