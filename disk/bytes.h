// SPDX-License-Identifier: MIT
// Little-endian loads and stores over byte arrays.
#pragma once

#include <cstdint>

namespace tsvr {

inline uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Read32(const uint8_t* p) { return Read16(p) | (uint32_t(Read16(p + 2)) << 16); }
inline void Write16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t(v >> 8);
}
inline void Write32(uint8_t* p, uint32_t v) {
  Write16(p, uint16_t(v & 0xFFFF));
  Write16(p + 2, uint16_t(v >> 16));
}

}  // namespace tsvr
