#include "command_line.h"

#include <algorithm>
#include <climits>
#include <map>

#include "text.h"

namespace kovalumo::host {
namespace {

struct Option {
  const char* name;  // "--user"
  char letter;       // 'u' for "-u", or 0
  bool takes_value = true;
  bool repeatable = false;
};

struct Parsed {
  bool help = false;
  std::map<std::string, std::vector<std::string>> options;  // by long name
  std::vector<std::string> positionals;
};

// As getopt_long reads them: "--name VALUE", "--name=VALUE", "-x VALUE", "-xVALUE"; options and
// positionals in any order; "--" ends the options; "-h" and "--help" ask for the usage.
bool Split(const std::vector<std::string>& args, const std::vector<Option>& known, Parsed* out,
           std::string* error) {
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
    const bool is_long = arg[1] == '-';
    const size_t equals = is_long ? arg.find('=') : std::string::npos;
    const std::string name = is_long ? arg.substr(0, equals) : arg.substr(0, 2);
    const auto option = std::find_if(known.begin(), known.end(), [&](const Option& o) {
      return is_long ? name == o.name : o.letter != 0 && name[1] == o.letter;
    });
    if (option == known.end()) {
      *error = "unknown option " + name;
      return false;
    }
    const std::string shown = is_long ? name : name + " (" + option->name + ")";
    std::vector<std::string>& values = out->options[option->name];
    if (!values.empty() && !option->repeatable) {
      *error = "option " + std::string(option->name) + " given more than once";
      return false;
    }
    if (!option->takes_value) {
      if (equals != std::string::npos || (!is_long && arg.size() > 2)) {
        *error = "option " + shown + " takes no value";
        return false;
      }
      values.emplace_back();
      continue;
    }
    if (equals != std::string::npos) {
      values.push_back(arg.substr(equals + 1));
    } else if (!is_long && arg.size() > 2) {
      values.push_back(arg.substr(2));
    } else if (i + 1 < args.size()) {
      values.push_back(args[++i]);
    } else {
      *error = "option " + shown + " needs a value";
      return false;
    }
  }
  return true;
}

const std::string* Single(const Parsed& parsed, const std::string& name) {
  const auto found = parsed.options.find(name);
  return found == parsed.options.end() ? nullptr : &found->second.front();
}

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
  Parsed parsed;
  if (!Split(args, {}, &parsed, error)) return false;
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
  const std::vector<Option> known = {
      {"--user", 'u'}, {"--module", 'm'}, {"--api", 'a'}, {"--version", 0}, {"--session", 's'}};
  if (!Split(args, known, &parsed, error)) return false;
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
  const std::vector<Option> known = {{"--listen", 'l'},  {"--sessions", 's'},
                                     {"--workers", 'w'}, {"--module", 'm', true, true},
                                     {"--static", 0},    {"--no-access-log", 0, false}};
  if (!Split(args, known, &parsed, error)) return false;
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
  out->access_log = parsed.options.count("--no-access-log") == 0;
  const auto modules = parsed.options.find("--module");
  if (modules != parsed.options.end()) out->modules = modules->second;
  return true;
}

}  // namespace kovalumo::host
