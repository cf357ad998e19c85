// The X11 id of the window. GLFW's native header would pull in Xlib (whose
// macros clash with the program's names) and the Xrandr headers, so the one
// function is declared here as the library exports it.
#include "ui/window.hpp"

#include <GLFW/glfw3.h>

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace ui {

std::optional<std::string> Window::x11_id() const {
  const unsigned long id = glfwGetX11Window(window_);
  if (id == 0) return std::nullopt;
  return std::to_string(id);
}

}  // namespace ui
