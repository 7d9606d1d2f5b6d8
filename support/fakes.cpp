// SPDX-License-Identifier: MIT
// The fakes' behaviour.
#include "support/fakes.h"

#include <cstring>

#include "platform/bios_status.h"

namespace tsvr::test {

// Simulates a diskette drive, DOS absolute writes, a console and a keyboard in memory, recording
// what the code under test does. Disk transfers run through one method that counts them, applies
// scripted changes, swaps and faults, and then logs the outcome. DOS writes go straight to the
// current diskette of the same fake disk, so they skip that count and log. Console output is kept
// twice: as coloured runs in the order written, and as the screen text after overwriting.
MemoryMedium& FakeDisk::Insert(int drive, std::vector<uint8_t> bytes, bool changed) {
  auto geometry = GeometryForSize(bytes.size());
  auto medium = std::make_unique<MemoryMedium>(std::move(bytes), geometry.value_or(Geometry{80, 2, 18}));
  MemoryMedium* raw = medium.get();
  const bool first = media_[drive].empty();
  media_[drive].push_back(raw);
  AddDiskette(uint8_t(drive), std::move(medium));
  // Tests start with the diskette settled in the drive unless they ask otherwise.
  if (first && !changed) {
    uint8_t sector[512];
    // The qualified call goes past the override, so this read is neither counted nor logged.
    DisketteDrives::Transfer(uint8_t(drive), 0x0001, 0, 1, sector, false);
  }
  return *raw;
}

// One rule per address: a second call replaces the first. A negative `times` never runs out, and 0
// never applies.
void FakeDisk::Fault(int cylinder, int head, int sector, int status, On on, int times) {
  faults_[{cylinder, head, sector}] = FaultRule{status, on, times};
}

void FakeDisk::Reset(uint8_t drive) {
  log_.push_back({DiskAccess::Reset, drive, 0, 0, 0, 0, 0});
}

uint8_t FakeDisk::Transfer(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count, uint8_t* buffer,
                           bool write) {
  // With a limit of 5 the sixth call throws, before anything is logged.
  if (++transfers_ > limit_) throw TooManyTransfers{};
  if (transfers_ == changeAt_) MarkChanged(drive);
  const int cylinder = CylinderOfCx(cx), sector = SectorOfCx(cx);
  if (swapAt_.cylinder == cylinder && swapAt_.head == dh && swapAt_.sector == sector &&
      (swapAt_.on == On::Both || (swapAt_.on == On::Write) == write)) {
    // No cylinder is negative, so the swap happens once.
    swapAt_.cylinder = -1;
    NextDiskette(drive);
  }
  // The failure sticks to this address and direction: retries keep failing until a different
  // transfer clears it.
  if (transfers_ == failAt_) failing_ = {true, cylinder, dh, sector, write};
  else if (failing_.active && (failing_.cylinder != cylinder || failing_.head != dh ||
                               failing_.sector != sector || failing_.write != write))
    failing_.active = false;
  uint8_t status = 0;
  auto fault = faults_.find({cylinder, dh, sector});
  const bool applies = fault != faults_.end() && fault->second.times != 0 &&
                       (fault->second.on == On::Both ||
                        (fault->second.on == On::Write) == write);
  // Only the transfer's first sector is looked up. With no diskette in the drive, the rule is not
  // used up.
  if (applies && Current(drive)) {
    status = uint8_t(fault->second.status);
    if (fault->second.times > 0) --fault->second.times;
  } else if (failing_.active) {
    status = uint8_t(failStatus_);
    // A changed diskette says so once; the next transfer finds it settled.
    if (failStatus_ == bios::kDiskChanged) failing_.active = false;
  } else {
    status = DisketteDrives::Transfer(drive, cx, dh, count, buffer, write);
  }
  log_.push_back({write ? DiskAccess::Write : DiskAccess::Read, drive, cylinder, dh, sector, count,
                  status});
  // Thrown after the transfer and its log entry, so a completed write stays on the diskette.
  if (transfers_ == cutAt_) throw PowerCut{};
  return status;
}

std::vector<std::string> FakeDisk::Sectors(DiskAccess::Op op) const {
  std::vector<std::string> out;
  for (const auto& t : log_)
    if (t.op == op)
      out.push_back(std::to_string(t.cylinder) + "/" + std::to_string(t.head) + "/" +
                    std::to_string(t.sector));
  return out;
}

int FakeDisk::Count(DiskAccess::Op op) const {
  int n = 0;
  for (const auto& t : log_) n += t.op == op;
  return n;
}

void FakeDos::ExtendedAbsoluteWrite(uint8_t driveFromOne, uint32_t first, const uint8_t* sector) {
  dosWrites.push_back({driveFromOne, first});
  // Drives count from 1 here and from 0 in the fake disk.
  if (DisketteMedium* m = disk_.Current(uint8_t(driveFromOne - 1)))
    m->WriteAt(uint64_t(first) * 512, sector, 512);
}

void FakeConsole::Write(std::string_view text) {
  // Newlines written alone and column moves, marked by \x01, stay runs of their own; other text of
  // the same colour is joined.
  if (!runs_.empty() && runs_.back().color == color_ && text != "\n" && runs_.back().text != "\n" &&
      runs_.back().text.rfind("\x01", 0) != 0)
    runs_.back().text += text;
  else
    runs_.push_back({color_, std::string(text)});
  for (char c : text) {
    if (c == '\n') {
      screen_ += line_ + "\n";
      line_.clear();
      column_ = 0;
      continue;
    }
    // After "50%" and a move to column 0, writing "6" leaves "60%".
    if (column_ < line_.size())
      line_[column_] = c;
    else
      line_.push_back(c);
    ++column_;
  }
}

void FakeConsole::MoveToColumn(int column) {
  runs_.push_back({color_, "\x01" + std::to_string(column)});
  column_ = size_t(column);
  if (line_.size() < column_) line_.resize(column_, ' ');
}

std::string FakeConsole::Text() const { return screen_ + line_; }

std::vector<std::string> FakeConsole::Lines() const {
  std::vector<std::string> lines;
  std::string text = Text(), line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // An unfinished last line counts, but "a\n" gives one line, not two.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

int FakeConsole::ColorOf(std::string_view text) const {
  // Text split across two runs is not found and gives -1.
  for (const auto& r : runs_)
    if (r.text.find(text) != std::string::npos) return r.color;
  return -1;
}

void FakeKeyboard::Type(std::string keys) {
  for (char c : keys) keys_.push_back(std::string(1, c));
}

std::optional<std::string> FakeKeyboard::NextKey() {
  if (keys_.empty()) return std::nullopt;
  std::string k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace tsvr::test
