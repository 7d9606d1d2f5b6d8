// SPDX-License-Identifier: MIT
// The error of a forensic image library (libewf, libvhdi, libvmdk, libqcow) as one line.
#pragma once

#include <string>

namespace tsvr::decoder {

// The last of the error's chained messages, the one nearest to the cause, and the error
// freed: `sprint` and `release` are the library's own (libewf_error_sprint, ...).
template <typename Error, typename Sprint, typename Free>
std::string LibraryErrorText(Error*& error, Sprint sprint, Free release) {
  char text[512] = "unknown error";
  if (error) {
    sprint(error, text, sizeof text);
    release(&error);
  }
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (auto nl = s.rfind('\n'); nl != std::string::npos) s = s.substr(nl + 1);
  return s;
}

}  // namespace tsvr::decoder
