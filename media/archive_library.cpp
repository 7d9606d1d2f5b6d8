// SPDX-License-Identifier: MIT
// dlopen of libarchive, zlib and liblzma, and the table of the functions used.
#include "media/archive_library.h"

#include <dlfcn.h>

#include <mutex>

namespace tsvr {
namespace {

constexpr const char* kLibarchive = "libarchive.so.13";
constexpr const char* kZlib = "libz.so.1";
constexpr const char* kLzma = "liblzma.so.5";

struct Loaded {
  ArchiveLibrary library;
  std::string error;  // empty when every function was found
};

// Looks `name` up in `handle`; notes the first one missing.
template <typename Function>
void Find(void* handle, const char* soname, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (!function && error.empty()) error = std::string(soname) + " lacks " + name + ": it is too old";
}

void* Open(const char* soname, const char* package, std::string& error) {
  // Never unloaded: the walk may run again at any time.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle && error.empty())
    error = std::string(soname) + " cannot be loaded (" + dlerror() + "): install the package " + package;
  return handle;
}

Loaded Load() {
  Loaded l;
  void* archive = Open(kLibarchive, "libarchive13", l.error);
  void* zlib = Open(kZlib, "zlib1g", l.error);
  void* lzma = Open(kLzma, "liblzma5", l.error);
  if (!l.error.empty()) return l;
#define TSVR_FIND(name) Find(archive, kLibarchive, #name, l.library.name, l.error);
  TSVR_LIBARCHIVE_FUNCTIONS(TSVR_FIND)
#undef TSVR_FIND
#define TSVR_FIND(name) Find(zlib, kZlib, #name, l.library.name, l.error);
  TSVR_ZLIB_FUNCTIONS(TSVR_FIND)
#undef TSVR_FIND
#define TSVR_FIND(name) Find(lzma, kLzma, #name, l.library.name, l.error);
  TSVR_LZMA_FUNCTIONS(TSVR_FIND)
#undef TSVR_FIND
  return l;
}

}  // namespace

const ArchiveLibrary* LoadArchiveLibrary(std::string& error) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  error = loaded.error;
  return loaded.error.empty() ? &loaded.library : nullptr;
}

}  // namespace tsvr
