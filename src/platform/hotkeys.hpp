// Key chords grabbed for the whole X session: a connection of its own to the
// display, one passive grab per chord on the root window (in every NumLock
// and CapsLock variant, so those locks do not hide a press), and a wait that
// reports presses until another thread wakes it.
//
// One `Session` belongs to one thread: it grabs, waits and ungrabs there.
// Only `wake` may be called from any other thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace platform::hotkeys {

// The key as a keysym of the X keyboard map (letters by their upper-case
// keysym, digits by theirs, F1..F24 as XK_F1..XK_F24).
struct Chord {
  std::uint32_t keysym = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

// The keysym of F1..F24 (`number` 1..24).
std::uint32_t function_keysym(unsigned number);

inline constexpr std::string_view no_session_message = "System-wide hotkeys need an X11 session";
inline constexpr std::string_view taken_message = "Taken by another program";
inline constexpr std::string_view refused_message = "The system refused this key";

class Session {
 public:
  // Connects to `display` (the DISPLAY value the program was given); fails
  // with `no_session_message` when it is empty or cannot be reached.
  static core::Result<std::unique_ptr<Session>> open(const std::string& display);
  ~Session();  // ungrabs every chord it grabbed and disconnects
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Grabs each chord; one entry per chord: empty when grabbed, otherwise
  // `taken_message` (another client holds it) or `refused_message`.
  std::vector<std::optional<std::string>> grab(std::span<const Chord> chords);

  // Waits until `wake` is called or the display goes away, calling
  // `on_press` with the chord's position for each press. Holding a chord
  // down reports it once: its key repeats are ignored until it is released.
  void wait(const std::function<void(std::size_t)>& on_press);

  // Ends the current or next `wait`. Any thread; safe to call more than once.
  void wake();

  struct State;

 private:
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::hotkeys
