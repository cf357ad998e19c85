// The shell's state that lives across frames: the navigation record, the
// flags of its windows and dialogs, and the leave sequence.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/navigation_file.hpp"
#include "app/palette.hpp"
#include "app/shortcuts_window.hpp"

namespace app {

struct ShellState {
  navigation::Navigation navigation;
  // The last failure to save navigation.json, shown under the status strip.
  std::optional<std::string> shell_error;

  std::uint8_t frame_count = 0;  // saturates at 255

  // Windows shown.
  bool activity_open = false;
  bool open_with_open = false;
  bool recent_open = false;
  bool display_open = false;
  bool shortcuts_open = false;
  bool updates_open = false;

  // Status lines that ask to be noticed when they end, with when each was first seen.
  std::map<std::string, std::chrono::steady_clock::time_point> attention_lines;

  // The command palette, "Find tool or action".
  palette::State palette;
  // The "Keyboard shortcuts" window.
  shortcuts::WindowState shortcuts;

  // Leaving: the dialog is shown; the user confirmed and work is being
  // stopped; the next close request is let through.
  bool leave_open = false;
  bool quitting = false;
  bool close_allowed = false;

  // Sending the user to a tool closes an open setup wizard at the frame's end.
  bool navigate_request = false;
  bool leave_wizard = false;

  // The window reported a close request this frame.
  bool close_requested = false;
};

}  // namespace app
