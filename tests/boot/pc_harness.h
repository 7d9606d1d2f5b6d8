// SPDX-License-Identifier: MIT
// An emulated PC for the boot-time images: a real-mode CPU (Unicorn) with a small BIOS.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace tsvr::test {

// BIOS disk status bytes, named once.
inline constexpr uint8_t kDiskOk = 0x00;
inline constexpr uint8_t kDiskBadCommand = 0x01;   // unknown function or no such drive
inline constexpr uint8_t kDiskWriteProtected = 0x03;
inline constexpr uint8_t kDiskSectorNotFound = 0x04;
inline constexpr uint8_t kDiskBadCrc = 0x10;
inline constexpr uint8_t kDiskTimeout = 0x80;
inline constexpr uint8_t kDiskNotReady = 0xAA;

// One drive: a raw image with its geometry, faults and write protection.
struct DiskImage {
  int cylinders = 0, heads = 0, sectors = 0;
  std::vector<uint8_t> bytes;
  bool writeProtected = false;
  // Sector faults by logical sector: the status returned and how many more accesses
  // fail (-1: every one).
  struct Fault {
    uint8_t status = kDiskBadCrc;
    int times = -1;
  };
  std::map<uint32_t, Fault> faults;

  static DiskImage Blank(int cylinders, int heads, int sectors);
  uint32_t Lba(int cylinder, int head, int sector) const;
  std::span<uint8_t> Sector(uint32_t lba);
  std::span<const uint8_t> Sector(uint32_t lba) const;
};

// One disk service call as the BIOS saw it.
struct Transfer {
  uint8_t function = 0;   // AH
  uint8_t drive = 0;      // DL
  int cylinder = 0, head = 0, sector = 0;
  uint32_t lba = 0;       // of the first sector, for reads and writes
  uint32_t buffer = 0;    // ES:BX as a linear address
  uint8_t status = 0;
  bool viaSavedEntry = false;  // came in by a far call to the BIOS entry, not INT 13h
};

// Decides each disk service call before the BIOS serves it. Given the request (function,
// drive, CHS, buffer; the logical sector once known) and its index among the calls so
// far; kDiskOk lets the BIOS serve it, any other status fails it with that status and
// leaves the disk and the buffer alone.
using DiskFault = std::function<uint8_t(const Transfer& request, size_t index)>;

// Why a run stopped.
enum class Stop {
  BootSector,      // control reached 0000:7C00h (after the first instruction)
  Bootstrap,       // INT 19h
  Reset,           // FFFF:0000h
  Breakpoint,      // the address given to RunUntil
  WaitingForKey,   // INT 16h with no key left in the script
  Failed,          // an unknown BIOS function or an engine error (the test has failed)
  InstructionLimit,
};
const char* StopName(Stop stop);

// The PC. One per test: a fresh engine with 1 MiB of memory, an interrupt vector
// table whose vectors point into F000h, and a BIOS that serves INT 10h (80 x 25 text),
// 12h, 13h (drive 00h and hard disks 80h, 81h), 16h (scripted keys) and 19h. INT 13h
// is also reached by a far call to its vector (F000:E3FEh), as on a PC. Any other
// function fails the test loudly.
class PcHarness {
 public:
  static constexpr uint16_t kBiosSegment = 0xF000;
  static constexpr uint16_t kDiskEntryOffset = 0xE3FE;
  static constexpr uint16_t kDisketteTableOffset = 0xEFC7;
  static constexpr uint16_t kIretOffset = 0xFF53;

  PcHarness();
  ~PcHarness();
  PcHarness(const PcHarness&) = delete;
  PcHarness& operator=(const PcHarness&) = delete;

  // Drives and machine settings.
  void SetDiskette(DiskImage image) { drives_[0x00] = std::move(image); }
  // A hard disk; the BIOS data area counts it (0040:0075h), as a BIOS's start-up does.
  void SetHardDisk(uint8_t drive, DiskImage image);
  // The count of hard disks in the BIOS data area, for a BIOS that lists fewer.
  void SetListedHardDisks(uint8_t count);
  // The hard disk controller has this drive selected at start-up (the last one the BIOS
  // probed), and the ready test (function 10h) reports the status of the selected
  // drive, whichever drive it names; a reset, read or write selects its drive. Without
  // this call each drive answers the ready test for itself.
  void SetSelectedAtStart(uint8_t drive) { selected_ = drive; }
  DiskImage& Drive(uint8_t drive);
  bool HasDrive(uint8_t drive) const { return drives_.count(drive) != 0; }
  void SetMemoryKb(uint16_t kb);
  // A drive overlay that answers INT 13h function FFh or F9h (carry clear).
  void SetOverlayAnswer(uint8_t function) { overlayFunction_ = function; }
  // Points the INT 13h vector at SEG:OFF and puts a copy of the BIOS entry there.
  void MoveDiskEntry(uint16_t segment, uint16_t offset);
  void SetVector(uint8_t vector, uint16_t segment, uint16_t offset);
  void SetDiskFault(DiskFault fault) { diskFault_ = std::move(fault); }
  // A run that has not handed over after this many instructions has hung.
  void SetInstructionLimit(uint64_t limit) { instructionLimit_ = limit; }

