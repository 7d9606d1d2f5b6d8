// SPDX-License-Identifier: MIT
// The byte sources of the archive walk.
#include "media/archive_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tsvr {
namespace {

// The size of the buffers that FileSource and XzSource own, so one Next on either gives at most 64
// KiB.
constexpr size_t kChunk = 64 * 1024;

// Loaded by the walk before any source is made.
const ArchiveLibrary& Lib() {
  std::string error;
  // Dereferenced unchecked: callers rely on an earlier LoadArchiveLibrary having succeeded.
  return *LoadArchiveLibrary(error);
}

// The offset `whence` and `offset` give in a stream at `at` of `size` bytes, or -1.
int64_t Offset(int64_t offset, int whence, int64_t at, int64_t size) {
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at : size;
  return base + offset < 0 ? -1 : base + offset;
}

}  // namespace

SharedFd::~SharedFd() {
  if (owned && fd >= 0) close(fd);
}

HeldBytes::~HeldBytes() {
  if (memory) memory->Give(counted);
}

ssize_t ArchiveSource::Next(const void** bytes) {
  const ssize_t n = Read(bytes);
  // An error ends the stream as well, or the loop in Last8 would go on calling Next.
  if (n <= 0) ended_ = true;
  const uint8_t* p = static_cast<const uint8_t*>(*bytes);
  // tail_ is a ring in which kept_ % 8 is the next slot to fill. Only the last 8 bytes of a chunk
  // can matter, so the earlier ones are skipped.
  for (ssize_t i = std::max<ssize_t>(0, n - 8); i < n; ++i) tail_[kept_++ % 8] = p[i];
  given_ += uint64_t(std::max<ssize_t>(n, 0));
  return n;
}

int64_t ArchiveSource::Seek(int64_t, int) { return -1; }

// Uses up whatever is left of the stream.
std::optional<std::array<uint8_t, 8>> ArchiveSource::Last8() {
  for (const void* p; !ended_;) Next(&p);
  if (given_ < 8) return std::nullopt;
  std::array<uint8_t, 8> last{};
  // The slot due to be overwritten holds the oldest byte. After chunks of 8 and 3 bytes kept_ is
  // 11, so the order starts at slot 3 and ends at slot 2.
  for (size_t i = 0; i < 8; ++i) last[i] = tail_[(kept_ + i) % 8];
  return last;
}

FileSource::FileSource(std::shared_ptr<const SharedFd> fd) : fd_(std::move(fd)), buffer_(kChunk) {
  struct stat st {};
  seekable_ = fstat(fd_->fd, &st) == 0 && S_ISREG(st.st_mode);
  size_ = int64_t(st.st_size);
}

int64_t FileSource::Seek(int64_t offset, int whence) {
  const int64_t to = Offset(offset, whence, offset_, size_);
  // An offset beyond the end is accepted here; the pread that follows gives 0 bytes.
  return to < 0 ? to : (offset_ = to);
}

ssize_t FileSource::Read(const void** bytes) {
  ssize_t n;
  do n = seekable_ ? pread(fd_->fd, buffer_.data(), buffer_.size(), off_t(offset_))
                   : read(fd_->fd, buffer_.data(), buffer_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) error_ = std::strerror(errno);
  if (n > 0) offset_ += n;
  *bytes = buffer_.data();
  return n;
}

int64_t MemorySource::Seek(int64_t offset, int whence) {
  const int64_t size = int64_t(held_->bytes.size());
  const int64_t to = Offset(offset, whence, offset_, size);
  // Clamped so that offset_ never passes the size: Read subtracts it from the size, unsigned.
  return to < 0 ? to : (offset_ = std::min(to, size));
}

ssize_t MemorySource::Read(const void** bytes) {
  const size_t at = size_t(offset_);
  *bytes = held_->bytes.data() + at;
  // Points into the held bytes without a copy, at most 1 MiB a call, and 0 at the end.
  const size_t n = std::min<size_t>(held_->bytes.size() - at, 1u << 20);
  offset_ += int64_t(n);
  return ssize_t(n);
}

