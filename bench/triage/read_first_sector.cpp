// The baseline of the triage benchmark: open each image, read its first sector, close.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_first_sector THREADS LIST\n");
    return 2;
  }
  const unsigned threads = unsigned(std::stoul(argv[1]));
  std::vector<std::string> paths;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) paths.push_back(line);
  std::atomic<size_t> next{0}, read{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      unsigned char sector[512];
      for (size_t i; (i = next++) < paths.size();) {
        int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (pread(fd, sector, sizeof sector, 0) == 512) ++read;
        close(fd);
      }
    });
  for (auto& t : pool) t.join();
  std::printf("%zu\n", read.load());
  return read == paths.size() ? 0 : 1;
}
