// The "System-wide hotkeys" window: lists the hotkeys with their statuses,
// pauses them all, and adds one by picking an on-air control and pressing
// its chord (captured from the frame's input before anything else sees it).
// UI thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hotkeys.hpp"
#include "core/controls.hpp"
#include "core/obs_settings.hpp"

namespace ui {
class Context;
}

namespace app::hotkeys {

// The controls a hotkey may be bound to, in the registry's order.
std::vector<core::controls::ControlInfo> eligible_controls(const std::vector<core::controls::ControlInfo>& all);

// The status line of the hotkey at `row`, the first that applies: "Paused",
// "Control missing", "Needs OBS", the thread's status, then the control's
// state ("Active, <detail>", "Active, on" or "Active").
std::string status_line(const HotkeyState& state, std::size_t row,
                        const std::vector<core::controls::ControlInfo>& offered,
                        const core::controls::ControlRegistry& registry, bool obs_on,
                        const std::vector<std::optional<std::string>>& statuses);

// The text the picker's closed face shows for `chosen`.
std::string picker_face(std::string_view chosen, const std::vector<core::controls::ControlInfo>& eligible,
                        const core::controls::ControlRegistry& registry, bool obs_on);

class HotkeysWindow {
 public:
  HotkeysWindow(const std::filesystem::path& data_dir, std::string display);

  // The shell frame's hotkeys step: starts the thread once, opens on
  // "open-hotkeys", captures a chord, draws and saves.
  void step(ui::Context& ctx, const std::shared_ptr<core::controls::ControlRegistry>& registry,
            const core::obs_settings::ObsUse* obs_use);

  // Judges a captured chord for the control being bound: an accepted one is
  // appended and saved, a refused one leaves its message and keeps capturing.
  // Escape ends the capture.
  void take_chord(const Binding& chord, ui::Context& ctx,
                  const std::shared_ptr<core::controls::ControlRegistry>& registry);

  // The quitting sequence: no hotkey runs any more.
  void stop();

  HotkeyState state;
  bool open = false;
  bool started = false;
  bool capturing = false;
  std::optional<Binding> target;  // the hotkey being composed

 private:
  void draw(ui::Context& ctx, const std::shared_ptr<core::controls::ControlRegistry>& registry, bool obs_on);
  void picker(ui::Context& ctx, const core::controls::ControlRegistry& registry, bool obs_on, float width);
};

}  // namespace app::hotkeys
