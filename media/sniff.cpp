// SPDX-License-Identifier: MIT
// The magic bytes of the formats a diskette comes in, one row each.
#include "media/sniff.h"

#include <array>
#include <cstring>
#include <string_view>

namespace tsvr {
namespace {

struct Magic {
  size_t at;
  std::string_view bytes;
  ImageKind kind;
  const char* name;
};

using namespace std::string_view_literals;

constexpr std::array kMagics{
    Magic{0, "IMD "sv, ImageKind::ImageDisk, "ImageDisk"},
    Magic{0, "TD\0"sv, ImageKind::TeleDisk, "TeleDisk"},
    Magic{0, "td\0"sv, ImageKind::TeleDisk, "TeleDisk"},  // advanced compression
    Magic{0, "CQ\x14"sv, ImageKind::CopyQM, "CopyQM"},
    Magic{0, "EVF\x09\x0d\x0a\xff\x00"sv, ImageKind::Ewf, "EWF"},
    Magic{0, "PK\x03\x04"sv, ImageKind::Zip, "zip"},
    Magic{0, "PK\x05\x06"sv, ImageKind::Zip, "zip"},  // an empty archive
    Magic{0, "7z\xbc\xaf\x27\x1c"sv, ImageKind::SevenZip, "7z"},
    Magic{257, "ustar"sv, ImageKind::Tar, "tar"},
    Magic{0, "\x1f\x8b"sv, ImageKind::Gzip, "gzip"},
    Magic{0, "BZh"sv, ImageKind::Bzip2, "bzip2"},
    Magic{0, "\xfd" "7zXZ\0"sv, ImageKind::Xz, "xz"},
    // A fixed VHD has its footer only at its end and reads as raw sectors; a dynamic
    // one starts with a copy of it.
    Magic{0, "conectix"sv, ImageKind::Vhd, "VHD"},
    Magic{0, "vhdxfile"sv, ImageKind::Vhd, "VHDX"},
    Magic{0, "KDMV"sv, ImageKind::Vmdk, "VMDK"},
    // The descriptor of a flat or split VMDK is text, which is otherwise skipped.
    Magic{0, "# Disk DescriptorFile"sv, ImageKind::Vmdk, "VMDK"},
    Magic{0, "QFI\xfb"sv, ImageKind::Qcow, "qcow2"},
    // Recordings of the magnetic flux or of the bit cells of each track: they hold no
    // sectors until a decoder has found the address marks in them.
    Magic{0, "SCP"sv, ImageKind::Flux, "SCP flux image"},
    Magic{0, "HXCPICFE"sv, ImageKind::Flux, "HFE bitcell image"},
    Magic{0, "HXCHFEV3"sv, ImageKind::Flux, "HFE bitcell image"},
    Magic{0, "HXCMFM"sv, ImageKind::Flux, "MFM bitcell image"},
    Magic{0, "86BF"sv, ImageKind::Flux, "86F bitcell image"},
    Magic{0, "CAPS"sv, ImageKind::Flux, "IPF bitcell image"},
    Magic{0, "WOZ1"sv, ImageKind::Flux, "WOZ bitcell image"},
    Magic{0, "WOZ2"sv, ImageKind::Flux, "WOZ bitcell image"},
};

bool Matches(const uint8_t* head, size_t size, const Magic& m) {
  return size >= m.at + m.bytes.size() && std::memcmp(head + m.at, m.bytes.data(), m.bytes.size()) == 0;
}

// A KryoFlux stream opens with an out-of-band block (0Dh) of type 4, whose text
// starts with "host_date=" or "name=".
bool IsKryoFluxStream(const uint8_t* head, size_t size) {
  if (size < 4 + 5 || head[0] != 0x0D || head[1] != 0x04) return false;
  std::string_view text(reinterpret_cast<const char*>(head + 4), size - 4);
  return text.starts_with("host_date=") || text.starts_with("name=");
}

}  // namespace

Sniffed SniffImage(const uint8_t* head, size_t size) {
  for (const Magic& m : kMagics)
    if (Matches(head, size, m)) return {m.kind, m.name};
  if (IsKryoFluxStream(head, size)) return {ImageKind::Flux, "KryoFlux stream"};
  return {ImageKind::Raw, "raw"};
}

bool IsArchive(ImageKind kind) {
  switch (kind) {
    case ImageKind::Zip:
    case ImageKind::SevenZip:
    case ImageKind::Tar:
    case ImageKind::Gzip:
    case ImageKind::Bzip2:
    case ImageKind::Xz:
      return true;
    default:
      return false;
  }
}

bool IsVirtualDisk(ImageKind kind) {
  return kind == ImageKind::Vhd || kind == ImageKind::Vmdk || kind == ImageKind::Qcow;
}

bool LooksLikeText(const uint8_t* head, size_t size) {
  if (size == 0) return false;
  size_t ascii = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = head[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    if (c == 0x7F) return false;
    ascii += c < 0x80;
  }
  // Accented letters are welcome, but a run of F6h or E5h is a formatted diskette's fill.
  return ascii * 4 >= size * 3;
}

}  // namespace tsvr
