// SPDX-License-Identifier: MIT
// What libarchive's 7z reader will hold in memory for one archive, told from the
// archive's own headers before libarchive reads any of it. libarchive allocates what a
// 7z's headers declare, with no limit a caller can set: the dictionary each LZMA coder
// names (up to 4 GiB, its pages filled as far as the data goes), a PPMd coder's model,
// a table entry for every file and stream. So the headers are read here first, within
// bounds: the signature header, the next header, and when that is encoded (7-Zip
// compresses its headers), the header decoded with liblzma.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "media/input_memory.h"

namespace tsvr {

// Reads the `n` bytes of the archive from `offset` into `into`; false when they are not
// all there.
using SevenZipRead = std::function<bool(uint64_t offset, uint8_t* into, size_t n)>;

struct SevenZipNeeds {
  size_t bytes = 0;  // taken from the input's memory, for as long as libarchive reads the archive
  std::string what;  // the largest part of it, in words: "its LZMA dictionary alone is 1024 MiB"
};

// Reads the headers of the 7z archive of `size` bytes behind `read` and takes from
// `memory` what libarchive's reader holds while it reads the archive: the decoders of
// the header and the largest of every kind in the archive's folders (an LZMA or LZMA2
// dictionary, a PPMd model, the streams BCJ2 holds), its tables of files, folders and
// streams, the header itself. The caller gives `bytes` back when libarchive is done
// with the archive. Reading the headers here takes no more than that, counted first.
//
// Every byte it reads, it reads through `read` once, so that a caller may keep them for
// libarchive to read in their place.
//
// An archive whose header is encrypted is counted as far as the header's own decoders:
// libarchive reads no further than them either, and calls it encrypted.
//
// Gives instead, with nothing kept taken, the rest of a sentence that begins "7z
// archive ": "is damaged: ..." when the headers do not hold together or do not decode,
// "cannot be read: ..." for a header coded by a method read only by 7-Zip, or "needs N
// MiB to be read, more than ...: ..." past what the input may hold.
std::variant<SevenZipNeeds, std::string> ReadSevenZipNeeds(const SevenZipRead& read, uint64_t size,
                                                           InputMemory& memory);

}  // namespace tsvr
