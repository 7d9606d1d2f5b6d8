// The images a triage looks at: files and devices named, and directories searched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/floppy_geometry.h"

namespace tsvr {

struct Input {
  std::string path;
  std::string relative;  // the path below the directory it was found in (or its file name)
};

struct Inputs {
  std::vector<Input> images;  // in the order given; a directory's files sorted by name
  size_t skipped = 0;         // files in directories whose size is no diskette's
};

// Expands the paths. A named path is always taken (an unusable one becomes an error
// for that path); inside directories, searched recursively without following links,
// only files whose size gives a geometry (any size with `geometry`) are taken.
Inputs CollectInputs(const std::vector<std::string>& paths, std::optional<Geometry> geometry);

}  // namespace tsvr
