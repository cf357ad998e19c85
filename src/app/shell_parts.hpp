// Pieces of the shell shared between its source files.
#pragma once

#include <string>
#include <vector>

#include "app/module.hpp"

namespace ui {
class Context;
}

namespace app {
class App;
class WindowHost;
}

namespace app::shell {

// A status line of a tool, tagged with the tool's index.
struct StatusLine {
  std::size_t tool = 0;
  BackgroundStatus status;
};

void file_menu(App& app, ui::Context& ctx, WindowHost& host);
void help_menu(App& app, ui::Context& ctx);

// The leave dialog's window and buttons.
void leave_dialog(App& app, ui::Context& ctx, bool work_active, const std::vector<StatusLine>& lines);
// One frame of the quitting sequence: cancel jobs, stop services, close when done.
void quitting_step(App& app, ui::Context& ctx, WindowHost& host);
// The close request of the window: let it through or open the leave dialog.
void handle_close_request(App& app, WindowHost& host, std::size_t activity_count);

}  // namespace app::shell
