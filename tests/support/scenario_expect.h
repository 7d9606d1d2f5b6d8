// SPDX-License-Identifier: MIT
// Whole runs of the program for the tests: a diskette in drive A:, the keys or the
// command tail, and what the run must end with and show.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/scenario.h"

namespace tsvr::test {

// Runs the program over `image` in drive A: with `keys` typed beforehand and the DOS
// command tail `tail`. Holds when it ended with `exitCode` and its transcript holds
// `shown`; a failure says which did not, with the whole transcript. Faults set on
// s.disk before the call stay.
inline ::testing::AssertionResult RunShows(Scenario& s, const std::vector<uint8_t>& image,
                                           const std::string& tail, std::string_view keys, int exitCode,
                                           std::string_view shown) {
  s.disk.Insert(0, image);
  s.keys.Type(std::string(keys));
  const int ended = s.Run(tail);
  if (ended == exitCode && s.Shows(shown)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (ended != exitCode) failure << "the run ended with " << ended << ", not " << exitCode << "\n";
  if (!s.Shows(shown)) failure << "the transcript does not show\n" << shown << "\n";
  return failure << "transcript:\n" << s.Text();
}

// An interactive run: it ends with 1 once the keys are used up.
inline ::testing::AssertionResult InteractiveRunShows(Scenario& s, const std::vector<uint8_t>& image,
                                                      std::string_view keys, std::string_view shown) {
  return RunShows(s, image, "", keys, 1, shown);
}

// An unattended run with the command tail `tail` ("AVD").
inline ::testing::AssertionResult UnattendedRunShows(Scenario& s, const std::vector<uint8_t>& image,
                                                     const std::string& tail, int exitCode,
                                                     std::string_view shown) {
  return RunShows(s, image, tail, "", exitCode, shown);
}

}  // namespace tsvr::test
