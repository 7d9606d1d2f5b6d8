// SPDX-License-Identifier: MIT
// Fixity hashes of image files, as archives keep them beside each file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsvr {

// "sha256,md5,sha1" (any subset, any order, each once) as the list of names, or nothing
// for an empty list, an unknown name or one given twice.
std::optional<std::vector<std::string>> ParseHashNames(std::string_view list);

// The digests of one stream of bytes, fed in the order they are read.
class ImageHasher {
 public:
  explicit ImageHasher(const std::vector<std::string>& names);  // names from ParseHashNames
  ~ImageHasher();
  ImageHasher(const ImageHasher&) = delete;
  ImageHasher& operator=(const ImageHasher&) = delete;

  void Update(std::span<const uint8_t> bytes);
  // Each name with its digest in lower-case hexadecimal, in the order of the names.
  std::vector<std::pair<std::string, std::string>> Finish();

 private:
  struct Digest;
  std::vector<std::unique_ptr<Digest>> digests_;
};

// Reads the file at `path` from its first byte to its last, as stored, and gives its
// digests; an empty result and the reason in `error` when it cannot be read whole.
std::vector<std::pair<std::string, std::string>> HashFile(const std::string& path,
                                                          const std::vector<std::string>& names,
                                                          std::string& error);

// The SHA-256 of `bytes` in lower-case hexadecimal.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace tsvr
