// The status strip, the Activity window and the "Open with a tool" window.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/app.hpp"
#include "app/layout.hpp"
#include "app/shell.hpp"
#include "app/shell_parts.hpp"
#include "core/controls_files.hpp"
#include "core/text.hpp"
#include "ui/context.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/job_progress.hpp"
#include "ui/shortcuts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::shell {
namespace {

// A group frame around one row of the list.
template <class F>
void row_frame(F&& content) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + 6, start.y + 6));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - 6);
  content();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 6;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  draw->ChannelsSetCurrent(0);
  draw->AddRect(start, ImVec2(right, bottom), ImGui::GetColorU32(ImGuiCol_Border), 3);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom + 4));
  ImGui::Dummy(ImVec2(0, 0));
}

// The first tool with this title, when it may be shown.
std::optional<std::size_t> open_target(const App& app, std::string_view title) {
  const auto index = app.find_title(title);
  return index && app.available(*index) ? index : std::nullopt;
}

}  // namespace

std::string_view status_word(const ui::job::JobStatus& status) {
  switch (status.kind) {
    case ui::job::JobStatus::Kind::running: return "Running";
    case ui::job::JobStatus::Kind::finished: return "Finished";
    case ui::job::JobStatus::Kind::cancelled: return "Cancelled";
    case ui::job::JobStatus::Kind::failed: return "Failed";
  }
  return "Running";
}

std::optional<std::string> running_job_text(const std::vector<std::shared_ptr<ui::job::JobEntry>>& jobs) {
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    const ui::job::JobEntry& entry = **it;
    if (entry.status().kind != ui::job::JobStatus::Kind::running || !entry.is_running()) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(entry.state->elapsed()).count();
    if (entry.quiet && elapsed < 3) continue;
    const auto progress = entry.state->status();
    const int percent = static_cast<int>(std::floor(std::clamp(progress.fraction, 0.0f, 1.0f) * 100));
    std::string status;
    if (progress.text.empty()) {
      status = fmt::format("{}%", percent);
    } else if (progress.fraction > 0) {
      status = fmt::format("{} {}%", progress.text, percent);
    } else {
      status = progress.text;
    }
    if (auto remaining = entry.state->remaining(); remaining && elapsed >= 30)
      status += ". " + ui::widgets::remaining_text(static_cast<std::uint64_t>(remaining->count()));
    return entry.tool + ": " + status;
  }
  return std::nullopt;
}

