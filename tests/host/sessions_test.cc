/*
 * Tests the table of session ids and user names read from a sessions file, and the board that
 * passes a newer table to workers. Parse works on text and reports a bad line by its number; Load
 * adds checks of the file's kind, mode, owner and size. Publish takes text in the same form as the
 * file, and LiveSessions::Current then answers with the table of the latest text.
 */
#include "wire/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "http/session_board.h"
#include "temp_dir.h"

namespace kovalumo::host {
namespace {

constexpr char kAliceId[] = "alice-0123456789abcdef";
// Takes the punctuation that an id may hold through the parser along with letters and digits.
constexpr char kBobId[] = "bob+/=~._-0123456789";

TEST(SessionTable, ParsesLinesCommentsAndBlanks) {
  SessionTable table;
  std::string error;
  // Mixes in what the parser has to pass over: a comment line, empty and blank lines, comments
  // after a user name, tabs, and a CR before the LF. Two entries remain.
  const std::string text = std::string("# sessions of the demo\n\n") + kAliceId +
                           " alice # the demo's user\r\n\t" + kBobId + "\t\tbob  \t#note\n   \n";
  ASSERT_TRUE(table.Parse(text, &error)) << error;
  EXPECT_EQ(table.size(), 2u);
  ASSERT_NE(table.Find(kAliceId), nullptr);
  EXPECT_EQ(*table.Find(kAliceId), "alice");
  ASSERT_NE(table.Find(kBobId), nullptr);
  EXPECT_EQ(*table.Find(kBobId), "bob");
  EXPECT_EQ(table.Find(""), nullptr);
  EXPECT_EQ(table.Find("alice-0123456789abcde"), nullptr);    // a prefix
  EXPECT_EQ(table.Find("alice-0123456789abcdefx"), nullptr);  // longer
  EXPECT_EQ(table.Find("ALICE-0123456789ABCDEF"), nullptr);   // case matters
}

TEST(SessionTable, RefusesMalformedLinesWithoutQuotingThem) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Long enough to pass the length check, so that each row using it fails for the reason it names.
  const std::string secret = "s3cr3t-s3cr3t-s3cr3t";
  const Case cases[] = {
      {secret + "\n", "line 1: expected a session id and a user name"},
      {"# c\n" + secret + " alice extra\n", "line 2: expected a session id and a user name"},
      {"short alice\n",
       "line 1: session id shorter than " + std::to_string(kMinSessionIdLength) + " characters"},
      {secret + ";x alice\n",
       std::string("line 1: session id has a character outside ") + kSessionIdAlphabet},
      {secret + " alice\n" + secret + " bob\n", "line 2: session id given before"},
  };
  for (const Case& c : cases) {
    SessionTable table;
    std::string error;
    EXPECT_FALSE(table.Parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos);
  }
}

TEST(SessionTable, LoadsOnlyAFileOthersCannotTouch) {
  testing_support::TempDir dir;
  const std::string file = dir.File("sessions");
  std::ofstream(file) << kAliceId << " alice\n";
  ASSERT_EQ(symlink(file.c_str(), dir.File("link").c_str()), 0);
  struct Case {
    mode_t mode;
    bool loads;
  };
  // A mode loads when only the owner has rights, even just to read. A single read or write bit for
  // group or others is enough for a refusal.
  const Case cases[] = {{0600, true},  {0400, true},  {0640, false}, {0620, false},
                        {0604, false}, {0602, false}, {0660, false}, {0644, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    SessionTable table;
    std::string error;
    EXPECT_EQ(table.Load(file, &error), c.loads) << std::oct << c.mode;
    if (c.loads) {
      EXPECT_EQ(table.size(), 1u);
    } else {
      EXPECT_NE(error.find("group or others may read or write it"), std::string::npos) << error;
    }
  }
  // The last row left the file at 0644. Restoring 0600 makes sure the link is refused for being a
  // link and not for its target's mode.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  for (const std::string& refused : {dir.File("link"), dir.path(), dir.File("missing")}) {
    SessionTable table;
    std::string error;
    EXPECT_FALSE(table.Load(refused, &error)) << refused;
    EXPECT_NE(error.find(refused), std::string::npos) << error;
  }
}

// The size is checked before anything is read: a file far beyond the limit is refused for its
// size, on 32-bit targets too, whose stat could not tell a size past 2 GiB without 64-bit offsets.
TEST(SessionTable, RefusesAFileBeyondTheLimitByItsSize) {
  testing_support::TempDir dir;
  const std::string file = dir.File("sessions");
  std::ofstream(file) << kAliceId << " alice\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // 3 GiB is more than a signed 32-bit offset can express, whose limit is just under 2 GiB. The LL
  // suffix keeps the shift itself from overflowing an int.
  ASSERT_EQ(truncate(file.c_str(), 3LL << 30), 0) << std::strerror(errno);  // sparse: no blocks
  SessionTable table;
  std::string error;
  EXPECT_FALSE(table.Load(file, &error));
  EXPECT_EQ(error, "sessions file " + file + ": larger than 1048576 bytes, refused");
}

// Whoever may write the file names the users: another account than root or the host's own
// could make itself anyone.
TEST(SessionTable, LoadsOnlyAFileOfRootOrTheHostsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  testing_support::TempDir dir;
  const std::string file = dir.File("sessions");
  std::ofstream(file) << kAliceId << " alice\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  SessionTable table;
  std::string error;
  std::string text;
  // Loading first under the current owner shows that the file is otherwise acceptable, so the
  // later refusal can only be about its owner. The third argument receives the text as read.
  ASSERT_TRUE(table.Load(file, &error, &text)) << error;
  EXPECT_EQ(text, std::string(kAliceId) + " alice\n");
  // Root can still open the file after this, so the refusal comes from the ownership check and not
  // from a failed read.
  ASSERT_EQ(chown(file.c_str(), 1001, 1001), 0);
  EXPECT_FALSE(table.Load(file, &error));
  EXPECT_NE(error.find("belongs to uid 1001, neither root nor the user running the host"),
            std::string::npos)
      << error;
}

// The board hands a published table to a worker whole, and only when it is newer.
TEST(SessionBoard, ATableIsTakenWholeOncePublished) {
  SessionBoard* board = SessionBoard::Map();
  ASSERT_NE(board, nullptr);
  SessionTable first;
  std::string error;
  ASSERT_TRUE(first.Parse(std::string(kAliceId) + " alice\n", &error));
  // Until something is published, Current answers with the table given here.
  LiveSessions live(board, first);
  ASSERT_NE(live.Current().Find(kAliceId), nullptr);
  EXPECT_EQ(live.Current().Find(kBobId), nullptr);

  // A published table replaces the earlier one instead of adding to it, so alice's id is gone
  // afterwards.
  board->Publish(std::string(kBobId) + " bob\n");
  EXPECT_EQ(live.Current().Find(kAliceId), nullptr);
  ASSERT_NE(live.Current().Find(kBobId), nullptr);
  EXPECT_EQ(*live.Current().Find(kBobId), "bob");

  // Two tables are published with no call to Current in between, and only the later one counts:
  // alice's id gives dave, and nothing of the first remains, so the size is 1 and not 2.
  board->Publish(std::string(kAliceId) + " carol\n" + kBobId + " bob\n");
  board->Publish(std::string(kAliceId) + " dave\n");
  EXPECT_EQ(*live.Current().Find(kAliceId), "dave");
  EXPECT_EQ(live.Current().size(), 1u);
}

}  // namespace
}  // namespace kovalumo::host
