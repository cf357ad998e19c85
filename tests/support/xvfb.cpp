#include "support/xvfb.hpp"

#include <csignal>
#include <cstdlib>

namespace test_support {

using namespace std::chrono_literals;

std::expected<StartedDisplay, std::string> start_xvfb(const std::string& screen) {
  platform::process::Command c;
  c.program = "Xvfb";
  c.args = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  c.out3 = true;
  auto started = platform::process::spawn(c);
  if (!started) return std::unexpected("Xvfb did not start (is the xvfb package installed?): " + started.error().message());
  // Xvfb writes the display number it chose once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    char ch = 0;
    auto n = started->out3.read_for({&ch, 1}, std::max(left, 1ms));
    if (!n || *n == 0 || ch == '\n') break;
    number += ch;
  }
  if (number.empty()) return std::unexpected(std::string("Xvfb did not report its display within 30 s"));
  return StartedDisplay{std::move(*started), ":" + number};
}

VirtualDisplay::VirtualDisplay() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    available_ = true;
    return;
  }
  auto started = start_xvfb("1280x800x24");
  if (!started) {
    why_not_ = started.error();
    return;
  }
  xvfb_ = std::move(started->xvfb);
  ::setenv("DISPLAY", started->name.c_str(), 1);
  available_ = true;
}

VirtualDisplay::~VirtualDisplay() {
  if (!xvfb_) return;
  xvfb_->signal(SIGTERM);
  auto ended = xvfb_->wait_for(5s);
  if (!ended || !*ended) xvfb_->terminate();
  ::unsetenv("DISPLAY");
}

}  // namespace test_support
