// SPDX-License-Identifier: MIT
// What the baselines of the triage benchmark share: the walk of a directory's files and
// the threads that take the files one after another.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace baseline {

inline void Walk(const std::string& dir, std::vector<std::string>& files) {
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

// `program THREADS DIR`: walks DIR, then gives each file to `read` on THREADS threads
// and prints the sum of what it gave; false when the arguments are wrong.
inline bool Run(int argc, char** argv, const char* program,
                const std::function<size_t(const std::string&)>& read, size_t& total,
                size_t& files) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s THREADS DIR\n", program);
    return false;
  }
  const unsigned threads = unsigned(std::stoul(argv[1]));
  std::vector<std::string> paths;
  Walk(argv[2], paths);
  std::atomic<size_t> next{0}, sum{0};
  auto work = [&] {
    for (size_t i; (i = next++) < paths.size();) sum += read(paths[i]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  std::printf("%zu\n", sum.load());
  total = sum.load();
  files = paths.size();
  return true;
}

}  // namespace baseline
