// SPDX-License-Identifier: MIT
// What the programs and their decoder processes say to each other, and how.
//
// A library that parses containers (libdsk, libewf, and later the hard-disk libraries)
// runs only in a decoder process, tsvr-decode, never in the programs. Each thread of a
// program that needs one starts its own with fork+exec: the zygote, which gets a
// control socket as descriptor 3, loads the libraries, gives up root, and then waits.
// For every input the program sends the zygote one byte with the session's descriptors
// attached (a socket, then the input files, opened by the program); the zygote forks a
// session process, which shuts itself in the sandbox (media/decoder/sandbox.h) before it
// reads a byte of the input, then answers requests on the session socket:
//
//   Open {kind, numbers, payload}  ->  Opened {numbers, text}   or  Failed {text}
//   Read {first sector, count}     ->  Sectors {states, bytes}  or  Failed {text}
//
// (or Unavailable {text} before anything, when the session could not shut its sandbox)
// until the program closes the socket. The numbers and the payload mean what the kind
// says (media/decoder_kinds.h). A diskette is opened and read whole; a hard disk is
// opened once and read a range of sectors at a time, so that a 2 TB disk costs what
// its few sectors cost. Each input gets a fresh process: what one file does to a
// decoder cannot reach the next.
//
// Every message is a 32-bit length and that many bytes: a type byte, then the fields,
// numbers little-endian, byte strings behind their 32-bit length. Neither side trusts
// the other's lengths beyond the bounds below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsvr::decoder {

enum class Message : uint8_t { Open = 1, Read = 2, Opened = 10, Sectors = 11, Failed = 12, Unavailable = 13 };

// The largest message: a read of the largest diskette (64 MB), its states and a little.
constexpr uint32_t kMostMessage = (64u << 20) + (64u << 20) / 512 + 4096;
constexpr uint32_t kMostSectorsPerRead = (64u << 20) / 512;
constexpr size_t kMostNumbers = 16;
constexpr size_t kMostText = 4096;
// Descriptors one session may be given: a socket and the segment files of an image.
constexpr size_t kMostFiles = 64;

// The bytes of one message, built or taken apart field by field.
class Wire {
 public:
  Wire() = default;
  explicit Wire(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void Put8(uint8_t v) { bytes_.push_back(v); }
  void Put32(uint32_t v);
  void Put64(uint64_t v);
  void PutBytes(const void* data, size_t size);
  void PutText(const std::string& text) { PutBytes(text.data(), text.size()); }
  void PutNumbers(const std::vector<int64_t>& numbers);

  // Each gives false, and takes nothing, when the message has no such field left.
  bool Get8(uint8_t& v);
  bool Get32(uint32_t& v);
  bool Get64(uint64_t& v);
  // A byte string of at most `most` bytes.
  bool GetBytes(std::vector<uint8_t>& out, size_t most);
  bool GetText(std::string& out, size_t most = kMostText);
  bool GetNumbers(std::vector<int64_t>& out);
  bool AtEnd() const { return at_ == bytes_.size(); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// Sends one message: its length, then its bytes. False when the socket is gone.
bool SendMessage(int fd, const Wire& message);

enum class Got { Message, Closed, TooLong, Late };

// Receives one message of at most `most` bytes, waiting until `deadlineMs` (a
// CLOCK_MONOTONIC time in milliseconds; 0 waits as long as it takes).
Got ReceiveMessage(int fd, std::vector<uint8_t>& out, uint32_t most, int64_t deadlineMs = 0);

// The monotonic clock in milliseconds, for deadlines.
int64_t NowMs();

}  // namespace tsvr::decoder
