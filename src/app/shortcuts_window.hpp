// The "Keyboard shortcuts" window: the 22 commands with their chords in
// force, "Change" (the next chord pressed), "Clear" and "Restore defaults".
// It edits the workspace's shortcut map, which is then published to the
// window and saved in workspace.json. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shortcuts.hpp"

namespace ui {
class Context;
}

namespace app {
class App;
}

namespace app::shortcuts {

struct WindowState {
  bool show_all = false;
  std::string search;
  std::optional<std::string> pending;  // the command waiting for its new chord
};

// The command ids the window lists for the tool `shown_tool`, in table order:
// the commands of every tool, those of the shown tool (all of them with
// `show_all`), then only those whose label matches `search`.
std::vector<std::string_view> listed(std::string_view shown_tool, bool show_all, std::string_view search);

// A chord captured for `id`: Escape ends the capture with no change; a chord
// that passes the check is bound and ends it; otherwise the check's message
// comes back and the capture stays pending.
std::optional<std::string> take_chord(ui::Bindings& map, std::optional<std::string>& pending, const ui::Chord& chord);

// Opens on the "help" shortcut (the workspace's flag) and draws while open.
void show(App& app, ui::Context& ctx);

}  // namespace app::shortcuts

namespace app::display {

inline constexpr float min_scale = 0.8f;
inline constexpr float max_scale = 1.75f;

// Opens on "workspace-options", draws the "Display" window while open, and
// applies the workspace's scale and spacing to the window.
void show(App& app, ui::Context& ctx);

}  // namespace app::display
