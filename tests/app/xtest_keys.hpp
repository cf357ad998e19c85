// Key presses sent to an X display through XTest, as a user would type them.
// Keys are named by their X keysym (for example 0x6d for "m", 0xffe3 for the
// left Ctrl). Kept apart so Xlib's macros stay out of the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace test_support {

inline constexpr std::uint32_t keysym_ctrl = 0xffe3;
inline constexpr std::uint32_t keysym_alt = 0xffe9;
inline constexpr std::uint32_t keysym_num_lock = 0xff7f;
inline constexpr std::uint32_t keysym_f5 = 0xffc2;

class XTestKeys {
 public:
  explicit XTestKeys(const std::string& display);
  ~XTestKeys();
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;

  bool ok() const { return display_ != nullptr; }
  void down(std::uint32_t keysym);
  void up(std::uint32_t keysym);
  // Presses the modifiers, taps the key, releases the modifiers.
  void chord(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key);

 private:
  void send(std::uint32_t keysym, bool press);
  void* display_;
};

// Another program on the same display, grabbing chords of its own. Modifier
// masks are X's (Shift 1, Lock 2, Control 4, Mod1 8, Mod2 16).
class OtherClient {
 public:
  explicit OtherClient(const std::string& display);
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // True when the chord could be grabbed; it is released again unless `keep`.
  bool grab(std::uint32_t keysym, std::uint16_t mods, bool keep = false);

 private:
  void* connection_;
  std::uint32_t root_ = 0;
};

}  // namespace test_support
