// SPDX-License-Identifier: MIT
// The baseline of the triage benchmark: find every file below a directory, open it,
// read its first sector, close it; with a number of threads.
#include <fcntl.h>
#include <unistd.h>

#include "bench/triage/baseline.h"

int main(int argc, char** argv) {
  size_t read = 0, files = 0;
  const bool ran = baseline::Run(argc, argv, "read_first_sector", [](const std::string& path) -> size_t {
    unsigned char sector[512];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const bool whole = pread(fd, sector, sizeof sector, 0) == 512;
    close(fd);
    return whole;
  }, read, files);
  if (!ran) return 2;
  return read == files ? 0 : 1;
}
