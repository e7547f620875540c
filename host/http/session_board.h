// The sessions in force in a serving host. The supervisor reads the sessions file (at start and
// on SIGHUP) and, when the file passes its checks, publishes its text on a board in memory it
// shares with its workers; each worker takes the new table whole before its next request. A
// request is always served with one table, never with part of one and part of another.
#ifndef HOST_SESSION_BOARD_H_
#define HOST_SESSION_BOARD_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "wire/sessions.h"

namespace kovalumo::host {

class SessionBoard {
 public:
  // A board in memory shared with every child forked afterwards, with nothing published yet;
  // never freed. nullptr when the memory cannot be had.
  static SessionBoard* Map();

  // Publishes `text`, the text of a sessions file that parsed (at most kLargestSessionsFile
  // bytes), as the next generation. Called by the supervisor only.
  void Publish(std::string_view text);

  // When a generation newer than `*generation` has been published, replaces `*table` with it and
  // advances `*generation`. Costs one atomic load when nothing is new.
  void Refresh(SessionTable* table, std::uint64_t* generation);

 private:
  SessionBoard() = default;
  void Lock();

  static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared between processes");
  pthread_mutex_t mutex_;
  std::atomic<std::uint64_t> generation_{0};
  size_t size_ = 0;
  char text_[kLargestSessionsFile];
};

// The table a worker serves with: its own copy, renewed from the board when a newer one is there.
class LiveSessions {
 public:
  // `board` (may be null: the table never changes) must outlive this.
  LiveSessions(SessionBoard* board, SessionTable table) : board_(board), table_(std::move(table)) {}

  const SessionTable& Current() {
    if (board_ != nullptr) board_->Refresh(&table_, &generation_);
    return table_;
  }

 private:
  SessionBoard* board_;
  SessionTable table_;
  std::uint64_t generation_ = 0;
};

}  // namespace kovalumo::host

#endif  // HOST_SESSION_BOARD_H_
