// The real window behind `WindowHost`, and the window creator that prepares
// the UI context and builds the application object.
#pragma once

#include <memory>
#include <optional>

#include "app/app.hpp"
#include "app/window_host.hpp"
#include "ui/window.hpp"

namespace app {

class UiWindowHost : public WindowHost {
 public:
  explicit UiWindowHost(ui::Window& window) : window_(window) {}
  bool has_handle() const override { return true; }
  std::optional<Frame> frame() const override;
  std::optional<navigation::Rect> restored_rect() const override { return restored_; }
  void apply_placement(const navigation::Rect& normal, bool maximized) override;
  bool take_close_request() override { return window_.take_close_request(); }
  void close() override { window_.close(); }
  std::optional<std::string> native_id() const override { return window_.x11_id(); }
  bool focused() const override { return window_.geometry().focused; }
  void request_attention() override { window_.request_attention(); }

  // Notes the restored rectangle while the window is neither maximised nor minimised.
  void observe();

 private:
  ui::Window& window_;
  std::optional<navigation::Rect> restored_;
};

// Prepares the UI context (icon for the menu bar) and builds the application object.
std::unique_ptr<App> create_app(StartupData startup, ui::Context& ctx, Services services = {});

}  // namespace app
