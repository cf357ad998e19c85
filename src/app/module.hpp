// The one interface through which the shell drives a tab: every tool and the
// shell's own pages (Check setup, Connections, Settings) implement `Module`.
//
// Every operation runs on the UI thread inside a frame and answers at once;
// long work belongs in background jobs that the module polls when called.
// Texts returned as `std::string_view` are constants of the program: the
// shell keeps them for the whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/storage_areas.hpp"

namespace ui {
class Context;
}

namespace app {

// One command-palette section of a tool: its heading as drawn, and
// lower-case words used only for matching.
struct SearchSection {
  std::string_view title;
  std::string_view keywords;
};

// What the tab strip shows beside the shown tab.
enum class SaveState : std::uint8_t {
  Clean = 0,
  UnsavedChanges = 1,
  UnappliedEdits = 2,
  Saving = 3,
  SaveFailed = 4,
};

// The note for a save state; empty for Clean.
std::string_view save_state_label(SaveState state);

// Work that can be resumed from a file, listed among recent files.
struct InterruptedWork {
  std::string label;
  std::filesystem::path file;
};

// A running service of a tool, as quitting and the Activity list see it.
struct BackgroundStatus {
  std::string title;
  std::string detail;
  // The window must not close while this is still reported after shutdown.
  bool holds_exit = false;
  // Long work whose end deserves the user's attention when the window is not focused.
  bool notify_on_end = false;
};

// A settings file of a tool, for settings backups.
struct SettingsFile {
  std::string_view file;  // relative to the data folder
  std::span<const std::string_view> secret_pointers;
  std::span<const std::string_view> removed_pointers;
};

// A part of the data folder shown on the Storage page.
using StorageArea = core::storage::StorageArea;

inline constexpr std::string_view default_save_hint = "Review this tool's Apply and Save controls before leaving.";

class Module {
 public:
  virtual ~Module() = default;

  // 1. Files dropped on the window while this tab shows; true when taken.
  virtual bool accept_dropped_files(ui::Context& ctx, const std::vector<std::filesystem::path>& paths);
  // 2.
  virtual std::span<const SearchSection> search_sections() const { return {}; }
  // 3. Default: a navigation target to this tool's section heading.
  virtual void open_section(ui::Context& ctx, std::string_view section);
  // 4.
  virtual SaveState save_state() const { return SaveState::Clean; }
  // 5.
  virtual std::string_view save_hint() const { return default_save_hint; }
  // 6. Inside the window's top bar, every frame, whichever tab shows.
  virtual void header_ui(ui::Context&) {}
  // 7.
  virtual std::vector<InterruptedWork> interrupted_work() const { return {}; }
  // 8.
  virtual std::string_view title() const = 0;
  // 9.
  virtual std::string_view description() const = 0;
  // 10. The tool's own section of the Activity window.
  virtual void activity_ui(ui::Context&) {}
  // 11.
  virtual std::vector<BackgroundStatus> background_status() const { return {}; }
  // 12. Every frame while the program stops; must be harmless when repeated.
  virtual void shutdown(ui::Context&) {}
  // 13. Every frame for every module, except while stopping.
  virtual void background_update(ui::Context&) {}
  // 14.
  virtual bool has_unsaved_changes() const { return false; }
  // 15. Hidden while "Use OBS" is off.
  virtual bool needs_obs() const { return false; }
  // 16.
  virtual bool show_toolbar() const { return true; }
  // 17.
  virtual void toolbar_ui(ui::Context&) {}
  // 18.
  virtual void ui(ui::Context& ctx) = 0;
  // 19.
  virtual std::span<const SettingsFile> settings_files() const { return {}; }
  // 20. none when the backed-up value is acceptable, else why not.
  virtual std::optional<std::string> validate_settings(std::string_view /*file*/, const nlohmann::json& /*value*/) const {
    return std::nullopt;
  }
  // 21.
  virtual std::vector<StorageArea> storage_areas() const { return {}; }
  // 22.
  virtual std::optional<std::string> clear_blocker(std::string_view /*area_id*/) const { return std::nullopt; }
  // 23.
  virtual void area_cleared(std::string_view /*area_id*/) {}
};

// The first of `modules` whose title equals `title` byte for byte.
std::optional<std::size_t> index_of_title(const std::vector<std::unique_ptr<Module>>& modules, std::string_view title);

}  // namespace app
