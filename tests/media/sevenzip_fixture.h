// SPDX-License-Identifier: MIT
// 7z archives laid out by hand, as a crafted file would be: a signature header, packed
// streams and a header that declares whatever a test wants (a 1 GiB dictionary, a
// hundred million files), with the CRCs right so that only what is declared is wrong.
// Packed data that must decode is made by `xz --format=raw`, a raw LZMA stream as 7z
// keeps one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsvr::test::sevenzip {

using Bytes = std::string;

// 7z's number: as many 1-bits lead the first byte as bytes follow it, low byte first.
inline Bytes Num(uint64_t n) {
  int extra = 0;
  while (extra < 8 && n >= uint64_t(1) << (7 * (extra + 1))) ++extra;
  Bytes b(1, char(extra == 8 ? 0xFF : ((0xFF00 >> extra) & 0xFF) | (n >> (8 * extra))));
  for (int i = 0; i < extra; ++i) b += char(n >> (8 * i));
  return b;
}

inline Bytes Le(uint64_t v, int bytes) {
  Bytes b;
  for (int i = 0; i < bytes; ++i) b += char(v >> (8 * i));
  return b;
}

inline uint32_t Crc32(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : b) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A coder of one stream in and one out: its method ID and its properties.
inline Bytes Coder(const Bytes& id, const Bytes& props) {
  const char flags = char(id.size() | (props.empty() ? 0 : 0x20));
  return flags + id + (props.empty() ? "" : Num(props.size()) + props);
}
inline Bytes Lzma(uint32_t dictionary) { return Coder("\x03\x01\x01", "\x5D" + Le(dictionary, 4)); }
inline Bytes Lzma2(uint8_t property) { return Coder("\x21", Bytes(1, char(property))); }
inline Bytes Ppmd(uint32_t memory) { return Coder("\x03\x04\x01", "\x06" + Le(memory, 4)); }
inline Bytes Copy() { return Coder(Bytes(1, '\0'), ""); }

// Streams of one folder over one packed stream of `packSize` bytes at `packPos`: the
// coders a chain, the first giving the folder's `unpack` bytes, each reading the next.
inline Bytes Streams(uint64_t packPos, uint64_t packSize, const std::vector<Bytes>& coders, uint64_t unpack) {
  Bytes s = "\x06" + Num(packPos) + Num(1) + "\x09" + Num(packSize) + Bytes(1, '\0');
  s += "\x07\x0B" + Num(1) + Bytes(1, '\0') + Num(coders.size());
  for (const Bytes& c : coders) s += c;
  for (size_t i = 0; i + 1 < coders.size(); ++i) s += Num(i) + Num(i + 1);
  s += "\x0C";
  for (size_t i = 0; i < coders.size(); ++i) s += Num(unpack);
  return s + Bytes(1, '\0') + "\x08" + Bytes(2, '\0');  // no CRCs; one stream for the folder
}

// A plain header: the streams, and `files` files, the first named `name` (none when
// empty).
inline Bytes Header(const Bytes& streams, uint64_t files, const std::string& name) {
  Bytes h = "\x01\x04" + streams + "\x05" + Num(files);
  if (!name.empty()) {
    Bytes utf16;
    for (char c : name) utf16 += c, utf16 += '\0';
    utf16 += Bytes(2, '\0');
    h += "\x11" + Num(utf16.size() + 1) + Bytes(1, '\0') + utf16;
  }
  return h + Bytes(2, '\0');
}

// The archive: signature header, `packed` streams, `next` header.
inline Bytes Archive(const Bytes& packed, const Bytes& next) {
  const Bytes start = Le(packed.size(), 8) + Le(next.size(), 8) + Le(Crc32(next), 4);
  return Bytes("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(Crc32(start), 4) + start + packed + next;
}

// An archive whose header is coded by `headerCoder` from the `packedHeader` bytes
// (that give `header`'s length when decoded), after the `packed` streams.
inline Bytes Encoded(const Bytes& packed, const Bytes& packedHeader, const Bytes& headerCoder, size_t headerSize) {
  const Bytes next = "\x17" + Streams(packed.size(), packedHeader.size(), {headerCoder}, headerSize) + Bytes(1, '\0');
  return Archive(packed + packedHeader, next);
}

inline std::vector<uint8_t> ToVector(const Bytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

}  // namespace tsvr::test::sevenzip
