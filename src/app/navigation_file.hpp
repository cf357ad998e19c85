// Where the user was: `navigation.json` in the data folder holds the tab shown
// last (overall and per tab group), the favourite tabs, the offline-work mode
// and how the window sat on the screen.
//
// One live record per run, owned by the application object on the UI thread;
// read once before the window opens and written whole after each change.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace app::navigation {

// Files above this are not navigation records; they load as the defaults.
inline constexpr std::uint64_t max_file_bytes = 1024 * 1024;

enum class Workload : std::uint8_t { Automatic, Streaming };

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct Placement {
  // Inner size in logical points: the last size while not maximised.
  std::optional<std::array<float, 2>> size;
  bool maximized = false;
  // The restored rectangle on the screen, in pixels.
  std::optional<Rect> normal;
  bool operator==(const Placement&) const = default;
};

struct Navigation {
  std::string last_tab;
  std::vector<std::string> favorites;
  Workload workload = Workload::Automatic;
  std::map<std::string, std::string> group_tabs;  // group name -> tab title
  Placement window;
  bool operator==(const Navigation&) const = default;
};

// Parses the file's text; one error anywhere refuses the whole record.
core::Result<Navigation> parse(std::string_view text);
// The file form: two-space indentation, keys in record order, a final line feed.
std::string to_text(const Navigation& record);

// Reads `file`; missing, unreadable, oversized or invalid gives the defaults.
Navigation load_file(const std::filesystem::path& file);
// Writes the record atomically; failure: the system's error text.
core::Status save_file(const std::filesystem::path& file, const Navigation& record);

// A saved inner size the window may open with: both finite, width 480 to
// 16384 and height 360 to 16384; otherwise none.
std::optional<std::array<float, 2>> usable_size(const Placement& placement);
// A restored rectangle worth applying or saving: width 200 to 32768 and
// height 150 to 32768 (computed without overflow).
bool plausible_rect(const Rect& rect);

}  // namespace app::navigation
