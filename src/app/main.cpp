// The graphical program's entry. Until the window exists it reports what it
// is and where it keeps its data.
#include <cstdio>

#include "app/version.hpp"
#include "core/paths.hpp"

int main() {
  std::printf("%s %s\n", app::kProgramName, app::kVersion);
  std::printf("data folder: %s\n", core::paths::data_dir().c_str());
  return 0;
}
