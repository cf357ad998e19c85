// System-wide hotkeys: key chords, pressed anywhere in the desktop session,
// that run on-air controls of the tools. The bindings and a pause switch live
// in `hotkeys.json`; one background thread ("kivo-hotkeys") grabs the chords
// and starts a job "Hotkey <chord>" for every press. The thread is stopped
// and started afresh whenever the bindings or the pause switch change.
//
// Everything here but the thread's own body runs on the UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/controls.hpp"
#include "core/result.hpp"
#include "ui/shortcuts.hpp"

namespace ui {
class Context;
}

namespace app::hotkeys {

struct Binding {
  std::string control;  // the control id run on a press, e.g. "clips/mark"
  std::string key;      // "A".."Z", "0".."9", "F1".."F24"
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const Binding&) const = default;
};

struct Config {
  bool paused = false;
  std::vector<Binding> bindings;
  bool operator==(const Config&) const = default;
};

inline constexpr std::size_t max_hotkeys = 32;
inline constexpr std::uint64_t max_file_bytes = 256 * 1024;

inline constexpr std::string_view on_air_only_message =
    "Hotkeys run on-air controls only. Going live and recording stay in their tools.";
inline constexpr std::string_view key_message = "Use a letter, a digit or F1 to F24";
inline constexpr std::string_view modifier_message = "Hold Ctrl or Alt with the key, or use F13 to F24";
inline constexpr std::string_view limit_message = "Limit of 32 hotkeys reached.";

// The key's code when `name` is a usable key: a letter or digit gives its
// ASCII value, "F<n>" (n 1..24, read as an unsigned decimal number, one
// leading '+' allowed) gives 111 + n. Anything else: nullopt.
std::optional<std::uint32_t> valid_chord(std::string_view name);

// True for controls a hotkey may run: on-air controls, but not recording.
bool allowed_control(std::string_view id);

// Copies of the bindings whose control is allowed, in order, at most `max`.
std::vector<Binding> eligible_bindings(const std::vector<Binding>& bindings, std::size_t max);

// "Ctrl+", "Alt+", "Shift+" (in that order) and the key name: "Ctrl+Alt+K".
std::string chord_text(const Binding& binding);

// The checks a new binding must pass, in order; the first failure's message.
// `shortcuts` are the window's keyboard shortcuts in force.
core::Status check_binding(const Binding& binding, const std::vector<Binding>& existing,
                           const ui::Bindings& shortcuts);

// Parses the text of `hotkeys.json` (an object, or an array of the values in
// field order, for the file and for each binding). Failure: the reader's message.
core::Result<Config> parse(std::string_view text);
// The written form: two-space indentation, keys in field order, final line feed.
std::string to_text(const Config& config);
// Reads `file`; missing, unreadable, too large or invalid gives the defaults.
Config load(const std::filesystem::path& file);

// One entry per binding of the file: empty while no problem is known.
class StatusList {
 public:
  explicit StatusList(std::size_t count, std::optional<std::string> initial = std::nullopt)
      : entries_(count, std::move(initial)) {}
  void set(std::size_t index, std::string message);
  std::vector<std::optional<std::string>> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> entries_;
};

// One run of the hotkey thread. Destroying it stops it.
class HotkeyThread {
 public:
  // `bindings` are the file's bindings; the thread grabs the eligible ones
  // and reports on `statuses` at their positions in the file.
  HotkeyThread(std::vector<Binding> bindings, std::string display, std::shared_ptr<StatusList> statuses,
               std::shared_ptr<ui::Context> ui, std::weak_ptr<core::controls::ControlRegistry> registry);
  ~HotkeyThread();
  HotkeyThread(const HotkeyThread&) = delete;
  HotkeyThread& operator=(const HotkeyThread&) = delete;

  // Ends the thread (ungrabbing every chord, cancelling the jobs it still
  // holds) and waits for it. Returns within 2 seconds. Safe to call twice.
  void stop();

  // True once the thread has made its grabs (or found it could not).
  bool registered() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// What the shell keeps for the whole run.
struct HotkeyState {
  std::filesystem::path file;  // hotkeys.json in the data folder
  std::string display;         // the X display; empty when there is none
  Config config;
  std::optional<std::string> message;
  std::shared_ptr<StatusList> statuses = std::make_shared<StatusList>(0);
  std::unique_ptr<HotkeyThread> thread;
};

// Stops any running thread and starts one for the current bindings unless
// none is eligible or they are paused. Without a display no thread starts and
// every binding reads "System-wide hotkeys need an X11 session".
void restart(HotkeyState& state, ui::Context& ui, const std::shared_ptr<core::controls::ControlRegistry>& registry);

// Writes the config (on failure the message becomes "Could not save
// hotkeys: <reason>", on success it is cleared), then restarts.
void save(HotkeyState& state, ui::Context& ui, const std::shared_ptr<core::controls::ControlRegistry>& registry);

// Checks and appends a new binding, then saves; a refusal becomes the message
// and leaves the bindings and the file as they were.
void add(HotkeyState& state, Binding binding, const ui::Bindings& shortcuts, ui::Context& ui,
         const std::shared_ptr<core::controls::ControlRegistry>& registry);

}  // namespace app::hotkeys
