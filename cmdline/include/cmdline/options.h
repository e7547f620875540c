// A command's options and operands in one table: how each is written, what the help says of it,
// and where its value goes. Parsing (getopt_long), the usage line's synopsis, the help's rows and
// so the man page all come from the table. No I/O: a usage error is returned as a message.
#ifndef CMDLINE_OPTIONS_H_
#define CMDLINE_OPTIONS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmdline/help_text.h"

namespace kovalumo::cmdline {

// How an option is written and shown.
struct OptionForm {
  std::string name;      // "--user"
  char letter = 0;       // 'u' for "-u", or 0
  std::string argument;  // "NAME", as the synopsis and the help show it; empty for a flag
  std::string help;
  bool required = false;
  bool repeatable = false;
  // Other forms of the argument, each with its own help: "unix:PATH" beside "ADDR:PORT".
  std::vector<OptionHelp> other_forms;
};

// An operand, in the order the command takes them; optional ones come last.
struct OperandForm {
  std::string name;  // "METHOD"
  std::string help;  // empty: the operand has no row in the help
  bool optional = false;
};

struct Syntax {
  std::vector<OptionForm> options;
  std::vector<OperandForm> operands;
};

// The arguments as read against a syntax, in the order given.
struct ParsedArguments {
  bool help = false;                                   // --help or -h
  std::vector<std::pair<size_t, std::string>> values;  // (index into Syntax::options, value)
  std::vector<std::string> operands;
};

// As getopt_long reads them: "--name VALUE", "--name=VALUE", "-x VALUE", "-xVALUE", short forms
// bundled ("-hl ADDR", "-ql"); options and operands in any order; "--" ends the options. Long
// names are taken whole, never abbreviated, so that a misspelt option cannot stand for another.
// Every command knows --help and -h; with either, nothing else is checked. Refused, with the
// option as given: an unknown option, a value missing, empty or given to a flag, an option given
// twice that is not repeatable, a required option or operand missing, an operand too many or
// empty.
bool ParseArguments(const std::vector<std::string>& args, const Syntax& syntax,
                    ParsedArguments* out, std::string* error);

// The usage line's arguments: "--user NAME [--module PATH]... [--quiet] METHOD [PARAMS]", an
// option's other forms as "[--listen ADDR:PORT|unix:PATH]".
std::string Synopsis(const Syntax& syntax);

// The help's rows: "-u, --user NAME", "    --version N", a row for each other form of an
// argument, each operand that has a help, and last
// "-h, --help".
std::vector<OptionHelp> HelpRows(const Syntax& syntax);

// A syntax whose every option and operand also says where its value goes in `Settings`.
template <typename Settings>
class OptionTable {
 public:
  // Stores a value given on the command line; false with a message when the value is not one
  // the option takes.
  using Store = std::function<bool(const std::string& value, Settings& out, std::string* error)>;

  // An option; `argument` empty for a flag, whose store gets "".
  OptionTable& Option(std::string name, char letter, std::string argument, std::string help,
                      Store store) {
    syntax_.options.push_back(
        {std::move(name), letter, std::move(argument), std::move(help), false, false, {}});
    option_stores_.push_back(std::move(store));
    return *this;
  }
  // The option added last must be given (required) or may be given more than once (repeatable).
  OptionTable& Required() {
    syntax_.options.back().required = true;
    return *this;
  }
  OptionTable& Repeatable() {
    syntax_.options.back().repeatable = true;
    return *this;
  }
  // Another form of the last option's argument, with its own row in the help; the same store
  // tells the forms apart.
  OptionTable& OtherForm(std::string argument, std::string help) {
    syntax_.options.back().other_forms.push_back({std::move(argument), std::move(help)});
    return *this;
  }
  // An operand; `optional` ones after the others.
  OptionTable& Operand(std::string name, std::string help, Store store, bool optional = false) {
    syntax_.operands.push_back({std::move(name), std::move(help), optional});
    operand_stores_.push_back(std::move(store));
    return *this;
  }

  const Syntax& syntax() const { return syntax_; }

  // Reads `args` (as ParseArguments does) into `out`, which holds the defaults; *help is set for
  // --help, and then nothing else is stored.
  bool Parse(const std::vector<std::string>& args, Settings* out, bool* help,
             std::string* error) const {
    ParsedArguments parsed;
    if (!ParseArguments(args, syntax_, &parsed, error)) return false;
    *help = parsed.help;
    if (parsed.help) return true;
    for (const auto& [index, value] : parsed.values) {
      if (!option_stores_[index](value, *out, error)) return false;
    }
    for (size_t i = 0; i < parsed.operands.size(); ++i) {
      if (!operand_stores_[i](parsed.operands[i], *out, error)) return false;
    }
    return true;
  }

 private:
  Syntax syntax_;
  std::vector<Store> option_stores_;
  std::vector<Store> operand_stores_;
};

// Stores for the plain cases: the value itself, one more value, a flag's setting.
template <typename Settings>
typename OptionTable<Settings>::Store Into(std::string Settings::*member) {
  return [member](const std::string& value, Settings& out, std::string*) {
    out.*member = value;
    return true;
  };
}
template <typename Settings>
typename OptionTable<Settings>::Store Into(std::vector<std::string> Settings::*member) {
  return [member](const std::string& value, Settings& out, std::string*) {
    (out.*member).push_back(value);
    return true;
  };
}
template <typename Settings>
typename OptionTable<Settings>::Store Sets(bool Settings::*member, bool to) {
  return [member, to](const std::string&, Settings& out, std::string*) {
    out.*member = to;
    return true;
  };
}

}  // namespace kovalumo::cmdline

#endif  // CMDLINE_OPTIONS_H_