void activity_bar(App& app, ui::Context& ctx, std::size_t activity_count, std::size_t unseen,
                  const std::vector<StatusLine>& lines) {
  ShellState& shell = app.shell;
  auto& nav = shell.navigation;
  const std::string activity = unseen == 0 ? fmt::format("Activity ({} active)", activity_count)
                                           : fmt::format("Activity ({} active, {} failed)", activity_count, unseen);
  if (ui::outlined_button(ctx, (activity + "###activity").c_str())) shell.activity_open = !shell.activity_open;

  if (!shell.activity_open) {
    if (auto text = running_job_text(ui::job::JobList::get(ctx)->snapshot())) {
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      const float room = std::max(80.0f, ImGui::GetContentRegionAvail().x - 420);
      ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                          ImVec2(ImGui::GetCursorScreenPos().x + room, ImGui::GetCursorScreenPos().y + 40), true);
      ImGui::TextUnformatted(text->c_str());
      ImGui::PopClipRect();
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text->c_str());
      ctx.request_repaint_after(1.0);
    }
  }

  const std::string find = "Find (" + ui::shortcut_text(ui::current_shortcuts(ctx), "find") + ")";
  wrap_next(ImGui::CalcTextSize(find.c_str()).x + 20, false);
  if (ui::outlined_button(ctx, (find + "###find").c_str())) shell.palette.start();

  static constexpr const char* modes[] = {"Automatic", "Streaming: hold offline work"};
  const int mode = nav.workload == navigation::Workload::Streaming ? 1 : 0;
  const float combo_width = ImGui::CalcTextSize(modes[1]).x + 40;
  wrap_next(combo_width, false);
  ImGui::SetNextItemWidth(combo_width);
  if (ImGui::BeginCombo("##workload-mode", modes[mode])) {
    for (int i = 0; i < 2; ++i) {
      if (ImGui::Selectable(modes[i], i == mode) && i != mode) {
        nav.workload = i == 1 ? navigation::Workload::Streaming : navigation::Workload::Automatic;
        app.gate->set_streaming(i == 1);
        app.save_navigation();
      }
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Automatic holds new offline files while Relay or live captions run. Streaming holds them until you switch "
        "back. A running file or step finishes first.");

  if (const auto held = app.gate->queue(); !held.empty()) {
    const std::string label = fmt::format("{} waiting", held.size());
    wrap_next(ImGui::CalcTextSize(label.c_str()).x + 20, false);
    if (ui::outlined_button(ctx, label.c_str())) shell.activity_open = true;
  }

  // The toggle acts on the shown tab, which the setup wizard covers while it is open.
  if (!app.wizard) {
    const std::string title(app.modules[app.selected]->title());
    const bool favourite = std::find(nav.favorites.begin(), nav.favorites.end(), title) != nav.favorites.end();
    const char* toggle = favourite ? "Unfavorite tab" : "Favorite tab";
    wrap_next(ImGui::CalcTextSize(toggle).x + 20, false);
    if (ui::outlined_button(ctx, toggle)) {
      if (favourite) {
        std::erase(nav.favorites, title);
      } else {
        nav.favorites.push_back(title);
      }
      app.save_navigation();
    }
  }

  if (!lines.empty()) {
    const float height = std::min(72.0f, ImGui::GetFrameHeightWithSpacing() * 2);
    if (ImGui::BeginChild("service-chips", ImVec2(0, height))) {
      bool first = true;
      for (std::size_t n = 0; n < lines.size(); ++n) {
        const StatusLine& line = lines[n];
        const std::string label = std::string(app.modules[line.tool]->title()) + ": " + line.status.title;
        ImGui::PushID(static_cast<int>(n));
        wrap_next(ImGui::CalcTextSize(label.c_str()).x + 20, first);
        first = false;
        ImGui::BeginDisabled(!app.available(line.tool));
        if (ui::outlined_button(ctx, label.c_str())) {
          app.selected = line.tool;
          shell.leave_wizard = true;
        }
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s\nOpen this tool's controls. Full status is also in Activity.", line.status.detail.c_str());
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
  }
  if (shell.shell_error) ui::widgets::error_area(ctx, *shell.shell_error);
}

void output_row(ui::Context& ctx, const std::filesystem::path& path, std::optional<std::string>& error) {
  const std::string name = core::text::lossy_utf8(path.filename().string());
  ImGui::PushID(path.c_str());
  if (ui::outlined_button(ctx, ("Show " + name).c_str())) {
    auto shown = ui::widgets::show_in_folder(path);
    error = shown ? std::nullopt : std::optional<std::string>(shown.error());
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());
  ImGui::SameLine();
  ui::widgets::send_to_menu(ctx, path);
  ImGui::PopID();
}

void activity_window(App& app, ui::Context& ctx, const std::vector<StatusLine>& lines) {
  ShellState& shell = app.shell;
  workspace::Workspace& ws = *app.workspace;
  const auto jobs = ui::job::JobList::get(ctx);

  if (ui::outlined_button(ctx, "Clear finished history")) {
    for (const auto& entry : jobs->snapshot())
      if (!entry->is_running()) jobs->remove(entry.get());
    std::erase_if(ws.live.receipts, [&](const workspace::Receipt& r) {
      return !(r.status == "Running" && r.id.starts_with(ws.run_id));
    });
  }
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##activity-search", "Search activity and outputs", &ws.search_text);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Tool");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("##activity-tool", &ws.tool_filter);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(140);
  if (ImGui::BeginCombo("##activity-status", ws.status_filter.c_str())) {
    for (const char* value : {"All", "Running", "Finished", "Failed", "Cancelled", "Interrupted"})
      if (ImGui::Selectable(value, ws.status_filter == value)) ws.status_filter = value;
    ImGui::EndCombo();
  }

  std::optional<std::size_t> navigate;
  ImGui::BeginChild("activity-list", ImVec2(0, 350), false);
  // Held steps.
  for (const auto& step : app.gate->queue()) {
    ImGui::PushID(static_cast<int>(step.ticket));
    row_frame([&] {
      strong_text(ctx, step.label);
      if (!step.status.empty()) ImGui::TextWrapped("%s", step.status.c_str());
      if (!step.allowed && !shell.quitting) {
        if (ui::outlined_button(ctx, "Run this step now")) app.gate->allow(step.ticket);
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("Allow this file or step during live work. It still waits for any current offline step.");
      }
    });
    ImGui::PopID();
  }
  // Background services.
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const StatusLine& line = lines[n];
    ImGui::PushID(static_cast<int>(n));
    row_frame([&] {
      strong_text(ctx, std::string(app.modules[line.tool]->title()) + ": " + line.status.title);
      if (!line.status.detail.empty()) ImGui::TextWrapped("%s", line.status.detail.c_str());
      if (app.available(line.tool) && ui::outlined_button(ctx, "Open tool")) {
        app.selected = line.tool;
        shell.leave_wizard = true;
      }
    });
    ImGui::PopID();
  }
  // Each tool's own section.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  for (const auto& module : app.modules) {
    const std::string title(module->title());
    ImGui::PushID(title.c_str());
    ImGui::PopStyleVar();
    ImGui::BeginDisabled(shell.quitting);
    module->activity_ui(ctx);
    ImGui::EndDisabled();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  // Jobs, newest first.
  const auto entries = jobs->snapshot();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    ui::job::JobEntry& entry = **it;
    if (!entry.shows_status()) continue;
    const ui::job::JobStatus status = entry.status();
    const auto outputs = entry.state->outputs();
    if (!ws.activity_matches(entry.tool, entry.title, status_word(status), outputs)) continue;
    ImGui::PushID(static_cast<int>(entry.id));
    row_frame([&] {
      strong_text(ctx, entry.tool + ": " + entry.title);
      switch (status.kind) {
        case ui::job::JobStatus::Kind::running:
          ui::widgets::job_progress(ctx, entry.state);
          if (ui::outlined_button(ctx, "Cancel")) entry.cancel.cancel();
          break;
        case ui::job::JobStatus::Kind::finished: ImGui::TextWrapped("%s", entry.state->detail().value_or("Finished").c_str()); break;
        case ui::job::JobStatus::Kind::cancelled: ImGui::TextUnformatted("Cancelled"); break;
        case ui::job::JobStatus::Kind::failed: ui::widgets::error_area(ctx, status.message); break;
      }
      bool row_started = false;
      if (auto target = open_target(app, entry.tool)) {
        if (ui::outlined_button(ctx, "Open tool")) {
          app.selected = *target;
          shell.leave_wizard = true;
        }
        row_started = true;
      }
      const bool ended_badly =
          status.kind == ui::job::JobStatus::Kind::cancelled || status.kind == ui::job::JobStatus::Kind::failed;
      if (ended_badly && !shell.quitting) {
        if (auto retry = entry.retry()) {
          if (row_started) ImGui::SameLine();
          if (ui::outlined_button(ctx, "Retry failed")) {
            const auto again = entry.status().kind;
            if (again == ui::job::JobStatus::Kind::cancelled || again == ui::job::JobStatus::Kind::failed) (*retry)();
          }
        }
      }
      for (const auto& output : outputs) output_row(ctx, output, shell.shell_error);
    });
    ImGui::PopID();
  }
  // Receipts of earlier runs.
  std::optional<std::string> receipt_error = std::move(ws.message);
  ws.message.reset();
  for (std::size_t n = 0; n < ws.live.receipts.size(); ++n) {
    const workspace::Receipt& receipt = ws.live.receipts[n];
    if (receipt.id.starts_with(ws.run_id)) continue;
    if (!ws.activity_matches(receipt.tool, receipt.label, receipt.status, receipt.outputs)) continue;
    ImGui::PushID(static_cast<int>(n) + 1000000);
    row_frame([&] {
      strong_text(ctx, receipt.tool + ": " + receipt.label);
      ImGui::TextUnformatted(fmt::format("{} - {} s", receipt.status, receipt.seconds).c_str());
      ImGui::TextWrapped("%s", receipt.message.c_str());
      if (auto target = open_target(app, receipt.tool))
        if (ui::outlined_button(ctx, "Open tool to review")) navigate = *target;
      for (const auto& output : receipt.outputs) output_row(ctx, output, receipt_error);
    });
    ImGui::PopID();
  }
  if (!ws.message) ws.message = std::move(receipt_error);
  ImGui::EndChild();
  if (navigate) {
    app.selected = *navigate;
    shell.navigate_request = true;
  }
}

