// SPDX-License-Identifier: MIT
// The emulated PC: engine set-up, the hooks, and one handler per BIOS function.
#include "tests/boot/pc_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tsvr::test {
namespace {

// Emulates a small real-mode PC on a Unicorn engine. The constructor maps memory, installs the
// hooks and lays out vectors and BIOS stubs; the caller then adds drives, sets the start with
// BootWith or StartAt, and calls Run. While the CPU runs, the interrupt hook hands each BIOS call
// to a handler that takes its arguments from the registers, works on the drives, key queue or
// screen arrays held here, and puts the answer back into the registers. The hooks end a run
// through StopWith, which keeps the first reason given, and Run returns that reason. Disk calls
// are logged in order with their final status.
constexpr uint32_t kMemorySize = 0x100000;
constexpr uint32_t kResetEntry = 0xFFFF0;     // FFFF:0000
constexpr uint32_t kBootAddress = 0x7C00;
constexpr uint32_t kBiosHardDiskCount = 0x475;  // 0040:0075h, hard disks found at start-up
constexpr uint8_t kSavedEntryVector = 0xF1;   // what the BIOS entry stub calls
constexpr uint8_t kBlankAttr = 0x07;

// The INT 13h entry in F000h: the emulated service, then RETF 2 so that the carry
// flag it sets survives the flags the caller pushed (a far call made as an interrupt).
constexpr uint8_t kDiskEntryStub[] = {0xCD, kSavedEntryVector, 0xCA, 0x02, 0x00};

// The diskette parameter table of a 1.44 MB drive, as PC ROMs carry it.
constexpr uint8_t kDisketteTable[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B,
                                        0xFF, 0x6C, 0xF6, 0x0F, 0x08};

// F000:E3FE gives FE3FEh. There is no wrap at 1 MiB: FFFF:0010 gives 100000h, the first address
// past the mapped memory.
uint32_t Linear(uint16_t segment, uint16_t offset) {
  return static_cast<uint32_t>(segment) * 16 + offset;
}

// A plausible scan code for a key the tests press.
uint16_t KeyFor(char c) {
  // Scan codes run on along a keyboard row, so a key's code is the row's first code plus its
  // position. For 'Y', position 5 in the second row, that is 10h + 5 = 15h, and the result is
  // 1559h: the scan code is that of the key, the low byte keeps the case.
  static const char* const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const uint8_t firsts[] = {0x02, 0x10, 0x1E, 0x2C};
  if (c == '\r') return 0x1C0D;
  if (c == '\x1b') return 0x011B;
  if (c == ' ') return 0x3920;
  char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (int r = 0; r < 4; ++r) {
    // strchr also finds the terminating zero, so the test of lower keeps a NUL character from
    // matching the end of the first row.
    if (const char* p = std::strchr(rows[r], lower); p && lower) {
      return static_cast<uint16_t>((firsts[r] + (p - rows[r])) << 8 | static_cast<uint8_t>(c));
    }
  }
  // A character outside the table goes in with scan code 0.
  return static_cast<uint8_t>(c);
}

}  // namespace

const char* StopName(Stop stop) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point at a
  // new Stop value without a name.
  switch (stop) {
    case Stop::BootSector: return "jump to 0000:7C00";
    case Stop::Bootstrap: return "INT 19h";
    case Stop::Reset: return "jump to FFFF:0000";
    case Stop::Breakpoint: return "breakpoint";
    case Stop::WaitingForKey: return "waiting for a key";
    case Stop::Failed: return "failed";
    case Stop::InstructionLimit: return "instruction limit";
  }
  return "?";
}

// --- DiskImage ---------------------------------------------------------------------

DiskImage DiskImage::Blank(int cylinders, int heads, int sectors) {
  DiskImage d;
  d.cylinders = cylinders;
  d.heads = heads;
  d.sectors = sectors;
  // The cast comes first so that the whole product is worked out in size_t: 80 cylinders, 2 heads
  // and 18 sectors give 1,474,560 bytes.
  d.bytes.assign(static_cast<size_t>(cylinders) * heads * sectors * 512, 0);
  return d;
}

uint32_t DiskImage::Lba(int cylinder, int head, int sector) const {
  // Cylinders and heads count from 0, sectors from 1. With 2 heads and 18 sectors, cylinder 1,
  // head 0, sector 1 is (1 * 2 + 0) * 18 + 1 - 1 = 36. The arguments are not checked here;
  // LocateSector tests the ranges before it calls.
  return static_cast<uint32_t>((cylinder * heads + head) * sectors + sector - 1);
}

