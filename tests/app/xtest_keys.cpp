#include "xtest_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <stdexcept>

namespace test_support {

XTestKeys::XTestKeys(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XTestKeys::~XTestKeys() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestKeys::down(std::uint32_t keysym) { send(keysym, true); }
void XTestKeys::up(std::uint32_t keysym) { send(keysym, false); }

void XTestKeys::chord(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key) {
  for (std::uint32_t m : modifiers) down(m);
  down(key);
  up(key);
  for (std::uint32_t m : modifiers) up(m);
}

void XTestKeys::send(std::uint32_t keysym, bool press) {
  auto* dpy = static_cast<Display*>(display_);
  const KeyCode code = XKeysymToKeycode(dpy, keysym);
  if (code == 0) throw std::runtime_error("the display's keyboard has no key for keysym " + std::to_string(keysym));
  XTestFakeKeyEvent(dpy, code, press ? True : False, CurrentTime);
  XSync(dpy, False);
}

OtherClient::OtherClient(const std::string& display) {
  int screen = 0;
  auto* c = xcb_connect(display.c_str(), &screen);
  connection_ = c;
  if (xcb_connection_has_error(c) == 0) root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

OtherClient::~OtherClient() { xcb_disconnect(static_cast<xcb_connection_t*>(connection_)); }

bool OtherClient::grab(std::uint32_t keysym, std::uint16_t mods, bool keep) {
  auto* c = static_cast<xcb_connection_t*>(connection_);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (reply == nullptr) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int per = reply->keysyms_per_keycode;
  const std::uint32_t lower = (keysym >= 'A' && keysym <= 'Z') ? keysym + 32 : keysym;
  xcb_keycode_t code = 0;
  for (int k = 0; k < count * per && code == 0; ++k)
    if (syms[k] == keysym || syms[k] == lower) code = static_cast<xcb_keycode_t>(setup->min_keycode + k / per);
  std::free(reply);
  if (code == 0) return false;
  auto* error =
      xcb_request_check(c, xcb_grab_key_checked(c, 1, root_, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const bool granted = error == nullptr;
  std::free(error);
  if (granted && !keep) {
    xcb_ungrab_key(c, code, root_, mods);
    xcb_flush(c);
  }
  return granted;
}

}  // namespace test_support
