// SPDX-License-Identifier: MIT
// The libyal readers of virtual machines' hard disks, each behind one small table of
// its library's calls: open, media size, read at an offset, close.
#include "media/decoder/virtual_disk_decoders.h"

#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "media/decoder/granted_files.h"
#include "media/decoder/library_error.h"
#include "media/decoder_kinds.h"

namespace tsvr::decoder {
namespace {

// What every reader does with the media once its library has it open: ranges of
// sectors read at their offset, the sectors past the media's end not found.
class VirtualDiskReader : public SessionDecoder {
 public:
  // Answers first with every sector marked not found and zeroed, then upgrades the part the media
  // covers. States turn good only after ReadAt succeeds, so a failed read leaves none marked good.
  std::string Read(uint64_t first, uint32_t count, std::vector<uint8_t>& states,
                   std::vector<uint8_t>& bytes) override {
    states.assign(count, kStateNotFound);
    bytes.assign(size_t(count) * 512, 0);
    const uint64_t from = first * 512;
    // The first test guards the multiplication: sector 2^55 times 512 wraps to offset 0, which the
    // second test alone would let through. The second catches a start exactly at the end, such as
    // sector 2 of 1024 bytes. A start past the end is no error; its sectors stay not found.
    if (first > mediaSize_ / 512 || from >= mediaSize_) return "";
    // With 1300 bytes of media, first 1 and count 4, `from` is 512 and `wanted` is 788. Rounding
    // up gives (788 + 511) / 512 = 2 good sectors, the second ending in 236 zero bytes, and the
    // other two stay not found.
    const size_t wanted = size_t(std::min<uint64_t>(uint64_t(count) * 512, mediaSize_ - from));
    std::string error;
    if (!ReadAt(bytes.data(), wanted, from, error)) return error;
    // A sector the media holds only in part (an odd size) is there, padded.
    std::fill(states.begin(), states.begin() + long((wanted + 511) / 512), kStateGood);
    return "";
  }

 protected:
  // Must fill all `bytes` or return false with `error` set; a short read counts as failure. Read
  // has already cut the range to the media, so an implementation needs no bounds check of its own.
  virtual bool ReadAt(uint8_t* buffer, size_t bytes, uint64_t offset, std::string& error) = 0;
  // Each Open calls this as its last step before success. Without it mediaSize_ stays 0 and Read
  // would report every sector as not found.
  void Opened(OpenedInfo& opened, uint64_t mediaSize, std::string what) {
    mediaSize_ = mediaSize;
    // The numbers travel as signed 64-bit values, so a larger size is capped there, while Read
    // keeps working with the uncapped one.
    opened.numbers = {int64_t(std::min<uint64_t>(mediaSize, INT64_MAX))};
    opened.text = std::move(what);
  }

 private:
  uint64_t mediaSize_ = 0;
};

constexpr const char* kChild =
    "it holds only what changed since another image (its parent): merge them into one first";

class VhdiReader : public VirtualDiskReader {
 public:
  ~VhdiReader() override {
    // Closing comes before freeing, and errors are dropped because a destructor has nobody to
    // tell. f_ is null when Open never got the file open.
    if (f_) libvhdi_file_close(f_, nullptr), libvhdi_file_free(&f_, nullptr);
  }
  std::string Open(const OpenJob& job, OpenedInfo& opened) override {
    if (job.files.size() != 1) return "not a job for libvhdi";
    libvhdi_error_t* e = nullptr;
    if (libvhdi_file_initialize(&f_, &e) != 1) return Text(e);
    if (libvhdi_file_open(f_, job.files[0].c_str(), LIBVHDI_OPEN_READ, &e) != 1) {
      // Freed here, which also nulls f_, so the destructor does not close a file that never
      // opened. The later failures in Open leave f_ set, and the destructor closes it.
      libvhdi_file_free(&f_, nullptr);
      return Text(e);
    }
    uint32_t type = 0;
    size64_t size = 0;
    if (libvhdi_file_get_disk_type(f_, &type, &e) != 1 || libvhdi_file_get_media_size(f_, &size, &e) != 1)
      return Text(e);
    // A differencing disk is refused before Opened runs, since sectors it does not hold would have
    // to come from its parent.
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) return kChild;
    Opened(opened, size, type == LIBVHDI_DISK_TYPE_FIXED ? "fixed" : "dynamic");
    return "";
  }

 protected:
  bool ReadAt(uint8_t* buffer, size_t bytes, uint64_t offset, std::string& error) override {
    libvhdi_error_t* e = nullptr;
    if (libvhdi_file_read_buffer_at_offset(f_, buffer, bytes, off64_t(offset), &e) == ssize_t(bytes)) return true;
    error = Text(e);
    return false;
  }

 private:
  static std::string Text(libvhdi_error_t*& e) { return LibraryErrorText(e, libvhdi_error_sprint, libvhdi_error_free); }
  libvhdi_file_t* f_ = nullptr;
};

class QcowReader : public VirtualDiskReader {
 public:
  ~QcowReader() override {
    if (f_) libqcow_file_close(f_, nullptr), libqcow_file_free(&f_, nullptr);
  }
  std::string Open(const OpenJob& job, OpenedInfo& opened) override {
    if (job.files.size() != 1) return "not a job for libqcow";
    libqcow_error_t* e = nullptr;
    if (libqcow_file_initialize(&f_, &e) != 1) return Text(e);
    if (libqcow_file_open(f_, job.files[0].c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
      libqcow_file_free(&f_, nullptr);
      return Text(e);
    }
    uint32_t encryption = 0;
    size_t backing = 0;
    size64_t size = 0;
    // Both answers are needed before the image can be judged: an encrypted one is refused rather
    // than served as ciphertext.
    if (libqcow_file_get_encryption_method(f_, &encryption, &e) != 1 ||
        libqcow_file_get_media_size(f_, &size, &e) != 1)
      return Text(e);
    if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) return "it is encrypted";
    // The error argument is null because a result other than 1 is taken as having no backing file,
    // not as a failure. The size counts the name, so a value above 0 means there is a parent.
    if (libqcow_file_get_utf8_backing_filename_size(f_, &backing, nullptr) == 1 && backing > 0) return kChild;
    Opened(opened, size, "");
    return "";
  }

