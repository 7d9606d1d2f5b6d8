// SPDX-License-Identifier: MIT
// The triage machine and its read-ahead.
#include "triage/triage_machine.h"

#include <algorithm>
#include <cstring>

namespace tsvr {

TriageMachine::TriageMachine(std::unique_ptr<DisketteMedium> diskette)
    : run_(Machine{drives_, dos_, console_, keys_, nullptr}, *this) {
  drives_.AddDiskette(0, std::move(diskette));
  uint8_t sector[512];
  drives_.Read(0, 0x0001, 0, 1, sector);  // the change line of a diskette just put in
  run_.control.UnattendedMode = Attendance::Unattended;
}

int TriageMachine::Ask(int dialogueCode) {
  if (dialogueCode == dialogue::kDisinfect) return dialogue::kYes;
  record_.neededAnswer = true;
  return dialogue::kNo;
}

bool TriageMachine::DriveNotReady(int) {
  record_.neededAnswer = true;
  return false;
}

void ReadAheadMedium::Seed(const std::vector<uint8_t>& bytes) {
  if (loads_ != 0 || bytes.size() < 512 || geometry().Bytes() < 512) return;
  std::memcpy(head_, bytes.data(), 512);
  headBytes_ = 512;
  loads_ = 1;
}

// Whether the read is served from the head, loading it first when it is due.
bool ReadAheadMedium::Load(uint64_t offset, size_t bytes) {
  // The boot sector alone first: most diskettes need nothing else. The first read
  // beyond it brings in the whole head.
  if (loads_ < 2 && offset + bytes > headBytes_ && offset < headLimit_) {
    const uint64_t want = loads_ == 0 && offset == 0 && bytes <= 512 ? 512 : headLimit_;
    // The second load reads only the sectors the first did not bring in.
    const size_t have = headBytes_;
    headBytes_ = size_t(std::min<uint64_t>(want, geometry().Bytes()));
    ++loads_;
    // A short or failing read leaves the sectors to be read one by one.
    if (headBytes_ > have && !inner_->ReadAt(have, head_ + have, headBytes_ - have))
      headBytes_ = 0, loads_ = 2;
  }
  return offset + bytes <= headBytes_;
}

bool ReadAheadMedium::ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) {
  return ReadSectors(offset, buffer, bytes) == SectorRead::Good;
}

SectorRead ReadAheadMedium::ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) {
  if (!Load(offset, bytes)) return inner_->ReadSectors(offset, buffer, bytes);
  std::memcpy(buffer, head_ + offset, bytes);
  return SectorRead::Good;
}

}  // namespace tsvr
