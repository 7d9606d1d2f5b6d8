// SPDX-License-Identifier: MIT
// Test fakes of the platform services: drives with faults and a transfer log, DOS
// whose exit throws, a console that records coloured runs, a scripted keyboard.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/console.h"
#include "platform/diskette_drives.h"
#include "platform/host_dos.h"
#include "platform/keyboard.h"
#include "platform/memory_medium.h"

namespace tsvr::test {

using MemoryMedium = tsvr::MemoryMedium;

struct DiskAccess {
  enum Op { Reset, Read, Write } op;
  int drive;
  int cylinder, head, sector, count;
  int status;
};

class FakeDisk : public DisketteDrives {
 public:
  // Puts an image into the drive's box (the first is in the drive at start); the
  // change line of the first one is cleared unless `changed`.
  MemoryMedium& Insert(int drive, std::vector<uint8_t> bytes, bool changed = false);
  MemoryMedium& Medium(int drive, size_t index = 0) { return *media_[drive].at(index); }
  std::vector<uint8_t>& Image(int drive = 0, size_t index = 0) {
    return Medium(drive, index).bytes();
  }

  // Every read (or write, or both) of this CHS gives `status`, `times` times (-1: always).
  enum class On { Read, Write, Both };
  void Fault(int cylinder, int head, int sector, int status, On on = On::Both, int times = -1);
  // The n-th transfer (1-based, reads and writes) finds a diskette just put in.
  void ChangeAtTransfer(int n) { changeAt_ = n; }
  // The first transfer of this CHS (of the kind `on`) finds the next diskette of the
  // drive's box in its place, put in just before it: it gives 06h.
  void SwapDisketteAt(int cylinder, int head, int sector, On on) { swapAt_ = {cylinder, head, sector, on}; }
  // The n-th transfer fails with `status`, and so do the retries of the same sector
  // that follow it at once.
  void FailTransfer(int n, int status) {
    failAt_ = n;
    failStatus_ = status;
  }
  // The power goes right after the n-th transfer: PowerCut is thrown.
  void CutPowerAfter(int n) { cutAt_ = n; }
  // More transfers than this throw TooManyTransfers: a pass that never ends.
  void LimitTransfers(int n) { limit_ = n; }
  int transfers() const { return transfers_; }

  void Reset(uint8_t drive) override;
  const std::vector<DiskAccess>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // The transfers of one kind, as "C/H/S" texts.
  std::vector<std::string> Sectors(DiskAccess::Op op) const;
  int Count(DiskAccess::Op op) const;

 protected:
  uint8_t Transfer(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count, uint8_t* buffer,
                   bool write) override;

 private:
  struct FaultRule {
    int status;
    On on;
    int times;
  };
  std::map<std::tuple<int, int, int>, FaultRule> faults_;
  struct SwapRule {
    int cylinder = -1, head = 0, sector = 0;
    On on = On::Both;
  } swapAt_;
  std::map<int, std::vector<MemoryMedium*>> media_;
  std::vector<DiskAccess> log_;
  int transfers_ = 0;
  int changeAt_ = -1;
  int failAt_ = -1, failStatus_ = 0, cutAt_ = -1, limit_ = 100000;
  struct Failing {
    bool active = false;
    int cylinder = 0, head = 0, sector = 0;
    bool write = false;
  } failing_;
};

struct PowerCut {};
struct TooManyTransfers {};

struct ExitCalled {
  int code;
};

class FakeDos : public MemoryDos {
 public:
  explicit FakeDos(FakeDisk& disk) : MemoryDos(DosMemory::CleanPc()), disk_(disk) {}
  void DiskReset() override { ++diskResets; }
  [[noreturn]] void Exit(int code) override { throw ExitCalled{code}; }
  uint16_t Version() override { return version; }
  void ExtendedAbsoluteWrite(uint8_t driveFromOne, uint32_t first, const uint8_t* sector) override;

  uint16_t version = 0x1606;
  int diskResets = 0;
  struct DosWrite {
    int driveFromOne;
    uint32_t first;
  };
  std::vector<DosWrite> dosWrites;

 private:
  FakeDisk& disk_;
};

// One run of text in one colour; a line end is the text "\n".
struct ColorRun {
  int color;
  std::string text;
  bool operator==(const ColorRun&) const = default;
};

class FakeConsole : public Console {
 public:
  void SetColor(int foreground) override { color_ = foreground; }
  void Write(std::string_view text) override;
  void EndLine() override { Write("\n"); }
  void MoveToColumn(int column) override;
  void ClearScreen() override { cleared = true; }
  void ShowCursor() override { cursorShown = true; }
  void Flush() override { ++flushes; }
  void ErrorLine(std::string_view text) override { errors.emplace_back(text); }

  const std::vector<ColorRun>& runs() const { return runs_; }
  // The text as a screen would show it: column moves overwrite the current line.
  std::string Text() const;
  // The lines of Text().
  std::vector<std::string> Lines() const;
  // The colour of the first run that contains `text`, or -1.
  int ColorOf(std::string_view text) const;
  int color() const { return color_; }

  bool cleared = false;
  bool cursorShown = false;
  int flushes = 0;
  std::vector<std::string> errors;

 private:
  int color_ = 7;
  std::vector<ColorRun> runs_;
  std::string screen_;     // finished lines
  std::string line_;       // the current line
  size_t column_ = 0;
};

class FakeKeyboard : public Keyboard {
 public:
  // Each character one key; "\x00" followed by a byte is an extended key.
  void Type(std::string keys);
  void Extended(uint8_t scanCode) { keys_.push_back(std::string{'\0', char(scanCode)}); }
  std::optional<std::string> NextKey() override;
  size_t left() const { return keys_.size(); }

 private:
  std::deque<std::string> keys_;
};

}  // namespace tsvr::test
