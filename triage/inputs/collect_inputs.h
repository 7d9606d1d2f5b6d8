// SPDX-License-Identifier: MIT
// The images a triage looks at: files and devices named, and directories searched.
#pragma once

#include <sys/types.h>

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/floppy_geometry.h"
#include "triage/inputs/path_list.h"

namespace tsvr {

struct Input {
  std::string path;
  std::string relative;  // the path below the directory it was found in (or its file name)
  bool named = true;     // named on the command line, not found in a directory
  // Found in a directory but no file to read, and so skipped: "symbolic link" (links
  // are not followed), "fifo", "socket", "device". Null for a file.
  const char* skipReason = nullptr;
};

struct Inputs {
  std::vector<Input> images;  // in the order given; a directory's files sorted by name
};

// Goes through the paths one image at a time, in input order: a named path as it is,
// a directory's regular files, searched recursively without following links, in the
// byte order of their whole paths (with the links, FIFOs, sockets and devices met there,
// each given with its skipReason). Each directory is listed when the walk reaches it,
// so the first image comes as soon as the first directories are read; memory holds
// the listings of the directories open on the way down, not the whole tree. Whether a
// file found in a directory has a diskette's size is seen when it is opened (an image
// that is not is skipped). Paths matching `exclude` (below the directory searched, or
// as named) are left out, and an excluded directory is not entered.
class InputWalk {
 public:
  explicit InputWalk(std::vector<std::string> paths, PathFilter exclude = {});
  ~InputWalk();
  // Lists up to `ahead` directories of each open one on a thread of its own while the
  // images before them are handed out, so that a directory is mostly read by the time
  // the walk reaches it. The order stays the same.
  void ListAhead(unsigned ahead);
  // A directory passed over wherever the walk meets it below a named directory.
  void Skip(dev_t device, ino_t inode) { skip_ = {device, inode}; }
  // The next image; false once every path is done.
  bool Next(Input& input);
  // True when Next is known to give nothing more, without waiting for a listing; false
  // may still be followed by a Next that gives nothing.
  bool Ended() const { return levels_.empty() && nextPath_ == paths_.size(); }
  // The device and inode of the image Next gave last (for the walk's own files, only
  // with `identify`, which costs one stat each).
  void Identify(bool on) { identify_ = on; }
  std::pair<dev_t, ino_t> identity() const { return identity_; }

 private:
  struct Entry {
    std::string key;  // the name, with a slash after a directory's: the order of whole paths
    bool directory;
    const char* skipReason = nullptr;  // for what is neither a file nor a directory
  };
  struct Listing;
  struct Level {
    std::string prefix;  // the directory's path, ending in a slash
    std::vector<Entry> entries;
    size_t next = 0;
    size_t nextAhead = 0;  // the next entry to consider for listing ahead
    std::vector<std::shared_ptr<Listing>> ahead;  // per entry, once asked for
  };
  static bool List(const std::string& dir, const std::optional<std::pair<dev_t, ino_t>>& skip,
                   Level& level);
  void Open(const std::string& dir, std::shared_ptr<Listing> listed = nullptr);
  bool Excluded(const std::string& prefix, const Entry& e) const;
  void AskAhead(Level& level);
  void ListerLoop();
  void StartLister();

  std::vector<std::string> paths_;
  PathFilter exclude_;
  size_t nextPath_ = 0;
  std::string root_;
  std::vector<Level> levels_;
  std::optional<std::pair<dev_t, ino_t>> skip_;
  bool identify_ = false;
  std::pair<dev_t, ino_t> identity_{};
  unsigned aheadCount_ = 0;
  struct Lister;
  std::unique_ptr<Lister> lister_;
};

// Every image of the paths at once, in input order.
Inputs CollectInputs(const std::vector<std::string>& paths, const PathFilter& exclude = {});

}  // namespace tsvr
