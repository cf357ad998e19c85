// Helpers for tests of the application object: a stand-in window and a
// fresh data folder.
#pragma once

#include <optional>
#include <vector>

#include "app/app.hpp"
#include "app/window_host.hpp"
#include "support/temp_dir.hpp"

namespace app_test {

class FakeHost : public app::WindowHost {
 public:
  bool has_handle() const override { return handle; }
  std::optional<Frame> frame() const override { return minimized ? std::nullopt : std::optional<Frame>(current); }
  std::optional<app::navigation::Rect> restored_rect() const override { return restored; }
  void apply_placement(const app::navigation::Rect& normal, bool maximized) override {
    applied.push_back({normal, maximized});
  }
  bool take_close_request() override { return std::exchange(close_request, false); }
  std::optional<std::string> native_id() const override { return id; }
  void close() override { ++closes; }

  bool handle = true;
  bool minimized = false;
  Frame current{.x = 10, .y = 20, .width = 760, .height = 700};
  std::optional<app::navigation::Rect> restored;
  std::vector<std::pair<app::navigation::Rect, bool>> applied;
  bool close_request = false;
  int closes = 0;
  std::optional<std::string> id;
};

// A fresh data folder for the test's lifetime.
using test_support::DataFolder;

// Builds the application object on `data` as start-up would, reading
// navigation.json there, with OBS on.
std::unique_ptr<app::App> make_app(const DataFolder& data, std::optional<std::string> tab = std::nullopt,
                                   bool open_wizard = false, app::Services services = {});

}  // namespace app_test