std::span<uint8_t> DiskImage::Sector(uint32_t lba) {
  // A view into the image, not a copy: writing through it changes the disk, and it ends with the
  // next reallocation of bytes. subspan does no range check, so lba must lie within the image.
  return std::span<uint8_t>(bytes).subspan(static_cast<size_t>(lba) * 512, 512);
}

std::span<const uint8_t> DiskImage::Sector(uint32_t lba) const {
  return std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(lba) * 512, 512);
}

// --- Engine ------------------------------------------------------------------------

PcHarness::PcHarness() {
  Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "uc_open");
  Check(uc_mem_map(uc_, 0, kMemorySize, UC_PROT_ALL), "uc_mem_map");
  // A begin address above the end address (1, 0) makes a hook cover all of memory. The engine
  // keeps this pointer for the callbacks, so the object has to stay where it was built.
  Check(uc_hook_add(uc_, &hooks_[0], UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt),
                    this, 1, 0),
        "uc_hook_add(INTR)");
  Check(uc_hook_add(uc_, &hooks_[1], UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this,
                    1, 0),
        "uc_hook_add(CODE)");
  Check(uc_hook_add(uc_, &hooks_[2], UC_HOOK_MEM_INVALID,
                    reinterpret_cast<void*>(&OnBadMemory), this, 1, 0),
        "uc_hook_add(MEM_INVALID)");
  // Needs the memory mapped above, since it writes the vectors and stubs through the engine.
  SetupMemory();
  // The screen arrays have no initialiser in the class; this gives them their first contents.
  ClearScreen();
}

PcHarness::~PcHarness() {
  if (uc_) uc_close(uc_);
}

void PcHarness::Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

// Inside a hook nothing may be thrown through the engine: note the failure and stop.
void PcHarness::Fail(const std::string& why) {
  // The first message is kept because later ones tend to follow from it: after OnBadMemory,
  // uc_emu_start returns an error too, and Run calls Fail again.
  if (failure_.empty()) failure_ = why;
  StopWith(Stop::Failed);
}

void PcHarness::StopWith(Stop stop) {
  // The first stop wins, so a hook that still fires while the engine is halting cannot replace the
  // reason.
  if (stopped_) return;
  stopped_ = true;
  stop_ = stop;
  uc_emu_stop(uc_);
}

void PcHarness::SetupMemory() {
  // Each vector starts at a plain IRET; the ones with an entry of their own are set afterwards and
  // would be lost if this loop ran later.
  for (int v = 0; v < 256; ++v) SetVector(static_cast<uint8_t>(v), kBiosSegment, kIretOffset);
  SetVector(0x08, kBiosSegment, 0xFEA5);
  // Code that fetches this vector and calls it far, with the flags pushed, lands in the stub,
  // whose INT reaches Disk(true).
  SetVector(0x13, kBiosSegment, kDiskEntryOffset);
  // Vector 1Eh holds the address of data, the diskette parameter table, not of a routine.
  SetVector(0x1E, kBiosSegment, kDisketteTableOffset);
  const uint8_t iret[] = {0xCF};
  Poke(Linear(kBiosSegment, kIretOffset), iret);
  Poke(Linear(kBiosSegment, 0xFEA5), iret);
  Poke(Linear(kBiosSegment, kDiskEntryOffset), kDiskEntryStub);
  Poke(Linear(kBiosSegment, kDisketteTableOffset), kDisketteTable);
  // OnCode stops the run on reaching this address, so the jump is there as memory contents and is
  // not followed.
  const uint8_t resetJump[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};  // jmp F000:E05B
  Poke(kResetEntry, resetJump);
  SetMemoryKb(640);
}

DiskImage& PcHarness::Drive(uint8_t drive) {
  // The reference is to the live image, so a test can set faults or write protection between runs.
  auto it = drives_.find(drive);
  if (it == drives_.end()) throw std::runtime_error("no such drive in the harness");
  return it->second;
}

void PcHarness::SetMemoryKb(uint16_t kb) { Poke16(0x413, kb); }

void PcHarness::SetVector(uint8_t vector, uint16_t segment, uint16_t offset) {
  // The offset word comes first, then the segment: vector 13h lies at 4Ch and 4Eh.
  Poke16(vector * 4u, offset);
  Poke16(vector * 4u + 2, segment);
}

