// SPDX-License-Identifier: MIT
// Loading libyara by its soname, and its functions by name.
#include "triage/rules/yara_library.h"

#include <dlfcn.h>

#include <mutex>

namespace tsvr {
namespace {

// Each member of the table and the symbol it is found by.
template <typename Function>
bool Find(void* handle, const char* name, Function& into, std::string& missing) {
  // The cast takes its type from the table member, so nothing checks that the symbol named really
  // has that signature: a new entry must pair the name and the member by hand.
  into = reinterpret_cast<Function>(dlsym(handle, name));
  // The first name not found is kept and later ones leave it alone, so the error names one
  // function even when several are absent.
  if (!into && missing.empty()) missing = name;
  return into != nullptr;
}

// Fills the table in three steps, open, look up, initialise, and returns "" only when all have
// succeeded.
std::string Load(YaraLibrary& y) {
  // RTLD_LOCAL: its symbols stay its own; the process needs it for its whole run.
  void* handle = dlopen(TSVR_YARA_SONAME, RTLD_NOW | RTLD_LOCAL);
  // With RTLD_NOW a function that libyara itself needs and cannot resolve fails here, not in the
  // middle of a scan.
  if (!handle) {
    // dlerror clears its message when read, so it is called once; it may return null, which must
    // not be appended to a string.
    const char* why = dlerror();
    return std::string("cannot load " TSVR_YARA_SONAME " (Debian's libyara9 package): ") + (why ? why : "");
  }
  std::string missing;
  Find(handle, "yr_initialize", y.initialize, missing);
  Find(handle, "yr_compiler_create", y.compilerCreate, missing);
  Find(handle, "yr_compiler_destroy", y.compilerDestroy, missing);
  Find(handle, "yr_compiler_set_callback", y.compilerSetCallback, missing);
  Find(handle, "yr_compiler_set_include_callback", y.compilerSetIncludeCallback, missing);
  Find(handle, "yr_compiler_add_string", y.compilerAddString, missing);
  Find(handle, "yr_compiler_define_string_variable", y.compilerDefineString, missing);
  Find(handle, "yr_compiler_get_rules", y.compilerGetRules, missing);
  Find(handle, "yr_rules_load_stream", y.rulesLoadStream, missing);
  Find(handle, "yr_rules_destroy", y.rulesDestroy, missing);
  Find(handle, "yr_scanner_create", y.scannerCreate, missing);
  Find(handle, "yr_scanner_destroy", y.scannerDestroy, missing);
  Find(handle, "yr_scanner_set_callback", y.scannerSetCallback, missing);
  Find(handle, "yr_scanner_set_timeout", y.scannerSetTimeout, missing);
  Find(handle, "yr_scanner_set_flags", y.scannerSetFlags, missing);
  Find(handle, "yr_scanner_define_string_variable", y.scannerDefineString, missing);
  Find(handle, "yr_scanner_scan_mem", y.scannerScanMem, missing);
  // This must come before the call below, since y.initialize is itself null when its symbol was
  // not found.
  if (!missing.empty()) return std::string(TSVR_YARA_SONAME " has no function ") + missing;
  // libyara requires yr_initialize before its other functions, so the table is handed out only
  // after it succeeds.
  if (const int error = y.initialize(); error != ERROR_SUCCESS)
    return std::string(TSVR_YARA_SONAME " did not start: error ") + std::to_string(error);
  return "";
}

}  // namespace

const YaraLibrary* LoadYaraLibrary(std::string& error) {
  static YaraLibrary library;
  static std::string failure;
  static std::once_flag once;
  // Threads that arrive during the first load wait for it to end; afterwards both statics are only
  // read, so they need no lock. A failure is kept too: later calls return the same text without
  // trying again.
  std::call_once(once, [] { failure = Load(library); });
  // On success this empties whatever text the caller's string held.
  error = failure;
  return failure.empty() ? &library : nullptr;
}

}  // namespace tsvr
