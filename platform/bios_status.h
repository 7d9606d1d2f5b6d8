// SPDX-License-Identifier: MIT
// The BIOS disk status bytes the program names, each once, with its BIOS value.
#pragma once

#include <cstdint>

namespace tsvr::bios {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kInvalidCommand = 0x01;
constexpr uint8_t kWriteProtected = 0x03;
constexpr uint8_t kSectorNotFound = 0x04;  // also a CHS outside the diskette's geometry
constexpr uint8_t kDiskChanged = 0x06;     // the change line: a diskette was put in
constexpr uint8_t kCrcError = 0x10;        // an unreadable sector
constexpr uint8_t kTimedOut = 0x80;        // no diskette in the drive
constexpr uint8_t kNotReady = 0xAA;

}  // namespace tsvr::bios
