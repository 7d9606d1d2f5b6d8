// SPDX-License-Identifier: MIT
// Fuzz target: whatever a subverted decoder process might send back. The program takes
// an answer of the promised shape or calls the decoder failed; it never trusts a
// length, and never reads past the message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/decoder_client.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "decoder reply fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte asks for a count of sectors, the rest is the reply.
  const uint32_t count = data[0];
  std::vector<uint8_t> reply(data + 1, data + size);
  reply.shrink_to_fit();
  tsvr::ParseOpened(reply);
  auto sectors = tsvr::ParseSectors(reply, count);
  if (auto* s = std::get_if<tsvr::DecodedSectors>(&sectors)) {
    Require(s->states.size() == count, "states for another count of sectors");
    Require(s->bytes.size() == size_t(count) * 512, "bytes for another count of sectors");
  }
  return 0;
}
