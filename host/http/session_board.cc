#include "http/session_board.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace kovalumo::host {

SessionBoard* SessionBoard::Map() {
  void* memory = mmap(nullptr, sizeof(SessionBoard), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  SessionBoard* board = new (memory) SessionBoard();
  // Robust: a worker killed while it copies must not leave the board locked for good.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const int failed = pthread_mutex_init(&board->mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (failed != 0) {
    munmap(memory, sizeof(SessionBoard));
    return nullptr;
  }
  return board;
}

void SessionBoard::Lock() {
  // Whoever held it only read or wrote the text whole under it; a reader that died changed
  // nothing, and a writer is the supervisor, whose death ends the host.
  if (pthread_mutex_lock(&mutex_) == EOWNERDEAD) pthread_mutex_consistent(&mutex_);
}

void SessionBoard::Publish(std::string_view text) {
  Lock();
  size_ = std::min(text.size(), sizeof(text_));
  std::memcpy(text_, text.data(), size_);
  generation_.fetch_add(1, std::memory_order_release);
  pthread_mutex_unlock(&mutex_);
}

void SessionBoard::Refresh(SessionTable* table, std::uint64_t* generation) {
  if (generation_.load(std::memory_order_acquire) == *generation) return;
  Lock();
  const std::string text(text_, size_);
  const std::uint64_t published = generation_.load(std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex_);
  SessionTable fresh;
  std::string unused;
  // The supervisor published only text that parsed.
  if (fresh.Parse(text, &unused)) *table = std::move(fresh);
  *generation = published;
}

}  // namespace kovalumo::host