void open_with_window(App& app, ui::Context& ctx, const std::vector<core::controls::files::EditorDescriptor>& editors) {
  workspace::Workspace& ws = *app.workspace;
  ImGui::TextWrapped("Select files and choose a destination. Processing does not start.");
  if (ws.range) ImGui::TextWrapped("Clips and Finish receive the selected range. Other destinations receive the whole source file.");

  const float list_height = std::min(180.0f, std::max(1.0f, static_cast<float>(ws.request_files.size())) *
                                                     (ImGui::GetTextLineHeightWithSpacing() * 2) + 8);
  ImGui::BeginChild("request-files", ImVec2(0, list_height), true);
  for (const auto& file : ws.request_files) {
    const bool selected = ws.selection.contains(file);
    const std::string text = core::text::lossy_utf8(file.string());
    if (ImGui::Selectable(text.c_str(), selected)) {
      if (selected) {
        ws.selection.erase(file);
      } else {
        ws.selection.insert(file);
      }
    }
    const bool accepted = std::any_of(editors.begin(), editors.end(), [&](const auto& editor) {
      return core::controls::files::extension_in(editor.extensions, file);
    });
    if (!accepted) weak_text(ctx, "No installed editor accepts this file type.");
  }
  ImGui::EndChild();

  const bool busy = ws.gathering() || ws.checking();
  for (const auto& editor : editors) {
    std::vector<std::filesystem::path> accepted;
    std::size_t selected = 0;
    for (const auto& file : ws.request_files) {
      if (!ws.selection.contains(file)) continue;
      ++selected;
      if (core::controls::files::extension_in(editor.extensions, file)) accepted.push_back(file);
    }
    const std::string label =
        fmt::format("{}: {} ({} of {})###{}", editor.tool_title, editor.action_label, accepted.size(), selected, editor.open_id);
    const bool enabled = !accepted.empty() && (accepted.size() == 1 || editor.multiple) && !busy;
    ImGui::BeginDisabled(!enabled);
    if (ui::outlined_button(ctx, label.c_str())) {
      workspace::FileRequest request;
      if (editor.range_allowed) request.range = ws.range;
      request.files = accepted;
      ws.check_for_editor(ctx, editor, std::move(request));
    }
    ImGui::EndDisabled();
    if (!editor.multiple && accepted.size() > 1) weak_text(ctx, "Select one file for this editor.");
  }
  if (editors.empty()) ImGui::TextUnformatted("This build has no media editors.");
  if (ws.message) ui::widgets::error_area(ctx, *ws.message);
  if (ws.gathering()) ui::widgets::job_progress(ctx, ws.gather_job().state());
  if (ws.checking()) ui::widgets::job_progress(ctx, ws.check_job().state());
  if (ui::outlined_button(ctx, "Cancel file request")) ws.cancel_request();
}

void open_files_dialog(App& app, ui::Context& ctx) {
  auto chosen = ui::widgets::pick_files(*ctx.dialogs(), "Open media or a saved project", {});
  if (chosen && !chosen->empty()) app.workspace->start_request(std::move(*chosen), std::nullopt);
}

}  // namespace app::shell
