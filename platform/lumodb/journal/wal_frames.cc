/*
 * Walks a WAL file from its header through its frames and returns the position of the last commit
 * frame reached before the first frame that fails a test. CommittedFrames opens the file and hands
 * the descriptor to CountFrames, which reads strictly forward. One running checksum pair starts at
 * the header and is carried from frame to frame, so a frame can be verified only after those
 * before it.
 */
#include "journal/wal_frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kovalumo::db::internal {
namespace {

constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
constexpr std::uint32_t kMagic = 0x377f0682;  // | 1: checksums of big-endian words
constexpr std::uint32_t kVersion = 3007000;

std::uint32_t BigEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::uint32_t LittleEndian(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         std::uint32_t{p[0]};
}

// SQLite's WAL checksum over `size` bytes (a multiple of 8), carried on from `sum`.
void Checksum(const unsigned char* data, std::size_t size, bool big_endian, std::uint32_t sum[2]) {
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint32_t first = big_endian ? BigEndian(data + i) : LittleEndian(data + i);
    const std::uint32_t second = big_endian ? BigEndian(data + i + 4) : LittleEndian(data + i + 4);
    // The order matters, as the second sum takes in the first one just updated; both wrap modulo
    // 2^32. From 0, 0 the words 1, 2 give 1, 3, and the words 3, 4 then give 7, 14.
    sum[0] += first + sum[1];
    sum[1] += second + sum[0];
  }
}

bool ReadFully(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file is a failure here too, so a frame cut short ends the count instead of being
    // judged on stale buffer bytes.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t CountFrames(int fd) {
  unsigned char header[kHeaderBytes];
  if (!ReadFully(fd, header, sizeof(header))) return 0;
  const std::uint32_t magic = BigEndian(header);
  if ((magic & ~1u) != kMagic || BigEndian(header + 4) != kVersion) return 0;
  const bool big_endian = (magic & 1u) != 0;
  std::uint32_t page_size = BigEndian(header + 8);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return 0;
  std::uint32_t sum[2] = {0, 0};
  Checksum(header, 24, big_endian, sum);
  if (sum[0] != BigEndian(header + 24) || sum[1] != BigEndian(header + 28)) return 0;

  std::vector<unsigned char> frame(kFrameHeaderBytes + page_size);
  std::uint64_t frames = 0, committed = 0;
  while (ReadFully(fd, frame.data(), frame.size())) {
    if (BigEndian(frame.data()) == 0 || BigEndian(frame.data() + 8) != BigEndian(header + 16) ||
        BigEndian(frame.data() + 12) != BigEndian(header + 20)) {
      break;
    }
    // The sums cover the page number, the commit field and the page, but not the salts or the
    // stored checksum, hence two calls that skip bytes 8 to 23.
    Checksum(frame.data(), 8, big_endian, sum);
    Checksum(frame.data() + kFrameHeaderBytes, page_size, big_endian, sum);
    if (sum[0] != BigEndian(frame.data() + 16) || sum[1] != BigEndian(frame.data() + 20)) break;
    ++frames;
    // Frames after the last commit are left out: with five valid frames and commits at 2 and 4,
    // the result is 4.
    if (BigEndian(frame.data() + 4) != 0) committed = frames;  // a commit frame
  }
  return committed;
}

}  // namespace

std::uint64_t CommittedFrames(const std::string& wal) {
  const int saved_errno = errno;
  std::uint64_t committed = 0;
  // The WAL file carries no lock of SQLite's: opening and closing it drops none.
  const int fd = open(wal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    committed = CountFrames(fd);
    close(fd);
  }
  errno = saved_errno;
  return committed;
}

}  // namespace kovalumo::db::internal
