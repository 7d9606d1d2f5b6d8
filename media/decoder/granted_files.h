// SPDX-License-Identifier: MIT
// The files a decoder library may open by name once its sandbox is shut.
//
// libdsk and libewf open their input by name, as any C library does, and libdsk makes
// scratch files for what it decompresses; a process in the sandbox may open nothing.
// This program therefore answers those calls itself: the libraries' open, fopen,
// stat and mkstemp are the ones here. A name granted to a descriptor of the session
// ("/proc/self/fd/N") opens a duplicate of that descriptor, in no more than the modes it
// was opened in; a scratch file is memory (memfd) under the name the library chose,
// and lives until the library removes it or the process ends. Any other name goes to
// the kernel, whose filter ends the process for it.
#pragma once

#include <string>

namespace tsvr::decoder {

// Lets the libraries open descriptor `fd` by the name given back.
std::string GrantFile(int fd);

// Lets them open the file granted as `granted` by `name` too (a name a library makes
// itself from a file's contents, as libvmdk makes its extents' names). Gives `name`,
// or "" when `granted` is no granted file or no room is left.
std::string GrantFileAs(const std::string& granted, const std::string& name);

}  // namespace tsvr::decoder
