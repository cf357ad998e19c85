// A page that draws every shared widget through the public ui API, like a
// demo page; the window smoke test screenshots it.
#pragma once

#include <string>

#include "ui/context.hpp"

namespace test_support {

class Gallery {
 public:
  Gallery();
  void draw(ui::Context& ctx);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace test_support
