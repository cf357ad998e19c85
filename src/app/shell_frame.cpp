// The shell's per-frame step and leaving the program.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "app/notices.hpp"
#include "app/palette.hpp"
#include "app/shortcuts_window.hpp"
#include "app/layout.hpp"
#include "app/shell.hpp"
#include "app/shell_parts.hpp"
#include "app/update_handover.hpp"
#include "core/obs_settings.hpp"
#include "ui/context.hpp"
#include "ui/current_tool.hpp"
#include "ui/job.hpp"
#include "ui/shortcuts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::shell {

namespace {

// No work would be interrupted and nothing unsaved would be lost by closing.
bool nothing_to_lose(const App& app, std::size_t activity_count) {
  return activity_count == 0 && std::none_of(app.modules.begin(), app.modules.end(),
                                             [](const auto& module) { return module->has_unsaved_changes(); });
}

// The workspace message: a failed save can be retried from here; either
// button leaves nothing to show.
void workspace_message(workspace::Workspace& ws, ui::Context& ctx) {
  ui::widgets::error_area(ctx, *ws.message);
  const bool save_failed = ws.last_save_error && ws.message == ws.last_save_error && ws.saving_enabled;
  if (save_failed && ui::outlined_button(ctx, "Retry saving workspace")) {
    ws.save_requested = true;
    ws.message.reset();
    ws.last_save_error.reset();
    return;
  }
  if (save_failed) ImGui::SameLine();
  if (ui::outlined_button(ctx, "Dismiss")) {
    ws.message.reset();
    ws.last_save_error.reset();
  }
}

}  // namespace

void shell_window(const char* title, bool* open, float width, const std::function<void()>& content, float top) {
  if (open != nullptr && !*open) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + top), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0));
  // Fixed width (none: as wide as the content), height following the content.
  if (width > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, viewport->Size.y - 100));
  if (ImGui::Begin(title, open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize))
    content();
  ImGui::End();
}

void frame(App& app, ui::Context& ctx, WindowHost& host, PanelLayout& layout) {
  ShellState& shell = app.shell;
  if (shell.frame_count < 255) ++shell.frame_count;
  if (shell.frame_count == 1) ctx.request_repaint();

  // The workload mode the user chose holds for the gate that every job waits at.
  const bool streaming = shell.navigation.workload == navigation::Workload::Streaming;
  if (app.gate->is_streaming() != streaming) app.gate->set_streaming(streaming);
  ui::job::publish_gate(ctx, app.gate);

  const std::size_t shown_before = app.selected;
  auto window_flags = [&] {
    return std::array<bool, 5>{shell.activity_open, shell.leave_open, shell.quitting, app.workspace->request_pending,
                               app.workspace->message.has_value()};
  };
  const auto flags_before = window_flags();
  std::vector<bool> visible(app.modules.size());
  for (std::size_t i = 0; i < app.modules.size(); ++i) visible[i] = app.available(i);
  app.workspace->update(ctx, app.modules, app.selected, visible, *app.registry);
  if (std::exchange(app.workspace->tab_switched, false)) shell.navigate_request = true;

  const auto jobs = ui::job::JobList::get(ctx);
  std::vector<StatusLine> lines;
  for (std::size_t i = 0; i < app.modules.size(); ++i)
    for (BackgroundStatus& status : app.modules[i]->background_status()) lines.push_back({i, std::move(status)});
  const std::size_t activity_count = jobs->active_count() + lines.size();

  // Long work that ended while the user was elsewhere asks for attention.
  {
    const bool focused = host.focused();
    const auto snapshot = jobs->snapshot();
    const std::string shown_tool(app.selected < app.modules.size() ? app.modules[app.selected]->title() : "");
    std::vector<std::string> followed;
    for (const StatusLine& line : lines)
      if (line.status.notify_on_end)
        followed.push_back(std::string(app.modules[line.tool]->title()) + ": " + line.status.title);
    const auto request = notices::stronger(notices::notice_jobs(snapshot, focused, shown_tool),
                                           notices::notice_lines(shell.attention_lines, followed, app.now(), focused));
    if (request != notices::Attention::none) host.request_attention();
  }

  // Jobs that ended with a message stay counted until the user has seen them in Activity.
  std::size_t unseen = 0;
  for (const auto& entry : jobs->snapshot()) {
    if (shell.activity_open && !entry->is_running()) entry->seen = true;
    if (entry->status().kind == ui::job::JobStatus::Kind::failed && !entry->seen) ++unseen;
  }

  if (shell.close_requested) handle_close_request(app, host, activity_count);

  layout.bottom_panel("activity-bar", [&] { activity_bar(app, ctx, activity_count, unseen, lines); });

  shell_window("Activity", &shell.activity_open, 440, [&] { activity_window(app, ctx, lines); });

  if (!shell.quitting && ui::shortcut_pressed(ctx, "find", true)) shell.palette.start();
  palette::show(app, ctx);
  if (take_page_action(ctx, "workspace-keys")) shell.shortcuts_open = true;
  shortcuts::show(app, ctx);
  display::show(app, ctx);

  const auto editors = app.registry->editor_targets();
  bool open_with = app.workspace->request_pending;
  shell_window("Open with a tool", &open_with, 480, [&] { open_with_window(app, ctx, editors); });
  if (!open_with && app.workspace->request_pending) app.workspace->cancel_request();

  // A workspace message with no window of its own to show it.
  if (app.workspace->message && !app.workspace->request_pending && !shell.shortcuts_open)
    shell_window("Workspace message", nullptr, 380, [&] { workspace_message(*app.workspace, ctx); });

  if (std::exchange(shell.navigate_request, false)) shell.leave_wizard = true;

  // The shell services' windows.
  if (!shell.quitting) {
    app.backup_dialogs->show(ctx, app.modules);
    app.storage_window->show(ctx, app.modules);
    app.report_window->show(ctx, app);
    app.hotkeys_window->step(ctx, app.registry, app.obs_use.get());
    if (std::exchange(app.backup_dialogs->restart_requested, false)) {
      // The staged restore applies when the program starts again.
      updates::request_restart(true);
      app.request_quit(ctx, host);
    }
  }

  if (!shell.quitting)
    for (const auto& module : app.modules) module->background_update(ctx);

  // The dialog decides afresh every frame: once the work it waited for has
  // ended and nothing is unsaved, there is nothing left to ask about.
  if (shell.leave_open && !shell.quitting && nothing_to_lose(app, activity_count)) {
    shell.leave_open = false;
    shell.close_allowed = true;
    host.close();
  }
  if (shell.leave_open) leave_dialog(app, ctx, activity_count > 0, lines);
  if (shell.quitting) quitting_step(app, ctx, host);

  if (app.selected != shown_before) shell.leave_wizard = true;
  // A window that opens or closes settles its size on the next frame.
  if (window_flags() != flags_before) ctx.request_repaint();

  // Keep polling while work is visible, faster while stopping or watching Activity.
  std::size_t running = 0;
  for (const auto& entry : jobs->snapshot())
    if (entry->is_running()) ++running;
  if (activity_count > 0) {
    ctx.request_repaint_after(shell.quitting || shell.activity_open ? 0.15 : 1.0);
  } else if (shell.quitting || (running > 0 && shell.activity_open)) {
    ctx.request_repaint_after(0.15);
  } else if (running > 0) {
    ctx.request_repaint_after(1.0);
  }
}

