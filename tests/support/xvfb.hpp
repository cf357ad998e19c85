// A virtual X server for window tests: started on a free display number when
// the test has no display of its own, stopped when the object goes away. It
// runs through the program's child-process layer, so a killed test leaves no
// X server behind.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace test_support {

class VirtualDisplay {
 public:
  // Starts Xvfb unless DISPLAY is already set; `available()` tells whether a display is usable.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool available() const { return available_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::optional<platform::process::Child> xvfb_;
  bool available_ = false;
  std::string why_not_;
};

// Starts Xvfb and waits (up to 30 s) for the display number it reports on its
// descriptor 3; the child runs until it is dropped.
struct StartedDisplay {
  platform::process::Child xvfb;
  std::string name;  // ":<number>"
};
std::expected<StartedDisplay, std::string> start_xvfb(const std::string& screen);

}  // namespace test_support
