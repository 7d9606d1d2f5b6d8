// Walking directories for diskette images.
#include "triage/collect_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace tsvr {
namespace {

// The entry's kind from the directory listing; only file systems that do not say
// cost a stat. Links are neither files nor directories here: they are not followed.
unsigned char KindOf(int dir, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type;
  struct stat st {};
  if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

}  // namespace

// A directory's files and subdirectories, sorted so that going through them depth
// first gives the whole paths in byte order: "a.img" < "a/..." < "a-b/..." as strings.
void InputWalk::Open(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;  // unreadable directories are passed over
  Level level;
  level.prefix = dir.back() == '/' ? dir : dir + "/";
  const int fd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char kind = KindOf(fd, e);
    if (kind == DT_DIR && skip_) {
      struct stat st {};
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          std::pair{st.st_dev, st.st_ino} == *skip_)
        continue;
    }
    if (kind == DT_DIR)
      level.entries.push_back({std::string(name) + "/", true});
    else if (kind == DT_REG)
      level.entries.push_back({std::string(name), false});
  }
  closedir(d);
  std::sort(level.entries.begin(), level.entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  levels_.push_back(std::move(level));
}

bool InputWalk::Next(Input& input) {
  identity_ = {};
  for (;;) {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        levels_.pop_back();
        continue;
      }
      const Entry& e = level.entries[level.next++];
      if (e.directory) {
        Open(level.prefix + e.key.substr(0, e.key.size() - 1));
        continue;
      }
      input.path.assign(level.prefix).append(e.key);  // the slot's buffer reused
      // The part below the root, without asking the file system (no links resolved).
      const size_t from = std::min(input.path.size(), root_.size());
      const size_t start = input.path.find_first_not_of('/', from);
      input.relative.assign(input.path, std::min(start, input.path.size()));
      input.named = false;
      struct stat st {};
      if (identify_ && stat(input.path.c_str(), &st) == 0) identity_ = {st.st_dev, st.st_ino};
      return true;
    }
    if (nextPath_ == paths_.size()) return false;
    const std::string& p = paths_[nextPath_++];
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      root_ = p;
      Open(p);
      continue;
    }
    input.path = p;
    input.relative = std::filesystem::path(p).filename().string();
    input.named = true;
    struct stat st {};
    if (identify_ && stat(p.c_str(), &st) == 0) identity_ = {st.st_dev, st.st_ino};
    return true;
  }
}

Inputs CollectInputs(const std::vector<std::string>& paths) {
  Inputs inputs;
  InputWalk walk(paths);
  for (Input input; walk.Next(input);) inputs.images.push_back(input);
  return inputs;
}

}  // namespace tsvr
