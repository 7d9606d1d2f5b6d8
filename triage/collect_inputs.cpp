// Walking directories for diskette images.
#include "triage/collect_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace tsvr {
namespace {

// The entry's kind from the directory listing; only file systems that do not say
// cost a stat. Links are neither files nor directories here: they are not followed.
unsigned char KindOf(const std::string& path, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return DT_UNKNOWN;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// The regular files below `dir`, recursively; unreadable directories are passed over.
// `skip` is the length of the searched root's prefix, to match `exclude` below it.
void Walk(const std::string& dir, std::vector<std::string>& files, size_t skip,
          const PathFilter& exclude) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    if (!exclude.empty() && exclude.Excluded(path.substr(std::min(skip, path.size())))) continue;
    const unsigned char kind = KindOf(path, e);
    if (kind == DT_DIR)
      Walk(path, files, skip, exclude);
    else if (kind == DT_REG)
      files.push_back(path);
  }
  closedir(d);
}

void AddDirectory(const std::string& root, Inputs& inputs, const PathFilter& exclude) {
  std::vector<std::string> files;
  Walk(root, files, root.back() == '/' ? root.size() : root.size() + 1, exclude);
  std::sort(files.begin(), files.end());
  for (std::string& path : files) {
    // The part below the root, without asking the file system (no links resolved).
    std::string relative = path.substr(std::min(path.size(), root.size()));
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    inputs.images.push_back({std::move(path), relative, false});
  }
}

}  // namespace

Inputs CollectInputs(const std::vector<std::string>& paths, const PathFilter& exclude) {
  Inputs inputs;
  for (const std::string& p : paths) {
    if (!exclude.empty() && exclude.Excluded(p)) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
      AddDirectory(p, inputs, exclude);
    else
      inputs.images.push_back({p, std::filesystem::path(p).filename().string(), true});
  }
  return inputs;
}

}  // namespace tsvr