void PcHarness::SetHardDisk(uint8_t drive, DiskImage image) {
  drives_[drive] = std::move(image);
  // Counted anew from the map, so replacing a drive does not count it twice and the diskette at
  // 00h is left out. This overwrites an earlier SetListedHardDisks, which therefore has to come
  // after the drives are set.
  SetListedHardDisks(static_cast<uint8_t>(std::ranges::count_if(
      drives_, [](const auto& d) { return d.first >= 0x80; })));
}

void PcHarness::SetListedHardDisks(uint8_t count) {
  const uint8_t b[] = {count};
  Poke(kBiosHardDiskCount, b);
}

void PcHarness::MoveDiskEntry(uint16_t segment, uint16_t offset) {
  // An INT 13h instruction is served by its number in OnInterrupt whatever the vector says; the
  // move matters to code that reads the vector and calls the address. The stub in F000h stays in
  // place.
  SetVector(0x13, segment, offset);
  Poke(Linear(segment, offset), kDiskEntryStub);
}

void PcHarness::PressKeys(const std::string& keys) {
  for (char c : keys) keys_.push_back(KeyFor(c));
}

std::vector<uint8_t> PcHarness::Peek(uint32_t linear, size_t count) {
  std::vector<uint8_t> bytes(count);
  // A range that leaves the mapped memory makes Check throw.
  Check(uc_mem_read(uc_, linear, bytes.data(), count), "uc_mem_read");
  return bytes;
}

void PcHarness::Poke(uint32_t linear, std::span<const uint8_t> bytes) {
  Check(uc_mem_write(uc_, linear, bytes.data(), bytes.size()), "uc_mem_write");
}

