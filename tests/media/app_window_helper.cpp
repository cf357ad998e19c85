// Helper for the application-audio tests: an application with one window.
// It opens a window on DISPLAY titled with its first argument and naming its
// own process id, starts the rest of its arguments (a player) as its own
// child, prints "ready" and runs until its standard input closes.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c) != 0) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(std::strlen(argv[1])), argv[1]);
  xcb_map_window(c, w);
  // A round trip: the window exists and is mapped before "ready".
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::optional<platform::process::Child> player;
  if (argc > 2) {
    platform::process::Command command;
    command.program = argv[2];
    for (int i = 3; i < argc; ++i) command.args.emplace_back(argv[i]);
    auto started = platform::process::spawn(std::move(command));
    if (!started) return 4;
    player = std::move(*started);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char ch = 0;
  while (::read(0, &ch, 1) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
