#include "journal_commands.h"

#include <json/writer.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "files/shown_text.h"
#include "files/store_damage.h"
#include "files/store_files.h"
#include "files/store_identity.h"
#include "files/store_location.h"
#include "journal/journal_binding.h"
#include "journal/open_lock.h"
#include "store_contents.h"
#include "store_limits.h"
#include "tool_database.h"

namespace kovalumo::store_tool {
namespace {

using db::internal::JournalState;
using db::internal::StoreLocation;

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

// How many bookmarks each answer would bring that the other would not; the first few shown.
constexpr std::size_t kShownBookmarks = 10;

// `path` as a URI filename, every byte that a URI would read otherwise written as %XX.
std::string UriOf(const std::string& path, const char* query) {
  static const char kHex[] = "0123456789abcdef";
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri + query;
}

// The file with its journal, read in place and writing nothing: no -shm is made (the journal's
// index is built in memory, under an exclusive lock that no server holds while the store refuses
// the journal), and closing leaves the journal as it was. Nothing beside the store is needed, so
// the look works on the full disk that may have caused the refusal.
std::unique_ptr<Database> WithJournal(const StoreLocation& store) {
  auto db =
      std::make_unique<Database>(UriOf(store.path(), ""), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
  int ignored = 0;
  sqlite3_db_config(db->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &ignored);
  Run(db->get(), "PRAGMA locking_mode = EXCLUSIVE", store.path() + ": cannot look");
  Run(db->get(), "PRAGMA query_only = ON", store.path() + ": cannot look");
  return db;
}

// The file alone, its journal ignored.
std::unique_ptr<Database> Alone(const StoreLocation& store) {
  return std::make_unique<Database>(UriOf(store.path(), "?immutable=1"),
                                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

// One answer's store, as the store's rules judge it; a file alone that is still empty (the
// journal held everything, its schema included) is a new store, which set-aside serves empty.
struct View {
  std::unique_ptr<Database> db;
  db::internal::ContentsVerdict verdict;
  std::uint64_t bookmarks = 0;                               // that it would serve
  std::uint64_t only = 0;                                    // ... that the other answer would not
  std::vector<std::pair<sqlite3_int64, std::string>> shown;  // the first of those: owner, name
};

bool EmptyFile(sqlite3* db) {
  try {
    return Rows(db, "SELECT count(*) FROM sqlite_schema") == std::vector<std::string>{"0"} &&
           Rows(db, "PRAGMA integrity_check(1)") == std::vector<std::string>{"ok"};
  } catch (const std::exception&) {
    return false;
  }
}

View Judge(std::unique_ptr<Database> db) {
  View view;
  view.db = std::move(db);
  if (!EmptyFile(view.db->get())) {
    view.verdict = db::internal::JudgeContents(view.db->get(), db::internal::Limits());
  }
  return view;
}

// (owner, name) in order, a row at a time; ended at the first failure (the verdict says why).
class Names {
 public:
  explicit Names(sqlite3* db) {
    if (sqlite3_prepare_v2(db, "SELECT owner, name FROM bookmark ORDER BY owner, name", -1,
                           &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
    Next();
  }
  ~Names() { sqlite3_finalize(statement_); }
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  bool done() const { return done_; }
  const std::pair<sqlite3_int64, std::string>& key() const { return key_; }
  void Next() {
    done_ = statement_ == nullptr || sqlite3_step(statement_) != SQLITE_ROW;
    if (done_) return;
    const char* name = static_cast<const char*>(sqlite3_column_blob(statement_, 1));
    key_ = {sqlite3_column_int64(statement_, 0),
            std::string(name != nullptr ? name : "",
                        static_cast<std::size_t>(sqlite3_column_bytes(statement_, 1)))};
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool done_ = true;
  std::pair<sqlite3_int64, std::string> key_;
};

// Walks both answers' bookmarks side by side in the order of the store's own index: memory
// bounded whatever the store holds.
void Compare(View* with, View* alone) {
  Names a(with->db->get()), b(alone->db->get());
  const auto note = [](View* view, Names* names) {
    ++view->bookmarks;
    ++view->only;
    if (view->shown.size() < kShownBookmarks) view->shown.push_back(names->key());
    names->Next();
  };
  while (!a.done() || !b.done()) {
    if (b.done() || (!a.done() && a.key() < b.key())) {
      note(with, &a);
    } else if (a.done() || b.key() < a.key()) {
      note(alone, &b);
    } else {
      ++with->bookmarks;
      ++alone->bookmarks;
      a.Next();
      b.Next();
    }
  }
}

void PrintAnswer(const char* command, const View& view, const char* without) {
  std::cout << command << " would serve " << db::internal::BookmarksText(view.bookmarks) << ", "
            << view.only << " of them " << without;
  if (!view.verdict.sound()) std::cout << " (" << view.verdict.Summary() << ")";
  std::cout << (view.only > 0 ? ":\n" : "\n");
  for (const auto& [owner, name] : view.shown) {
    std::cout << "  uid " << owner << " " << Quoted(name) << "\n";
  }
  if (view.only > view.shown.size()) {
    std::cout << "  and " << view.only - view.shown.size() << " more\n";
  }
}

struct Look {
  db::internal::DeviceInode file;
  JournalState state;
  bool foreign = false;  // another file's journal holding committed transactions
  db::internal::ContentsVerdict adopted, alone;
};

// What each answer would serve, read in place: nothing at the store is changed and nothing is
// written beside it. The caller holds the open lock.
Look LookAt(const StoreLocation& store) {
  Look look;
  const std::optional<db::internal::DeviceInode> file = db::internal::RecheckLocation(store);
  if (!file) Refuse("bookmark store " + store.path() + ": no such store");
  look.file = *file;
  look.state = db::internal::LookAtJournal(store, *file);
  const JournalState& state = look.state;
  look.foreign = state.journal && !state.own && state.committed_frames > 0;
  std::cout << "journal: ";
  if (!state.journal) {
    std::cout << "none\n";
  } else if (state.own) {
    std::cout << "the file's own\n";
  } else {
    std::cout << "another file's (its owner is " << state.owner.Name() << ", this file is "
              << (state.identity ? state.identity->Hex() : std::string("without an identity"))
              << "), " << state.committed_frames << " committed frames"
              << (state.held ? ", held by a connection" : "") << "\n";
  }
  if (!look.foreign) return look;
  View with = Judge(WithJournal(store));
  View alone = Judge(Alone(store));
  Compare(&with, &alone);
  PrintAnswer("adopt-journal", with, "not in the file alone");
  PrintAnswer("set-aside-journal", alone, "not with the journal");
  look.adopted = std::move(with.verdict);
  look.alone = std::move(alone.verdict);
  return look;
}

// Looks, then gives `answer` when there is a journal of another file to answer; 1 when there is
// none.
// Looks, then gives `answer` when there is a journal of another file to answer; 1, saying what
// to do instead, when there is none.
template <typename Answer>
int AnswerJournal(const std::string& db, const char* what, const Answer& answer) {
  const StoreLocation store(db);
  const db::internal::OpenLock lock(store);
  const Look look = LookAt(store);
  if (!look.state.journal || look.state.own) {
    std::cout << "nothing to " << what
              << (look.state.journal ? ": the journal is the file's own" : ": there is no journal");
    if (db::internal::IsMarkedDamaged(store, look.file, db::internal::BoundIdentity(look.state))) {
      std::cout << "; the store is marked damaged: kovalumo-store check lifts the mark when the "
                   "file passes, otherwise restore it from a backup";
    }
    std::cout << "\n";
    return 1;
  }
  answer(store, look);
  return 0;
}

}  // namespace

// Written as a JSON string, so quotes and control characters in a name are escaped and it stays on
// one output line; emitUTF8 leaves other letters readable.
std::string Quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

bool ReportJournal(const StoreLocation& store) {
  if (!db::internal::CurrentDeviceInode(store.path())) return true;  // the check says so
  const db::internal::OpenLock lock(store);
  const Look look = LookAt(store);
  if (!look.foreign) return true;
  const bool adopt = look.adopted.sound(), aside = look.alone.sound();
  std::cout << "the store refuses to open until "
            << (adopt && aside ? "adopt-journal or set-aside-journal is run"
                : adopt        ? "adopt-journal is run (set-aside-journal is refused: the file "
                                 "alone fails its check)"
                : aside        ? "set-aside-journal is run (adopt-journal is refused: the file "
                                 "with the journal fails its check)"
                               : "it is restored from a backup (both answers fail their check)")
            << "\n";
  return false;
}

int AdoptJournal(const std::string& db) {
  return AnswerJournal(db, "adopt", [&db](const StoreLocation& store, const Look& look) {
    if (look.foreign && !look.adopted.sound()) {
      Refuse("bookmark store " + db + ": the file with that journal fails its check (" +
             look.adopted.Summary() + "), not adopted");
    }
    db::internal::AdoptJournal(store, look.file);
    std::cout << "adopted the journal of " << look.state.owner.Name() << " as " << db << "'s\n";
  });
}

int SetJournalAside(const std::string& db) {
  return AnswerJournal(db, "set aside", [&db](const StoreLocation& store, const Look& look) {
    if (look.foreign && !look.alone.sound()) {
      Refuse("bookmark store " + db + ": the file alone fails its check (" + look.alone.Summary() +
             "), the journal not set aside: adopt-journal serves it "
             "with its journal, when that passes");
    }
    std::cout << "set aside as " << db::internal::SetJournalAside(store, look.file) << "\n";
  });
}

// A copied database carries the source's store_identity row, and journals are matched by that
// identity, so the copy needs a new one to be told apart. `copy` stays open and remains the
// caller's to close, even when this throws.
void GiveNewIdentity(sqlite3* copy, const std::string& path) {
  if (db::internal::StampIdentity(copy, db::internal::NewStoreIdentity()) != SQLITE_OK) {
    Refuse(path + ": cannot give the copy an identity of its own: " + sqlite3_errmsg(copy));
  }
}

}  // namespace kovalumo::store_tool
