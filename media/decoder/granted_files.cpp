// SPDX-License-Identifier: MIT
// The C library's file-opening calls as the decoder libraries see them: granted names,
// memory scratch files, and the kernel for the rest.
//
// This file defines functions of the C library itself. The fortified and 64-bit
// wrappers of its headers would rename or redefine them, so they are switched off here.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#include "media/decoder/granted_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tsvr::decoder {
namespace {

// A name the libraries may open: a descriptor of the session, or a scratch file.
struct Entry {
  char name[4096];
  int fd;
  bool scratch;
};

constexpr int kMostEntries = 64;
Entry entries[kMostEntries];
int entryCount = 0;

Entry* Find(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < entryCount; ++i)
    if (entries[i].fd >= 0 && std::strcmp(entries[i].name, name) == 0) return &entries[i];
  return nullptr;
}

Entry* Add(const char* name, int fd, bool scratch) {
  Entry* e = nullptr;
  for (int i = 0; i < entryCount && !e; ++i)
    if (entries[i].fd < 0) e = &entries[i];
  if (!e && entryCount < kMostEntries) e = &entries[entryCount++];
  if (!e || std::strlen(name) >= sizeof e->name) return nullptr;
  std::strcpy(e->name, name);
  e->fd = fd, e->scratch = scratch;
  return e;
}

// A new descriptor of the entry's file at its start (or end, to append), in `flags`'s
// access mode when the entry's own allows it.
int Reopen(const Entry& e, int flags) {
  const int has = fcntl(e.fd, F_GETFL);
  if (has < 0) return -1;
  const int wants = flags & O_ACCMODE;
  if (wants != O_RDONLY && (has & O_ACCMODE) == O_RDONLY) return errno = EACCES, -1;
  const int fd = fcntl(e.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  if ((flags & O_TRUNC) && wants != O_RDONLY && ftruncate(fd, 0) != 0) return close(fd), -1;
  lseek(fd, 0, (flags & O_APPEND) ? SEEK_END : SEEK_SET);
  return fd;
}

int FlagsOfMode(const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
  }
}

int KernelOpen(const char* path, int flags, mode_t mode) {
  return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int OpenAny(const char* path, int flags, mode_t mode) {
  if (const Entry* e = Find(path)) return Reopen(*e, flags);
  return KernelOpen(path, flags, mode);
}

int StatAny(const char* path, struct stat* st, int atFlags) {
  if (const Entry* e = Find(path)) return fstat(e->fd, st);
  return int(syscall(SYS_newfstatat, AT_FDCWD, path, st, atFlags));
}

FILE* FopenAny(const char* path, const char* mode) {
  const int flags = mode ? FlagsOfMode(mode) : -1;
  if (flags < 0) return errno = EINVAL, nullptr;
  const int fd = OpenAny(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

int MakeScratch(char* pattern, int flags) {
  // mkstemp's X's made unique by a count: the name only has to differ from the others.
  static unsigned made = 0;
  const size_t n = pattern ? std::strlen(pattern) : 0;
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) return errno = EINVAL, -1;
  std::snprintf(pattern + n - 6, 7, "%06u", ++made % 1000000);
  const int file = int(syscall(SYS_memfd_create, "decoder-scratch", MFD_CLOEXEC));
  if (file < 0) return -1;
  if (!Add(pattern, file, true)) return close(file), errno = EMFILE, -1;
  const int fd = fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && !(flags & O_CLOEXEC)) fcntl(fd, F_SETFD, 0);
  return fd;
}

// A scratch file removed; any other name goes to the kernel.
int RemoveAny(const char* path) {
  if (Entry* e = Find(path); e && e->scratch) {
    close(e->fd);
    e->fd = -1;
    return 0;
  }
  if (Find(path)) return errno = EACCES, -1;
  return int(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

}  // namespace

std::string GrantFile(int fd) {
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  Add(name.c_str(), fd, false);
  return name;
}

std::string GrantFileAs(const std::string& granted, const std::string& name) {
  const Entry* e = Find(granted.c_str());
  if (!e || e->scratch || Find(name.c_str())) return "";
  return Add(name.c_str(), e->fd, false) ? name : "";
}

}  // namespace tsvr::decoder

using tsvr::decoder::FopenAny;
using tsvr::decoder::OpenAny;
using tsvr::decoder::StatAny;

extern "C" {

FILE* fopen(const char* path, const char* mode) { return FopenAny(path, mode); }
FILE* fopen64(const char* path, const char* mode) { return FopenAny(path, mode); }

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (__OPEN_NEEDS_MODE(flags)) {
    va_list args;
    va_start(args, flags);
    mode = mode_t(va_arg(args, int));
    va_end(args);
  }
  return OpenAny(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (__OPEN_NEEDS_MODE(flags)) {
    va_list args;
    va_start(args, flags);
    mode = mode_t(va_arg(args, int));
    va_end(args);
  }
  return OpenAny(path, flags, mode);
}

// The checked forms the fortified headers call.
int __open_2(const char* path, int flags) { return OpenAny(path, flags, 0); }
int __open64_2(const char* path, int flags) { return OpenAny(path, flags, 0); }

int stat(const char* path, struct stat* st) noexcept { return StatAny(path, st, 0); }
int stat64(const char* path, struct stat64* st) noexcept {
  return StatAny(path, reinterpret_cast<struct stat*>(st), 0);
}
int lstat(const char* path, struct stat* st) noexcept { return StatAny(path, st, AT_SYMLINK_NOFOLLOW); }
// The older entry points, which libraries built against older C libraries still call.
int __xstat(int, const char* path, struct stat* st) { return StatAny(path, st, 0); }
int __xstat64(int, const char* path, struct stat* st) { return StatAny(path, st, 0); }
int __lxstat(int, const char* path, struct stat* st) { return StatAny(path, st, AT_SYMLINK_NOFOLLOW); }
int __lxstat64(int, const char* path, struct stat* st) { return StatAny(path, st, AT_SYMLINK_NOFOLLOW); }

int access(const char* path, int how) noexcept {
  if (const auto* e = tsvr::decoder::Find(path)) {
    const int has = fcntl(e->fd, F_GETFL) & O_ACCMODE;
    return (how & W_OK) && has == O_RDONLY ? (errno = EACCES, -1) : 0;
  }
  return int(syscall(SYS_faccessat, AT_FDCWD, path, how));
}

int mkstemp(char* pattern) { return tsvr::decoder::MakeScratch(pattern, 0); }
int mkstemp64(char* pattern) { return tsvr::decoder::MakeScratch(pattern, 0); }
int mkostemp(char* pattern, int flags) { return tsvr::decoder::MakeScratch(pattern, flags); }

int remove(const char* path) noexcept { return tsvr::decoder::RemoveAny(path); }
int unlink(const char* path) noexcept { return tsvr::decoder::RemoveAny(path); }

// A library that sets the mode or the times of its scratch file or of its output has
// nothing to set: the program gives its own files their modes.
int chmod(const char* path, mode_t mode) noexcept {
  if (tsvr::decoder::Find(path)) return 0;
  return int(syscall(SYS_fchmodat, AT_FDCWD, path, mode));
}

}  // extern "C"