  // Keys: each character with a plausible scan code, or a full AX value.
  void PressKeys(const std::string& keys);
  void PressKey(uint16_t scanAndChar) { keys_.push_back(scanAndChar); }

  // Memory, segment 0 unless a linear address is given.
  std::vector<uint8_t> Peek(uint32_t linear, size_t count);
  void Poke(uint32_t linear, std::span<const uint8_t> bytes);
  uint16_t Peek16(uint32_t linear);
  void Poke16(uint32_t linear, uint16_t value);

  // Starting and running.
  void BootFromDiskette();                  // the BIOS's part: sector 1 to 7C00h
  void BootWith(std::span<const uint8_t> sector);  // the same with a given sector
  void StartAt(uint16_t segment, uint16_t offset);  // sets CS:IP for the next Run
  Stop Run();                               // until a hand-over or a key is wanted
  Stop RunUntil(uint32_t linear);           // ...or the given address is reached

  // What was seen.
  const std::vector<Transfer>& Transfers() const { return transfers_; }
  std::vector<Transfer> Writes() const;
  uint64_t Instructions() const { return instructions_; }
  uint16_t LastKey() const { return lastKey_; }  // the last key handed to the program
  uint16_t Reg(int ucRegister);             // UC_X86_REG_*
  // The screen: characters of a row (80 bytes, code page 437) and attributes.
  std::string Row(int row) const;
  std::string Text(int row, int column, int length) const;
  uint8_t Attr(int row, int column) const;
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  std::string ScreenDump() const;           // every non-blank row, for failure messages
  // Registers at the hand-over (0000:7C00h) or the breakpoint.
  struct Registers { uint16_t cs, ip, ds, es, ss, sp, bp, dx; };
  const Registers& AtStop() const { return atStop_; }

 private:
  static void OnInterrupt(uc_engine* uc, uint32_t intno, void* self);
  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static bool OnBadMemory(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void* self);
  void Check(uc_err err, const char* what);
  void Fail(const std::string& why);
  void StopWith(Stop stop);
  void SetupMemory();
  void ClearScreen();
  void RecordStopRegisters();
  void SetCarry(bool carry);

  // One handler per BIOS function.
  void Video();
  void VideoSetMode();
  void VideoSetCursor();
  void VideoReadCursor();
  void VideoWriteCharAttr();
  void VideoTeletype();
  void MemorySize();
  void Disk(bool viaSavedEntry);
  Transfer DiskRequest(bool viaSavedEntry);
  void LocateSector(Transfer& t);
  uint8_t DiskReset(Transfer& t);
  uint8_t DiskTransfer(Transfer& t, bool write);
  uint8_t DiskReady(Transfer& t);
  void Select(uint8_t drive);
  uint8_t DiskOverlayCheck(Transfer& t);
  uint8_t DiskUnknown(Transfer& t);
  void Keyboard();
  void KeyboardRead();
  void Bootstrap();

  void PutChar(uint8_t ch, uint8_t attr);
  void ScrollUp();
  void SetReg(int ucRegister, uint16_t value);

  uc_engine* uc_ = nullptr;
  std::map<uint8_t, DiskImage> drives_;
  std::deque<uint16_t> keys_;
  uint16_t lastKey_ = 0;
  bool keyPending_ = false;       // stopped inside INT 16h; the key goes in AX on resume
  std::vector<Transfer> transfers_;
  uint8_t overlayFunction_ = 0;
  std::optional<uint8_t> selected_;
  DiskFault diskFault_;
  uint64_t instructions_ = 0;
  uint64_t instructionLimit_ = 20'000'000;
  uint32_t breakpoint_ = 0xFFFFFFFF;
  bool stopped_ = false;
  Stop stop_ = Stop::Failed;
  std::string failure_;
  Registers atStop_{};
  uint8_t chars_[25][80];
  uint8_t attrs_[25][80];
  int cursorRow_ = 0, cursorColumn_ = 0;
  uc_hook hooks_[3] = {};
};

}  // namespace tsvr::test
