/*
 * Turns a Syntax into the tables getopt_long wants, reads the arguments through it, and builds the
 * synopsis and the help rows from the same Syntax. ParseArguments checks each option as it is
 * read, then leaves to CheckWhole the rules that need the complete command line. Help is treated
 * as one more option after the table's own, at index options.size(). getopt_long keeps its
 * position and results in globals (optind, optarg, optopt), so two parses must not run at the same
 * time.
 */
#include "cmdline/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace kovalumo::cmdline {
namespace {

const OptionForm kHelp = {"--help", 'h', "", "describe the command", false, false, {}};

// getopt_long's value for a long option: its index past every character, so that a long option
// is told from its short form (and the help's from the others: it comes after them).
constexpr int kFirstLong = 256;
// getopt_long's value for an operand, in "-" ordering: operands come back in place, so that
// POSIXLY_CORRECT cannot end the options at the first one.
constexpr int kOperand = 1;

// The option behind a value getopt_long returned (or put in optopt), or nullptr; kHelp has the
// index options.size().
const OptionForm* Named(const std::vector<OptionForm>& options, int value, size_t* index) {
  if (value >= kFirstLong) {
    *index = static_cast<size_t>(value - kFirstLong);
    return *index < options.size() ? &options[*index] : &kHelp;
  }
  *index = options.size();
  // Tested before the table, so 'h' means help even if an option of the table claims that letter.
  if (value == kHelp.letter) return &kHelp;
  const auto found = std::find_if(options.begin(), options.end(),
                                  [&](const OptionForm& option) { return option.letter == value; });
  if (found == options.end()) return nullptr;
  *index = static_cast<size_t>(found - options.begin());
  return &*found;
}

// Names an option in an error the way the user typed it: "--user" for the long form, "-u (--user)"
// for the short one.
std::string Shown(const OptionForm& option, bool is_long) {
  if (is_long || option.letter == 0) return option.name;
  return std::string("-") + option.letter + " (" + option.name + ")";
}

std::string Written(const OptionForm& option, const std::string& argument) {
  return argument.empty() ? option.name : option.name + " " + argument;
}

std::string Written(const OptionForm& option) {
  std::string argument = option.argument;
  for (const OptionHelp& form : option.other_forms) argument += "|" + form.option;
  return Written(option, argument);
}

// What the remaining checks need of the arguments once getopt_long has split them.
bool CheckWhole(const Syntax& syntax, const ParsedArguments& parsed, std::string* error) {
  for (size_t i = 0; i < syntax.options.size(); ++i) {
    const OptionForm& option = syntax.options[i];
    // Counted by index, so "-u a --user b" is two uses of the same option.
    const auto given = std::count_if(parsed.values.begin(), parsed.values.end(),
                                     [&](const auto& value) { return value.first == i; });
    if (given == 0 && option.required) {
      *error = "needs " + Written(option);
      return false;
    }
    if (given > 1 && !option.repeatable) {
      *error = "option " + option.name + " given more than once";
      return false;
    }
  }
  const std::vector<OperandForm>& operands = syntax.operands;
  for (size_t i = 0; i < parsed.operands.size(); ++i) {
    if (i >= operands.size()) {
      *error = "unexpected operand " + parsed.operands[i];
      return false;
    }
    if (parsed.operands[i].empty()) {
      *error = operands[i].name + " may not be empty";
      return false;
    }
  }
  // Looking at the first absent operand is enough, because optional operands come last: if that
  // one is optional, so are those after it.
  if (parsed.operands.size() < operands.size() && !operands[parsed.operands.size()].optional) {
    *error = "needs " + operands[parsed.operands.size()].name;
    return false;
  }
  return true;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, const Syntax& syntax,
                    ParsedArguments* out, std::string* error) {
  const std::vector<OptionForm>& options = syntax.options;
  // The leading ':' makes getopt_long return ':' for a missing value, which keeps it apart from
  // the '?' of its other errors.
  std::string letters = "-:h";
  std::vector<option> longs;
  for (size_t i = 0; i <= options.size(); ++i) {
    const OptionForm& given = i < options.size() ? options[i] : kHelp;
    const bool takes_value = !given.argument.empty();
    // The + 2 skips the "--", which getopt_long's table leaves out. The pointer borrows from the
    // syntax or kHelp, so it must not come from a temporary copy.
    longs.push_back({given.name.c_str() + 2, takes_value ? required_argument : no_argument, nullptr,
                     kFirstLong + static_cast<int>(i)});
    if (given.letter != 0 && i < options.size()) {
      letters += std::string(1, given.letter) + (takes_value ? ":" : "");
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> words = args;
  std::vector<char*> argv{const_cast<char*>("")};
  // argv points into `words`, so `words` must not change size after this. The empty first entry
  // stands for the program name, which getopt_long skips.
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
    const bool failed = got == '?' || got == ':';
    // On an error optopt holds the option's value, or 0 for a long name that getopt_long could not
    // match.
    const int value = failed ? optopt : got;
    // A long option's word is whole, never inside a bundle: the last read, or the one before
    // when the option's value was the next word.
    const bool is_long = value >= kFirstLong || (failed && value == 0);
    std::string name;
    if (is_long) {
      // For "--user bob" optarg is the whole last word, so the name is two back from optind; for
      // "--user=bob" optarg points inside the last word, and the name is one back, cut at '='.
      const bool value_apart = !failed && optarg != nullptr && optarg == argv[optind - 1];
      const std::string word = argv[optind - (value_apart ? 2 : 1)];
      name = word.substr(0, word.find('='));
    }
    size_t index = 0;
    // 0 must not reach Named, where it would match the first option that has no letter.
    const OptionForm* option = value == 0 ? nullptr : Named(options, value, &index);
    // getopt_long accepts "--us" for "--user"; comparing the typed name with the full one refuses
    // it.
    if (option == nullptr || (is_long && name != option->name)) {
      *error = "unknown option " + (is_long ? name : std::string("-") + char(value));
      return false;
    }
    if (got == ':' || (!failed && !option->argument.empty() && *optarg == '\0')) {
      *error = "option " + Shown(*option, is_long) + " needs a value";
      return false;
    }
    // Unknown options have returned above, so '?' here means a flag was given a value, as in
    // "--quiet=yes".
    if (got == '?') {
      *error = "option " + Shown(*option, is_long) + " takes no value";
      return false;
    }
    if (option == &kHelp) {
      out->help = true;
      continue;
    }
    out->values.emplace_back(index, optarg != nullptr ? optarg : "");
  }
  // After "--", optind is at the first word behind it, and the rest are operands even if they
  // start with '-'. Otherwise optind equals argc and nothing is added.
  out->operands.insert(out->operands.end(), argv.begin() + optind, argv.begin() + argc);
  // Help skips CheckWhole, so "--help" alone succeeds where required options or operands are
  // absent.
  return out->help || CheckWhole(syntax, *out, error);
}

std::string Synopsis(const Syntax& syntax) {
  std::string text;
  for (const OptionForm& option : syntax.options) {
    const std::string written = Written(option);
    text += (option.required ? written : "[" + written + "]") + (option.repeatable ? "... " : " ");
  }
  for (const OperandForm& operand : syntax.operands) {
    text += (operand.optional ? "[" + operand.name + "]" : operand.name) + " ";
  }
  // Each piece above ends in a space; this drops the last one, and the test covers a syntax with
  // no options or operands.
  if (!text.empty()) text.pop_back();
  return text;
}

std::vector<OptionHelp> HelpRows(const Syntax& syntax) {
  std::vector<OptionHelp> rows;
  for (const OptionForm& option : syntax.options) {
    // Four spaces are as wide as "-u, ", so the long names line up.
    const std::string lead = option.letter != 0 ? std::string("-") + option.letter + ", " : "    ";
    rows.push_back({lead + Written(option, option.argument), option.help});
    for (const OptionHelp& form : option.other_forms) {
      rows.push_back({lead + Written(option, form.option), form.meaning});
    }
  }
  rows.push_back({std::string("-") + kHelp.letter + ", " + kHelp.name, kHelp.help});
  for (const OperandForm& operand : syntax.operands) {
    if (!operand.help.empty()) rows.push_back({operand.name, operand.help});
  }
  return rows;
}

}  // namespace kovalumo::cmdline
