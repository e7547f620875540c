#include "store_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "files/store_location.h"
#include "store_commands.h"
#include "store_limits.h"
#include "unit_sandbox.h"

namespace kovalumo::store_tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One value from `text` at `*at`, up to the end of the line (a backslash at the end of an
// unquoted part joins the next line). Unquoted blanks at the end are dropped.
std::string ReadValue(const std::string& text, size_t* at) {
  std::string value;
  size_t kept = 0;  // the value's length up to its last character that is not an unquoted blank
  size_t i = *at;
  while (i < text.size() && text[i] != '\n') {
    const char c = text[i++];
    if (c == '\'') {
      while (i < text.size() && text[i] != '\'') value += text[i++];
      if (i < text.size()) ++i;
      kept = value.size();
    } else if (c == '"') {
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) {
          ++i;
          if (text[i] == '\n') {
            ++i;
            continue;
          }
        }
        value += text[i++];
      }
      if (i < text.size()) ++i;
      kept = value.size();
    } else if (c == '\\' && i < text.size()) {
      if (text[i] == '\n') {
        ++i;
        continue;
      }
      value += text[i++];
      kept = value.size();
    } else {
      value += c;
      if (!IsBlank(c)) kept = value.size();
    }
  }
  *at = i;
  value.resize(kept);
  return value;
}

// The words of a property's value, as systemctl quotes them.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size() && (quoted || text[i] != ' '); ++i) {
      if (text[i] == '"') {
        quoted = !quoted;
      } else if (text[i] == '\\' && i + 1 < text.size()) {
        word += text[++i];
      } else {
        word += text[i];
      }
    }
    words.push_back(word);
  }
  return words;
}

// What systemd says of the unit; nothing loaded where it cannot say (no systemd).
UnitEnvironment AskSystemd() {
  std::string answer, why;
  if (!ShowUnit(ServiceUnit(), "LoadState,Environment,EnvironmentFiles", &answer, &why)) return {};
  return ParseUnitEnvironment(answer);
}

void ReadFileInto(const std::string& file, std::map<std::string, std::string>* settings) {
  if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) return;
  ReadEnvironmentFile(ReadInput(file), settings);
}

}  // namespace

UnitEnvironment ParseUnitEnvironment(const std::string& show_output) {
  UnitEnvironment unit;
  std::istringstream in(show_output);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (name == "LoadState") {
      unit.loaded = value == "loaded";
    } else if (name == "Environment") {
      for (const std::string& word : Words(value)) unit.assignments.push_back(word);
    } else if (name == "EnvironmentFiles" && !value.empty()) {
      const size_t options = value.rfind(" (ignore_errors=");
      unit.files.push_back(value.substr(0, options));
    }
  }
  return unit;
}

void ReadEnvironmentFile(const std::string& text, std::map<std::string, std::string>* settings) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n')) ++i;
    if (i == text.size()) break;
    const size_t line_end = text.find('\n', i);
    const size_t equals = text.find('=', i);
    if (text[i] == '#' || text[i] == ';' || equals == std::string::npos || equals > line_end) {
      i = line_end == std::string::npos ? text.size() : line_end + 1;
      continue;
    }
    size_t name_end = equals;
    while (name_end > i && IsBlank(text[name_end - 1])) --name_end;
    const std::string name = text.substr(i, name_end - i);
    i = equals + 1;
    while (i < text.size() && IsBlank(text[i])) ++i;
    (*settings)[name] = ReadValue(text, &i);
  }
}

void AdoptServiceSettings() {
  std::map<std::string, std::string> settings;
  const char* chosen = getenv(kEnvironmentFileVariable);
  if (chosen != nullptr && *chosen != '\0') {
    ReadFileInto(chosen, &settings);
  } else if (const UnitEnvironment unit = AskSystemd(); unit.loaded) {
    for (const std::string& assignment : unit.assignments) {
      const size_t equals = assignment.find('=');
      if (equals != std::string::npos) {
        settings[assignment.substr(0, equals)] = assignment.substr(equals + 1);
      }
    }
    for (const std::string& file : unit.files) ReadFileInto(file, &settings);
  } else {
    ReadFileInto(kDefaultEnvironmentFile, &settings);
  }
  for (const char* setting : {db::internal::kLocationVariable, db::internal::kMaxCountVariable,
                              db::internal::kMaxBytesVariable}) {
    const auto found = settings.find(setting);
    if (found != settings.end()) setenv(setting, found->second.c_str(), 0);
  }
}

}  // namespace kovalumo::store_tool
