// SPDX-License-Identifier: MIT
// A baseline of the collection benchmark: find every file below a directory, open it
// with libarchive, list its members and read each member's first sector; with a number
// of threads, one archive per thread at a time.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void Walk(const std::string& dir, std::vector<std::string>& files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) Walk(dir + "/" + name, files);
    else if (e->d_type == DT_REG) files.push_back(dir + "/" + name);
  }
  closedir(d);
}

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
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_members THREADS DIR\n");
    return 2;
  }
  const unsigned threads = unsigned(std::stoul(argv[1]));
  std::vector<std::string> paths;
  Walk(argv[2], paths);
  std::atomic<size_t> next{0}, read{0};
  auto work = [&] {
    for (size_t i; (i = next++) < paths.size();) read += ReadMembers(paths[i]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  std::printf("%zu\n", read.load());
  return read ? 0 : 1;
}
