// The program's window: GLFW with OpenGL 3 and Dear ImGui's GLFW and OpenGL 3
// backends. It draws a frame when input arrives or the UI context asks for a
// repaint, and sleeps otherwise, so an idle window costs almost no CPU.
//
// UI thread only, except that any thread may wake it through the context.
#pragma once

#include <array>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ui/context.hpp"
#include "ui/glyph_fallback.hpp"
#include "ui/theme.hpp"

struct GLFWwindow;

namespace ui {
namespace chooser {
class Host;
}

class Window;
void on_close_request(GLFWwindow* window);

struct WindowOptions {
  std::string title = "Kivo Tools";
  int width = 1280;
  int height = 800;
  bool dark = true;
  int min_width = 0;  // 0: no limit
  int min_height = 0;
  // Kept hidden until the first frame is drawn, so the program can place it first.
  bool start_hidden = false;
  // Close requests wait for the program (`take_close_request`, `close`).
  bool guard_close = false;
  std::shared_ptr<const Icon> icon = nullptr;
};

// Where the window sits, in screen coordinates.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // the inner (client) area
  int frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;  // decorations, 0 when unknown
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
};

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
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

  // Runs `frame` in frames of its own, in a fresh toolkit context that draws
  // nothing else, until `frame` returns false, the window is closed or the
  // user asks to close it. For modal work started inside a frame (the file
  // chooser called from UI code). UI thread.
  void run_nested(const std::function<bool(Context&)>& frame);

  // Frames drawn so far.
  std::uint64_t frames_drawn() const { return frames_drawn_; }

  // The native window's X11 id in decimal, for dialogs that attach to it; none off X11.
  std::optional<std::string> x11_id() const;

  // --- placement ------------------------------------------------------------
  WindowGeometry geometry() const;
  // The usable area of every monitor (without panels and docks).
  std::vector<ScreenRect> monitor_work_areas() const;
  // Moves and sizes the outer frame to `outer`, then maximises when asked.
  void place(const ScreenRect& outer, bool maximized);
  void show();
  // Flashes the task bar entry while the window is not focused.
  void request_attention();

  // --- closing --------------------------------------------------------------
  // With `guard_close`: true once after the user asked to close the window;
  // the window stays open until `close`.
  bool take_close_request();
  // Lets the window close; `run` returns after the current frame.
  void close();

 private:
  Window() = default;
  void wait_for_work();
  void render_last_frame() const;
  // Clears the window and draws the current toolkit context's last frame.
  void render_current() const;
  // Before each frame reads its input: lets go of the keys whose release was
  // held back for the previous frame. True when releases wait for the next
  // frame (a frame must follow).
  bool release_held_keys();
  // Between frames: brings in the glyphs the last frame lacked, uploading the atlas again when it changed.
  static void update_glyphs(GlyphFallback& glyphs, Context& ctx);

  GLFWwindow* window_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  // Draws file choosers for dialog calls when the desktop has no chooser program.
  std::shared_ptr<chooser::Host> chooser_host_;
  std::shared_ptr<Context> context_;
  GlyphFallback glyphs_;  // characters the built-in fonts lack, borrowed as they are shown
  std::uint64_t frames_drawn_ = 0;
  int settle_frames_ = 0;  // ImGui needs a frame or two after input to settle hover states
  bool guard_close_ = false;
  bool close_requested_ = false;
  bool closing_ = false;
  bool hidden_ = false;
  // A key pressed and released between two frames would never be seen down;
  // its release waits for the next frame. Key codes with their scan code and modifiers.
  std::vector<std::array<int, 3>> held_releases_;
  std::vector<std::array<int, 3>> release_next_frame_;
  std::vector<int> pressed_since_frame_;
  std::vector<int> released_this_frame_;
  // Keys and characters that came after a held release, in order: each frame
  // takes them up to the next tap, so a shortcut and the text typed after it
  // never share a frame (the toolkit reads a frame's characters before its
  // shortcuts). A key event is {key, scancode, action, mods}; a character is
  // {-1, code point, 0, 0}.
  std::vector<std::array<int, 4>> deferred_input_;
  // Routes one key or character event: to the toolkit now, or held/deferred.
  void take_input(const std::array<int, 4>& event);
  friend void on_close_request(GLFWwindow* window);
  friend void on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
  friend void on_char(GLFWwindow* window, unsigned int code_point);
};

// Writes RGBA pixels, top row first, as a PNG.
core::Status write_png(const std::filesystem::path& png, const unsigned char* rgba, int width, int height);

}  // namespace ui
