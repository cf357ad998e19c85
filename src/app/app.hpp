// The application object: every tab of the window as a `Module` in tab order
// with its tab group, the control registry and offline-work gate the tools
// share, the shell's state and the optional setup wizard.
//
// Built once by the window creator before the first frame; `update` is the
// per-frame hook. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.hpp"
#include "app/hotkeys_window.hpp"
#include "app/module.hpp"
#include "app/navigation_file.hpp"
#include "app/shell_state.hpp"
#include "app/shell_windows.hpp"
#include "app/window_host.hpp"
#include "app/workspace.hpp"
#include "app/wizard.hpp"
#include "core/controls.hpp"
#include "core/controls_files.hpp"
#include "core/obs_settings.hpp"
#include "core/workload.hpp"
#include "ui/theme.hpp"

namespace ui {
class Context;
}

namespace app {


// What start-up hands to the window creator.
struct StartupData {
  std::filesystem::path data_dir;  // resolved once at start
  bool use_obs = true;             // the stored "Use OBS" choice
  navigation::Navigation navigation;
  std::optional<std::string> tab;  // the text after --tab
  std::shared_ptr<const ui::Icon> icon;
  bool open_wizard = false;  // --setup
  std::string display;       // the X display hotkeys are grabbed on; empty: none
};

// Services of components built apart from the window: the tool table's
// factories call these hooks; an empty hook means the real service. Tests
// give their own.
struct Services {
  // The "obs-live/" provider over the list of live OBS outputs; the hook also
  // starts whatever keeps that list current.
  std::function<core::controls::ControlRegistry::ProviderPtr()> obs_live_provider;
  // Replaces the module a row of the tool table builds (by the row's id).
  std::function<std::unique_ptr<Module>(std::string_view id)> replace_module;
};

class App {
 public:
  App(std::optional<std::string> tab, bool open_wizard, StartupData startup, Services services = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The per-frame hook: placement, shell, tab availability, then the panels.
  void update(ui::Context& ctx, WindowHost& host);

  // The shell's quit request: closes the window when nothing would be
  // interrupted or lost, otherwise opens the leave dialog.
  void request_quit(ui::Context& ctx, WindowHost& host);

  // Whether the module at `index` may be shown now (Use OBS on, or it does not need OBS).
  bool available(std::size_t index) const;
  // The module with this id (a tool table row's, or a shell page's).
  std::optional<std::size_t> find_module(std::string_view id) const;
  // The first module whose title equals `title` byte for byte (titles are
  // what navigation.json, editor targets and tab requests name).
  std::optional<std::size_t> find_title(std::string_view title) const;
  // Writes navigation.json; keeps or clears the shell error.
  void save_navigation();

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // --- state, shared with the shell's drawing code --------------------------
  ShellState shell;
  std::unique_ptr<workspace::Workspace> workspace;
  // The shell services' windows: backup and restore, Storage, the support report.
  std::unique_ptr<backup::BackupDialogs> backup_dialogs;
  std::unique_ptr<storage::StorageWindow> storage_window;
  std::unique_ptr<report::ReportWindow> report_window;
  std::unique_ptr<hotkeys::HotkeysWindow> hotkeys_window;
  std::optional<setup::SetupWizard> wizard;
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<std::string_view> ids;  // one per module
  std::vector<ModuleGroup> groups;
  std::vector<ModuleSummary> summaries;
  std::size_t selected = 0;

  // Window placement bookkeeping.
  std::optional<std::chrono::steady_clock::time_point> placement_changed_at;
  std::array<float, 4> last_window_rect{};
  std::optional<bool> last_maximized;
  bool first_frame_done = false;

  // The program's "Use OBS" switch, followed by the registry, OBS slots and tabs.
  std::shared_ptr<core::obs_settings::ObsUse> obs_use;
  std::shared_ptr<core::controls::ControlRegistry> registry;
  std::shared_ptr<core::workload::WorkloadGate> gate;

  // Clock for the placement's settle time; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

  // Heights of the panels laid out from the bottom, from the last frame.
  std::map<std::string, float, std::less<>> panel_heights;

 private:
  void track_placement(ui::Context& ctx, WindowHost& host, bool closing);
  void keep_selection_available();
  void remember_tab();

  std::filesystem::path data_dir_;
};

// Title comparison of `--tab` and the saved last tab: letters A-Z equal a-z,
// every other byte exactly, equal lengths.
bool titles_match(std::string_view a, std::string_view b);

}  // namespace app
