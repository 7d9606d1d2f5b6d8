// SPDX-License-Identifier: MIT
// Where a cured copy goes, and writing it there whole or not at all, never over an
// input of the run and never outside the directory it was asked for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tsvr {

// An input read for its cure, with what the copy keeps of it.
struct InputFile {
  std::vector<uint8_t> bytes;  // its first bytes, as many as were asked for
  uint64_t size = 0;           // the whole file's
  mode_t mode = 0600;  // the permission bits the copy gets
  dev_t device = 0;
  ino_t inode = 0;
  std::string error;   // why it could not be read, or ""
};
// The file's first `most` bytes (all of it by default), its size and its identity.
InputFile ReadInput(const std::string& path, uint64_t most = std::numeric_limits<uint64_t>::max());
// The same without its bytes: what a copy made from a member keeps of its archive.
// "-" is standard input.
InputFile ReadInputIdentity(const std::string& path);

// The deepest and the longest name a copy may have below DIR: a member's name is the
// archive's to choose, and one of 50,000 parts would make as many directories.
constexpr size_t kDeepestCopyName = 32;    // directories below DIR
constexpr size_t kLongestCopyName = 1024;  // bytes

// A directory open for the copies waiting in it: one descriptor for all of them, so
// that the thousands an archive's members or a slow image hold back cost a descriptor a
// directory, not one a copy.
struct CopyDirectory;

// A cured copy written in full to a temporary file in its directory below DIR, waiting
// for its name. Dropped unnamed, the temporary file goes with it; a program ended by
// a second signal removes it on the way out (DiscardPreparedCopies).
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
  friend PreparedCopy PrepareCopyWith(const std::function<std::string(int)>&, const InputFile&,
                                      const std::string&, const std::string&);
  friend class CureTargets;
  void Unlist();
  int dirFd_ = -1;                          // its directory's, held open by dirHeld_
  std::shared_ptr<CopyDirectory> dirHeld_;
  int listed_ = -1;  // its place in the list of temporary files, or -1
  std::string dir_, tempName_, name_, dest_, error_;
  std::vector<std::string> dirs_;  // below dir_
  dev_t inputDevice_ = 0;
  ino_t inputInode_ = 0;
};

// Writes `bytes` under dir/relative's directory, each directory below `dir` made or
// opened without following a link, so that nothing lands outside `dir`. In `relative`
// "." and empty parts are dropped (a tar made with `-C dir .` names its members
// "./x.img"); "..", a name deeper or longer than the bounds above, and one that ends in
// no file name are refused. Runs of zeros become holes: a copy is as sparse as its
// input allows, or more. The copy takes the input's permission bits.
PreparedCopy PrepareCopy(const std::vector<uint8_t>& bytes, const InputFile& input,
                         const std::string& dir, const std::string& relative);

// The same for a copy too large to hold: `write` writes it into the new file open at
// its descriptor, sparse, and gives "" or the error in the system's words.
PreparedCopy PrepareCopyWith(const std::function<std::string(int fd)>& write, const InputFile& input,
                             const std::string& dir, const std::string& relative);

// Removes the temporary file of every copy still waiting for its name. Safe in a
// signal handler (it calls unlinkat only): the program is about to end.
void DiscardPreparedCopies() noexcept;

// The names that the copies of one run may take: never an input's (by device and
// inode, whatever path reaches it), never one that an earlier copy of the run took.
// It also keeps the copies named since the last Delivered(): those whose records have
// not reached the report yet, and that Withdraw removes when they never will.
class CureTargets {
 public:
  void AddInput(dev_t device, ino_t inode) { inputs_.insert({device, inode}); }
  // Gives the copy its name; without `overwrite` no file already there is replaced.
  // Returns an error text, or "" when the copy is in place.
  std::string Place(PreparedCopy& copy, bool overwrite);
  // The records of the copies named so far are in the report, for good.
  void Delivered() { undelivered_.clear(); }
  // Removes the copies named since the last Delivered() (each reached again below
  // DIR without following a link, and only when it is still the file this run made);
  // gives how many were removed.
  size_t Withdraw();

 private:
  struct Named {
    std::string dir;
    std::vector<std::string> dirs;
    std::string name;
    dev_t device;
    ino_t inode;
  };
  std::set<std::pair<dev_t, ino_t>> inputs_, placed_;
  std::vector<Named> undelivered_;
};

}  // namespace tsvr
