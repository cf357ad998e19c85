// The request and the result of a file action: what one tool hands another
// tool's offline operation on a media file, and what comes back. The control
// registry reads only the input and the range; everything else passes
// untouched to the tool that owns the action.
#pragma once

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

// A part of a media file, in seconds from its start.
struct MediaRange {
  double start = 0.0;
  double end = 0.0;

  // Start not negative, start below end, both finite.
  bool is_valid() const;

  bool operator==(const MediaRange&) const = default;
};

struct MediaTask {
  std::filesystem::path input;                  // the file the action reads
  std::optional<MediaRange> range;              // none: the whole file
  std::filesystem::path output_dir;             // where the action writes
  std::vector<std::filesystem::path> sidecars;  // further files for the action
  nlohmann::json options;                       // the action's own options
};

struct TaskOutput {
  std::vector<std::filesystem::path> files;  // produced files, in the action's order
};

inline bool MediaRange::is_valid() const {
  return std::isfinite(start) && std::isfinite(end) && start >= 0.0 && start < end;
}

}  // namespace core
