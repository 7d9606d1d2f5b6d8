// SPDX-License-Identifier: MIT
// The BIOS view of the two diskette drives over any kind of medium.
#include "platform/diskette_drives.h"

#include "platform/bios_status.h"

namespace tsvr {

// Presents boxes of diskettes as BIOS drives that answer with status bytes. Each drive keeps an
// index into its box and a change flag; putting a diskette in sets the flag, and the next transfer
// clears it. Read and Write both end in Transfer, which finds the medium through Current and turns
// its result into a status.
void DisketteDrives::AddDiskette(uint8_t drive, std::unique_ptr<DisketteMedium> medium) {
  Drive* d = DriveOf(drive);
  if (!d) return;
  if (d->box.empty()) d->changed = true;  // put in at start-up
  d->box.push_back(std::move(medium));
}

DisketteMedium* DisketteDrives::Current(uint8_t drive) {
  Drive* d = DriveOf(drive);
  if (!d || d->current >= d->box.size()) return nullptr;
  return d->box[d->current].get();
}

void DisketteDrives::NextDiskette(uint8_t drive) {
  Drive* d = DriveOf(drive);
  if (!d || d->current >= d->box.size()) return;
  // Flushed before the index moves on, because Current cannot reach this medium afterwards.
  d->box[d->current]->Flush();
  ++d->current;
  // With two diskettes the first call sets the flag for the second one; the next call leaves the
  // drive empty and the flag clear.
  d->changed = d->current < d->box.size();
}

bool DisketteDrives::ReopenForWriting(uint8_t drive) {
  DisketteMedium* medium = Current(drive);
  return medium && medium->ReopenForWriting();
}

std::string DisketteDrives::NeverWritableReason(uint8_t drive) {
  DisketteMedium* medium = Current(drive);
  return medium ? medium->NeverWritableReason() : std::string();
}

// Covers the whole box, diskettes already taken out included.
void DisketteDrives::FlushAll() {
  for (Drive& d : drives_)
    for (auto& medium : d.box) medium->Flush();
}

// Does nothing, so a pending change report survives a reset.
void DisketteDrives::Reset(uint8_t) {}

uint8_t DisketteDrives::Read(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count,
                             uint8_t* buffer) {
  return Transfer(drive, cx, dh, count, buffer, false);
}

uint8_t DisketteDrives::Write(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count,
                              const uint8_t* buffer) {
  // The medium only reads from the buffer on a write.
  return Transfer(drive, cx, dh, count, const_cast<uint8_t*>(buffer), true);
}

std::optional<Geometry> DisketteDrives::DriveGeometry(uint8_t drive) {
  if (DisketteMedium* medium = Current(drive)) return medium->geometry();
  return std::nullopt;
}

void DisketteDrives::MarkChanged(uint8_t drive) {
  if (Drive* d = DriveOf(drive)) d->changed = true;
}

uint8_t DisketteDrives::Transfer(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count,
                                 uint8_t* buffer, bool write) {
  DisketteMedium* medium = Current(drive);
  if (!medium) return bios::kTimedOut;
  Drive* d = DriveOf(drive);
  // This call moves no data; the caller has to repeat it. The flag is tested before write
  // protection and geometry, so 06h hides either of those until the retry.
  if (d->changed) {
    d->changed = false;
    return bios::kDiskChanged;
  }
  if (write && medium->writeProtected()) return bios::kWriteProtected;
  const Geometry& g = medium->geometry();
  const int sector = SectorOfCx(cx);
  // A transfer stays on one track.
  auto first = g.Offset(CylinderOfCx(cx), dh, sector);
  // With 18 sectors per track, 9 sectors from sector 10 end at 18 and pass; 10 would end at 19 and
  // give 04h.
  auto last = g.Offset(CylinderOfCx(cx), dh, sector + count - 1);
  if (count == 0 || !first || !last) return bios::kSectorNotFound;
  const size_t bytes = size_t(count) * 512;
  const SectorRead done =
      write ? medium->WriteSectors(*first, buffer, bytes) : medium->ReadSectors(*first, buffer, bytes);
  switch (done) {
    case SectorRead::Good: return bios::kOk;
    case SectorRead::NotFound: return bios::kSectorNotFound;
    case SectorRead::DataError: break;
  }
  return medium->FailureStatus();
}

// Null for any drive but 0 and 1, which Transfer then reports as an empty drive.
DisketteDrives::Drive* DisketteDrives::DriveOf(uint8_t drive) {
  return drive < drives_.size() ? &drives_[drive] : nullptr;
}

}  // namespace tsvr
