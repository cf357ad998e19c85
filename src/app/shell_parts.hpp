// Pieces of the shell shared between its source files.
#pragma once

#include <string>
#include <vector>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/module.hpp"
#include "core/controls_files.hpp"
#include "ui/job.hpp"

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

// A floating window of the shell with its close button bound to `open` (none
// when null), `width` points wide (0: as wide as its content) and as tall as
// its content; it first opens `top` points below the top of the window.
void shell_window(const char* title, bool* open, float width, const std::function<void()>& content,
                  float top = 80);

void file_menu(App& app, ui::Context& ctx, WindowHost& host);
void help_menu(App& app, ui::Context& ctx);

// The status strip at the window's bottom.
void activity_bar(App& app, ui::Context& ctx, std::size_t activity_count, std::size_t unseen,
                  const std::vector<StatusLine>& lines);
// The "Activity" window's content.
void activity_window(App& app, ui::Context& ctx, const std::vector<StatusLine>& lines);
// The "Open with a tool" window's content.
void open_with_window(App& app, ui::Context& ctx, const std::vector<core::controls::files::EditorDescriptor>& editors);
// "Show <name>" and "Send to..." for one output file; a failure of Show goes to `error`.
void output_row(ui::Context& ctx, const std::filesystem::path& path, std::optional<std::string>& error);
// The label of the newest running job on the status strip, or none.
std::optional<std::string> running_job_text(const std::vector<std::shared_ptr<ui::job::JobEntry>>& jobs);
// The status word of a job's outcome as the Activity list filters it.
std::string_view status_word(const ui::job::JobStatus& status);
// Opens the system's file picker and makes a file request of the choice.
void open_files_dialog(App& app, ui::Context& ctx);

// The leave dialog's window and buttons.
void leave_dialog(App& app, ui::Context& ctx, bool work_active, const std::vector<StatusLine>& lines);
// One frame of the quitting sequence: cancel jobs, stop services, close when done.
void quitting_step(App& app, ui::Context& ctx, WindowHost& host);
// The close request of the window: let it through or open the leave dialog.
void handle_close_request(App& app, WindowHost& host, std::size_t activity_count);

}  // namespace app::shell
