// SPDX-License-Identifier: MIT
// Terminal bytes to DOS keys.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <deque>

namespace tsvr {
namespace {

std::vector<std::string> Decode(std::string bytes) {
  std::deque<uint8_t> input(bytes.begin(), bytes.end());
  KeyDecoder decoder([&](int) -> std::optional<uint8_t> {
    if (input.empty()) return std::nullopt;
    uint8_t b = input.front();
    input.pop_front();
    return b;
  });
  std::vector<std::string> keys;
  while (auto key = decoder.Next()) keys.push_back(*key);
  return keys;
}

std::string Ext(int scanCode) { return std::string{'\0', char(scanCode)}; }

TEST(KeyDecoder, SequencesBecomeScanCodes) {
  struct Case {
    std::string bytes;
    std::string key;
  } cases[] = {
      {"\x1bOP", Ext(59)},    {"\x1b[11~", Ext(59)}, {"\x1b[21~", Ext(68)},  // F1, F1, F10
      {"\x1b[15~", Ext(63)},  {"\x1b[[A", Ext(59)},  {"\x1b[A", Ext(72)},
      {"\x1b[B", Ext(80)},    {"\x1b[D", Ext(75)},   {"\x1b[C", Ext(77)},
      {"\x1b[H", Ext(71)},    {"\x1b[F", Ext(79)},   {"\x1b[5~", Ext(73)},
      {"\x1b[6~", Ext(81)},   {"\x1b[2~", Ext(82)},  {"\x1b[3~", Ext(83)},
      {"\x1b[1;5A", Ext(72)}, {"\x1b[24~", Ext(134)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), std::vector<std::string>{c.key}) << c.bytes;
}

TEST(KeyDecoder, LoneEscapeAndPlainBytes) {
  EXPECT_EQ(Decode("\x1b"), (std::vector<std::string>{"\x1b"}));
  // ESC followed by a key that starts no sequence: two keys.
  EXPECT_EQ(Decode("\x1by"), (std::vector<std::string>{"\x1b", "y"}));
  EXPECT_EQ(Decode("y\r"), (std::vector<std::string>{"y", "\r"}));
  // An unknown sequence is skipped, the next key still comes.
  EXPECT_EQ(Decode("\x1b[99~n"), (std::vector<std::string>{"n"}));
}

}  // namespace
}  // namespace tsvr
