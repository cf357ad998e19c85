// Drives a Dear ImGui context with no window, frame by frame, with synthetic
// input, so widgets can be tested headless. Key codes are GLFW's, as in the
// real window (the GLFW backend fills io.KeysDown by GLFW key code).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "ui/context.hpp"

namespace test_support {

class UiHarness {
 public:
  explicit UiHarness(bool dark = true, ImVec2 size = ImVec2(800, 600));
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  ui::Context& ctx() { return *context_; }
  std::shared_ptr<ui::Context> shared() { return context_; }

  // Runs one frame: `draw` is called inside a full-size window named "test".
  // Time advances by `dt` seconds.
  void frame(const std::function<void()>& draw, float dt = 1.0f / 60.0f);
  // Frames draw without the "test" window, for code that lays out its own windows.
  void set_bare(bool bare) { bare_ = bare; }

  // Runs `n` frames with the same drawing.
  void frames(int n, const std::function<void()>& draw);

  // Input for the next frame(s).
  void mouse_move(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
  void mouse_down(int button = 0) { ImGui::GetIO().MouseDown[button] = true; }
  void mouse_up(int button = 0) { ImGui::GetIO().MouseDown[button] = false; }
  void key_down(int glfw_key) { ImGui::GetIO().KeysDown[glfw_key] = true; }
  void key_up(int glfw_key) { ImGui::GetIO().KeysDown[glfw_key] = false; }
  void modifiers(bool ctrl, bool shift, bool alt);
  void type_text(const std::string& utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str()); }
  void wheel(float vertical, float horizontal = 0) {
    ImGui::GetIO().MouseWheel = vertical;
    ImGui::GetIO().MouseWheelH = horizontal;
  }

  // Clicks at `pos`: a frame with the button down, then one with it up, drawing `draw` each time.
  void click(ImVec2 pos, const std::function<void()>& draw);
  // Presses and releases a key over two frames.
  void press_key(int glfw_key, const std::function<void()>& draw);

 private:
  ImGuiContext* imgui_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  std::shared_ptr<ui::Context> context_;
  bool bare_ = false;
};

}  // namespace test_support
