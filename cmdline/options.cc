#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace kovalumo::cmdline {
namespace {

// getopt_long's value for an option without a short form: its index past every character.
constexpr int kFirstUnlettered = 256;
// getopt_long's value for an operand, in "-" ordering: operands come back in place, so that
// POSIXLY_CORRECT cannot end the options at the first one.
constexpr int kOperand = 1;

const Option kHelp = {"--help", 'h', false};

const Option* Find(const std::vector<Option>& known, int value) {
  if (value == kHelp.letter) return &kHelp;
  if (value >= kFirstUnlettered) return &known[value - kFirstUnlettered];
  const auto found = std::find_if(known.begin(), known.end(),
                                  [&](const Option& option) { return option.letter == value; });
  return found == known.end() ? nullptr : &*found;
}

// The option that `name` ("--name") names exactly, or nullptr.
const Option* FindLong(const std::vector<Option>& known, const std::string& name) {
  if (name == kHelp.name) return &kHelp;
  const auto found = std::find_if(known.begin(), known.end(),
                                  [&](const Option& option) { return name == option.name; });
  return found == known.end() ? nullptr : &*found;
}

std::string Shown(const Option& option, bool is_long) {
  if (is_long || option.letter == 0) return option.name;
  return std::string("-") + option.letter + " (" + option.name + ")";
}

}  // namespace

const std::string* ParsedOptions::Single(const std::string& name) const {
  const auto found = options.find(name);
  return found == options.end() ? nullptr : &found->second.front();
}

bool ParseOptions(const std::vector<std::string>& args, const std::vector<Option>& known,
                  ParsedOptions* out, std::string* error) {
  std::string letters = "-:h";
  std::vector<option> longs = {{kHelp.name + 2, no_argument, nullptr, kHelp.letter}};
  for (size_t i = 0; i < known.size(); ++i) {
    const Option& given = known[i];
    const int value = given.letter != 0 ? given.letter : kFirstUnlettered + static_cast<int>(i);
    longs.push_back(
        {given.name + 2, given.takes_value ? required_argument : no_argument, nullptr, value});
    if (given.letter != 0) letters += std::string(1, given.letter) + (given.takes_value ? ":" : "");
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> words = args;
  std::vector<char*> argv{const_cast<char*>("")};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  opterr = 0;
  optind = 0;  // glibc: start over, as for a new argument vector
  for (int got;
       (got = getopt_long(argc, argv.data(), letters.c_str(), longs.data(), nullptr)) != -1;) {
    if (got == kOperand) {
      out->operands.push_back(optarg);
      continue;
    }
    // The option's own word: the one before the last read when its value was the next one.
    const bool value_apart = optarg != nullptr && optarg == argv[optind - 1];
    const std::string word = argv[optind - (value_apart ? 2 : 1)];
    const bool is_long = word.rfind("--", 0) == 0;
    const std::string name = is_long ? word.substr(0, word.find('=')) : word;
    const Option* option =
        is_long ? FindLong(known, name) : Find(known, got == '?' || got == ':' ? optopt : got);
    if (option == nullptr) {
      *error = "unknown option " + (is_long ? name : std::string("-") + char(optopt));
      return false;
    }
    if (got == ':') {
      *error = "option " + Shown(*option, is_long) + " needs a value";
      return false;
    }
    if (got == '?') {
      *error = "option " + Shown(*option, is_long) + " takes no value";
      return false;
    }
    if (option == &kHelp) {
      out->help = true;
      continue;
    }
    std::vector<std::string>& values = out->options[option->name];
    if (!values.empty() && !option->repeatable) {
      *error = "option " + std::string(option->name) + " given more than once";
      return false;
    }
    values.push_back(optarg != nullptr ? optarg : "");
  }
  out->operands.insert(out->operands.end(), argv.begin() + optind, argv.begin() + argc);
  return true;
}

}  // namespace kovalumo::cmdline
