// SPDX-License-Identifier: MIT
// A run of the disinfector's stages with no one at the keyboard and nothing written:
// the machine the triage of one image runs on.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "platform/diskette_drives.h"
#include "platform/host_dos.h"

namespace tsvr {

// What the stages told a triage, as values.
struct TriageRecord {
  struct DiskError {
    int status = 0;
    Chs chs;
  };
  std::vector<DiskError> diskErrors;  // in the order met
  bool neededAnswer = false;  // a question would have waited, or a drive was not ready
  int exitCode = -1;          // the outcome the stages ended the run with, or -1
};

// The console of a triage: it shows nothing and keeps nothing.
class SilentConsole : public Console {
 public:
  void SetColor(int) override {}
  void Write(std::string_view) override {}
  void EndLine() override {}
  void MoveToColumn(int) override {}
  void ClearScreen() override {}
  void ShowCursor() override {}
  void Flush() override {}
  void ErrorLine(std::string_view) override {}
};

// Reports into its record and answers as an unattended pass with no one at the keyboard
// must: yes where the disinfector unattended asks nothing (the disinfection of a copy),
// no to every question that would wait for someone, and an outcome that ends no
// process.
class TriageMachine : public Reporter {
 public:
  // The diskette is in drive A: (settled: its change line already seen).
  explicit TriageMachine(std::unique_ptr<DisketteMedium> diskette);

  void DiskError(int status, Chs chs) override { record_.diskErrors.push_back({status, chs}); }
  bool DriveNotReady(int) override;
  void DisketteChanged() override {}
  void TooManyBadSectors() override {}  // the search's result says so
  // What the stages conclude the triage takes from the values they return.
  void Report(Outcome) override {}
  void Infected(int, std::string_view) override {}
  void SearchOutcome(bool, bool, std::string_view) override {}
  int Ask(int dialogueCode) override;
  void End(int exitCode) override { record_.exitCode = exitCode; }

  // The stages must not go on: someone would have had to answer, or the run ended.
  bool Stopped() const { return record_.neededAnswer || run_.control.ended; }

  Run& run() { return run_; }
  const TriageRecord& record() const { return record_; }
  DisketteMedium* diskette() { return drives_.Current(0); }

 private:
  class NoKeys : public Keyboard {
    std::optional<std::string> NextKey() override { return std::nullopt; }
  };
  class NoExitDos : public MemoryDos {
   public:
    NoExitDos() : MemoryDos(DosMemory{}) {}  // the survey never runs here
    void DiskReset() override {}
    // Only the disinfector's start-up and exit end the process; a triage runs neither.
    [[noreturn]] void Exit(int) override { std::abort(); }
    uint16_t Version() override { return 0x1606; }
    void ExtendedAbsoluteWrite(uint8_t, uint32_t, const uint8_t*) override {}
  };

  DisketteDrives drives_;
  SilentConsole console_;
  NoKeys keys_;
  NoExitDos dos_;
  TriageRecord record_;
  Run run_;
};

// Serves the first sectors of a diskette from at most two reads: the boot sector, then
// the FATs and the root directory of every standard format, which lie within them.
class ReadAheadMedium : public DisketteMedium {
 public:
  static constexpr size_t kSectors = 40;
  explicit ReadAheadMedium(std::unique_ptr<DisketteMedium> inner) : inner_(std::move(inner)) {}
  const Geometry& geometry() const override { return inner_->geometry(); }
  bool writeProtected() const override { return true; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override;
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  // The head the second load brings in: the first `sectors` (1 to kSectors) once the
  // boot sector has told where the system area ends. Sectors beyond it are still read,
  // one read each.
  void LimitHead(int sectors) { headLimit_ = size_t(std::clamp<int>(sectors, 1, kSectors)) * 512; }
  // The diskette's first bytes, already read from it when its kind was told: a whole
  // boot sector there is the first load.
  void Seed(const std::vector<uint8_t>& bytes);
  // A read beyond the head goes to the diskette itself, so that a sector its container
  // keeps as bad or leaves out fails as it would on the drive (10h or 04h).
  SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) override;
  uint8_t FailureStatus() const override { return inner_->FailureStatus(); }

 private:
  bool Load(uint64_t offset, size_t bytes);
  std::unique_ptr<DisketteMedium> inner_;
  // Left uninitialised: only the bytes a read delivered are ever served from it.
  uint8_t head_[kSectors * 512];
  size_t headBytes_ = 0;
  size_t headLimit_ = kSectors * 512;
  int loads_ = 0;
};

}  // namespace tsvr
