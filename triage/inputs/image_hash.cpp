// SPDX-License-Identifier: MIT
// Fixity hashes through OpenSSL's libcrypto, read in large blocks straight from the file.
#include "triage/inputs/image_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tsvr {
namespace {

const EVP_MD* Algorithm(std::string_view name) {
  if (name == "sha256") return EVP_sha256();
  if (name == "md5") return EVP_md5();
  if (name == "sha1") return EVP_sha1();
  return nullptr;
}

std::string Hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) text += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
  return text;
}

}  // namespace

struct ImageHasher::Digest {
  std::string name;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Digest() { EVP_MD_CTX_free(context); }
};

std::optional<std::vector<std::string>> ParseHashNames(std::string_view list) {
  std::vector<std::string> names;
  while (true) {
    const size_t comma = list.find(',');
    const std::string name(list.substr(0, comma));
    if (!Algorithm(name) || std::find(names.begin(), names.end(), name) != names.end()) return std::nullopt;
    names.push_back(name);
    if (comma == std::string_view::npos) return names;
    list.remove_prefix(comma + 1);
  }
}

ImageHasher::ImageHasher(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto d = std::make_unique<Digest>();
    d->name = name;
    if (!d->context || EVP_DigestInit_ex(d->context, Algorithm(name), nullptr) != 1) continue;
    digests_.push_back(std::move(d));
  }
}

ImageHasher::~ImageHasher() = default;

void ImageHasher::Update(std::span<const uint8_t> bytes) {
  for (auto& d : digests_) EVP_DigestUpdate(d->context, bytes.data(), bytes.size());
}

std::vector<std::pair<std::string, std::string>> ImageHasher::Finish() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& d : digests_) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(d->context, digest, &length) == 1) out.emplace_back(d->name, Hex(digest, length));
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
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      close(fd);
      return {};
    }
    hasher.Update(std::span(block).first(size_t(got)));
  }
  close(fd);
  return hasher.Finish();
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  ImageHasher hasher({"sha256"});
  hasher.Update(bytes);
  return hasher.Finish().at(0).second;
}

}  // namespace tsvr
