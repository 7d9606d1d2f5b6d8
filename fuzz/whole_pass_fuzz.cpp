// SPDX-License-Identifier: MIT
// Fuzz target: the whole unattended pass of the disinfector over an arbitrary diskette.
// The input's first byte picks the format; the rest is laid over a freshly formatted
// image from its boot sector on, so the boot sector and the FAT sectors come first.
// No crash, no sanitizer report, no pass that never ends, no write beyond the
// diskette, and no more writes than a repair, a disinfection and a boot guard
// installation make together.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace {

using tsvr::test::DiskAccess;
using tsvr::test::Fat12Image;
using tsvr::test::Format;
using tsvr::test::Scenario;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "whole pass fuzz: %s\n", what);
  std::abort();
}

// A repair (1), a disinfection (boot sector and the wipe: 2, three tries each), a
// guard installation (directory, 7 file sectors, two FATs of at most 128 sectors, the
// boot sector and the saved one) and its take-back, each write tried five times.
constexpr int kMostWrites = 5 * (1 + 2 * 3 + 2 * (1 + 7 + 2 * 128 + 2));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const Format kFormats[] = {Format::M144, Format::K720, Format::K360};
  Fat12Image image = Fat12Image::Make(kFormats[data[0] % 3]);
  std::memcpy(image.bytes().data(), data + 1, std::min(size - 1, image.bytes().size()));
  Scenario s;
  s.disk.Insert(0, image.bytes());
  s.disk.LimitTransfers(20000);
  // The questions that wait even unattended: the repair, a write-protect prompt.
  s.keys.Type("yy\x1b");
  const int code = s.Run("AVD");
  Require(code != Scenario::kEndless, "a pass that never ends");
  Require(code >= 0 && code <= 5, "an exit code outside 0 to 5");
  Require(s.disk.Count(DiskAccess::Write) <= kMostWrites, "more writes than a pass can make");
  Require(s.disk.Image().size() == image.bytes().size(), "the image changed its size");
  return 0;
}
