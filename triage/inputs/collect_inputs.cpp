// SPDX-License-Identifier: MIT
// Walking directories for diskette images.
#include "triage/inputs/collect_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tsvr {
namespace {

// The entry's kind from the directory listing; only file systems that do not say
// cost a stat. Links are neither files nor directories here: they are not followed.
unsigned char KindOf(int dir, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type;
  struct stat st {};
  if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return IFTODT(st.st_mode);
}

// Why an entry that is neither a file nor a directory holds no image to read.
const char* NotAFile(unsigned char kind) {
  switch (kind) {
    case DT_LNK: return "symbolic link";
    case DT_FIFO: return "fifo";
    case DT_SOCK: return "socket";
    case DT_CHR:
    case DT_BLK: return "device";
    default: return nullptr;
  }
}

}  // namespace

// A directory listed ahead of the walk: done once `level` holds it (or it could not be
// read).
struct InputWalk::Listing {
  std::string dir;
  bool done = false, readable = false;
  Level level;
};

struct InputWalk::Lister {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Listing>> queue;
  bool stop = false;
  std::thread thread;
};

InputWalk::InputWalk(std::vector<std::string> paths, PathFilter exclude)
    : paths_(std::move(paths)), exclude_(std::move(exclude)) {}

InputWalk::~InputWalk() {
  if (!lister_) return;
  {
    std::lock_guard<std::mutex> lock(lister_->mutex);
    lister_->stop = true;
  }
  lister_->changed.notify_all();
  lister_->thread.join();
}

void InputWalk::ListAhead(unsigned ahead) { aheadCount_ = ahead; }

// The lister's thread starts with the first directory asked for ahead: a walk of files
// named alone never needs it.
void InputWalk::StartLister() {
  if (lister_) return;
  lister_ = std::make_unique<Lister>();
  lister_->thread = std::thread([this] { ListerLoop(); });
}

void InputWalk::ListerLoop() {
  std::unique_lock<std::mutex> lock(lister_->mutex);
  for (;;) {
    lister_->changed.wait(lock, [&] { return lister_->stop || !lister_->queue.empty(); });
    if (lister_->stop) return;
    std::shared_ptr<Listing> listing = lister_->queue.front();
    lister_->queue.pop_front();
    lock.unlock();
    Level level;
    const bool readable = List(listing->dir, skip_, level);
    lock.lock();
    listing->level = std::move(level);
    listing->readable = readable;
    listing->done = true;
    lister_->changed.notify_all();
  }
}

// A directory's files and subdirectories, sorted so that going through them depth
// first gives the whole paths in byte order: "a.img" < "a/..." < "a-b/..." as strings.
bool InputWalk::List(const std::string& dir, const std::optional<std::pair<dev_t, ino_t>>& skip,
                     Level& level) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;  // unreadable directories are passed over
  level.prefix = dir.back() == '/' ? dir : dir + "/";
  const int fd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char kind = KindOf(fd, e);
    if (kind == DT_DIR && skip) {
      struct stat st {};
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          std::pair{st.st_dev, st.st_ino} == *skip)
        continue;
    }
    if (kind == DT_DIR)
      level.entries.push_back({std::string(name) + "/", true});
    else if (kind == DT_REG)
      level.entries.push_back({std::string(name), false});
    else if (const char* reason = NotAFile(kind))
      level.entries.push_back({std::string(name), false, reason});
  }
  closedir(d);
  std::sort(level.entries.begin(), level.entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return true;
}

// Opens a level, from its listing made ahead when there is one.
void InputWalk::Open(const std::string& dir, std::shared_ptr<Listing> listed) {
  Level level;
  if (listed) {
    std::unique_lock<std::mutex> lock(lister_->mutex);
    lister_->changed.wait(lock, [&] { return listed->done; });
    if (!listed->readable) return;
    level = std::move(listed->level);
  } else if (!List(dir, skip_, level)) {
    return;
  }
  if (aheadCount_) level.ahead.resize(level.entries.size());
  levels_.push_back(std::move(level));
  if (aheadCount_) AskAhead(levels_.back());
}

// Keeps `aheadCount_` directories after the walk's place in the level asked for.
void InputWalk::AskAhead(Level& level) {
  size_t asked = 0;
  for (size_t i = level.next; i < level.nextAhead; ++i) asked += level.ahead[i] != nullptr;
  bool added = false;
  while (asked < aheadCount_ && level.nextAhead < level.entries.size()) {
    const size_t i = level.nextAhead++;
    if (!level.entries[i].directory) continue;
    StartLister();
    auto listing = std::make_shared<Listing>();
    const std::string& key = level.entries[i].key;
    listing->dir = level.prefix + key.substr(0, key.size() - 1);
    level.ahead[i] = listing;
    std::lock_guard<std::mutex> lock(lister_->mutex);
    lister_->queue.push_back(std::move(listing));
    ++asked, added = true;
  }
  if (added) lister_->changed.notify_all();
}

// Whether the entry's path below the searched directory matches --exclude.
bool InputWalk::Excluded(const std::string& prefix, const Entry& e) const {
  std::string path = prefix + (e.directory ? e.key.substr(0, e.key.size() - 1) : e.key);
  const size_t from = std::min(path.size(), root_.size());
  return exclude_.Excluded(path.substr(std::min(path.find_first_not_of('/', from), path.size())));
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
      const size_t at = level.next++;
      const Entry& e = level.entries[at];
      if (!exclude_.empty() && Excluded(level.prefix, e)) continue;
      if (e.directory) {
        std::shared_ptr<Listing> listed;
        if (aheadCount_) {
          listed = std::move(level.ahead[at]);
          AskAhead(level);
        }
        // The level may move when the child is pushed: nothing of it is used after.
        Open(level.prefix + e.key.substr(0, e.key.size() - 1), std::move(listed));
        continue;
      }
      input.path.assign(level.prefix).append(e.key);  // the slot's buffer reused
      // The part below the root, without asking the file system (no links resolved).
      const size_t from = std::min(input.path.size(), root_.size());
      const size_t start = input.path.find_first_not_of('/', from);
      input.relative.assign(input.path, std::min(start, input.path.size()));
      input.named = false;
      input.skipReason = e.skipReason;
      struct stat st {};
      if (identify_ && stat(input.path.c_str(), &st) == 0) identity_ = {st.st_dev, st.st_ino};
      return true;
    }
    if (nextPath_ == paths_.size()) return false;
    const std::string& p = paths_[nextPath_++];
    if (!exclude_.empty() && exclude_.Excluded(p)) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      root_ = p;
      Open(p);
      continue;
    }
    input.path = p;
    input.relative = std::filesystem::path(p).filename().string();
    input.named = true;
    input.skipReason = nullptr;
    struct stat st {};
    if (identify_ && stat(p.c_str(), &st) == 0) identity_ = {st.st_dev, st.st_ino};
    return true;
  }
}

Inputs CollectInputs(const std::vector<std::string>& paths, const PathFilter& exclude) {
  Inputs inputs;
  InputWalk walk(paths, exclude);
  for (Input input; walk.Next(input);) inputs.images.push_back(input);
  return inputs;
}

}  // namespace tsvr
