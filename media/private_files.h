// SPDX-License-Identifier: MIT
// The run's own temporary files, which no other user can reach or replace.
//
// A temporary file of a run is a file with no name at all (memfd), or one in the
// run's private directory: made with mkdtemp (mode 0700) in TMPDIR, else /tmp, at
// its first use, and removed with what it holds when the program exits. Nothing in it
// is ever opened again by a name another user could reach; a library that wants a
// name gets "/proc/self/fd/N". After a SIGKILL nothing of a run is left that another
// user can read: at most an empty directory only its owner may enter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/unique_fd.h"

namespace tsvr {

// The run's private directory, made on the first call; "" when none can be made, with
// the reason in `error`.
std::string PrivateDirectory(std::string* error = nullptr);

// A new, empty file open for reading and writing that has no name in any directory
// (`label` names it in /proc, for whoever looks): a memfd, else an O_TMPFILE in the
// private directory, else a file there removed as soon as it is open. Closed on exec.
UniqueFd AnonymousFile(const char* label);

// The name by which this process, and no other, opens `fd` again.
std::string NameOfDescriptor(int fd);

// Writes all of `size` bytes at the descriptor's offset; false on a short write.
bool WriteWhole(int fd, const uint8_t* data, size_t size);

// The file's whole contents from its start, when it holds at most `most` bytes.
std::optional<std::vector<uint8_t>> ReadWhole(int fd, size_t most);

}  // namespace tsvr
