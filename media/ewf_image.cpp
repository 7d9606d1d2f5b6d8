// SPDX-License-Identifier: MIT
// libewf over a forensic image: the media bytes, and the error lists marked as bad sectors.
#include "media/ewf_image.h"

#include <libewf.h>

#include "media/child_decoder.h"

namespace tsvr {
namespace {

std::string TextOf(libewf_error_t*& error) {
  char text[512] = "unknown error";
  if (error) {
    libewf_error_sprint(error, text, sizeof text);
    libewf_error_free(&error);
  }
  // libewf chains its messages with line ends: the last one is the nearest to the cause.
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (auto nl = s.rfind('\n'); nl != std::string::npos) s = s.substr(nl + 1);
  return s;
}

struct Handle {
  libewf_handle_t* h = nullptr;
  char** names = nullptr;
  int count = 0;
  ~Handle() {
    if (h) {
      libewf_handle_close(h, nullptr);
      libewf_handle_free(&h, nullptr);
    }
    if (names) libewf_glob_free(names, count, nullptr);
  }
};

using ErrorGetter = int (*)(libewf_handle_t*, uint32_t, uint64_t*, uint64_t*, libewf_error_t**);

void MarkErrors(libewf_handle_t* h, uint32_t count, ErrorGetter get, uint32_t bytesPerSector,
                SectorImage& image) {
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t first = 0, n = 0;
    if (get(h, i, &first, &n, nullptr) != 1) continue;
    // Counted in the image's sectors; marked in the diskette's 512-byte ones.
    const uint64_t from = first * bytesPerSector / 512, to = (first + n) * bytesPerSector / 512;
    for (uint64_t s = from; s < to && s < image.states.size(); ++s) image.states[s] = SectorRead::DataError;
  }
}

std::variant<EwfImage, std::string> DecodeHere(const std::string& path, std::optional<Geometry> geometry) {
  Handle e;
  libewf_error_t* error = nullptr;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &e.names, &e.count, &error) != 1)
    return "EWF image: its segment files cannot be found: " + TextOf(error);
  if (libewf_handle_initialize(&e.h, &error) != 1) return "EWF image: " + TextOf(error);
  if (libewf_handle_open(e.h, e.names, e.count, LIBEWF_OPEN_READ, &error) != 1) {
    libewf_handle_free(&e.h, nullptr);
    return "EWF image is damaged: " + TextOf(error);
  }
  // A file cut short still opens; libewf tells it by its missing sections.
  if (libewf_handle_segment_files_corrupted(e.h, nullptr) == 1)
    return std::string("EWF image is damaged: its segment files are truncated or corrupted");
  size64_t mediaSize = 0;
  uint32_t bytesPerSector = 512;
  if (libewf_handle_get_media_size(e.h, &mediaSize, &error) != 1)
    return "EWF image is damaged: " + TextOf(error);
  libewf_handle_get_bytes_per_sector(e.h, &bytesPerSector, nullptr);
  if (mediaSize > 64u << 20) return "EWF image holds " + std::to_string(mediaSize) + " bytes: no diskette";
  std::vector<uint8_t> bytes(static_cast<size_t>(mediaSize));
  ssize_t n = libewf_handle_read_random(e.h, bytes.data(), bytes.size(), 0, &error);
  if (n < 0 || size_t(n) != bytes.size()) return "EWF image is damaged: " + TextOf(error);
  EwfImage result;
  std::optional<RawGeometry> raw;
  if (geometry) raw = RawGeometry{*geometry, geometry->Bytes() != mediaSize};
  else raw = GeometryOfRaw(bytes.data(), bytes.size(), mediaSize);
  if (!raw) return "EWF image of " + std::to_string(mediaSize) + " bytes is no known diskette format";
  result.sizeMismatch = raw->sizeMismatch;
  result.image = SectorImage::FromBytes(raw->geometry, std::move(bytes));
  // Sectors past the end of a short image are not there.
  for (size_t s = size_t(mediaSize / 512); s < result.image.states.size(); ++s)
    result.image.states[s] = SectorRead::NotFound;
  uint32_t count = 0;
  if (libewf_handle_get_number_of_acquiry_errors(e.h, &count, nullptr) == 1)
    MarkErrors(e.h, count, libewf_handle_get_acquiry_error, bytesPerSector, result.image);
  if (libewf_handle_get_number_of_checksum_errors(e.h, &count, nullptr) == 1)
    MarkErrors(e.h, count, libewf_handle_get_checksum_error, bytesPerSector, result.image);
  return result;
}

// The decoder process's side: numbers[0] tells whether a geometry is given, and 1 to 3
// give it.
ChildResult DecodeJob(const ChildJob& job) {
  std::optional<Geometry> geometry;
  if (job.numbers[0]) geometry = Geometry{job.numbers[1], job.numbers[2], job.numbers[3]};
  auto here = DecodeHere(job.path, geometry);
  if (auto* error = std::get_if<std::string>(&here)) return *error;
  EwfImage& e = std::get<EwfImage>(here);
  return ChildDecoded{std::move(e.image), {e.sizeMismatch ? 1 : 0, 0, 0}, ""};
}

}  // namespace

std::variant<EwfImage, std::string> DecodeEwfImage(const std::string& path,
                                                   std::optional<Geometry> geometry) {
  // libewf leaks what it allocated for a damaged chunk: it decodes in a process of its own.
  ChildJob job;
  job.path = path;
  if (geometry) job.numbers = {1, geometry->cylinders, geometry->heads, geometry->sectorsPerTrack};
  auto decoded = DecodeInChild("EWF image is damaged: libewf failed on it", DecodeJob, job);
  if (auto* error = std::get_if<std::string>(&decoded)) return *error;
  ChildDecoded& d = std::get<ChildDecoded>(decoded);
  return EwfImage{std::move(d.image), d.numbers[0] != 0};
}

}  // namespace tsvr
