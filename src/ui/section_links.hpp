// Navigation between tabs: sending the user to a named section of a tool's
// tab, and asking the shell to show another tool.
//
// A target lives 4 seconds of input time; a section that matches it scrolls to
// the top of the view every frame until then. UI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "core/result.hpp"

namespace core::controls {
class ControlRegistry;
}

namespace ui {
class Context;
}

namespace ui::navigation {

struct NavTarget {
  std::string tool_title;
  std::string section_title;
  double expires_at = 0;  // seconds on the input clock
  bool taken = false;
  bool strong = false;
};

// Records a new target (replacing any earlier one) that expires 4 s from now.
void go_to(Context& ctx, std::string_view tool_title, std::string_view section_title);
// True while a target with exactly these titles has not expired.
bool is_target(Context& ctx, std::string_view tool_title, std::string_view section_title);
// Scrolls the item drawn last (the section's header or heading) to the top
// when the current tool's target names this section. A weak call no longer
// scrolls once a strong one took the target.
void take_target(Context& ctx, std::string_view section_title, bool strong);
// At the top of a section: "Selected section: <title>" while it is the target.
void section_heading(Context& ctx, std::string_view section_title);

// Asks the shell to show the tool with this title on its next frame.
void open_tool(Context& ctx, std::string_view tool_title);
// The shell takes the request (and removes it).
std::optional<std::string> take_open_tool_request(Context& ctx);

// A button that hands `path` to another tool's editor target and then asks
// the shell to show that tool. Drawn only when the first editor target with
// exactly `open_id` accepts the file's extension. nullopt when no button was
// drawn or it was not clicked this frame; otherwise the hand-over's outcome
// (e.g. "This editor is not installed", or the target's refusal), and on
// success the open-tool request is posted.
std::optional<core::Status> editor_button(Context& ctx, const core::controls::ControlRegistry& registry,
                                          std::string_view open_id, std::string_view label,
                                          const std::filesystem::path& path);

// The current target, for tests and the shell.
std::optional<NavTarget> current_target(Context& ctx);

}  // namespace ui::navigation
