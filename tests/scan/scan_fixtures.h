// SPDX-License-Identifier: MIT
// Small builders of sectors and scan texts for the scan tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cure/generic_boot_sector.h"

namespace tsvr::testing {

using Sector = std::array<uint8_t, 512>;

// Bytes from hexadecimal text, "EA 00 00 00 F0".
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::istringstream in(text);
  std::vector<uint8_t> bytes;
  for (unsigned value; in >> std::hex >> value;) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

inline Sector& Put(Sector& sector, size_t offset, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) sector.at(offset + i) = bytes[i];
  return sector;
}

inline Sector Generic() {
  Sector s;
  const auto image = GenericBootSector();
  std::copy(image.begin(), image.end(), s.begin());
  return s;
}

// A sector with one short jump over its parameter block and otherwise nothing the
// heuristics look at: EB 3C 90, zeros, 250 letters A from offset 200 (so that it is not
// uniform even when a test makes its first byte 0), 55 AA. It scans clean with one
// pattern hit, the jump, so a test adds exactly what it checks.
inline Sector Quiet() {
  Sector s{};
  Put(s, 0, {0xEB, 0x3C, 0x90});
  std::fill(s.begin() + 200, s.begin() + 450, 'A');
  Put(s, 510, {0x55, 0xAA});
  return s;
}

inline Sector Filled(uint8_t value) {
  Sector s;
  s.fill(value);
  return s;
}

// The diskette loop's scan text: the sector and the four zero bytes behind it.
inline std::array<uint8_t, 516> DisketteText(const Sector& sector) {
  std::array<uint8_t, 516> text{};
  std::copy(sector.begin(), sector.end(), text.begin());
  return text;
}

}  // namespace tsvr::testing