uint16_t PcHarness::Peek16(uint32_t linear) {
  auto b = Peek(linear, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

void PcHarness::Poke16(uint32_t linear, uint16_t value) {
  const uint8_t b[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  Poke(linear, b);
}

uint16_t PcHarness::Reg(int ucRegister) {
  // The engine fills in just the register's own width, so starting from zero lets the same method
  // read 8-bit registers such as AH and DL.
  uint64_t value = 0;
  Check(uc_reg_read(uc_, ucRegister, &value), "uc_reg_read");
  return static_cast<uint16_t>(value);
}

void PcHarness::SetReg(int ucRegister, uint16_t value) {
  uint64_t v = value;
  Check(uc_reg_write(uc_, ucRegister, &v), "uc_reg_write");
}

void PcHarness::SetCarry(bool carry) {
  uint64_t flags = 0;
  Check(uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags), "uc_reg_read(EFLAGS)");
  // Carry is bit 0 of the flags. It can be set directly because the engine goes on after the INT
  // without an IRET that would restore the caller's flags; on the far-call path the stub's RETF 2
  // drops them.
  flags = carry ? (flags | 1) : (flags & ~uint64_t{1});
  Check(uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags), "uc_reg_write(EFLAGS)");
}

std::vector<Transfer> PcHarness::Writes() const {
  std::vector<Transfer> writes;
  for (const Transfer& t : transfers_) {
    // Failed writes are included; a caller that wants those that reached the disk has to look at
    // status.
    if (t.function == 0x03) writes.push_back(t);
  }
  return writes;
}

// --- Running -----------------------------------------------------------------------

void PcHarness::BootFromDiskette() { BootWith(Drive(0x00).Sector(0)); }

void PcHarness::BootWith(std::span<const uint8_t> sector) {
  Poke(kBootAddress, sector);
  SetReg(UC_X86_REG_DS, 0);
  SetReg(UC_X86_REG_ES, 0);
  SetReg(UC_X86_REG_SS, 0);
  // The stack grows down from just below the loaded sector, so pushes do not overwrite it.
  SetReg(UC_X86_REG_SP, kBootAddress);
  // DL = 0 tells the sector that it came from diskette drive 00h.
  SetReg(UC_X86_REG_DX, 0x0000);
  StartAt(0, kBootAddress);
}

void PcHarness::StartAt(uint16_t segment, uint16_t offset) {
  SetReg(UC_X86_REG_CS, segment);
  SetReg(UC_X86_REG_IP, offset);
}

Stop PcHarness::RunUntil(uint32_t linear) {
  // Another stop may come first, so the caller has to check the returned reason. Afterwards the
  // breakpoint goes back to a value that no address in the 1 MiB can equal.
  breakpoint_ = linear;
  Stop stop = Run();
  breakpoint_ = 0xFFFFFFFF;
  return stop;
}

Stop PcHarness::Run() {
  if (keyPending_) {
    // Without a new key the CPU is not started at all, and the program stays inside its INT 16h.
    if (keys_.empty()) return Stop::WaitingForKey;
    lastKey_ = keys_.front();
    SetReg(UC_X86_REG_AX, lastKey_);  // the INT 16h that stopped gets its key now
    keys_.pop_front();
    keyPending_ = false;
  }
  stopped_ = false;
  const uint32_t begin = Linear(Reg(UC_X86_REG_CS), Reg(UC_X86_REG_IP));
  // The end address lies outside memory, and the zero time and count mean no limit, so a normal
  // end comes through StopWith; OnCode does the counting.
  uc_err err = uc_emu_start(uc_, begin, kMemorySize + 1, 0, 0);
  if (err != UC_ERR_OK) {
    Fail(std::string("uc_emu_start: ") + uc_strerror(err));
  } else if (!stopped_) {
    // The engine returned without an error and without a reason from a hook, as it does after HLT.
    Fail("the engine stopped by itself");
  }
  // Hooks only note a failure; it becomes a test failure here, once the engine has returned, with
  // the screen as it stood.
  if (stop_ == Stop::Failed) {
    ADD_FAILURE() << failure_ << "\n" << ScreenDump();
  }
  return stop_;
}

void PcHarness::RecordStopRegisters() {
  // The values are matched by position, so their order must stay that of the fields in Registers.
  atStop_ = {Reg(UC_X86_REG_CS), Reg(UC_X86_REG_IP), Reg(UC_X86_REG_DS),
             Reg(UC_X86_REG_ES), Reg(UC_X86_REG_SS), Reg(UC_X86_REG_SP),
             Reg(UC_X86_REG_BP), Reg(UC_X86_REG_DX)};
}

void PcHarness::OnCode(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* pc = static_cast<PcHarness*>(self);
  if (pc->stopped_) return;
  // Called before each instruction. The count lets the boot sector's own first instruction
  // through, and a later arrival at 7C00h is the hand-over. The count is not reset between runs,
  // so starting at 7C00h on a harness that has already executed something stops at once. This test
  // precedes the breakpoint's, so a breakpoint at 7C00h is then reported as BootSector.
  if (address == kBootAddress && pc->instructions_ > 0) {
    pc->RecordStopRegisters();
    pc->StopWith(Stop::BootSector);
  } else if (address == kResetEntry) {
    pc->StopWith(Stop::Reset);
  } else if (address == pc->breakpoint_) {
    pc->RecordStopRegisters();
    pc->StopWith(Stop::Breakpoint);
  } else if (++pc->instructions_ > pc->instructionLimit_) {
    pc->StopWith(Stop::InstructionLimit);
  }
}

bool PcHarness::OnBadMemory(uc_engine*, uc_mem_type, uint64_t address, int, int64_t,
                            void* self) {
  char text[64];
  std::snprintf(text, sizeof text, "access outside memory at %llXh",
                static_cast<unsigned long long>(address));
  static_cast<PcHarness*>(self)->Fail(text);
  // False tells the engine that the access was not repaired, so emulation ends with an error
  // instead of a retry.
  return false;
}

void PcHarness::OnInterrupt(uc_engine*, uint32_t intno, void* self) {
  auto* pc = static_cast<PcHarness*>(self);
  if (pc->stopped_) return;
  // The engine passes the interrupt number here instead of going through the vector table, and
  // execution goes on after the INT once the handler returns.
  switch (intno) {
    case 0x10: pc->Video(); break;
    case 0x12: pc->MemorySize(); break;
    case 0x13: pc->Disk(false); break;
    case kSavedEntryVector: pc->Disk(true); break;
    case 0x16: pc->Keyboard(); break;
    case 0x19: pc->Bootstrap(); break;
    default: {
      char text[80];
      std::snprintf(text, sizeof text, "INT %02Xh (AX=%04Xh) at %04X:%04X is not emulated",
                    intno, pc->Reg(UC_X86_REG_AX), pc->Reg(UC_X86_REG_CS),
                    pc->Reg(UC_X86_REG_IP));
      pc->Fail(text);
    }
  }
}

// --- INT 10h: 80 x 25 colour text on page 0 ------------------------------------------

void PcHarness::Video() {
  const uint8_t ah = static_cast<uint8_t>(Reg(UC_X86_REG_AH));
  // A mode set names no page, and teletype output is let through whatever BH holds.
  if (ah != 0x00 && ah != 0x0E && Reg(UC_X86_REG_BH) != 0) {
    return Fail("INT 10h on a video page other than 0");
  }
  switch (ah) {
    case 0x00: return VideoSetMode();
    case 0x02: return VideoSetCursor();
    case 0x03: return VideoReadCursor();
    case 0x09: return VideoWriteCharAttr();
    case 0x0E: return VideoTeletype();
  }
  char text[48];
  std::snprintf(text, sizeof text, "INT 10h function %02Xh is not emulated", ah);
  Fail(text);
}

void PcHarness::VideoSetMode() {
  if (Reg(UC_X86_REG_AL) != 0x03) return Fail("INT 10h: only video mode 3 is emulated");
  ClearScreen();
}

void PcHarness::ClearScreen() {
  std::memset(chars_, ' ', sizeof chars_);
  std::memset(attrs_, kBlankAttr, sizeof attrs_);
  cursorRow_ = cursorColumn_ = 0;
}

void PcHarness::VideoSetCursor() {
  // The position is taken unchecked, so the methods that draw have to cope with a cursor off the
  // screen.
  cursorRow_ = Reg(UC_X86_REG_DH);
  cursorColumn_ = Reg(UC_X86_REG_DL);
}

void PcHarness::VideoReadCursor() {
  SetReg(UC_X86_REG_DX, static_cast<uint16_t>(cursorRow_ << 8 | cursorColumn_));
  // The cursor shape is constant, since no function emulated here changes it.
  SetReg(UC_X86_REG_CX, 0x0607);
}

// Function 09h writes CX copies at the cursor and leaves the cursor where it was.
void PcHarness::VideoWriteCharAttr() {
  const auto ch = static_cast<uint8_t>(Reg(UC_X86_REG_AL));
  const auto attr = static_cast<uint8_t>(Reg(UC_X86_REG_BL));
  // Counting in cells lets a run continue on the next row: from row 2, column 78 the cell is 238,
  // and four copies fill columns 78 and 79 of row 2, then 0 and 1 of row 3. At the last cell the
  // rest is dropped, without a scroll.
  int cell = cursorRow_ * 80 + cursorColumn_;
  for (int n = Reg(UC_X86_REG_CX); n > 0 && cell < 25 * 80; --n, ++cell) {
    chars_[cell / 80][cell % 80] = ch;
    attrs_[cell / 80][cell % 80] = attr;
  }
}

void PcHarness::VideoTeletype() {
  const auto ch = static_cast<uint8_t>(Reg(UC_X86_REG_AL));
  if (ch == 0x07) return;
  if (ch == 0x08) {
    // Backspace only moves the cursor; the character stays, and column 0 is the limit.
    if (cursorColumn_ > 0) --cursorColumn_;
  } else if (ch == 0x0D) {
    cursorColumn_ = 0;
  } else if (ch == 0x0A) {
    // A line feed keeps the column; returning to column 0 takes a carriage return.
    if (++cursorRow_ == 25) ScrollUp();
  } else {
    // Teletype keeps the colour already in the cell. The remainders keep the index inside the
    // array when the cursor is off the screen, where PutChar then draws nothing.
    PutChar(ch, attrs_[cursorRow_ % 25][cursorColumn_ % 80]);
  }
}

void PcHarness::PutChar(uint8_t ch, uint8_t attr) {
  if (cursorRow_ >= 25 || cursorColumn_ >= 80) return;
  chars_[cursorRow_][cursorColumn_] = ch;
  attrs_[cursorRow_][cursorColumn_] = attr;
  // The wrap comes at once, not with the next character: writing row 24, column 79 scrolls and
  // leaves the cursor at row 24, column 0.
  if (++cursorColumn_ == 80) {
    cursorColumn_ = 0;
    if (++cursorRow_ == 25) ScrollUp();
  }
}

void PcHarness::ScrollUp() {
  // Source and target overlap by 23 rows, hence memmove.
  std::memmove(chars_[0], chars_[1], 24 * 80);
  std::memmove(attrs_[0], attrs_[1], 24 * 80);
  std::memset(chars_[24], ' ', 80);
  std::memset(attrs_[24], kBlankAttr, 80);
  cursorRow_ = 24;
}

std::string PcHarness::Row(int row) const {
  // The length is given because a cell may hold a zero byte, which would otherwise end the string.
  return std::string(reinterpret_cast<const char*>(chars_[row]), 80);
}

std::string PcHarness::Text(int row, int column, int length) const {
  // A length past column 79 is cut off; a column above 80 makes substr throw.
  return Row(row).substr(static_cast<size_t>(column), static_cast<size_t>(length));
}

uint8_t PcHarness::Attr(int row, int column) const { return attrs_[row][column]; }

std::string PcHarness::ScreenDump() const {
  std::string dump;
  for (int r = 0; r < 25; ++r) {
    std::string row = Row(r);
    // Blank rows are left out, and the printed number keeps the others identifiable.
    if (row.find_first_not_of(' ') == std::string::npos) continue;
    char head[8];
    std::snprintf(head, sizeof head, "%2d |", r);
    dump += head + row + "|\n";
  }
  return dump;
}

// --- INT 12h, 16h, 19h ---------------------------------------------------------------

void PcHarness::MemorySize() { SetReg(UC_X86_REG_AX, Peek16(0x413)); }

void PcHarness::Keyboard() {
  const uint8_t ah = static_cast<uint8_t>(Reg(UC_X86_REG_AH));
  if (ah == 0x00 || ah == 0x10) return KeyboardRead();
  char text[48];
  std::snprintf(text, sizeof text, "INT 16h function %02Xh is not emulated", ah);
  Fail(text);
}

// With the script used up, the run stops here; the next Run hands over the next key.
void PcHarness::KeyboardRead() {
  if (keys_.empty()) {
    // AX is left alone for now; Run fills it in before the program goes on.
    keyPending_ = true;
    return StopWith(Stop::WaitingForKey);
  }
  lastKey_ = keys_.front();
  SetReg(UC_X86_REG_AX, lastKey_);
  keys_.pop_front();
}

void PcHarness::Bootstrap() { StopWith(Stop::Bootstrap); }

// --- INT 13h -----------------------------------------------------------------------

void PcHarness::Disk(bool viaSavedEntry) {
  Transfer t = DiskRequest(viaSavedEntry);
  const bool moves = t.function == 0x02 || t.function == 0x03;
  // A function nobody emulated fails loudly even where a fault was meant for it.
  const bool emulated = moves || t.function == 0x00 || t.function == 0x10 ||
                        t.function == 0xF9 || t.function == 0xFF;
  // The index passed is the one this call will have in transfers_, because the call is appended
  // only after it has been served.
  uint8_t status = emulated && diskFault_ ? diskFault_(t, transfers_.size()) : kDiskOk;
  if (status != kDiskOk) {
    if (moves) SetReg(UC_X86_REG_AL, 0);  // nothing transferred
  } else {
    switch (t.function) {
      case 0x00: status = DiskReset(t); break;
      case 0x02: status = DiskTransfer(t, false); break;
      case 0x03: status = DiskTransfer(t, true); break;
      case 0x10: status = DiskReady(t); break;
      case 0xF9:
      case 0xFF: status = DiskOverlayCheck(t); break;
      default: status = DiskUnknown(t);
    }
  }
  t.status = status;
  transfers_.push_back(t);
  // For reads and writes AL carries the sector count, otherwise 0. A three-sector read that meets
  // a CRC fault (10h) on its second sector returns AX = 1001h with carry set.
  const uint16_t al = moves ? Reg(UC_X86_REG_AL) : 0;
  SetReg(UC_X86_REG_AX, static_cast<uint16_t>(status << 8 | al));
  SetCarry(status != kDiskOk);
}

// The call as the registers state it: CX and DH in INT 13h form, ES:BX.
Transfer PcHarness::DiskRequest(bool viaSavedEntry) {
  Transfer t;
  t.function = static_cast<uint8_t>(Reg(UC_X86_REG_AH));
  t.drive = static_cast<uint8_t>(Reg(UC_X86_REG_DL));
  t.viaSavedEntry = viaSavedEntry;
  const uint16_t cx = Reg(UC_X86_REG_CX);
  // CH holds the low eight bits of the cylinder, and the top two bits of CL are bits 8 and 9. CX =
  // 01C2h gives 01h | 300h = cylinder 769, and sector 2.
  t.cylinder = (cx >> 8) | ((cx & 0xC0) << 2);
  t.sector = cx & 0x3F;
  t.head = Reg(UC_X86_REG_DH);
  t.buffer = Linear(Reg(UC_X86_REG_ES), Reg(UC_X86_REG_BX));
  if (t.function == 0x02 || t.function == 0x03) LocateSector(t);
  return t;
}

// The logical sector of a read or write, when the drive exists and the CHS is on it.
void PcHarness::LocateSector(Transfer& t) {
  auto it = drives_.find(t.drive);
  // When the place does not exist lba stays 0, which is also the number of the first sector, so
  // lba alone does not show that a request was valid.
  if (it == drives_.end()) return;
  const DiskImage& d = it->second;
  if (t.sector >= 1 && t.sector <= d.sectors && t.head < d.heads && t.cylinder < d.cylinders) {
    t.lba = d.Lba(t.cylinder, t.head, t.sector);
  }
}

uint8_t PcHarness::DiskReset(Transfer& t) {
  Select(t.drive);
  return drives_.count(t.drive) ? kDiskOk : kDiskBadCommand;
}

uint8_t PcHarness::DiskReady(Transfer& t) {
  // With a selection in force the drive named in the call is ignored: if 81h is selected but
  // absent, a test of 80h returns AAh.
  if (selected_) return drives_.count(*selected_) ? kDiskOk : kDiskNotReady;
  return drives_.count(t.drive) ? kDiskOk : kDiskBadCommand;
}

// Only a drive that is there answers its selection; the diskette has a controller of
// its own.
void PcHarness::Select(uint8_t drive) {
  // Selection is tracked only once SetSelectedAtStart has given a first value; a call for an
  // absent drive or the diskette leaves it unchanged.
  if (selected_ && drive >= 0x80 && drives_.count(drive)) selected_ = drive;
}

uint8_t PcHarness::DiskOverlayCheck(Transfer& t) {
  // overlayFunction_ starts at 0, so neither F9h nor FFh succeeds until a test sets an answer.
  return t.function == overlayFunction_ ? kDiskOk : kDiskBadCommand;
}

uint8_t PcHarness::DiskUnknown(Transfer& t) {
  char text[48];
  std::snprintf(text, sizeof text, "INT 13h function %02Xh is not emulated", t.function);
  Fail(text);
  return kDiskBadCommand;
}

// Reads and writes AL sectors from CHS in CX/DX to ES:BX; AL becomes the count done.
uint8_t PcHarness::DiskTransfer(Transfer& t, bool write) {
  const int count = Reg(UC_X86_REG_AL);
  auto it = drives_.find(t.drive);
  // An absent diskette drive times out, while an absent hard disk is refused as a bad command.
  if (it == drives_.end()) return t.drive < 0x80 ? kDiskTimeout : kDiskBadCommand;
  // Selected before the range check, so a request for a sector that does not exist still switches
  // drives. One failed by diskFault_ never gets here and does not.
  Select(t.drive);
  DiskImage& d = it->second;
  if (count == 0 || t.sector < 1 || t.sector > d.sectors || t.head >= d.heads ||
      t.cylinder >= d.cylinders) {
    return kDiskSectorNotFound;
  }
  uint32_t buffer = t.buffer;
  int done = 0;
  uint8_t status = kDiskOk;
  // Sectors follow in logical order, so a transfer runs on over the end of a track or cylinder.
  for (uint32_t lba = t.lba; done < count; ++done, ++lba, buffer += 512) {
    if (lba * 512 >= d.bytes.size()) { status = kDiskSectorNotFound; break; }
    if (auto f = d.faults.find(lba); f != d.faults.end() && f->second.times != 0) {
      // A positive count is used up by one per failing access: with 2, two accesses fail and the
      // third goes through. A negative count is never reduced, so that fault is permanent.
      if (f->second.times > 0) --f->second.times;
      status = f->second.status;
      break;
    }
    if (write && d.writeProtected) { status = kDiskWriteProtected; break; }
    if (write) {
      auto bytes = Peek(buffer, 512);
      std::memcpy(d.Sector(lba).data(), bytes.data(), 512);
    } else {
      Poke(buffer, d.Sector(lba));
    }
  }
  // On an error partway, done is the number of sectors moved before it, and those stay written or
  // loaded.
  SetReg(UC_X86_REG_AL, static_cast<uint16_t>(done));
  return status;
}

}  // namespace tsvr::test
