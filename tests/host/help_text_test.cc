// The help texts and the man page made of them read at 80 columns, and the table of the host's
// codes in docs/lumo-host.md is the program's.
#include "cmdline/help_text.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "host/commands.h"
#include "host_process.h"
#include "wire/host_error.h"

namespace kovalumo::host {
namespace {

using host_testing::Finished;
using host_testing::RunToEnd;

const std::vector<std::string> kReaderEnvironment = {"PATH=/usr/bin:/bin", "LC_ALL=C",
                                                     "MANWIDTH=80"};

// Each line of `text` wider than `columns`, with its width.
std::vector<std::string> WiderThan(const std::string& text, size_t columns) {
  std::vector<std::string> wide;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > columns) wide.push_back(std::to_string(line.size()) + ": " + line);
  }
  return wide;
}

TEST(HelpText, EachHelpFitsTheManPagesIndent) {
  std::vector<std::vector<std::string>> helps = {{"--help"}};
  for (const cmdline::Command* command : HostProgram().commands) {
    helps.push_back({command->name, "--help"});
  }
  ASSERT_GT(helps.size(), 1u);
  for (std::vector<std::string> args : helps) {
    args.insert(args.begin(), host_testing::kHostProgram);
    const Finished done = RunToEnd(args, kReaderEnvironment);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(WiderThan(done.out, cmdline::kHelpColumns), std::vector<std::string>()) << args[1];
  }
}

TEST(HelpText, TheManPageReadsAtEightyColumns) {
  const Finished page = RunToEnd({"/usr/bin/man", "-l", KOVALUMO_MAN_PAGE}, kReaderEnvironment);
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(WiderThan(page.out, 80), std::vector<std::string>());
}

// What the service reads from its environment, and the programs it works with.
TEST(HelpText, TheManPageNamesTheEnvironmentAndTheRelatedPrograms) {
  const Finished page = RunToEnd({"/usr/bin/man", "-l", KOVALUMO_MAN_PAGE}, kReaderEnvironment);
  ASSERT_EQ(page.status, 0) << page.err;
  const size_t environment = page.out.find("\nENVIRONMENT\n");
  const size_t see_also = page.out.find("\nSEE ALSO\n");
  ASSERT_NE(environment, std::string::npos) << page.out;
  ASSERT_NE(see_also, std::string::npos) << page.out;
  for (const char* variable :
       {"KOVALUMO_BOOKMARK_DB", "KOVALUMO_BOOKMARK_MAX_COUNT", "KOVALUMO_BOOKMARK_MAX_BYTES"}) {
    EXPECT_NE(page.out.find(variable, environment), std::string::npos) << variable;
  }
  for (const char* program : {"kovalumo-store(1)", "nginx(8)"}) {
    EXPECT_NE(page.out.find(program, see_also), std::string::npos) << program;
  }
}

// Each code's statuses stand apart from its meaning, however long the list of statuses.
TEST(HelpText, TheCodesTableKeepsItsColumnsApart) {
  const std::string table = DescribeHostErrors();
  for (const HostErrorInfo& error : kHostErrors) {
    const std::string meaning(error.meaning);
    const std::regex row("(^|\n)  " + std::to_string(error.code) + "  \\(HTTP " + error.statuses +
                         "\\)  +" + meaning.substr(0, meaning.find(' ')) + " ");
    EXPECT_TRUE(std::regex_search(table, row)) << error.code << "\n" << table;
  }
}

// The HTTP library's own refusals take the code whose statuses the table lists them with; a 404
// of no route is a refusal by HTTP rules, not a method that no module serves.
TEST(HostErrors, AStatusAloneTakesTheCodeTheTableGivesIt) {
  const std::pair<int, int> statuses[] = {
      {400, kHostBadRequest},  {415, kHostBadRequest},  {413, kHostTooLarge},
      {414, kHostTooLarge},    {431, kHostTooLarge},    {500, kHostModuleFailure},
      {404, kHostHttpRefused}, {405, kHostHttpRefused}, {416, kHostHttpRefused},
  };
  for (const auto& [status, code] : statuses) EXPECT_EQ(HostCodeForStatus(status), code) << status;
}

// The rows "| CODE | STATUSES | MEANING |" of the documented table of the host's codes, as
// "STATUSES | MEANING" by code.
std::map<int, std::string> DocumentedCodeTable() {
  std::map<int, std::string> rows;
  std::istringstream lines(testing_support::ReadFile(KOVALUMO_SOURCE_DIR "/docs/lumo-host.md"));
  bool in_table = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "| code | HTTP status | meaning |") {
      in_table = true;
    } else if (in_table && line.rfind("| ", 0) == 0 && line.size() > 4) {
      const size_t second = line.find(" | ");
      if (second == std::string::npos) continue;
      rows[std::stoi(line.substr(2, second - 2))] =
          line.substr(second + 3, line.size() - 2 - (second + 3));
    } else if (in_table && line.rfind("|---", 0) != 0) {
      break;
    }
  }
  return rows;
}

TEST(HelpText, TheDocumentedCodeTableIsTheProgramsTable) {
  std::map<int, std::string> program;
  for (const HostErrorInfo& error : kHostErrors) {
    program[error.code] = std::string(error.statuses) + " | " + error.meaning;
  }
  EXPECT_EQ(DocumentedCodeTable(), program);
}

}  // namespace
}  // namespace kovalumo::host
