#include "xtest_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

}  // namespace test_support
