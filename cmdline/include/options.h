// A command's arguments, split by getopt_long into its options and its operands. No I/O: a usage
// error is returned as a message.
#ifndef CMDLINE_OPTIONS_H_
#define CMDLINE_OPTIONS_H_

#include <map>
#include <string>
#include <vector>

namespace kovalumo::cmdline {

struct Option {
  const char* name;  // "--user"
  char letter;       // 'u' for "-u", or 0
  bool takes_value = true;
  bool repeatable = false;
};

struct ParsedOptions {
  bool help = false;                                        // --help or -h
  std::map<std::string, std::vector<std::string>> options;  // by long name; "" for a flag
  std::vector<std::string> operands;

  // The value of an option given once, or nullptr.
  const std::string* Single(const std::string& name) const;
};

// As getopt_long reads them: "--name VALUE", "--name=VALUE", "-x VALUE", "-xVALUE"; options and
// operands in any order; "--" ends the options. Long names are taken whole, never abbreviated,
// so that a misspelt option cannot stand for another. Every command knows --help and -h.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<Option>& known,
                  ParsedOptions* out, std::string* error);

}  // namespace kovalumo::cmdline

#endif  // CMDLINE_OPTIONS_H_
