// A run of the disinfector's stages with no one at the keyboard and nothing written:
// the machine the triage of one image runs on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "platform/diskette_drives.h"
#include "platform/host_dos.h"

namespace tsvr {

// Ends the stages early: a question was asked, or the run would have exited.
struct TriageStop {
  int exitCode = -1;  // -1: a key was asked for
};

// The console of a triage: it keeps the lines, shows nothing.
class RecordingConsole : public Console {
 public:
  void SetColor(int) override {}
  void Write(std::string_view text) override { line_ += text; }
  void EndLine() override;
  void MoveToColumn(int) override {}
  void ClearScreen() override {}
  void ShowCursor() override {}
  void Flush() override {}
  void ErrorLine(std::string_view) override {}
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::string line_;
  std::vector<std::string> lines_;
};

class TriageMachine : public Operator {
 public:
  // The diskette is in drive A: (settled: its change line already seen).
  explicit TriageMachine(std::unique_ptr<DisketteMedium> diskette);

  KeyAnswer ReadKey() override { throw TriageStop{}; }
  [[noreturn]] void ExitProgram(int exitCode) override { throw TriageStop{exitCode}; }
  int Dialogue(int) override { return 0; }

  Run& run() { return run_; }
  const RecordingConsole& console() const { return console_; }
  DisketteMedium* diskette() { return drives_.Current(0); }

 private:
  class NoKeys : public Keyboard {
    std::optional<std::string> NextKey() override { return std::nullopt; }
  };
  class NoExitDos : public MemoryDos {
   public:
    NoExitDos() : MemoryDos(DosMemory{}) {}  // the survey never runs here
    void DiskReset() override {}
    [[noreturn]] void Exit(int code) override { throw TriageStop{code}; }
    uint16_t Version() override { return 0x1606; }
    void ExtendedAbsoluteWrite(uint8_t, uint32_t, const uint8_t*) override {}
  };

  DisketteDrives drives_;
  RecordingConsole console_;
  NoKeys keys_;
  NoExitDos dos_;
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

 private:
  std::unique_ptr<DisketteMedium> inner_;
  std::vector<uint8_t> head_;
  int loads_ = 0;
};

}  // namespace tsvr
