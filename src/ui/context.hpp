// The UI context: our small object around one Dear ImGui context.
//
// It carries what the shared widgets and the job runner exchange beside the
// toolkit's own state:
//  - typed memory: values of any copyable type under an `Id`, behind a
//    read-write lock (the job list, the navigation target, the shortcut
//    bindings, widget states that outlive a frame);
//  - repaint requests, immediate or after a delay, callable from any thread;
//    the window sleeps until the earliest one is due;
//  - the clipboard, the frame counter and the input clock;
//  - per-frame input bookkeeping: key presses consumed by a handler, and the
//    paths dropped onto the window.
//
// The context is shared (std::shared_ptr) because job workers keep it to wake
// the window. Memory and repaint calls are thread-safe; everything that draws
// runs on the UI thread between `begin_frame` and the end of the frame.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "ui/theme.hpp"

namespace ui {

using Id = ImGuiID;

// Derives an id from the current ImGui id stack and a salt, like the toolkit's
// own `GetID`, but usable for memory keys that are not widgets.
Id make_id(std::string_view salt);
Id make_id(std::string_view salt, std::string_view second);
// Combines a fixed seed with a salt, independent of the id stack.
Id fixed_id(std::string_view salt);

namespace widgets {
class Dialogs;
}

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // Wraps `imgui` (not owned). A null pointer uses the current ImGui context.
  static std::shared_ptr<Context> create(ImGuiContext* imgui = nullptr);

  ImGuiContext* imgui() const { return imgui_; }

  // --- typed memory -------------------------------------------------------
  // A copy of the value under `id`, or nullopt when none or another type.
  template <class T>
  std::optional<T> get(Id id) const {
    std::shared_lock lock(memory_mutex_);
    auto it = memory_.find(id);
    if (it == memory_.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
  }
  template <class T>
  void set(Id id, T value) {
    std::unique_lock lock(memory_mutex_);
    memory_[id] = std::move(value);
  }
  // Removes and returns the value under `id`.
  template <class T>
  std::optional<T> take(Id id) {
    std::unique_lock lock(memory_mutex_);
    auto it = memory_.find(id);
    if (it == memory_.end()) return std::nullopt;
    std::optional<T> out;
    if (T* value = std::any_cast<T>(&it->second)) out = std::move(*value);
    memory_.erase(it);
    return out;
  }
  void remove(Id id) {
    std::unique_lock lock(memory_mutex_);
    memory_.erase(id);
  }
  // The value under `id`, inserting `make()` when absent, under the write lock.
  template <class T, class Make>
  T get_or_insert(Id id, Make&& make) {
    std::unique_lock lock(memory_mutex_);
    auto it = memory_.find(id);
    if (it != memory_.end()) {
      if (T* value = std::any_cast<T>(&it->second)) return *value;
    }
    T value = make();
    memory_[id] = value;
    return value;
  }
  // Runs `f` while holding the write lock (for read-modify-write of several values).
  template <class F>
  auto with_write_lock(F&& f) {
    std::unique_lock lock(memory_mutex_);
    return f();
  }

  // --- repaint --------------------------------------------------------------
  // Thread-safe. Wakes the window (through the waker) when it sleeps.
  void request_repaint();
  void request_repaint_after(double seconds);
  // The earliest pending request; nullopt when none. The host clears it when a frame starts.
  std::optional<Clock::time_point> repaint_deadline() const;
  // Called from any thread to interrupt the host's wait (glfwPostEmptyEvent).
  void set_waker(std::function<void()> waker);

  // --- clipboard ------------------------------------------------------------
  void copy_text(const std::string& text);
  const std::string& last_copied() const { return last_copied_; }

  // --- frames and input -----------------------------------------------------
  // The host calls this right after ImGui::NewFrame().
  void begin_frame();
  std::uint64_t frame_number() const { return frame_number_; }
  // Seconds since the program started, on the toolkit's input clock.
  double input_time() const;

  // Key presses handled this frame are consumed so later handlers skip them.
  bool is_key_consumed(int key) const;
  void consume_key(int key);

  // Paths dropped onto the window; the host sets them before the frame.
  void set_dropped_files(std::vector<std::string> paths) { pending_drops_ = std::move(paths); }
  const std::vector<std::string>& dropped_files() const { return frame_drops_; }

  // --- look -----------------------------------------------------------------
  bool dark() const { return dark_; }
  // Applies the program's theme to the toolkit's style.
  void set_dark(bool dark);
  const Theme& theme() const { return theme_for(dark_); }

  // The interface zoom and the control spacing (item spacing and button
  // padding 4 and 2 points, 8 and 5 when comfortable), kept across theme
  // changes. Does nothing while both are as last applied.
  void set_display(float scale, bool comfortable);
  struct Display {
    float scale = 1.0f;
    bool comfortable = false;
    bool operator==(const Display&) const = default;
  };
  std::optional<Display> display() const { return display_; }

  // Fonts the widgets use beside the default one; null means the default font.
  struct Fonts {
    ImFont* monospace = nullptr;
    ImFont* small = nullptr;  // proportional at 11 points
  };
  Fonts& fonts() { return fonts_; }
  // The file dialogs of this window; shared with workers that ask.
  const std::shared_ptr<widgets::Dialogs>& dialogs() const { return dialogs_; }

 private:
  std::shared_ptr<widgets::Dialogs> dialogs_;
  explicit Context(ImGuiContext* imgui);

  ImGuiContext* imgui_;
  std::optional<Display> display_;
  void apply_spacing();
  mutable std::shared_mutex memory_mutex_;
  std::unordered_map<Id, std::any> memory_;

  mutable std::mutex repaint_mutex_;
  std::optional<Clock::time_point> repaint_deadline_;
  std::function<void()> waker_;

  std::string last_copied_;
  std::uint64_t frame_number_ = 0;
  std::vector<int> consumed_keys_;
  std::vector<std::string> pending_drops_;
  std::vector<std::string> frame_drops_;
  bool dark_ = true;
  Fonts fonts_;
};

}  // namespace ui
