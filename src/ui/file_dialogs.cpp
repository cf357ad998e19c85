#include "ui/file_dialogs.hpp"

#include <mutex>

#include <imgui.h>

#include "core/text.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "platform/env.hpp"
#include "ui/context.hpp"
#include "ui/file_chooser_host.hpp"

namespace ui::widgets {
namespace {

using platform::dialogs::Kind;

Id send_request_id() { return fixed_id("kivo-send-request"); }


// Asks the session's file manager to show the item; false when there is no
// session bus, no D-Bus client or no file manager that answers.
bool show_through_dbus(const std::string& uri, bool folder) {
  const auto bus = platform::env::get("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || bus->empty()) return false;
  const std::string method = folder ? "org.freedesktop.FileManager1.ShowFolders" : "org.freedesktop.FileManager1.ShowItems";
  std::vector<std::string> args;
  if (platform::process::find_program("dbus-send")) {
    args = {"dbus-send", "--session", "--print-reply", "--reply-timeout=3000", "--dest=org.freedesktop.FileManager1",
            "--type=method_call", "/org/freedesktop/FileManager1", method, "array:string:" + uri, "string:"};
  } else if (platform::process::find_program("gdbus")) {
    args = {"gdbus", "call", "--session", "--timeout", "3", "--dest", "org.freedesktop.FileManager1",
            "--object-path", "/org/freedesktop/FileManager1", "--method", method, "['" + uri + "']", "''"};
  } else {
    return false;
  }
  auto finished = platform::desktop::run_and_capture(args, 4096);
  return finished && finished->exit_code == 0;
}

}  // namespace

void Dialogs::set_owner_window(std::optional<std::string> x11_window_id) {
  std::lock_guard lock(mutex_);
  owner_window_ = std::move(x11_window_id);
}

std::optional<std::string> Dialogs::owner_window() const {
  std::lock_guard lock(mutex_);
  return owner_window_;
}

void Dialogs::set_chooser(std::shared_ptr<chooser::Host> host) {
  std::lock_guard lock(mutex_);
  chooser_ = std::move(host);
}

std::shared_ptr<chooser::Host> Dialogs::chooser() const {
  std::lock_guard lock(mutex_);
  return chooser_;
}

void Dialogs::set_backend(DialogBackend backend) {
  std::lock_guard lock(mutex_);
  backend_ = std::move(backend);
}

std::optional<std::vector<std::string>> Dialogs::run(const platform::dialogs::Request& request) const {
  DialogBackend backend;
  std::shared_ptr<chooser::Host> host;
  {
    std::lock_guard lock(mutex_);
    backend = backend_;
    host = chooser_;
  }
  if (backend) return backend(request);
  if (platform::dialogs::available()) return platform::dialogs::show(request);
  // No chooser program on this desktop: the window draws one.
  if (host) return host->ask(request);
  return std::nullopt;
}

platform::dialogs::Request dialog_settings(const Dialogs& dialogs, Kind kind, std::string_view title,
                                           std::vector<FileFilter> filters, std::string_view default_name) {
  platform::dialogs::Request request;
  request.kind = kind;
  request.title = std::string(title);
  if (kind != Kind::folder) request.filters = std::move(filters);
  if (kind == Kind::save) {
    request.default_name = std::string(default_name);
    if (!request.filters.empty() && !request.filters.front().extensions.empty())
      request.default_extension = request.filters.front().extensions.front();
  }
  request.owner = dialogs.owner_window();
  return request;
}

std::optional<std::vector<std::filesystem::path>> pick_files(const Dialogs& dialogs, std::string_view title,
                                                              std::vector<FileFilter> filters) {
  auto chosen = dialogs.run(dialog_settings(dialogs, Kind::open_files, title, std::move(filters)));
  if (!chosen || chosen->empty()) return std::nullopt;
  return std::vector<std::filesystem::path>(chosen->begin(), chosen->end());
}

std::optional<std::filesystem::path> pick_file(const Dialogs& dialogs, std::string_view title,
                                               std::vector<FileFilter> filters) {
  auto chosen = dialogs.run(dialog_settings(dialogs, Kind::open_file, title, std::move(filters)));
  if (!chosen || chosen->size() != 1) return std::nullopt;
  return std::filesystem::path(chosen->front());
}

std::optional<std::filesystem::path> pick_folder(const Dialogs& dialogs, std::string_view title) {
  auto chosen = dialogs.run(dialog_settings(dialogs, Kind::folder, title, {}));
  if (!chosen || chosen->size() != 1) return std::nullopt;
  return std::filesystem::path(chosen->front());
}

std::optional<std::filesystem::path> save_file(const Dialogs& dialogs, std::string_view title,
                                               std::string_view default_name, FileFilter filter) {
  auto chosen = dialogs.run(dialog_settings(dialogs, Kind::save, title, {std::move(filter)}, default_name));
  if (!chosen || chosen->size() != 1) return std::nullopt;
  return std::filesystem::path(chosen->front());
}

core::Status show_in_folder(const std::filesystem::path& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return core::fail(ec.message());
  std::error_code status_error;
  const auto status = std::filesystem::status(resolved, status_error);
  // Only a path known to be something other than a folder is selected in its folder.
  const bool select = !status_error && status.type() != std::filesystem::file_type::directory;
  if (show_through_dbus(core::text::file_uri(resolved.string()), !select)) return {};
  const auto folder = select ? resolved.parent_path() : resolved;
  if (auto err = platform::desktop::spawn_detached({"xdg-open", folder.string()})) return core::fail(err.message());
  return {};
}

void send_to_menu(Context& ctx, const std::filesystem::path& path, std::optional<core::MediaRange> range) {
  ImGui::PushID(path.c_str());
  if (ImGui::Button("Send to...")) ctx.set(send_request_id(), SendRequest{range, path});
  ImGui::PopID();
}

std::optional<SendRequest> take_send_request(Context& ctx) { return ctx.take<SendRequest>(send_request_id()); }

std::vector<std::filesystem::path> dropped_files(Context& ctx) {
  const auto& dropped = ctx.dropped_files();
  return std::vector<std::filesystem::path>(dropped.begin(), dropped.end());
}

}  // namespace ui::widgets
