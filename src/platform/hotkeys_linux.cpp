#include "platform/hotkeys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace platform::hotkeys {

namespace {

constexpr std::uint32_t keysym_f1 = 0xffbe;
constexpr std::uint8_t bad_access = 10;
// Chord modifiers a press must match exactly; NumLock (Mod2) and CapsLock
// (Lock) are left out of the comparison and grabbed in all four variants.
constexpr std::uint16_t chord_mask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
constexpr std::array<std::uint16_t, 4> lock_variants = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                                        XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

std::uint16_t modifiers_of(const Chord& chord) {
  std::uint16_t mods = 0;
  if (chord.ctrl) mods |= XCB_MOD_MASK_CONTROL;
  if (chord.alt) mods |= XCB_MOD_MASK_1;
  if (chord.shift) mods |= XCB_MOD_MASK_SHIFT;
  return mods;
}

}  // namespace

struct Session::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  int wake_read = -1;
  int wake_write = -1;

  struct Grabbed {
    std::size_t index;
    xcb_keycode_t keycode;
    std::uint16_t mods;
  };
  std::vector<Grabbed> grabbed;
  std::set<xcb_keycode_t> held;  // grabbed keys pressed and not yet released
  Owned<xcb_generic_event_t> pending;  // read ahead while telling a repeat from a release

  ~State() {
    if (c != nullptr) {
      for (const Grabbed& g : grabbed)
        for (std::uint16_t lock : lock_variants) xcb_ungrab_key(c, g.keycode, root, static_cast<std::uint16_t>(g.mods | lock));
      xcb_flush(c);
      xcb_disconnect(c);
    }
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }

  // The first keycode whose map holds `keysym` (letters also by their
  // lower-case keysym, which most maps list first).
  std::optional<xcb_keycode_t> keycode_of(std::uint32_t keysym) const {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Owned<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (!reply) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int per = reply->keysyms_per_keycode;
    const std::uint32_t lower = (keysym >= 'A' && keysym <= 'Z') ? keysym + 32 : keysym;
    for (int k = 0; k < count; ++k)
      for (int s = 0; s < per; ++s) {
        const xcb_keysym_t sym = syms[k * per + s];
        if (sym == keysym || sym == lower) return static_cast<xcb_keycode_t>(setup->min_keycode + k);
      }
    return std::nullopt;
  }

  std::optional<std::size_t> chord_at(xcb_keycode_t keycode, std::uint16_t state) const {
    const auto mods = static_cast<std::uint16_t>(state & chord_mask);
    for (const Grabbed& g : grabbed)
      if (g.keycode == keycode && g.mods == mods) return g.index;
    return std::nullopt;
  }

  Owned<xcb_generic_event_t> next_event() {
    if (pending) return std::move(pending);
    return Owned<xcb_generic_event_t>(xcb_poll_for_event(c));
  }

  // A key repeat arrives as a release followed at once by a press of the same
  // key with the same time; wait briefly for that press before calling the
  // release real.
  bool is_repeat(const xcb_key_release_event_t& release) {
    Owned<xcb_generic_event_t> next(xcb_poll_for_event(c));
    if (!next) {
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      if (::poll(&fd, 1, 20) > 0) next.reset(xcb_poll_for_event(c));
    }
    if (!next) return false;
    if ((next->response_type & 0x7f) == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(next.get());
      if (press->detail == release.detail && press->time == release.time) return true;
    }
    pending = std::move(next);
    return false;
  }
};

std::uint32_t function_keysym(unsigned number) { return keysym_f1 + number - 1; }

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::~Session() = default;

core::Result<std::unique_ptr<Session>> Session::open(const std::string& display) {
  if (display.empty()) return core::fail(std::string(no_session_message));
  auto state = std::make_unique<State>();
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return core::fail(std::string(no_session_message));
  }
  state->c = c;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return core::fail(std::string(no_session_message));
  state->root = screens.data->root;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return core::fail(std::string(no_session_message));
  state->wake_read = fds[0];
  state->wake_write = fds[1];
  return std::unique_ptr<Session>(new Session(std::move(state)));
}

std::vector<std::optional<std::string>> Session::grab(std::span<const Chord> chords) {
  State& s = *state_;
  std::vector<std::optional<std::string>> statuses(chords.size());
  for (std::size_t i = 0; i < chords.size(); ++i) {
    const auto keycode = s.keycode_of(chords[i].keysym);
    if (!keycode) {
      statuses[i] = std::string(refused_message);
      continue;
    }
    const std::uint16_t mods = modifiers_of(chords[i]);
    std::array<xcb_void_cookie_t, lock_variants.size()> cookies{};
    for (std::size_t v = 0; v < lock_variants.size(); ++v)
      cookies[v] = xcb_grab_key_checked(s.c, 1, s.root, static_cast<std::uint16_t>(mods | lock_variants[v]), *keycode,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::optional<std::string> problem;
    for (xcb_void_cookie_t cookie : cookies) {
      Owned<xcb_generic_error_t> error(xcb_request_check(s.c, cookie));
      if (error && !problem)
        problem = std::string(error->error_code == bad_access ? taken_message : refused_message);
    }
    if (problem) {
      // Some variants may have been granted: a half-held chord helps nobody.
      for (std::uint16_t lock : lock_variants)
        xcb_ungrab_key(s.c, *keycode, s.root, static_cast<std::uint16_t>(mods | lock));
      xcb_flush(s.c);
      statuses[i] = std::move(problem);
      continue;
    }
    s.grabbed.push_back({i, *keycode, mods});
  }
  if (xcb_connection_has_error(s.c) != 0)
    for (auto& status : statuses)
      if (!status) status = std::string(refused_message);
  return statuses;
}

void Session::wait(const std::function<void(std::size_t)>& on_press) {
  State& s = *state_;
  for (;;) {
    while (auto event = s.next_event()) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        if (!s.held.insert(press->detail).second) continue;  // still held: a repeat
        if (auto index = s.chord_at(press->detail, press->state)) on_press(*index);
      } else if (type == XCB_KEY_RELEASE) {
        const auto release = *reinterpret_cast<const xcb_key_release_event_t*>(event.get());
        if (s.is_repeat(release)) continue;
        s.held.erase(release.detail);
      }
    }
    if (xcb_connection_has_error(s.c) != 0) return;
    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(s.c), POLLIN, 0}, pollfd{s.wake_read, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) {
      char drained[16];
      while (::read(s.wake_read, drained, sizeof drained) > 0) {
      }
      return;
    }
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0 && (fds[0].revents & POLLIN) == 0) return;
  }
}

void Session::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing else can fail here.
  [[maybe_unused]] const auto written = ::write(state_->wake_write, &byte, 1);
}

}  // namespace platform::hotkeys