XzSource::XzSource(std::unique_ptr<ArchiveSource> in, InputMemory& memory)
    : in_(std::move(in)), memory_(memory), out_(kChunk) {
  // Concatenated xz streams decode as one, which is why Read must pass LZMA_FINISH once the input
  // ends. A failure here surfaces at the first Read.
  if (Lib().lzma_stream_decoder(&stream_, kMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
    error_ = "xz: no memory for a decoder";
}

XzSource::~XzSource() {
  Lib().lzma_end(&stream_);
  memory_.Give(counted_);
}

ssize_t XzSource::Read(const void** bytes) {
  *bytes = out_.data();
  if (ended_ || !error_.empty()) return error_.empty() ? 0 : -1;
  stream_.next_out = out_.data();
  stream_.avail_out = out_.size();
  // Goes on until at least one byte comes out, since returning 0 would mean the end of the stream.
  while (stream_.avail_out == out_.size() && !ended_) {
    if (stream_.avail_in == 0 && !inEnded_) {
      const void* in = nullptr;
      const ssize_t n = in_->Next(&in);
      if (n < 0) return error_ = in_->error().empty() ? "damaged: its data cannot be read" : in_->error(), -1;
      inEnded_ = n == 0;
      stream_.next_in = static_cast<const uint8_t*>(in);
      stream_.avail_in = size_t(n);
    }
    const lzma_ret r = Lib().lzma_code(&stream_, inEnded_ ? LZMA_FINISH : LZMA_RUN);
    // Bytes decoded along with the end are still returned; the next call gives 0.
    if (r == LZMA_STREAM_END) ended_ = true;
    else if (r != LZMA_OK) return error_ = Failure(r), -1;
    if (!Count()) return error_ = InputMemory::TooLarge(), -1;
  }
  return ssize_t(out_.size() - stream_.avail_out);
}

std::string XzSource::Failure(lzma_ret r) const {
  switch (r) {
    case LZMA_MEMLIMIT_ERROR:
      return "needs " + std::to_string(Lib().lzma_memusage(&stream_) >> 20) + " MiB to decompress, more than the " +
             std::to_string(kMemoryLimit >> 20) + " MiB given to one stream (xz -9 needs 65)";
    case LZMA_BUF_ERROR: return "damaged: truncated";
    case LZMA_OPTIONS_ERROR: return "unsupported method: an xz filter this reader lacks";
    default: return "damaged: its data does not decode";
  }
}

// The dictionary's pages fill as the data comes out: what it holds is at most that.
bool XzSource::Count() {
  // With a 65 MiB decoder, 64 KiB of output counts as 64 KiB; past 65 MiB of output the count
  // stops growing. Only the increase is taken, and counted_ moves only after Take succeeds, so the
  // destructor gives back exactly what was taken.
  const uint64_t uses = std::min<uint64_t>(Lib().lzma_memusage(&stream_), stream_.total_out);
  if (uses <= counted_) return true;
  if (!memory_.Take(size_t(uses - counted_))) return false;
  counted_ = size_t(uses);
  return true;
}

int64_t PinnedSource::Seek(int64_t offset, int whence) {
  // The position of in_ is not ours: it stays put while a pin is served and runs ahead when a
  // chunk is cut short. A relative seek is therefore made absolute from offset_.
  const int64_t to = whence == SEEK_CUR ? in_->Seek(offset_ + offset, SEEK_SET) : in_->Seek(offset, whence);
  return to < 0 ? to : (offset_ = to);
}

// With a pin of 20 bytes at 100, a read at 110 gives the pin's last 10 bytes, and a read at 40
// gives at most 60 from in_, stopping where the pin begins.
ssize_t PinnedSource::Read(const void** bytes) {
  const uint64_t at = uint64_t(offset_);
  uint64_t until = UINT64_MAX;  // where the next pin begins
  for (const Pin& pin : pins_) {
    if (at >= pin.offset && at - pin.offset < pin.bytes.size()) {
      *bytes = pin.bytes.data() + (at - pin.offset);
      const size_t n = pin.bytes.size() - size_t(at - pin.offset);
      offset_ += int64_t(n);
      return ssize_t(n);
    }
    if (pin.offset > at) until = std::min(until, pin.offset);
  }
  *bytes = nullptr;
  // Sought on every call, which also reads again what an earlier cut dropped. A source that
  // clamps, as MemorySource does, answers with another offset when asked to go past its end.
  if (in_->Seek(offset_, SEEK_SET) != offset_) return 0;  // past the end
  const ssize_t n = in_->Next(bytes);
  if (n < 0) error_ = in_->error();
  if (n <= 0) return n;
  const size_t use = size_t(std::min<uint64_t>(uint64_t(n), until - at));
  offset_ += int64_t(use);
  return ssize_t(use);
}

}  // namespace tsvr
