// Walking directories for diskette images.
#include "triage/collect_inputs.h"

#include <algorithm>
#include <filesystem>

namespace tsvr {
namespace {

namespace fs = std::filesystem;

void Walk(const fs::path& root, Inputs& inputs) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    // The entry's type comes with the directory listing: no stat per file here.
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  const std::string base = root.string();
  for (std::string& path : files) {
    // The part below the root, without asking the file system (no links resolved).
    std::string relative = path.substr(std::min(path.size(), base.size()));
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    inputs.images.push_back({std::move(path), relative, false});
  }
}

}  // namespace

Inputs CollectInputs(const std::vector<std::string>& paths) {
  Inputs inputs;
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec))
      Walk(p, inputs);
    else
      inputs.images.push_back({p, fs::path(p).filename().string(), true});
  }
  return inputs;
}

}  // namespace tsvr
