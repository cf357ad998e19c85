// A borderless window above all others that never takes the pointer or the
// keyboard and shows a picture with per-pixel transparency: what the screen
// caption window draws into. The displays it can sit on, with their scaling.
//
// One thread owns a window and calls everything but `post`, which any thread
// may call to wake it. On X11: an override-redirect 32-bit ARGB window with an
// empty input shape, kept raised; displays through XRandR, scaling from the
// Xft.dpi resource (96 without it). X11 has no way to keep a window out of
// screen capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::overlay {

struct Monitor {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool primary = false;
};

enum class Message { none, redraw, close };

class Window {
 public:
  // Fails with the reason ("DISPLAY is not set", "cannot connect to the X display …",
  // "the X server has no 32-bit true-colour visual").
  static std::expected<std::unique_ptr<Window>, std::string> create(std::string_view title);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The displays, primary first, then by left edge, then by top edge.
  std::vector<Monitor> monitors();
  // Dots per inch of the desktop (never below 48).
  std::uint32_t dpi();

  // Shows `pixels` (premultiplied ARGB, row by row, width × height) at x, y.
  void show(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
            std::vector<std::uint32_t> pixels);
  void hide();
  bool shown() const { return shown_; }
  // Raises the window above windows that came up since.
  void raise();

  // The next posted message, or none after `limit`; window events are
  // handled meanwhile.
  Message wait(std::chrono::milliseconds limit);
  // Any thread.
  void post(Message message);

  // The window's id on the display (tests look it up there).
  std::uint64_t id() const;

 private:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  void paint();
  std::unique_ptr<Impl> impl_;
  bool shown_ = false;
};

}  // namespace platform::overlay
