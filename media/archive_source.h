// SPDX-License-Identifier: MIT
// Where the bytes of an archive come from, for libarchive's read callbacks: a file or
// a pipe, bytes held in memory, an xz stream decoded with a memory limit.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/archive_library.h"
#include "media/input_memory.h"

namespace tsvr {

// An open file or pipe, shared by the readers of it; closed by the last one when owned.
struct SharedFd {
  int fd = -1;
  bool owned = true;
  ~SharedFd();
};

// Bytes counted against an input's memory until the last holder lets them go.
struct HeldBytes {
  std::vector<uint8_t> bytes;
  InputMemory* memory = nullptr;
  size_t counted = 0;
  ~HeldBytes();
};

// A run of bytes read front to back. It keeps the last bytes it gave: a gzip stream ends
// with its CRC-32 and length.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // The next bytes, at *bytes: their count, 0 at the end, -1 on an error (error() then
  // says why, when it can).
  ssize_t Next(const void** bytes);
  virtual bool seekable() const { return false; }
  // As lseek: the new offset, or a negative number.
  virtual int64_t Seek(int64_t offset, int whence);
  // The stream's last 8 bytes, read to its end to know them.
  std::optional<std::array<uint8_t, 8>> Last8();
  uint64_t given() const { return given_; }
  const std::string& error() const { return error_; }

 protected:
  virtual ssize_t Read(const void** bytes) = 0;
  std::string error_;

 private:
  std::array<uint8_t, 8> tail_{};
  size_t kept_ = 0;
  uint64_t given_ = 0;
  bool ended_ = false;
};

// A file read through pread at an offset of its own, so that two readers of one file
// do not disturb each other; a pipe read through read, once.
class FileSource : public ArchiveSource {
 public:
  explicit FileSource(std::shared_ptr<const SharedFd> fd);
  bool seekable() const override { return seekable_; }
  int64_t Seek(int64_t offset, int whence) override;

 protected:
  ssize_t Read(const void** bytes) override;

 private:
  std::shared_ptr<const SharedFd> fd_;
  std::vector<uint8_t> buffer_;
  bool seekable_ = false;
  int64_t offset_ = 0, size_ = 0;
};

class MemorySource : public ArchiveSource {
 public:
  explicit MemorySource(std::shared_ptr<const HeldBytes> held) : held_(std::move(held)) {}
  bool seekable() const override { return true; }
  int64_t Seek(int64_t offset, int whence) override;

 protected:
  ssize_t Read(const void** bytes) override;

 private:
  std::shared_ptr<const HeldBytes> held_;
  int64_t offset_ = 0;
};

// An xz stream decoded here rather than by libarchive, whose decoder may take a
// dictionary of up to 1 GiB, its pages filled as the data comes out. Here a stream gets
// what xz -9 needs at most, counted against the input's memory as it fills. Its errors
// read "damaged: ...", "unsupported method: ...", or say what memory was missing.
class XzSource : public ArchiveSource {
 public:
  static constexpr uint64_t kMemoryLimit = 66u << 20;
  XzSource(std::unique_ptr<ArchiveSource> in, InputMemory& memory);
  ~XzSource() override;

 protected:
  ssize_t Read(const void** bytes) override;

 private:
  std::string Failure(lzma_ret r) const;
  bool Count();
  std::unique_ptr<ArchiveSource> in_;
  InputMemory& memory_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<uint8_t> out_;
  size_t counted_ = 0;
  bool inEnded_ = false, ended_ = false;
};

// A seekable source whose bytes in some ranges come from memory: the headers of a 7z,
// read and counted before libarchive reads them, are what libarchive reads too,
// whatever the file holds by then.
class PinnedSource : public ArchiveSource {
 public:
  struct Pin {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  PinnedSource(std::unique_ptr<ArchiveSource> in, std::vector<Pin> pins)
      : in_(std::move(in)), pins_(std::move(pins)) {}
  bool seekable() const override { return true; }
  int64_t Seek(int64_t offset, int whence) override;

 protected:
  ssize_t Read(const void** bytes) override;

 private:
  std::unique_ptr<ArchiveSource> in_;
  std::vector<Pin> pins_;
  int64_t offset_ = 0;
};

}  // namespace tsvr
