// SPDX-License-Identifier: MIT
// The descriptor of a VMDK: the text that names the files holding the disk's extents,
// in a file of its own (a flat or split disk) or inside a sparse extent. The program
// reads it to open those files itself; the decoder's libvmdk reads it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tsvr {

struct VmdkExtent {
  std::string file;      // as the descriptor names it; empty for a ZERO extent
  uint64_t sectors = 0;
  std::string type;      // "FLAT", "SPARSE", "ZERO", "VMFS", "VMFSSPARSE", ...
};

struct VmdkDescriptor {
  std::vector<VmdkExtent> extents;  // in the disk's order
};

// The longest descriptor read: VMware's and qemu-img's take a few hundred bytes.
constexpr size_t kLongestVmdkDescriptor = 64 * 1024;

// Where the descriptor lies inside a sparse extent ("KDMV"), from its header: the
// byte offset and length, or nothing when it holds none (an extent of a split disk).
struct EmbeddedDescriptor {
  uint64_t offset = 0, bytes = 0;
};
std::variant<EmbeddedDescriptor, std::string> EmbeddedDescriptorOf(const uint8_t* header, size_t size);

// The extents the descriptor text names, or why it names none a reader could open:
// an extent line of no known form, a file name that is empty, holds a '/' or is "." or
// "..", a device (VMFSRAW, VMFSRDM), or no extent at all.
std::variant<VmdkDescriptor, std::string> ParseVmdkDescriptor(const std::string& text);

}  // namespace tsvr
