// SPDX-License-Identifier: MIT
// The PC BIOS disk service (INT 13h reset, read, write) as the program reaches it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/floppy_geometry.h"

namespace tsvr {

// One call of INT 13h functions 00h, 02h and 03h. `cx` and `dh` are the registers as
// the BIOS takes them: CH cylinder bits 0-7, CL bits 6-7 cylinder bits 8-9, CL bits
// 0-5 the 1-based sector, DH the head. Read and Write return the status byte that
// AH holds with the carry flag set, or 0 when the carry flag is clear.
class BiosDisk {
 public:
  virtual ~BiosDisk() = default;
  virtual void Reset(uint8_t drive) = 0;
  virtual uint8_t Read(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count, uint8_t* buffer) = 0;
  virtual uint8_t Write(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count,
                        const uint8_t* buffer) = 0;
  // INT 13h function 08h: the cylinders, heads and sectors per track of the drive. A
  // drive of this host takes the shape of the diskette in it (an image's geometry);
  // nothing for an empty drive, or a BIOS that cannot tell.
  virtual std::optional<Geometry> DriveGeometry(uint8_t) { return std::nullopt; }
};

// The cylinder and sector encoded in CX, as the BIOS decodes them.
inline int CylinderOfCx(uint16_t cx) { return (cx >> 8) | ((cx & 0xC0) << 2); }
inline int SectorOfCx(uint16_t cx) { return cx & 0x3F; }

}  // namespace tsvr
