// SPDX-License-Identifier: MIT
// A baseline of the collection benchmark: find every file below a directory, open it
// with libarchive, list its members and read each member's first sector; with a number
// of threads, one archive per thread at a time.
#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "bench/triage/baseline.h"

namespace {

// The members of one archive whose first sector could be read.
size_t ReadMembers(const std::string& path) {
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  size_t read = 0;
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    unsigned char sector[512];
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK)
      if (archive_entry_filetype(entry) == AE_IFREG && archive_read_data(a, sector, sizeof sector) == 512)
        ++read;
  }
  archive_read_free(a);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  size_t read = 0, files = 0;
  if (!baseline::Run(argc, argv, "read_members", ReadMembers, read, files)) return 2;
  return read ? 0 : 1;
}
