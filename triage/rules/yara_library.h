// SPDX-License-Identifier: MIT
// libyara, loaded only when a run is given rules: a run without them never maps it, and
// starts as fast as before. The functions the rules need, found once by name.
#pragma once

#include <string>

#include <yara.h>

namespace tsvr {

// The soname loaded, as the Debian package ships it (set by the build from the library
// the headers belong to, so that the structures the headers describe are the loaded one's).
#ifndef TSVR_YARA_SONAME
#define TSVR_YARA_SONAME "libyara.so.9"
#endif

struct YaraLibrary {
  decltype(&yr_initialize) initialize;
  decltype(&yr_compiler_create) compilerCreate;
  decltype(&yr_compiler_destroy) compilerDestroy;
  decltype(&yr_compiler_set_callback) compilerSetCallback;
  decltype(&yr_compiler_set_include_callback) compilerSetIncludeCallback;
  decltype(&yr_compiler_add_string) compilerAddString;
  decltype(&yr_compiler_define_string_variable) compilerDefineString;
  decltype(&yr_compiler_get_rules) compilerGetRules;
  decltype(&yr_rules_load_stream) rulesLoadStream;
  decltype(&yr_rules_destroy) rulesDestroy;
  decltype(&yr_scanner_create) scannerCreate;
  decltype(&yr_scanner_destroy) scannerDestroy;
  decltype(&yr_scanner_set_callback) scannerSetCallback;
  decltype(&yr_scanner_set_timeout) scannerSetTimeout;
  decltype(&yr_scanner_set_flags) scannerSetFlags;
  decltype(&yr_scanner_define_string_variable) scannerDefineString;
  decltype(&yr_scanner_scan_mem) scannerScanMem;
};

// The library, loaded and initialised on the first call (from any thread), and kept for
// the rest of the process; nullptr when it cannot be, with `error` saying why.
const YaraLibrary* LoadYaraLibrary(std::string& error);

}  // namespace tsvr
