// Where a cured copy goes, and writing it there whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tsvr {

// Writes `bytes` to `dest` through a temporary file beside it, so that `dest` is
// either absent, as it was, or the whole copy; never half-written. Returns an error
// text, or "" when the copy is in place.
std::string WriteCopy(const std::vector<uint8_t>& bytes, const std::filesystem::path& dest,
                      bool overwrite);

}  // namespace tsvr
