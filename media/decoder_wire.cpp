// SPDX-License-Identifier: MIT
// The framing of the decoder messages: lengths first, every field checked on the way in.
#include "media/decoder_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tsvr::decoder {

// Low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01. Get32 and the
// length in SendMessage use the same order.
void Wire::Put32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
}

void Wire::Put64(uint64_t v) {
  Put32(uint32_t(v));
  Put32(uint32_t(v >> 32));
}

// The length field has 32 bits, so `size` must fit in them.
void Wire::PutBytes(const void* data, size_t size) {
  Put32(uint32_t(size));
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void Wire::PutNumbers(const std::vector<int64_t>& numbers) {
  Put32(uint32_t(numbers.size()));
  for (int64_t n : numbers) Put64(uint64_t(n));
}

bool Wire::Get8(uint8_t& v) {
  if (at_ >= bytes_.size()) return false;
  v = bytes_[at_++];
  return true;
}

bool Wire::Get32(uint32_t& v) {
  // Subtracting cannot wrap, because at_ never passes the end of the bytes. A failed read consumes
  // nothing.
  if (bytes_.size() - at_ < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(bytes_[at_++]) << (8 * i);
  return true;
}

bool Wire::Get64(uint64_t& v) {
  // Checking for all 8 bytes first means neither half can fail, so a short field is never half
  // consumed.
  if (bytes_.size() - at_ < 8) return false;
  uint32_t low = 0, high = 0;
  Get32(low), Get32(high);
  v = uint64_t(high) << 32 | low;
  return true;
}

bool Wire::GetBytes(std::vector<uint8_t>& out, size_t most) {
  const size_t was = at_;
  uint32_t n = 0;
  // The length is held against both the caller's bound and the bytes left before anything is
  // copied. On failure the position goes back to before the length field, and `out` is untouched.
  if (!Get32(n) || n > most || n > bytes_.size() - at_) return at_ = was, false;
  out.assign(bytes_.begin() + long(at_), bytes_.begin() + long(at_ + n));
  at_ += n;
  return true;
}

bool Wire::GetText(std::string& out, size_t most) {
  std::vector<uint8_t> bytes;
  if (!GetBytes(bytes, most)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool Wire::GetNumbers(std::vector<int64_t>& out) {
  const size_t was = at_;
  uint32_t n = 0;
  // The count is checked before the resize, so a forged one cannot cause a large allocation: 3
  // numbers need 24 bytes still unread.
  if (!Get32(n) || n > kMostNumbers || bytes_.size() - at_ < size_t(n) * 8) return at_ = was, false;
  out.resize(n);
  for (int64_t& v : out) {
    uint64_t u = 0;
    Get64(u);
    v = int64_t(u);
  }
  return true;
}

namespace {

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    // No SIGPIPE when the other side is gone: the failed send says it.
    const ssize_t n = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Waits until `fd` can be read or the deadline passes; false when it passed.
bool WaitReadable(int fd, int64_t deadlineMs) {
  for (;;) {
    // Recomputed on each turn, so an interrupted poll does not extend the deadline. Waits are cut
    // to 60 seconds to fit poll's int: 150 seconds take turns of 60, 60 and 30.
    const int64_t left = deadlineMs - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(left > 60000 ? 60000 : left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read says what is wrong
  }
}

// A deadline of 0 waits without limit. The deadline is absolute, so bytes trickling in do not
// prolong it. An end of stream gives Closed even in mid-message, and n = 0 succeeds at once.
Got ReadAll(int fd, uint8_t* at, size_t n, int64_t deadlineMs) {
  while (n) {
    if (deadlineMs && !WaitReadable(fd, deadlineMs)) return Got::Late;
    const ssize_t got = read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Got::Closed;
    at += got, n -= size_t(got);
  }
  return Got::Message;
}

}  // namespace

bool SendMessage(int fd, const Wire& message) {
  uint8_t head[4];
  const uint32_t n = uint32_t(message.bytes().size());
  for (int i = 0; i < 4; ++i) head[i] = uint8_t(n >> (8 * i));
  return WriteAll(fd, head, 4) && WriteAll(fd, message.bytes().data(), n);
}

Got ReceiveMessage(int fd, std::vector<uint8_t>& out, uint32_t most, int64_t deadlineMs) {
  uint8_t head[4];
  if (Got g = ReadAll(fd, head, 4, deadlineMs); g != Got::Message) return g;
  const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                     uint32_t(head[3]) << 24;
  // Tested before the resize, so the sender cannot choose how much is allocated. The body stays
  // unread in the socket, which leaves the stream unusable for another message.
  if (n > most) return Got::TooLong;
  out.resize(n);
  // The body shares the header's deadline. `out` holds a whole message only when this gives
  // Got::Message.
  return ReadAll(fd, out.data(), n, deadlineMs);
}

int64_t NowMs() {
  // The monotonic clock keeps deadlines right when the wall clock is set; they must be built from
  // NowMs.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace tsvr::decoder