void handle_close_request(App& app, WindowHost& host, std::size_t activity_count) {
  ShellState& shell = app.shell;
  if (shell.close_allowed) {
    host.close();
    return;
  }
  if (!shell.quitting && nothing_to_lose(app, activity_count)) {
    shell.close_allowed = true;
    host.close();
    return;
  }
  shell.leave_open = true;
}

void leave_dialog(App& app, ui::Context& ctx, bool work_active, const std::vector<StatusLine>& lines) {
  ShellState& shell = app.shell;
  std::vector<std::string_view> unsaved;
  for (const auto& module : app.modules)
    if (module->has_unsaved_changes()) unsaved.push_back(module->title());

  const char* title = work_active ? "Work is still active###leave" : "Unsaved changes###leave";
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 3),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(440, 0), ImGuiCond_Appearing);
  ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  if (work_active) {
    ImGui::TextWrapped(
        "Leaving stops local services. Finish keeps completed steps for resume; interrupted outputs may be "
        "incomplete.");
    if (app.obs_use->in_use())
      ImGui::TextWrapped("OBS itself and its source recording filters are controlled in OBS.");
    for (const StatusLine& line : lines) {
      const std::string tool(app.modules[line.tool]->title());
      ImGui::TextWrapped("%s: %s", tool.c_str(), line.status.title.c_str());
    }
  }
  if (!unsaved.empty()) {
    const std::string names = title_list(unsaved);
    ImGui::TextWrapped("Unsaved changes in %s. Save them there, or quit without them.", names.c_str());
    if (!app.obs_use->in_use()) {
      std::vector<std::string_view> hidden;
      for (const auto& module : app.modules)
        if (module->has_unsaved_changes() && module->needs_obs()) hidden.push_back(module->title());
      if (!hidden.empty()) {
        const std::string hidden_names = title_list(hidden);
        ImGui::TextWrapped("Turn on Use OBS in Settings to open %s.", hidden_names.c_str());
      }
    }
  }
  if (!shell.quitting) {
    for (std::size_t i = 0; i < app.modules.size(); ++i) {
      Module& module = *app.modules[i];
      if (!module.has_unsaved_changes() || !app.available(i)) continue;
      const std::string label = "Review " + std::string(module.title()) + " changes";
      if (ui::outlined_button(ctx, label.c_str())) {
        app.selected = i;
        shell.navigate_request = true;
        shell.leave_open = false;
        updates::request_restart(false);
      }
      if (ImGui::IsItemHovered()) {
        const std::string hint(module.save_hint());
        ImGui::SetTooltip("%s", hint.c_str());
      }
    }
  } else {
    ImGui::TextWrapped("Waiting for workers to stop and release files\u2026");
  }
  ImGui::Spacing();
  if (ui::outlined_button(ctx, "Keep open")) {
    shell.leave_open = false;
    shell.quitting = false;
    updates::request_restart(false);
  }
  if (!shell.quitting) {
    ImGui::SameLine();
    if (ui::outlined_button(ctx, work_active ? "Stop work and quit" : "Quit without saving")) shell.quitting = true;
  }
  ImGui::End();
}

void quitting_step(App& app, ui::Context& ctx, WindowHost& host) {
  const auto jobs = ui::job::JobList::get(ctx);
  for (const auto& entry : jobs->snapshot())
    if (entry->is_running()) entry->cancel.cancel();
  app.hotkeys_window->stop();
  for (const auto& module : app.modules) {
    ui::job::set_current_tool(ctx, module->title());
    module->shutdown(ctx);
  }
  for (const auto& entry : jobs->snapshot())
    if (entry->is_running()) return;
  for (const auto& module : app.modules)
    for (const BackgroundStatus& status : module->background_status())
      if (status.holds_exit) return;
  app.shell.close_allowed = true;
  host.close();
}

}  // namespace app::shell
