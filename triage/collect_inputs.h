// The images a triage looks at: files and devices named, and directories searched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/floppy_geometry.h"
#include "triage/path_list.h"

namespace tsvr {

struct Input {
  std::string path;
  std::string relative;  // the path below the directory it was found in (or its file name)
  bool named = true;     // named on the command line, not found in a directory
};

struct Inputs {
  std::vector<Input> images;  // in the order given; a directory's files sorted by name
};

// Expands the paths: a named path as it is, a directory into its regular files,
// searched recursively without following links. Whether a file found in a directory
// has a diskette's size is seen when it is opened (an image that is not is skipped).
// Paths matching `exclude` (below the directory searched, or as named) are left out,
// and an excluded directory is not entered.
Inputs CollectInputs(const std::vector<std::string>& paths, const PathFilter& exclude = {});

}  // namespace tsvr
