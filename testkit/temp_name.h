#pragma once
// Names of the files the modules restore into their temporary folder:
// <folder>/<prefix><module id>_XXXXXX<suffix>, XXXXXX unique per file.
#include <string>

namespace zrk_test {

// Whether path is stem ("<folder>/<prefix><id>_"), six letters or digits
// and suffix.
inline bool IsTempFileName(const std::string& path, const std::string& stem,
                           const std::string& suffix) {
  if (path.size() != stem.size() + 6 + suffix.size() || path.compare(0, stem.size(), stem) != 0 ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (size_t i = stem.size(); i < stem.size() + 6; ++i) {
    const char c = path[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace zrk_test
