// Walking directories for diskette images.
#include "triage/collect_inputs.h"

#include <algorithm>
#include <filesystem>

namespace tsvr {
namespace {

namespace fs = std::filesystem;

void Walk(const fs::path& root, std::optional<Geometry> geometry, Inputs& inputs) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const uintmax_t size = fs::file_size(f, ec);
    if (ec || (!geometry && !GeometryForSize(size))) {
      ++inputs.skipped;
      continue;
    }
    inputs.images.push_back({f.string(), fs::relative(f, root, ec).string()});
  }
}

}  // namespace

Inputs CollectInputs(const std::vector<std::string>& paths, std::optional<Geometry> geometry) {
  Inputs inputs;
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec))
      Walk(p, geometry, inputs);
    else
      inputs.images.push_back({p, fs::path(p).filename().string()});
  }
  return inputs;
}

}  // namespace tsvr
