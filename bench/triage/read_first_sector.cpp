// SPDX-License-Identifier: MIT
// The baseline of the triage benchmark: find every file below a directory, open it,
// read its first sector, close it; with a number of threads.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_first_sector THREADS DIR\n");
    return 2;
  }
  const unsigned threads = unsigned(std::stoul(argv[1]));
  std::vector<std::string> paths;
  Walk(argv[2], paths);
  std::atomic<size_t> next{0}, read{0};
  auto work = [&] {
    unsigned char sector[512];
    for (size_t i; (i = next++) < paths.size();) {
      int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (pread(fd, sector, sizeof sector, 0) == 512) ++read;
      close(fd);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  std::printf("%zu\n", read.load());
  return read == paths.size() ? 0 : 1;
}
