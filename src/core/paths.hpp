// Where every program keeps its data, and where companion files are looked for.
//
// Stateless: each call reads the environment and probes the file system afresh;
// nothing is cached and no folder is created (the first atomic write creates
// the data folder). Callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace core::paths {

using Path = std::filesystem::path;

// The data folder, by the first rule that applies:
// 1. KIVO_TOOLS_DATA_DIR when it holds an absolute path, unchanged;
// 2. the portable data folder (`portable_data_dir`);
// 3. "kivo-tools" inside the user's data folder (XDG), else ./kivo-tools.
Path data_dir();

// "data" beside the first `portable` marker file found in `tool_search_dirs`.
std::optional<Path> portable_data_dir();

// The executable's folder, then the update launcher's folder
// (KIVO_UPDATE_LAUNCHER, when it names an existing file elsewhere).
std::vector<Path> tool_search_dirs();

// The folder that holds the running executable.
std::optional<Path> exe_dir();

// The data folder joined with `name`; checks nothing.
Path settings_file(std::string_view name);

// The user's Downloads folder: the desktop's own, else ~/Downloads, else ./Downloads.
Path downloads_dir();

// True when both paths have the same components (a trailing or doubled
// separator makes no difference; letter case does).
bool same_components(const Path& a, const Path& b);

}  // namespace core::paths
