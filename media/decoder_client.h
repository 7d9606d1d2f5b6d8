// SPDX-License-Identifier: MIT
// The programs' side of the decoder processes (media/decoder_wire.h): a session per
// input, opened with the input's descriptors and read a range of sectors at a time.
//
// Each thread starts its own decoder process (the zygote, tsvr-decode) with fork+exec
// at its first session; the zygote ends with the thread. A session that gives garbage,
// says nothing within 20 seconds or dies ends the zygote too (the next session gets a
// fresh one), and is reported as such: nothing a decoder does to a file reaches the
// program. A session is used by the thread that opened it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "media/decoder_kinds.h"
#include "media/medium.h"
#include "media/unique_fd.h"

namespace tsvr {

struct DecoderJob {
  decoder::Kind kind{};
  std::vector<int64_t> numbers;
  std::vector<uint8_t> payload;
  // Lent to the session (duplicated, not closed). The decoder shares their offsets and
  // may move them: read them with pread afterwards.
  std::vector<int> files;
};

struct DecoderOpened {
  std::vector<int64_t> numbers;
  std::string text;
};

struct DecodedSectors {
  std::vector<SectorRead> states;
  std::vector<uint8_t> bytes;
};

// Why a session gave no answer.
struct DecoderFailure {
  enum Why {
    Refused,     // the decoder read the input and says what is wrong with it (`text`)
    Died,        // the decoder crashed, was stopped by its sandbox, or sent garbage
    Late,        // the decoder did not answer in time
    NoDecoder,   // no decoder process could be started or shut in its sandbox (`text` says why)
  } why;
  std::string text;
};

class DecoderSession {
 public:
  // Opens a session of `job.kind` over `job.files`.
  static std::variant<DecoderSession, DecoderFailure> Open(const DecoderJob& job);

  DecoderSession(DecoderSession&&) = default;
  DecoderSession& operator=(DecoderSession&&) = default;

  const DecoderOpened& opened() const { return opened_; }
  // `count` 512-byte sectors from `first` (at most decoder::kMostSectorsPerRead).
  std::variant<DecodedSectors, DecoderFailure> Read(uint64_t first, uint32_t count);

 private:
  DecoderSession() = default;
  UniqueFd socket_;
  DecoderOpened opened_;
};

// The decoder program the sessions start: by default tsvr-decode beside the running
// program or in its installed place (../libexec/tessivar), found once. Tests name
// their own; the change applies to decoder processes started afterwards.
void UseDecoderProgram(const std::string& path);  // "": the default again

// How long a session may take to answer one request: 20 seconds unless a test says.
void SetDecoderAnswerTime(int milliseconds);

// Whether decoder processes keep the program's standard error (for fuzzing, where the
// sanitizers report there); by default it leads nowhere, and what a library prints is
// lost.
void KeepDecoderStandardError(bool keep);

// The parsing of a session's answers, apart for the fuzz target: `reply` as the answer
// to Open or to a Read of `count` sectors.
std::variant<DecoderOpened, DecoderFailure> ParseOpened(std::vector<uint8_t> reply);
std::variant<DecodedSectors, DecoderFailure> ParseSectors(std::vector<uint8_t> reply, uint32_t count);

}  // namespace tsvr
