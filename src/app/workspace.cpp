#include "app/workspace.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "core/text.hpp"
#include "platform/system.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/section_links.hpp"
#include "ui/shortcuts.hpp"

namespace app::workspace {
namespace {

namespace fs = std::filesystem;

std::uint64_t unix_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

}  // namespace

std::string cannot_open_message(const fs::path& path, bool locate_offered) {
  const std::string opening = "Cannot open " + path.string() + ". ";
  if (locate_offered) return opening + "Use Locate moved file in Continue working.";
  return opening + "If it was moved or renamed, open it again from its new place.";
}

core::Result<std::vector<fs::path>> gather_request_files(const std::vector<fs::path>& chosen,
                                                         const core::blocking::CancelToken& token) {
  if (chosen.size() > max_request_files) return core::fail("Choose at most 128 files at a time");
  std::vector<fs::path> list;
  for (const fs::path& path : chosen) {
    if (token.is_cancelled()) return core::cancelled();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
      list.push_back(path);
      if (list.size() > max_request_files) return core::fail("Choose at most 128 files at a time");
      continue;
    }
    if (!fs::is_directory(status)) {
      list.push_back(path);
      if (list.size() > max_request_files) return core::fail("Choose at most 128 files at a time");
      continue;
    }
    fs::directory_iterator it(path, ec);
    if (ec) return core::fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return core::fail(ec.message());
      if (token.is_cancelled()) return core::cancelled();
      const fs::file_status entry = it->symlink_status(ec);
      if (ec) return core::fail(ec.message());
      if (fs::is_regular_file(entry)) list.push_back(path / it->path().filename());
      if (list.size() > max_request_files)
        return core::fail("This folder contains more than 128 files. Choose a smaller set. Subfolders are not opened.");
    }
    if (ec) return core::fail(ec.message());
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

core::Result<CheckedRequest> check_request_files(CheckedRequest checked, const core::blocking::CancelToken& token) {
  for (fs::path& file : checked.request.files) {
    if (token.is_cancelled()) return core::cancelled();
    std::error_code ec;
    fs::path resolved = fs::canonical(file, ec);
    if (ec) return core::fail(cannot_open_message(file));
    const fs::file_status status = fs::status(resolved, ec);
    if (ec || !fs::is_regular_file(status)) return core::fail("Choose files, not folders");
    file = std::move(resolved);
  }
  return checked;
}

Workspace::Workspace(fs::path data_dir)
    : run_id(std::to_string(platform::system::process_id()) + "-" + std::to_string(unix_now())),
      data_dir_(std::move(data_dir)),
      last_pass_(std::chrono::steady_clock::now() - std::chrono::seconds(2)) {
  load_.set_quiet(true);
  save_.set_quiet(true);
}

void Workspace::start_request(std::vector<fs::path> paths, std::optional<core::MediaRange> request_range) {
  if (check_.is_running() || gather_.is_running()) {
    message = std::string(busy_message);
    return;
  }
  ++request_counter;
  message.reset();
  request_files.clear();
  selection.clear();
  range = request_range;
  request_pending = true;
  pending_paths_ = std::move(paths);
}

void Workspace::check_for_editor(ui::Context& ctx, const core::controls::files::EditorDescriptor& editor,
                                 FileRequest request) {
  if (check_.is_running()) return;
  ++request_counter;
  auto input = std::make_shared<CheckedRequest>(CheckedRequest{request_counter, editor.open_id, std::move(request)});
  ui::job::spawn(check_, ctx, [input](const core::blocking::CancelToken& token) {
    return check_request_files(*input, token);
  });
  check_.state()->set_progress(std::nullopt, "Checking the files");
}

void Workspace::cancel_request() {
  ++request_counter;
  gather_.cancel();
  check_.cancel();
  pending_paths_.reset();
  request_pending = false;
  request_files.clear();
  selection.clear();
}

bool Workspace::activity_matches(std::string_view tool, std::string_view title, std::string_view status,
                                 const std::vector<fs::path>& outputs) const {
  if (status_filter != "All" && status_filter != status) return false;
  if (!ui::fields::search_matches(tool_filter, tool)) return false;
  if (core::text::trim(search_text).empty()) return true;
  std::string text = std::string(tool) + " " + std::string(title);
  for (const fs::path& output : outputs) text += " " + core::text::lossy_utf8(output.string());
  return ui::fields::search_matches(search_text, text);
}

void Workspace::update(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules, std::size_t& shown,
                       const std::vector<bool>& visible, core::controls::ControlRegistry& registry) {
  if (!started_) {
    started_ = true;
    const fs::path file = data_dir_ / "workspace.json";
    ui::job::spawn(load_, ctx, [file](const core::blocking::CancelToken&) { return load_file(file); });
  }
  if (auto result = load_.take_result()) {
    if (*result) {
      live = **result;
      saved_ = std::move(**result);
      ui::publish_shortcuts(ctx, live.keys);
    } else {
      message = result->error() + ". Existing history is kept. Saving history is disabled for this session.";
      saving_enabled = false;
    }
    loaded = true;
  }
  if (pending_paths_) {
    auto paths = std::make_shared<std::vector<fs::path>>(std::move(*pending_paths_));
    pending_paths_.reset();
    if (!gather_.is_running()) {
      ui::job::spawn(gather_, ctx,
                     [paths](const core::blocking::CancelToken& token) { return gather_request_files(*paths, token); });
      gather_.state()->set_progress(std::nullopt, "Listing the chosen files");
    }
  }
  if (auto result = gather_.take_result()) {
    if (*result) {
      request_files = **result;
      selection = std::set<fs::path>(request_files.begin(), request_files.end());
    } else if (!core::is_cancelled(*result)) {
      message = result->error();
    }
  }
  if (auto result = check_.take_result()) {
    if (!*result) {
      if (!core::is_cancelled(*result)) message = result->error();
    } else if ((*result)->number == request_counter && (request_pending || continue_open)) {
      CheckedRequest& checked = **result;
      core::controls::files::EditorRequest request{checked.request.range, checked.request.files};
      auto sent = registry.send_to_editor(checked.open_id, std::move(request));
      if (!sent) {
        message = sent.error();
      } else {
        for (const auto& editor : registry.editor_targets()) {
          if (editor.open_id != checked.open_id) continue;
          if (auto index = index_of_title(modules, editor.tool_title)) {
            shown = *index;
            tab_switched = true;
          }
          break;
        }
        request_pending = false;
        continue_open = false;
        // An earlier refusal no longer applies once the files are handed over; a
        // failed save still does and keeps its offer to retry.
        if (message != last_save_error) message.reset();
        request_files.clear();
        selection.clear();
      }
    }
  }
  if (auto result = save_.take_result(); result && !*result) {
    last_save_error = result->error();
    message = result->error();
  }
  // Files dropped before the history has loaded wait for it instead of being lost.
  if (auto dropped = ui::widgets::dropped_files(ctx); !dropped.empty())
    early_drops_.insert(early_drops_.end(), dropped.begin(), dropped.end());
  if (!loaded) return;

  // The shell's keyboard commands. They work while a text field has the
  // keyboard focus too; a chord without Ctrl or Alt that is not a function key
  // still waits then, so no typed character is taken.
  constexpr bool while_typing = true;
  if (ui::shortcut_pressed(ctx, "open", while_typing)) {
    if (auto chosen = ui::widgets::pick_files(*ctx.dialogs(), "Open media or a saved project", {}); chosen && !chosen->empty())
      start_request(std::move(*chosen), std::nullopt);
  }
  if (ui::shortcut_pressed(ctx, "recent", while_typing)) continue_open = true;
  if (ui::shortcut_pressed(ctx, "help", while_typing)) help_open = true;
  for (const auto& [command, step] : {std::pair<const char*, int>{"previous_tool", -1}, {"next_tool", 1}}) {
    if (!ui::shortcut_pressed(ctx, command, while_typing) || modules.empty()) continue;
    std::size_t at = shown;
    for (std::size_t n = 0; n < modules.size(); ++n) {
      at = (at + modules.size() + step) % modules.size();
      if (at < visible.size() && visible[at]) {
        shown = at;
        tab_switched = true;
        break;
      }
    }
  }

  if (auto sent = ui::widgets::take_send_request(ctx)) start_request({sent->path}, sent->range);
  if (auto title = ui::navigation::take_open_tool_request(ctx)) {
    if (auto index = index_of_title(modules, *title)) {
      shown = *index;
      tab_switched = true;
    }
  }
  if (!early_drops_.empty()) {
    std::vector<fs::path> dropped = std::exchange(early_drops_, {});
    const bool taken = shown < modules.size() && modules[shown]->accept_dropped_files(ctx, dropped);
    if (!taken) start_request(std::move(dropped), std::nullopt);
  }

  // A new request needs frames of its own: the listing starts next frame and its window appears.
  if (pending_paths_) ctx.request_repaint();

  const auto now = std::chrono::steady_clock::now();
  if (now - last_pass_ >= std::chrono::milliseconds(500)) {
    last_pass_ = now;
    record_opened_files(registry);
    normalize(live);
    if ((live != saved_ || save_requested) && !save_.is_running() && saving_enabled) {
      save_requested = false;
      saved_ = live;
      auto snapshot = std::make_shared<WorkspaceFile>(live);
      const fs::path file = data_dir_ / "workspace.json";
      ui::job::spawn(save_, ctx, [snapshot, file](const core::blocking::CancelToken&) { return save_file(file, *snapshot); });
    }
  }
  if (saving_enabled && (live != saved_ || save_requested)) ctx.request_repaint_after(0.5);
}

void Workspace::record_opened_files(core::controls::ControlRegistry& registry) {
  for (const auto& provider : registry.snapshot()) {
    const auto editor = provider->editor_target();
    if (!editor) continue;
    const std::string target = editor->open_id.substr(7, editor->open_id.size() - 7 - 5);  // "editor-" id "/open"
    for (const fs::path& path : provider->take_recent_files()) {
      if (!path.is_absolute()) continue;
      bool pinned = false;
      std::erase_if(live.recent, [&](const Recent& r) {
        const bool same = r.target == target && r.path == path;
        if (same && r.pinned) pinned = true;
        return same;
      });
      live.recent.insert(live.recent.begin(), Recent{editor->tool_title, target, path, unix_now(), pinned});
      std::stable_sort(live.recent.begin(), live.recent.end(), [](const Recent& a, const Recent& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.used > b.used;
      });
      if (live.recent.size() > max_recent) live.recent.resize(max_recent);
    }
  }
}

}  // namespace app::workspace
