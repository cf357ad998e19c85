// The permission bits of a file or folder, for tests of private files (0600)
// and folders (0700).
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace test_support {

// The path's permission bits (mode & 0777), following a symbolic link; 0 when
// the path cannot be read.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace test_support
