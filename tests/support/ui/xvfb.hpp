// A virtual X server for window tests: started on a free display number when
// the test has no display of its own, stopped when the object goes away.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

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
  pid_t pid_ = -1;
  bool available_ = false;
  std::string why_not_;
  std::optional<std::string> old_display_;
};

}  // namespace test_support
