// Drives a real program's window on an X server the way a user would: finds
// the window by its title, takes screenshots, clicks, drops files on it
// (XDND, text/uri-list) and presses its close button (WM_DELETE_WINDOW).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class X11User {
 public:
  using WindowId = unsigned long;

  X11User();  // connects to $DISPLAY
  ~X11User();
  X11User(const X11User&) = delete;
  X11User& operator=(const X11User&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The first viewable top-level window with this title, waiting up to `timeout`.
  std::optional<WindowId> wait_for_window(const std::string& title, std::chrono::milliseconds timeout);
  bool exists(WindowId window);
  // Inner size of the window.
  std::pair<int, int> size(WindowId window);

  // Saves what the window shows now as a PNG.
  bool screenshot(WindowId window, const std::filesystem::path& png);
  // The window's pixels as RGBA, top row first.
  std::vector<unsigned char> pixels(WindowId window, int& width, int& height);

  void click(WindowId window, int x, int y);
  // Types ASCII `text` into the window as key presses (Shift where the layout needs it).
  void type_text(WindowId window, const std::string& text);
  // Presses and releases one key named by its X keysym ("Return", "Escape", "a"), with Control when asked.
  void press_key(WindowId window, const std::string& keysym_name, bool control = false);
  void resize(WindowId window, int width, int height);
  void close(WindowId window);
  // Drops `paths` at (x, y) of the window; true when the window accepted and finished the drop.
  bool drop_files(WindowId window, const std::vector<std::filesystem::path>& paths, int x, int y);

 private:
  struct _XDisplay* display_ = nullptr;
};

}  // namespace test_support
