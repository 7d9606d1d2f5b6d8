// SPDX-License-Identifier: MIT
// libewf over a forensic image: the media bytes on demand, and the imager's error list
// and the chunks whose checksum fails marked as bad sectors.
#include "media/decoder/ewf_decoder.h"

#include <libewf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/decoder/library_error.h"
#include "media/decoder_kinds.h"

namespace tsvr::decoder {
namespace {

std::string TextOf(libewf_error_t*& error) { return LibraryErrorText(error, libewf_error_sprint, libewf_error_free); }

using ErrorGetter = int (*)(libewf_handle_t*, uint32_t, uint64_t*, uint64_t*, libewf_error_t**);
using CountGetter = int (*)(libewf_handle_t*, uint32_t*, libewf_error_t**);

class EwfReader : public SessionDecoder {
 public:
  ~EwfReader() override {
    if (h_) {
      libewf_handle_close(h_, nullptr);
      libewf_handle_free(&h_, nullptr);
    }
  }

  std::string Open(const OpenJob& job, OpenedInfo& opened) override {
    if (job.files.empty() || !job.numbers.empty()) return "not a job for libewf";
    libewf_error_t* error = nullptr;
    if (libewf_handle_initialize(&h_, &error) != 1) return TextOf(error);
    std::vector<char*> names;
    for (const std::string& f : job.files) names.push_back(const_cast<char*>(f.c_str()));
    if (libewf_handle_open(h_, names.data(), int(names.size()), LIBEWF_OPEN_READ, &error) != 1) {
      libewf_handle_free(&h_, nullptr);
      return TextOf(error);
    }
    // A file cut short still opens; libewf tells it by its missing sections.
    if (libewf_handle_segment_files_corrupted(h_, nullptr) == 1) return "its segment files are truncated or corrupted";
    if (libewf_handle_get_media_size(h_, &mediaSize_, &error) != 1) return TextOf(error);
    libewf_handle_get_bytes_per_sector(h_, &bytesPerSector_, nullptr);
    if (bytesPerSector_ == 0) bytesPerSector_ = 512;
    opened.numbers = {int64_t(std::min<size64_t>(mediaSize_, INT64_MAX)), int64_t(bytesPerSector_)};
    return "";
  }

  std::string Read(uint64_t first, uint32_t count, std::vector<uint8_t>& states,
                   std::vector<uint8_t>& bytes) override {
    states.assign(count, kStateNotFound);
    bytes.assign(size_t(count) * 512, 0);
    const uint64_t from = first * 512;
    if (first > mediaSize_ / 512 || from >= mediaSize_) return "";
    const size_t wanted = size_t(std::min<uint64_t>(uint64_t(count) * 512, mediaSize_ - from));
    libewf_error_t* error = nullptr;
    const ssize_t n = libewf_handle_read_random(h_, bytes.data(), wanted, off64_t(from), &error);
    if (n < 0 || size_t(n) != wanted) return TextOf(error);
    // A sector the image holds only in part (at the end of its media) is there.
    std::fill(states.begin(), states.begin() + long((wanted + 511) / 512), kStateGood);
    // The lists grow as chunks are read: a checksum fails only once its chunk is.
    Mark(libewf_handle_get_number_of_acquiry_errors, libewf_handle_get_acquiry_error, first, states);
    Mark(libewf_handle_get_number_of_checksum_errors, libewf_handle_get_checksum_error, first, states);
    return "";
  }

 private:
  void Mark(CountGetter number, ErrorGetter get, uint64_t first, std::vector<uint8_t>& states) {
    uint32_t count = 0;
    if (number(h_, &count, nullptr) != 1) return;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t start = 0, n = 0;
      if (get(h_, i, &start, &n, nullptr) != 1) continue;
      // Counted in the image's sectors; marked in 512-byte ones.
      const uint64_t from = start * bytesPerSector_ / 512, to = (start + n) * bytesPerSector_ / 512;
      for (uint64_t s = std::max(from, first); s < to && s - first < states.size(); ++s)
        if (states[s - first] == kStateGood) states[s - first] = kStateDataError;
    }
  }

  libewf_handle_t* h_ = nullptr;
  size64_t mediaSize_ = 0;
  uint32_t bytesPerSector_ = 512;
};

}  // namespace

std::unique_ptr<SessionDecoder> MakeEwfReader() { return std::make_unique<EwfReader>(); }

void PrepareEwf() { libewf_notify_set_verbose(0); }

}  // namespace tsvr::decoder
