// SPDX-License-Identifier: MIT
// Reading a VMDK descriptor's extent lines: ACCESS SECTORS TYPE ["FILE" [OFFSET]].
#include "media/vmdk_descriptor.h"

#include <array>
#include <sstream>

namespace tsvr {
namespace {

// Turns the text of a VMDK descriptor into the list of extents to open, and locates that text
// inside a sparse extent. EmbeddedDescriptorOf takes its byte range from the header;
// ParseVmdkDescriptor walks the text line by line and gives ParseExtent those that start with an
// access word. Each step returns either its result or a string saying why it refused.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool IsAccess(const std::string& word) { return word == "RW" || word == "RDONLY" || word == "NOACCESS"; }

constexpr std::array kFileTypes = {"FLAT", "SPARSE", "VMFS", "VMFSSPARSE"};

// One extent line, or why it is no line a reader could open.
std::variant<VmdkExtent, std::string> ParseExtent(const std::string& line) {
  std::istringstream in(line);
  std::string access, sectors;
  VmdkExtent e;
  in >> access >> sectors >> e.type;
  if (!IsAccess(access) || sectors.empty() || sectors.find_first_not_of("0123456789") != std::string::npos)
    return "its extent line \"" + line + "\" is of no known form";
  // Only the first 19 digits are converted: 9999999999999999999 is still below 2^64, so stoull
  // cannot throw.
  e.sectors = std::stoull(sectors.substr(0, 19));
  if (e.type == "ZERO") return e;
  bool file = false;
  for (const char* t : kFileTypes) file = file || e.type == t;
  if (!file) return "its extent of type " + e.type + " names no file that can be read";
  // The name is cut out between the quotes, not read with >>, so that one with spaces stays whole.
  const size_t open = line.find('"'), close = line.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return "its extent line \"" + line + "\" names no file";
  e.file = line.substr(open + 1, close - open - 1);
  // Extents lie beside their descriptor, and nowhere else.
  if (e.file.empty() || e.file == "." || e.file == ".." || e.file.find('/') != std::string::npos ||
      e.file.find('\0') != std::string::npos)
    return "its extent file \"" + e.file + "\" is not a file beside the descriptor";
  return e;
}

}  // namespace

std::variant<EmbeddedDescriptor, std::string> EmbeddedDescriptorOf(const uint8_t* header, size_t size) {
  if (size < 44) return std::string("its sparse header is cut short");
  const uint64_t sector = Le64(header + 28), sectors = Le64(header + 36);
  if (sector == 0 && sectors == 0) return EmbeddedDescriptor{};
  // At most 128 sectors pass (128 * 512 = 64 KiB), and the 2^40 bound keeps the byte offset within
  // 64 bits. Sector 1 with 20 sectors gives offset 512 and 10240 bytes.
  if (sector == 0 || sectors == 0 || sectors * 512 > kLongestVmdkDescriptor || sector > (uint64_t{1} << 40))
    return std::string("its sparse header places its descriptor nowhere a descriptor can be");
  return EmbeddedDescriptor{sector * 512, sectors * 512};
}

std::variant<VmdkDescriptor, std::string> ParseVmdkDescriptor(const std::string& text) {
  VmdkDescriptor d;
  // Text ends at the first NUL, so zero padding after it is never parsed as lines.
  std::istringstream lines(text.substr(0, text.find('\0')));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream words(line.substr(start));
    std::string first;
    words >> first;
    if (!IsAccess(first)) continue;  // a setting: key=value
    auto extent = ParseExtent(line.substr(start));
    // One bad extent refuses the whole descriptor; no partial list is returned.
    if (auto* why = std::get_if<std::string>(&extent)) return *why;
    d.extents.push_back(std::move(std::get<VmdkExtent>(extent)));
  }
  if (d.extents.empty()) return std::string("its descriptor names no extent");
  return d;
}

}  // namespace tsvr
