// SPDX-License-Identifier: MIT
// Fixity hashes through nettle, read in large blocks straight from the file.
#include "triage/inputs/image_hash.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tsvr {
namespace {

// Names match exactly, so "SHA256" gives null. ParseHashNames takes null as a refusal, the
// ImageHasher constructor as a name to pass over.
const nettle_hash* Algorithm(std::string_view name) {
  if (name == "sha256") return &nettle_sha256;
  if (name == "md5") return &nettle_md5;
  if (name == "sha1") return &nettle_sha1;
  return nullptr;
}

std::string Hex(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // High half first, and two digits for each byte, so leading zeros stay: 0x05 gives "05", 0x3f
  // gives "3f".
  for (size_t i = 0; i < length; ++i) text += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
  return text;
}

}  // namespace

// One running hash. Each has a state of its own, so a single pass over the bytes serves several
// algorithms.
struct ImageHasher::Digest {
  std::string name;
  const nettle_hash* algorithm = nullptr;
  // The algorithm's own state, of its context_size (operator new aligns it for any
  // scalar, as nettle's contexts need).
  std::vector<uint8_t> context;
};

std::optional<std::vector<std::string>> ParseHashNames(std::string_view list) {
  std::vector<std::string> names;
  while (true) {
    const size_t comma = list.find(',');
    // Without a comma, substr takes the whole rest. "md5,sha1" gives "md5", drops four characters,
    // then gives "sha1" and returns. An empty list or a trailing comma leaves an empty name, which
    // Algorithm does not know.
    const std::string name(list.substr(0, comma));
    if (!Algorithm(name) || std::find(names.begin(), names.end(), name) != names.end()) return std::nullopt;
    names.push_back(name);
    if (comma == std::string_view::npos) return names;
    list.remove_prefix(comma + 1);
  }
}

ImageHasher::ImageHasher(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const nettle_hash* algorithm = Algorithm(name);
    if (!algorithm) continue;
    auto d = std::make_unique<Digest>();
    d->name = name;
    d->algorithm = algorithm;
    d->context.resize(algorithm->context_size);
    // The state must be sized and initialised before the first Update.
    algorithm->init(d->context.data());
    digests_.push_back(std::move(d));
  }
}

ImageHasher::~ImageHasher() = default;

// Block boundaries do not change the digests, only the order of the bytes does.
void ImageHasher::Update(std::span<const uint8_t> bytes) {
  for (auto& d : digests_) d->algorithm->update(d->context.data(), bytes.size(), bytes.data());
}

std::vector<std::pair<std::string, std::string>> ImageHasher::Finish() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& d : digests_) {
    // MD5 fills 16 of the 32 bytes and SHA-1 20, so Hex is given digest_size, not the array's
    // size. A longer algorithm added to Algorithm needs a larger array here.
    uint8_t digest[SHA256_DIGEST_SIZE];  // the largest of the three
    // nettle also resets the context here, so a second Finish without an Update between gives the
    // digests of empty input.
    d->algorithm->digest(d->context.data(), d->algorithm->digest_size, digest);
    out.emplace_back(d->name, Hex(digest, d->algorithm->digest_size));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> HashFile(const std::string& path,
                                                          const std::vector<std::string>& names,
                                                          std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return {};
  }
  ImageHasher hasher(names);
  std::vector<uint8_t> block(1 << 16);
  ssize_t got;
  while ((got = read(fd, block.data(), block.size())) != 0) {
    // An interrupted read has delivered nothing, so trying again loses no bytes.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Taken before close, which may change errno.
      error = std::strerror(errno);
      close(fd);
      return {};
    }
    // A read may be short; past `got` the block still holds older bytes.
    hasher.Update(std::span(block).first(size_t(got)));
  }
  close(fd);
  return hasher.Finish();
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

}  // namespace tsvr
