// The program's window: GLFW with OpenGL 3 and Dear ImGui's GLFW and OpenGL 3
// backends. It draws a frame when input arrives or the UI context asks for a
// repaint, and sleeps otherwise, so an idle window costs almost no CPU.
//
// UI thread only, except that any thread may wake it through the context.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ui/context.hpp"

struct GLFWwindow;

namespace ui {

struct WindowOptions {
  std::string title = "Kivo Tools";
  int width = 1280;
  int height = 800;
  bool dark = true;
};

class Window {
 public:
  // Opens the window; fails with a sentence when there is no display or no OpenGL 3.
  static core::Result<std::unique_ptr<Window>> open(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Context& context() { return *context_; }
  std::shared_ptr<Context> shared_context() { return context_; }
  GLFWwindow* handle() { return window_; }

  // Runs until the window is closed or `frame` returns false.
  void run(const std::function<bool(Context&)>& frame);

  // Draws and presents exactly one frame.
  void draw_frame(const std::function<void(Context&)>& frame);

  // What the last frame drew: RGBA, top row first.
  std::vector<unsigned char> read_pixels(int& width, int& height) const;
  // Saves what the last frame drew as a PNG.
  core::Status save_screenshot(const std::filesystem::path& png) const;

  // Frames drawn so far.
  std::uint64_t frames_drawn() const { return frames_drawn_; }

 private:
  Window() = default;
  void wait_for_work();
  void render_last_frame() const;

  GLFWwindow* window_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  std::shared_ptr<Context> context_;
  std::uint64_t frames_drawn_ = 0;
  int settle_frames_ = 0;  // ImGui needs a frame or two after input to settle hover states
};

// Writes RGBA pixels, top row first, as a PNG.
core::Status write_png(const std::filesystem::path& png, const unsigned char* rgba, int width, int height);

}  // namespace ui
