// The file operations every tab shares: the desktop's open, folder and save
// dialogs, showing a file in the file manager, the "Send to..." button that
// hands a file to another tool through the workspace, and the paths dropped
// onto the window.
//
// The dialogs block the calling thread until they close and may be called
// from any thread (UI code holds the frame meanwhile; several tools call them
// from a worker). Without a chooser program on the desktop the open window
// draws its own chooser (see ui/file_chooser_host.hpp): a worker's call waits
// for it, a call from the UI thread runs it in a nested frame loop. `show_in_folder` may be called from any thread. The
// send-to request and the dropped files are UI-thread values kept in the UI
// context.
#pragma once

#include <filesystem>
#include <mutex>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media_task.hpp"
#include "core/result.hpp"
#include "platform/chooser_programs.hpp"

namespace ui {
class Context;
}

namespace ui::chooser {
class Host;
}

namespace ui::widgets {

// One file type a dialog offers, e.g. {"Video", {"mp4", "mkv"}}.
using FileFilter = platform::dialogs::Filter;

using DialogBackend = std::function<std::optional<std::vector<std::string>>(const platform::dialogs::Request&)>;

// The dialogs of one window: the window they attach to, the chooser the window
// draws when the desktop has no chooser program, and for tests a replacement
// of both. The window's toolkit context owns one (`Context::dialogs`); code
// that asks from a worker takes the shared pointer along. Any thread.
class Dialogs {
 public:
  // The main window's X11 id (decimal), which the dialogs attach to; the
  // application stores it every frame, nullopt when it has none.
  void set_owner_window(std::optional<std::string> x11_window_id);
  std::optional<std::string> owner_window() const;
  // The chooser the window draws (set by the window; none without one).
  void set_chooser(std::shared_ptr<chooser::Host> host);
  std::shared_ptr<chooser::Host> chooser() const;
  // Replaces the desktop chooser and the drawn one (tests); empty restores them.
  void set_backend(DialogBackend backend);

  // Shows a dialog: the backend when set, else the desktop's chooser program,
  // else the window's chooser. The chosen paths; nullopt when cancelled or
  // when there is no way to ask.
  std::optional<std::vector<std::string>> run(const platform::dialogs::Request& request) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> owner_window_;
  std::shared_ptr<chooser::Host> chooser_;
  DialogBackend backend_;
};

// What every dialog call is built from: the title, the filters (none for the
// folder dialog, one for the save dialog), the save dialog's default name and
// the owner window.
platform::dialogs::Request dialog_settings(const Dialogs& dialogs, platform::dialogs::Kind kind,
                                           std::string_view title, std::vector<FileFilter> filters,
                                           std::string_view default_name = {});

// The chosen paths in the dialog's order; nullopt when the user cancels, the
// dialog fails, or there is neither a chooser program nor an open window.
std::optional<std::vector<std::filesystem::path>> pick_files(const Dialogs& dialogs, std::string_view title,
                                                              std::vector<FileFilter> filters);
std::optional<std::filesystem::path> pick_file(const Dialogs& dialogs, std::string_view title,
                                               std::vector<FileFilter> filters);
std::optional<std::filesystem::path> pick_folder(const Dialogs& dialogs, std::string_view title);
// The path to write. A name chosen without an extension gets the filter's
// first extension.
std::optional<std::filesystem::path> save_file(const Dialogs& dialogs, std::string_view title,
                                               std::string_view default_name, FileFilter filter);

// Shows the file selected in the desktop's file manager (D-Bus FileManager1),
// else opens its folder (a folder: itself) with xdg-open, without waiting.
// Fails with the system's text when the path cannot be resolved (e.g. "No such
// file or directory") or no program can be started.
core::Status show_in_folder(const std::filesystem::path& path);

// What "Send to..." posts for the workspace.
struct SendRequest {
  std::optional<core::MediaRange> range;  // seconds of the recording, when a part is sent
  std::filesystem::path path;
};

// Draws "Send to..."; a click posts a request (replacing one not taken yet).
void send_to_menu(Context& ctx, const std::filesystem::path& path, std::optional<core::MediaRange> range = {});
// The workspace takes the posted request (and removes it).
std::optional<SendRequest> take_send_request(Context& ctx);

// The paths dropped onto the window in this frame, in the order reported.
std::vector<std::filesystem::path> dropped_files(Context& ctx);

}  // namespace ui::widgets
