// The graphical program's entry: the start-up sequence, then the window.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "app/backup.hpp"
#include "app/main_window.hpp"
#include "app/report.hpp"
#include "app/update_handover.hpp"
#include "app/startup.hpp"
#include "app/version.hpp"
#include "core/obs_settings.hpp"
#include "core/paths.hpp"
#include "platform/env.hpp"
#include "ui/font_families.hpp"
#include "ui/theme.hpp"
#include "ui/window.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const app::startup::CommandLine command_line = app::startup::parse_command_line(args);

  // Resolved once; everything after is handed the folder.
  const std::filesystem::path data_dir = core::paths::data_dir();
  if (auto status = app::updates::hand_over_to_staged_update(command_line, data_dir)) return *status;

  // From here on an unhandled failure leaves a crash note; on the main thread it ends the program with 101.
  app::report::install_failure_handler(data_dir);

  // Before any settings file is read: copy the settings on a new version's
  // first start, then apply a restore staged in an earlier run.
  app::backup::keep_version_bookkeeping(data_dir, app::kVersion, app::backup::local_stamp());
  if (auto notice = app::backup::apply_staged_restore(data_dir, app::backup::local_stamp()))
    app::backup::put_restore_notice(std::move(*notice));

  app::StartupData startup;
  startup.data_dir = data_dir;
  // The use-OBS switch follows obs.json; an unreadable file leaves OBS on.
  startup.use_obs = app::startup::use_obs_from(core::obs_settings::ObsSettings::load_file(data_dir));
  startup.navigation = app::navigation::load_file(data_dir / "navigation.json");
  startup.tab = command_line.tab;
  startup.open_wizard = command_line.setup;
  startup.display = platform::env::get("DISPLAY").value_or("");
  startup.icon = ui::default_icon(192);

  const auto [width, height] = app::startup::first_window_size(startup.navigation.window);
  auto window = ui::Window::open({.title = "kivo-tools",
                                  .width = width,
                                  .height = height,
                                  .min_width = app::startup::min_window_size[0],
                                  .min_height = app::startup::min_window_size[1],
                                  .start_hidden = true,
                                  .guard_close = true,
                                  .icon = startup.icon});
  if (!window) {
    std::fprintf(stderr, "Error: %s\n", window.error().c_str());
    return 1;
  }
  // The installed-font lists are built in the background before a font field needs them.
  std::future<void> font_lists = ui::fonts::warm_up();

  ui::Window& native = **window;
  app::UiWindowHost host(native);
  std::unique_ptr<app::App> application = app::create_app(std::move(startup), native.context());
  native.run([&](ui::Context& ctx) {
    host.observe();
    application->update(ctx, host);
    return true;
  });
  application.reset();
  app::updates::after_window_closed(data_dir);
  return 0;
}
