// The desktop's application windows, for choosing one application whose
// sound is captured: each window's title and the process it belongs to.
//
// On X11: the window manager's client list (`_NET_CLIENT_LIST`), or without a
// window manager the root window's mapped children; a window's process from
// `_NET_WM_PID`, its title from `_NET_WM_NAME` (else `WM_NAME`). Dialogs that
// belong to another window (transient ones), utility, tool and menu windows
// and pop-ups are left out. Any thread may call it; it opens its own
// connection to the display named by DISPLAY and closes it before returning.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace platform::app_windows {

struct TopWindow {
  std::string title;       // the title's bytes as the window gives them: meant as UTF-8, not checked
  std::uint32_t pid = 0;   // the process the window names as its own; 0 when it names none
  bool operator==(const TopWindow&) const = default;
};

// The windows in the window manager's order (oldest first) or the stacking
// order (bottom first). Fails with the reason: "DISPLAY is not set", "cannot
// connect to the X display <name>".
std::expected<std::vector<TopWindow>, std::string> list_top_windows();

}  // namespace platform::app_windows
