// The service's settings as kovalumo-store reads them: systemctl's account of the unit, and
// environment files as systemd reads them, the last assignment of a name winning.
#include "store_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kovalumo::store_tool {
namespace {

using Settings = std::map<std::string, std::string>;

Settings Read(const std::string& text) {
  Settings settings;
  ReadEnvironmentFile(text, &settings);
  return settings;
}

TEST(StoreSettings, EnvironmentFilesReadAsSystemdReadsThem) {
  const struct {
    const char* text;
    Settings expected;
  } cases[] = {
      {"A=1\nA=2\n", {{"A", "2"}}},  // the last assignment wins
      {"A=1\nB=x\nA=3", {{"A", "3"}, {"B", "x"}}},
      {"# A=1\n; A=2\n\n   \nnot an assignment\nA=4\n", {{"A", "4"}}},
      {"  A  =   spaced value  \t\n", {{"A", "spaced value"}}},
      {"A=\"quoted # not a comment \\\" \\\\\"\n", {{"A", "quoted # not a comment \" \\"}}},
      {"A='single \\ as it stands'\n", {{"A", "single \\ as it stands"}}},
      {"A=\"/srv/store\"/bookmark.db\n", {{"A", "/srv/store/bookmark.db"}}},
      {"A=one\\\ntwo\n", {{"A", "onetwo"}}},  // an unquoted end backslash goes on
      {"A=escaped\\ blank\\ \n", {{"A", "escaped blank "}}},
      {"A=\n", {{"A", ""}}},
      {"A=\"two\nlines\"\nB=c\n", {{"A", "two\nlines"}, {"B", "c"}}},  // quotes span lines
      {"A=x\r\nB=y\r\n", {{"A", "x"}, {"B", "y"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.text;
}

// As systemd 252 prints them: a word with a blank or a quote in quotes, a quote escaped.
TEST(StoreSettings, SystemctlShowGivesTheAssignmentsAndFilesInOrder) {
  const UnitEnvironment unit = ParseUnitEnvironment(
      "LoadState=loaded\n"
      "Environment=KOVALUMO_WORKERS=4 KOVALUMO_BOOKMARK_DB=/var/lib/kovalumo/bookmark.db "
      "\"KOVALUMO_PAGE=/srv/a page\" \"X=q\\\"uote\" KOVALUMO_WORKERS=8\n"
      "EnvironmentFiles=/etc/default/kovalumo-bookmark (ignore_errors=yes)\n"
      "EnvironmentFiles=/etc/kovalumo/more (ignore_errors=no)\n");
  EXPECT_TRUE(unit.loaded);
  EXPECT_EQ(unit.assignments,
            (std::vector<std::string>{
                "KOVALUMO_WORKERS=4", "KOVALUMO_BOOKMARK_DB=/var/lib/kovalumo/bookmark.db",
                "KOVALUMO_PAGE=/srv/a page", "X=q\"uote", "KOVALUMO_WORKERS=8"}));
  EXPECT_EQ(unit.files,
            (std::vector<std::string>{"/etc/default/kovalumo-bookmark", "/etc/kovalumo/more"}));
}

TEST(StoreSettings, AUnitSystemdDoesNotKnowIsNotLoaded) {
  for (const char* output : {"LoadState=not-found\nEnvironment=\nEnvironmentFiles=\n", ""}) {
    const UnitEnvironment unit = ParseUnitEnvironment(output);
    EXPECT_FALSE(unit.loaded) << output;
    EXPECT_TRUE(unit.assignments.empty()) << output;
    EXPECT_TRUE(unit.files.empty()) << output;
  }
}

}  // namespace
}  // namespace kovalumo::store_tool
