// SPDX-License-Identifier: MIT
// The generic boot sector image, built once from its parts.
#include "cure/generic_boot_sector.h"

#include <array>
#include <cstring>

namespace tsvr {
namespace {

constexpr uint8_t kBootCode[24] = {
    0xFB,              // sti
    0xFC,              // cld
    0x0E, 0x1F,        // push cs / pop ds: the message is addressed as 0000:7C56
    0xBE, 0x56, 0x7C,  // mov si, 7C56h
    0xB4, 0x0E,        // mov ah, 0Eh (teletype)
    0xAC,              // lodsb
    0x3C, 0x00,        // cmp al, 0
    0x74, 0x04,        // je +4 (to the key wait)
    0xCD, 0x10,        // int 10h
    0xEB, 0xF7,        // jmp back to lodsb
    0xB4, 0x10,        // mov ah, 10h (read extended keystroke)
    0xCD, 0x16,        // int 16h
    0xCD, 0x19,        // int 19h: boot again
};

// The message ends LF CR, in that order, as the image has always carried it.
constexpr char kMessage[] = "Not a bootable disk. Replace and press any key to reboot.\n\r";

std::array<uint8_t, 512> Build() {
  std::array<uint8_t, 512> s{};
  const uint8_t head[62] = {
      0xEB, 0x3C, 0x90, 'T', 'E', 'S', 'S', 'I', 'V', 'A', 'R',
      0x00, 0x02,              // 512 bytes per sector
      0x01,                    // 1 sector per cluster
      0x01, 0x00,              // 1 reserved sector
      0x02,                    // 2 FATs
      0xE0, 0x00,              // 224 root entries
      0x40, 0x0B,              // 2880 sectors
      0xF0,                    // media byte of a 1.44 MB diskette
      0x09, 0x00,              // 9 sectors per FAT
      0x12, 0x00,              // 18 sectors per track
      0x02, 0x00,              // 2 heads
      0, 0, 0, 0,              // hidden sectors
      0, 0, 0, 0,              // 32-bit total sectors
      0x00, 0x00,              // drive number, reserved
      0x29,                    // extended boot signature
      0, 0, 0, 0,              // serial number
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      'F', 'A', 'T', '1', '2', ' ', ' ', ' '};
  std::memcpy(s.data(), head, sizeof head);
  std::memcpy(s.data() + 62, kBootCode, sizeof kBootCode);
  std::memcpy(s.data() + 86, kMessage, sizeof kMessage - 1);  // 59 bytes; 145 stays 00
  std::memset(s.data() + 192, 0x90, 96);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

}  // namespace

std::span<const uint8_t, 512> GenericBootSector() {
  static const std::array<uint8_t, 512> image = Build();
  return image;
}

}  // namespace tsvr
