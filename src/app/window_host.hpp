// What the application object needs of its native window, as an interface so
// the per-frame logic runs headless in tests with a stand-in window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/navigation_file.hpp"

namespace app {

class WindowHost {
 public:
  struct Frame {
    // Inner area in screen coordinates and the outer frame's top-left corner.
    float x = 0, y = 0, width = 0, height = 0;
    std::optional<float> outer_x = std::nullopt, outer_y = std::nullopt;
    bool maximized = false;
  };

  virtual ~WindowHost() = default;
  // False when there is no native window to place (no handle).
  virtual bool has_handle() const = 0;
  // Where the window is now; none while minimised or unknown.
  virtual std::optional<Frame> frame() const = 0;
  // The restored (not maximised) outer rectangle in pixels, when known.
  virtual std::optional<navigation::Rect> restored_rect() const = 0;
  // Puts the window at a restored rectangle, maximised or not.
  virtual void apply_placement(const navigation::Rect& normal, bool maximized) = 0;
  // True once per close request of the user (the window stays open).
  virtual bool take_close_request() = 0;
  // Closes the window after this frame.
  virtual void close() = 0;
  // The window's id for dialogs that attach to it; none when unknown.
  virtual std::optional<std::string> native_id() const { return std::nullopt; }
  virtual bool focused() const { return true; }
  virtual void request_attention() {}
};

// Keeps a saved rectangle usable: when it shows less than 64 x 32 pixels on
// every work area it is moved (and shrunk when needed) onto the first one.
navigation::Rect bring_on_screen(const navigation::Rect& rect, const std::vector<navigation::Rect>& work_areas);

}  // namespace app
