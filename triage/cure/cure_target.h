// SPDX-License-Identifier: MIT
// Where a cured copy goes, and writing it there whole or not at all, never over an
// input of the run and never outside the directory it was asked for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tsvr {

// An input read whole for its cure, with what the copy keeps of it.
struct InputFile {
  std::vector<uint8_t> bytes;
  mode_t mode = 0600;  // the permission bits the copy gets
  dev_t device = 0;
  ino_t inode = 0;
  std::string error;   // why it could not be read, or ""
};
InputFile ReadInput(const std::string& path);
// The same without its bytes: what a copy made from a member keeps of its archive.
InputFile ReadInputIdentity(const std::string& path);

// A cured copy written in full to a temporary file in its directory below DIR, waiting
// for its name. Dropped unnamed, the temporary file goes with it.
class PreparedCopy {
 public:
  PreparedCopy() = default;
  PreparedCopy(PreparedCopy&& other) noexcept { *this = std::move(other); }
  PreparedCopy& operator=(PreparedCopy&& other) noexcept;
  ~PreparedCopy() { Discard(); }
  void Discard();

  bool ready() const { return dirFd_ >= 0; }
  const std::string& dest() const { return dest_; }    // DIR/relative, as shown
  const std::string& error() const { return error_; }  // why nothing was prepared

 private:
  friend PreparedCopy PrepareCopy(const std::vector<uint8_t>&, const InputFile&,
                                  const std::string&, const std::string&);
  friend class CureTargets;
  int dirFd_ = -1;
  std::string tempName_, name_, dest_, error_;
  dev_t inputDevice_ = 0;
  ino_t inputInode_ = 0;
};

// Writes `bytes` under dir/relative's directory, each directory below `dir` made or
// opened without following a link, so that nothing lands outside `dir`.
// The copy takes the input's permission bits.
PreparedCopy PrepareCopy(const std::vector<uint8_t>& bytes, const InputFile& input,
                         const std::string& dir, const std::string& relative);

// The names that the copies of one run may take: never an input's (by device and
// inode, whatever path reaches it), never one that an earlier copy of the run took.
class CureTargets {
 public:
  void AddInput(dev_t device, ino_t inode) { inputs_.insert({device, inode}); }
  // Gives the copy its name; without `overwrite` no file already there is replaced.
  // Returns an error text, or "" when the copy is in place.
  std::string Place(PreparedCopy& copy, bool overwrite);

 private:
  std::set<std::pair<dev_t, ino_t>> inputs_, placed_;
};

}  // namespace tsvr
