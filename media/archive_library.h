// SPDX-License-Identifier: MIT
// libarchive, zlib and liblzma, loaded when the first archive is met: a run over raw
// images never maps them (nor the dozen libraries libarchive brings), so it starts
// faster. Only the declarations of their headers are used; nothing links against them.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zlib.h>

#include <string>

namespace tsvr {

// The functions the archive walk calls, each under its own name.
#define TSVR_LIBARCHIVE_FUNCTIONS(F)                                                          \
  F(archive_read_new) F(archive_read_free) F(archive_read_support_filter_gzip)                \
  F(archive_read_support_filter_bzip2) F(archive_read_support_format_zip)                     \
  F(archive_read_support_format_7zip) F(archive_read_support_format_tar)                      \
  F(archive_read_support_format_raw) F(archive_read_set_read_callback)                        \
  F(archive_read_set_seek_callback) F(archive_read_set_callback_data) F(archive_read_open1)   \
  F(archive_read_next_header) F(archive_read_data) F(archive_error_string) F(archive_set_error) \
  F(archive_format) F(archive_entry_filetype) F(archive_entry_pathname)                       \
  F(archive_entry_size_is_set) F(archive_entry_size) F(archive_entry_hardlink)                \
  F(archive_entry_is_data_encrypted) F(archive_entry_mtime_is_set) F(archive_entry_mtime)
#define TSVR_ZLIB_FUNCTIONS(F) F(crc32)
#define TSVR_LZMA_FUNCTIONS(F) \
  F(lzma_stream_decoder) F(lzma_code) F(lzma_end) F(lzma_memusage) F(lzma_raw_decoder) F(lzma_properties_decode)

struct ArchiveLibrary {
#define TSVR_POINTER(name) decltype(&::name) name = nullptr;
  TSVR_LIBARCHIVE_FUNCTIONS(TSVR_POINTER)
  TSVR_ZLIB_FUNCTIONS(TSVR_POINTER)
  TSVR_LZMA_FUNCTIONS(TSVR_POINTER)
#undef TSVR_POINTER
};

// The libraries (the sonames of Debian's libarchive13, zlib1g and liblzma5), loaded on the first
// call from whichever thread makes it, once. Null when a library or one of its
// functions is missing; `error` then says which and what to install.
const ArchiveLibrary* LoadArchiveLibrary(std::string& error);

}  // namespace tsvr
