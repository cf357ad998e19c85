#include "platform/overlay_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::overlay {

struct Window::Impl {
  Display* display = nullptr;
  ::Window window = 0;
  Colormap colormap = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int wake_read = -1;
  int wake_write = -1;
  std::atomic<bool> closing{false};
  std::int32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  ~Impl() {
    if (display != nullptr) {
      if (gc != nullptr) XFreeGC(display, gc);
      if (window != 0) XDestroyWindow(display, window);
      if (colormap != 0) XFreeColormap(display, colormap);
      XCloseDisplay(display);
    }
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }
};

std::expected<std::unique_ptr<Window>, std::string> Window::create(std::string_view title) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::unexpected("DISPLAY is not set");
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(name);
  if (impl->display == nullptr) return std::unexpected("cannot connect to the X display " + std::string(name));
  Display* d = impl->display;
  const int screen = DefaultScreen(d);
  XVisualInfo info{};
  if (XMatchVisualInfo(d, screen, 32, TrueColor, &info) == 0)
    return std::unexpected("the X server has no 32-bit true-colour visual");
  impl->visual = info.visual;
  const ::Window root = RootWindow(d, screen);
  impl->colormap = XCreateColormap(d, root, info.visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.colormap = impl->colormap;
  attributes.border_pixel = 0;
  attributes.background_pixel = 0;
  attributes.event_mask = ExposureMask;
  impl->window = XCreateWindow(d, root, 0, 0, 1, 1, 0, 32, InputOutput, info.visual,
                               CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask,
                               &attributes);
  if (impl->window == 0) return std::unexpected("the X server refused the window");
  const std::string title_text(title);
  XStoreName(d, impl->window, title_text.c_str());
  // Clicks and the pointer go through to the windows below.
  XShapeCombineRectangles(d, impl->window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(d, impl->window, &hints);
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom above[] = {XInternAtom(d, "_NET_WM_STATE_ABOVE", False),
                        XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False)};
  XChangeProperty(d, impl->window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(above), 2);
  impl->gc = XCreateGC(d, impl->window, 0, nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string(std::strerror(errno)));
  impl->wake_read = fds[0];
  impl->wake_write = fds[1];
  XFlush(d);
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

std::uint64_t Window::id() const { return impl_->window; }

std::vector<Monitor> Window::monitors() {
  std::vector<Monitor> out;
  Display* d = impl_->display;
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  for (int i = 0; list != nullptr && i < count; ++i) {
    out.push_back(Monitor{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height,
                          list[i].primary != 0});
  }
  if (list != nullptr) XRRFreeMonitors(list);
  if (out.empty()) {
    const int screen = DefaultScreen(d);
    out.push_back(Monitor{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), true});
  }
  std::stable_sort(out.begin(), out.end(), [](const Monitor& a, const Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.left != b.left) return a.left < b.left;
    return a.top < b.top;
  });
  return out;
}

std::uint32_t Window::dpi() {
  double dpi = 96;
  if (const char* resources = XResourceManagerString(impl_->display)) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(resources)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        const double read = std::atof(value.addr);
        if (read > 0) dpi = read;
      }
      XrmDestroyDatabase(db);
    }
  }
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(dpi + 0.5), 48);
}

void Window::paint() {
  if (impl_->pixels.empty()) return;
  XImage* image = XCreateImage(impl_->display, impl_->visual, 32, ZPixmap, 0,
                               reinterpret_cast<char*>(impl_->pixels.data()), static_cast<unsigned>(impl_->width),
                               static_cast<unsigned>(impl_->height), 32, 0);
  if (image == nullptr) return;
  XPutImage(impl_->display, impl_->window, impl_->gc, image, 0, 0, 0, 0, static_cast<unsigned>(impl_->width),
            static_cast<unsigned>(impl_->height));
  image->data = nullptr;  // the pixels stay ours
  XDestroyImage(image);
}

void Window::show(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  std::vector<std::uint32_t> pixels) {
  impl_->width = width;
  impl_->height = height;
  impl_->pixels = std::move(pixels);
  XMoveResizeWindow(impl_->display, impl_->window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!shown_) {
    XMapRaised(impl_->display, impl_->window);
    shown_ = true;
  } else {
    XRaiseWindow(impl_->display, impl_->window);
  }
  paint();
  XFlush(impl_->display);
}

void Window::hide() {
  if (!shown_) return;
  XUnmapWindow(impl_->display, impl_->window);
  XFlush(impl_->display);
  shown_ = false;
}

void Window::raise() {
  if (!shown_) return;
  XRaiseWindow(impl_->display, impl_->window);
  XFlush(impl_->display);
}

Message Window::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (XPending(impl_->display) > 0) {
      XEvent event;
      XNextEvent(impl_->display, &event);
      if (event.type == Expose && event.xexpose.count == 0) paint();
    }
    XFlush(impl_->display);
    char byte = 0;
    if (impl_->closing.load()) return Message::close;
    if (::read(impl_->wake_read, &byte, 1) == 1) return byte == 'c' ? Message::close : Message::redraw;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Message::none;
    pollfd fds[2] = {{ConnectionNumber(impl_->display), POLLIN, 0}, {impl_->wake_read, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(left.count()));
  }
}

void Window::post(Message message) {
  if (message == Message::close) impl_->closing.store(true);
  const char byte = message == Message::close ? 'c' : 'r';
  // A full pipe already holds a wake-up, and a close is also kept in the flag.
  while (::write(impl_->wake_write, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace platform::overlay
