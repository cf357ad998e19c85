#include "support/ui/x11_user.hpp"

#include <cstring>
#include <thread>

// Before Xlib, whose macros (Status, Window ...) would clash with our names.
#include "core/text.hpp"
#include "ui/window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<Window> find_named(Display* display, Window parent, const std::string& title) {
  Window root = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &parent_return, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      XWindowAttributes attributes{};
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
    if (!found) found = find_named(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}


// Waits for the next event matching `pred`, handling selection requests for the drop meanwhile.
template <class Pred, class OnRequest>
bool wait_event(Display* display, XEvent& event, Pred pred, OnRequest on_request, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) on_request(event.xselectionrequest);
      if (pred(event)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

X11User::X11User() { display_ = reinterpret_cast<_XDisplay*>(XOpenDisplay(nullptr)); }

X11User::~X11User() {
  if (display_ != nullptr) XCloseDisplay(reinterpret_cast<Display*>(display_));
}

std::optional<X11User::WindowId> X11User::wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
  auto* display = reinterpret_cast<Display*>(display_);
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (auto found = find_named(display, DefaultRootWindow(display), title)) return *found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

bool X11User::exists(WindowId window) {
  auto* display = reinterpret_cast<Display*>(display_);
  return find_named(display, DefaultRootWindow(display), "kivo-tools") == window;
}

std::pair<int, int> X11User::size(WindowId window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(reinterpret_cast<Display*>(display_), window, &attributes);
  return {attributes.width, attributes.height};
}

std::vector<unsigned char> X11User::pixels(WindowId window, int& width, int& height) {
  auto* display = reinterpret_cast<Display*>(display_);
  std::tie(width, height) = size(window);
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<unsigned char> rgba;
  if (image == nullptr) return rgba;
  rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      unsigned char* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      out[0] = (p >> 16) & 0xff;
      out[1] = (p >> 8) & 0xff;
      out[2] = p & 0xff;
      out[3] = 0xff;
    }
  }
  XDestroyImage(image);
  return rgba;
}

bool X11User::screenshot(WindowId window, const std::filesystem::path& png) {
  int width = 0, height = 0;
  const auto rgba = pixels(window, width, height);
  if (rgba.empty()) return false;
  std::filesystem::create_directories(png.parent_path());
  return ui::write_png(png, rgba.data(), width, height).has_value();
}

namespace {

void focus(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void tap(Display* display, KeySym keysym, bool control) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return;
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(display, code, 1, &per_code);
  const bool shift = syms != nullptr && per_code > 0 && syms[0] != keysym;
  if (syms != nullptr) XFree(syms);
  const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode control_code = XKeysymToKeycode(display, XK_Control_L);
  if (control) XTestFakeKeyEvent(display, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display, control_code, False, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

}  // namespace

void X11User::type_text(WindowId window, const std::string& text) {
  auto* display = reinterpret_cast<Display*>(display_);
  focus(display, window);
  for (unsigned char c : text) {
    // Latin-1 keysyms equal their character codes.
    tap(display, c == '\n' ? XK_Return : static_cast<KeySym>(c), false);
  }
}

void X11User::press_key(WindowId window, const std::string& keysym_name, bool control) {
  auto* display = reinterpret_cast<Display*>(display_);
  focus(display, window);
  tap(display, XStringToKeysym(keysym_name.c_str()), control);
}

void X11User::click(WindowId window, int x, int y) {
  auto* display = reinterpret_cast<Display*>(display_);
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

void X11User::resize(WindowId window, int width, int height) {
  auto* display = reinterpret_cast<Display*>(display_);
  XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display);
}

void X11User::close(WindowId window) {
  auto* display = reinterpret_cast<Display*>(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

bool X11User::drop_files(WindowId window, const std::vector<std::filesystem::path>& paths, int x, int y) {
  auto* display = reinterpret_cast<Display*>(display_);
  const Atom aware = XInternAtom(display, "XdndAware", False);
  const Atom enter = XInternAtom(display, "XdndEnter", False);
  const Atom position = XInternAtom(display, "XdndPosition", False);
  const Atom status = XInternAtom(display, "XdndStatus", False);
  const Atom drop = XInternAtom(display, "XdndDrop", False);
  const Atom finished = XInternAtom(display, "XdndFinished", False);
  const Atom leave = XInternAtom(display, "XdndLeave", False);
  const Atom selection = XInternAtom(display, "XdndSelection", False);
  const Atom copy = XInternAtom(display, "XdndActionCopy", False);
  const Atom uri_list = XInternAtom(display, "text/uri-list", False);
  (void)leave;

  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, aware, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success || items == 0) {
    if (data != nullptr) XFree(data);
    return false;
  }
  XFree(data);

  const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, source, CurrentTime);
  std::string body;
  for (const auto& path : paths) body += core::text::file_uri(path.string()) + "\r\n";

  auto send = [&](Atom message, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  };
  auto answer = [&](const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == uri_list) {
      XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
      reply.xselection.property = request.property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  };

  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  send(enter, 5L << 24, static_cast<long>(uri_list), None, None);
  send(position, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime, static_cast<long>(copy));
  XEvent event{};
  const auto timeout = std::chrono::milliseconds(5000);
  bool ok = wait_event(
      display, event,
      [&](const XEvent& e) { return e.type == ClientMessage && e.xclient.message_type == status; }, answer, timeout);
  if (ok) {
    send(drop, 0, CurrentTime, 0, 0);
    ok = wait_event(
        display, event,
        [&](const XEvent& e) { return e.type == ClientMessage && e.xclient.message_type == finished; }, answer,
        timeout);
  }
  XDestroyWindow(display, source);
  XFlush(display);
  return ok;
}

}  // namespace test_support
