#include "journal_commands.h"

#include <json/writer.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "files/store_files.h"
#include "files/store_identity.h"
#include "files/store_location.h"
#include "journal/journal_binding.h"
#include "journal/open_lock.h"

namespace kovalumo::store_tool {
namespace {

using db::internal::JournalState;
using db::internal::StoreLocation;

using BookmarkKey = std::pair<sqlite3_int64, std::string>;  // owner, name

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

// A private folder beside the store, removed with what it holds.
class LookFolder {
 public:
  explicit LookFolder(const StoreLocation& store) {
    std::string name = store.LookFolderTemplate();
    if (mkdtemp(name.data()) == nullptr) Refuse(name + ": cannot create a folder to look in");
    path_ = name;
  }
  ~LookFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  LookFolder(const LookFolder&) = delete;
  LookFolder& operator=(const LookFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  if (!std::filesystem::copy_file(from, to, error))
    Refuse(from + ": cannot copy: " + error.message());
}

// What a copy of a store serves: its bookmarks by owner and name, and SQLite's integrity check.
struct View {
  std::set<BookmarkKey> bookmarks;
  std::string integrity;
};

View Serves(const std::string& path) {
  sqlite3* db = nullptr;
  View view;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    view.integrity = sqlite3_errmsg(db);
    sqlite3_close(db);
    return view;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    view.integrity = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  } else {
    view.integrity = sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  if (sqlite3_prepare_v2(db, "SELECT owner, name FROM bookmark", -1, &statement, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const char* name = static_cast<const char*>(sqlite3_column_blob(statement, 1));
      view.bookmarks.emplace(
          sqlite3_column_int64(statement, 0),
          std::string(name != nullptr ? name : "",
                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 1))));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return view;
}

std::string Count(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " bookmark" : " bookmarks");
}

void PrintAnswer(const char* command, const View& view, const View& other, const char* without) {
  std::size_t only = 0;
  for (const BookmarkKey& key : view.bookmarks) only += other.bookmarks.count(key) == 0 ? 1 : 0;
  std::cout << command << " would serve " << Count(view.bookmarks.size()) << ", " << only
            << " of them " << without;
  if (view.integrity != "ok") std::cout << " (integrity check failed: " << view.integrity << ")";
  std::cout << (only > 0 ? ":\n" : "\n");
  for (const BookmarkKey& key : view.bookmarks) {
    if (other.bookmarks.count(key) == 0) {
      std::cout << "  uid " << key.first << " " << Quoted(key.second) << "\n";
    }
  }
}

struct Look {
  db::internal::FileIdentity file;
  JournalState state;
  bool foreign = false;  // another file's journal holding committed transactions
  View adopted, alone;
};

// Copies of the file with the journal and without it, in a folder of the look's own: nothing at
// the store is changed. The caller holds the open lock.
Look LookAt(const StoreLocation& store) {
  Look look;
  const std::optional<db::internal::FileIdentity> file = db::internal::RecheckLocation(store);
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
  const LookFolder folder(store);
  const StoreLocation with(folder.File("with.db"));
  const std::string alone = folder.File("alone.db");
  CopyFile(store.path(), with.path());
  CopyFile(store.wal(), with.wal());
  CopyFile(store.path(), alone);
  look.adopted = Serves(with.path());
  look.alone = Serves(alone);
  PrintAnswer("adopt-journal", look.adopted, look.alone, "not in the file alone");
  PrintAnswer("set-aside-journal", look.alone, look.adopted, "not with the journal");
  return look;
}

// Looks, then gives `answer` when there is a journal of another file to answer; 1 when there is
// none.
template <typename Answer>
int AnswerJournal(const std::string& db, const char* what, const Answer& answer) {
  const StoreLocation store(db);
  const db::internal::OpenLock lock(store);
  const Look look = LookAt(store);
  if (!look.state.journal || look.state.own) {
    std::cout << "nothing to " << what << "\n";
    return 1;
  }
  answer(store, look);
  return 0;
}

}  // namespace

std::string Quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

bool ReportJournal(const StoreLocation& store) {
  if (!db::internal::CurrentIdentity(store.path())) return true;  // the check says so
  const db::internal::OpenLock lock(store);
  if (!LookAt(store).foreign) return true;
  std::cout << "the store refuses to open until one of the two is run\n";
  return false;
}

int AdoptJournal(const std::string& db) {
  return AnswerJournal(db, "adopt", [&db](const StoreLocation& store, const Look& look) {
    if (look.foreign && look.adopted.integrity != "ok") {
      Refuse("bookmark store " + db + ": the file with that journal fails its integrity check (" +
             look.adopted.integrity + "), not adopted");
    }
    db::internal::AdoptJournal(store, look.file);
    std::cout << "adopted the journal of " << look.state.owner.Name() << " as " << db << "'s\n";
  });
}

int SetJournalAside(const std::string& db) {
  return AnswerJournal(db, "set aside", [](const StoreLocation& store, const Look& look) {
    std::cout << "set aside as " << db::internal::SetJournalAside(store, look.file) << "\n";
  });
}

void GiveNewIdentity(sqlite3* copy, const std::string& path) {
  if (db::internal::StampIdentity(copy, db::internal::NewStoreIdentity()) != SQLITE_OK) {
    Refuse(path + ": cannot give the copy an identity of its own: " + sqlite3_errmsg(copy));
  }
}

}  // namespace kovalumo::store_tool