 protected:
  bool ReadAt(uint8_t* buffer, size_t bytes, uint64_t offset, std::string& error) override {
    libqcow_error_t* e = nullptr;
    if (libqcow_file_read_buffer_at_offset(f_, buffer, bytes, off64_t(offset), &e) == ssize_t(bytes)) return true;
    error = Text(e);
    return false;
  }

 private:
  static std::string Text(libqcow_error_t*& e) { return LibraryErrorText(e, libqcow_error_sprint, libqcow_error_free); }
  libqcow_file_t* f_ = nullptr;
};

// libvmdk opens the extents by the names the descriptor gives, below the directory
// it is told: that directory exists nowhere, and each name there is granted the
// extent file the program opened for it.
constexpr const char* kExtentDirectory = "/tsvr-vmdk-extents";

class VmdkReader : public VirtualDiskReader {
 public:
  ~VmdkReader() override {
    if (h_) libvmdk_handle_close(h_, nullptr), libvmdk_handle_free(&h_, nullptr);
  }
  std::string Open(const OpenJob& job, OpenedInfo& opened) override {
    // The grants come before any library call, because libvmdk later opens the extents by exactly
    // these paths. Input 0 must exist, as it is what the handle is opened on.
    if (job.files.empty() || !GrantExtents(job)) return "not a job for libvmdk";
    libvmdk_error_t* e = nullptr;
    if (libvmdk_handle_initialize(&h_, &e) != 1) return Text(e);
    if (libvmdk_handle_open(h_, job.files[0].c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
      libvmdk_handle_free(&h_, nullptr);
      return Text(e);
    }
    size_t parent = 0;
    // Asked before the extents are opened, so a child image is refused without touching them.
    if (libvmdk_handle_get_utf8_parent_filename_size(h_, &parent, nullptr) == 1 && parent > 0) return kChild;
    // The directory must be set before the extents are opened, as the library builds their paths
    // from it. The media size is asked for only after both steps have succeeded.
    if (libvmdk_handle_set_extent_data_files_path(h_, kExtentDirectory, std::strlen(kExtentDirectory), &e) != 1 ||
        libvmdk_handle_open_extent_data_files(h_, &e) != 1)
      return Text(e);
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(h_, &size, &e) != 1) return Text(e);
    Opened(opened, size, "");
    return "";
  }

 protected:
  bool ReadAt(uint8_t* buffer, size_t bytes, uint64_t offset, std::string& error) override {
    libvmdk_error_t* e = nullptr;
    if (libvmdk_handle_read_buffer_at_offset(h_, buffer, bytes, off64_t(offset), &e) == ssize_t(bytes)) return true;
    error = Text(e);
    return false;
  }

 private:
  static std::string Text(libvmdk_error_t*& e) { return LibraryErrorText(e, libvmdk_error_sprint, libvmdk_error_free); }
  // Each extent of the payload, its input's number in a byte and its name ended by a
  // NUL, granted under that name in the extents' directory.
  static bool GrantExtents(const OpenJob& job) {
    // With two inputs, the payload 1 'a' '.' 'v' 0 grants input 1 as /tsvr-vmdk-extents/a.v and
    // moves `at` from 0 to 5, the end. An empty payload grants nothing and succeeds.
    const std::vector<uint8_t>& p = job.payload;
    for (size_t at = 0; at < p.size();) {
      const size_t input = p[at];
      const auto end = std::find(p.begin() + long(at) + 1, p.end(), uint8_t{0});
      // Refuses an input number beyond the job's files, a name without its NUL and an empty name.
      // When the number is the payload's last byte, the search starts at the end and finds
      // nothing, so that is refused too.
      if (input >= job.files.size() || end == p.end() || end == p.begin() + long(at) + 1) return false;
      const std::string name(p.begin() + long(at) + 1, end);
      // A slash would make the name more than one path component below the extents' directory.
      if (name.find('/') != std::string::npos) return false;
      if (GrantFileAs(job.files[input], std::string(kExtentDirectory) + "/" + name).empty()) return false;
      at = size_t(end - p.begin()) + 1;
    }
    return true;
  }
  libvmdk_handle_t* h_ = nullptr;
};

}  // namespace

std::unique_ptr<SessionDecoder> MakeVhdiReader() { return std::make_unique<VhdiReader>(); }
std::unique_ptr<SessionDecoder> MakeVmdkReader() { return std::make_unique<VmdkReader>(); }
std::unique_ptr<SessionDecoder> MakeQcowReader() { return std::make_unique<QcowReader>(); }

// Verbosity is a setting of each library as a whole, not of an open file, so one call covers the
// readers made later.
void PrepareVirtualDisks() {
  libvhdi_notify_set_verbose(0);
  libvmdk_notify_set_verbose(0);
  libqcow_notify_set_verbose(0);
}

}  // namespace tsvr::decoder
