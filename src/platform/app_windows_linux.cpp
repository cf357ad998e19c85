#include "platform/app_windows.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/env.hpp"

namespace platform::app_windows {

namespace {

// Longest title read, in 32-bit units (2,048 bytes).
constexpr std::uint32_t title_units = 512;
// Most windows read from a client list.
constexpr std::uint32_t list_units = 65'536;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Display {
  xcb_connection_t* c = nullptr;
  ~Display() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A property's value; none when the window or the property is missing (a
// window may close while it is read: that is not an error).
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                         std::uint32_t units) {
  if (name == XCB_ATOM_NONE) return nullptr;
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, units), nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return nullptr;
  return r;
}

std::string bytes_of(const xcb_get_property_reply_t& r) {
  const auto* data = static_cast<const char*>(xcb_get_property_value(&r));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(&r)));
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

template <class T>
std::vector<T> values_of(const xcb_get_property_reply_t& r) {
  if (r.format != 32) return {};
  const auto* data = static_cast<const T*>(xcb_get_property_value(&r));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(&r)) / sizeof(T);
  return std::vector<T>(data, data + count);
}

struct Atoms {
  xcb_atom_t client_list, wm_pid, wm_name, utf8, window_type;
  std::vector<xcb_atom_t> left_out_types;

  explicit Atoms(xcb_connection_t* c)
      : client_list(atom(c, "_NET_CLIENT_LIST")),
        wm_pid(atom(c, "_NET_WM_PID")),
        wm_name(atom(c, "_NET_WM_NAME")),
        utf8(atom(c, "UTF8_STRING")),
        window_type(atom(c, "_NET_WM_WINDOW_TYPE")) {
    for (const char* kind : {"UTILITY", "TOOLBAR", "MENU", "DROPDOWN_MENU", "POPUP_MENU", "TOOLTIP", "NOTIFICATION",
                             "COMBO", "DND", "DOCK", "DESKTOP", "SPLASH"}) {
      const xcb_atom_t a = atom(c, std::string("_NET_WM_WINDOW_TYPE_") + kind);
      if (a != XCB_ATOM_NONE) left_out_types.push_back(a);
    }
  }
};

// The windows to look at: the window manager's clients, or the root's
// mapped, managed-looking children when no window manager keeps a list.
std::vector<xcb_window_t> candidates(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
  if (auto list = property(c, root, atoms.client_list, XCB_ATOM_WINDOW, list_units)) {
    return values_of<xcb_window_t>(*list);
  }
  std::vector<xcb_window_t> mapped;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return mapped;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->override_redirect != 0) continue;
    mapped.push_back(children[i]);
  }
  return mapped;
}

bool left_out(xcb_connection_t* c, xcb_window_t w, const Atoms& atoms) {
  if (auto owner = property(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1)) {
    auto values = values_of<xcb_window_t>(*owner);
    if (!values.empty() && values.front() != XCB_WINDOW_NONE) return true;
  }
  if (auto types = property(c, w, atoms.window_type, XCB_ATOM_ATOM, 32)) {
    for (xcb_atom_t type : values_of<xcb_atom_t>(*types)) {
      for (xcb_atom_t out : atoms.left_out_types) {
        if (type == out) return true;
      }
    }
  }
  return false;
}

std::string title_of(xcb_connection_t* c, xcb_window_t w, const Atoms& atoms) {
  if (auto name = property(c, w, atoms.wm_name, atoms.utf8, title_units)) {
    std::string text = bytes_of(*name);
    if (!text.empty()) return text;
  }
  if (auto name = property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, title_units)) {
    if (name->format != 8) return {};
    std::string text = bytes_of(*name);
    return name->type == XCB_ATOM_STRING ? latin1_to_utf8(text) : text;
  }
  return {};
}

}  // namespace

std::expected<std::vector<TopWindow>, std::string> list_top_windows() {
  const auto name = env::get("DISPLAY");
  if (!name || name->empty()) return std::unexpected(std::string("DISPLAY is not set"));
  int screen_number = 0;
  Display display;
  display.c = xcb_connect(name->c_str(), &screen_number);
  if (xcb_connection_has_error(display.c) != 0) return std::unexpected("cannot connect to the X display " + *name);
  xcb_connection_t* c = display.c;

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected("cannot connect to the X display " + *name);
  const xcb_window_t root = screens.data->root;

  const Atoms atoms(c);
  std::vector<TopWindow> windows;
  for (xcb_window_t w : candidates(c, root, atoms)) {
    if (left_out(c, w, atoms)) continue;
    TopWindow window;
    window.title = title_of(c, w, atoms);
    if (auto pid = property(c, w, atoms.wm_pid, XCB_ATOM_CARDINAL, 1)) {
      auto values = values_of<std::uint32_t>(*pid);
      if (!values.empty()) window.pid = values.front();
    }
    windows.push_back(std::move(window));
  }
  if (xcb_connection_has_error(c) != 0) return std::unexpected("the X display " + *name + " closed the connection");
  return windows;
}

}  // namespace platform::app_windows
