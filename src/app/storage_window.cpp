// The "Storage" window: the data folder and every tool's caches, measured,
// cleared whole, by age or entry by entry.
#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "app/layout.hpp"
#include "app/shell.hpp"
#include "app/shell_parts.hpp"
#include "app/shell_windows.hpp"
#include "core/partial_files.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/tree.hpp"
#include "ui/context.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/job.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::storage {
namespace {

// Opens a folder in the desktop's file manager; the failure's text, or none.
std::optional<std::string> open_folder(const Path& folder) {
  if (auto ec = platform::desktop::spawn_detached({"xdg-open", folder.string()}))
    return "xdg-open: " + platform::files::message(ec);
  return std::nullopt;
}

// The area's folder when it is a real folder, else its parent, else the data folder.
Path folder_to_open(const Path& folder, const Path& data_dir) {
  auto entry = platform::tree::stat_path(folder);
  if (entry && entry->kind == platform::tree::Kind::folder) return folder;
  if (folder.has_parent_path() && folder.parent_path() != folder) return folder.parent_path();
  return data_dir;
}

}  // namespace

StorageWindow::StorageWindow(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
  measure_job.set_quiet(true);
  measure_job.set_tool("Settings");
  clear_job.set_tool("Settings");
}

std::optional<std::string> StorageWindow::refusal(const Module& tool, const std::string& area_id, bool other_work) {
  if (auto own = tool.clear_blocker(area_id)) return own;
  if (!tool.background_status().empty()) return fmt::format("Stop the running {} services first.", tool.title());
  if (other_work) return std::string("Wait for the work in Activity to finish.");
  return std::nullopt;
}

void StorageWindow::show(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules) {
  if (shell::take_page_action(ctx, "open-storage")) {
    open = true;
    measurement.reset();
  }
  if (!open) return;
  if (auto measured = measure_job.take_result()) {
    if (*measured) {
      measurement = std::move(**measured);
      error.reset();
    } else if (!core::is_cancelled(*measured)) {
      error = measured->error();
    }
  }
  if (auto cleared = clear_job.take_result()) {
    if (*cleared) {
      if ((*cleared)->tool < modules.size()) modules[(*cleared)->tool]->area_cleared((*cleared)->area_id);
      status = cleared_message(**cleared);
    } else {
      error = cleared->error();
    }
    measurement.reset();
  }
  const bool busy = measure_job.is_running() || clear_job.is_running();
  if (!busy && !measurement) {
    std::vector<AreaOfTool> areas;
    for (std::size_t i = 0; i < modules.size(); ++i)
      for (StorageArea& area : modules[i]->storage_areas()) areas.push_back({std::move(area), i});
    ui::job::spawn_with_state(measure_job, ctx,
                              [areas = std::move(areas), data_dir = data_dir_](
                                  const std::shared_ptr<core::blocking::JobState>& state,
                                  const core::blocking::CancelToken& token) {
                                return measure_areas(areas, data_dir, *state, token);
                              });
  }
  std::size_t running = 0;
  for (const auto& entry : ui::job::JobList::get(ctx)->snapshot())
    if (entry->is_running()) ++running;
  const std::size_t own = (measure_job.is_running() ? 1 : 0) + (clear_job.is_running() ? 1 : 0);
  const bool other_work = running > own;

  std::optional<Request> request;
  shell::shell_window("Storage", &open, 620, [&] { draw(ctx, modules, other_work, request); });
  if (!open) measure_job.cancel();
  if (request && measurement && request->area < measurement->areas.size() && !clear_job.is_running()) {
    status.reset();
    error.reset();
    const MeasuredArea area = measurement->areas[request->area];
    clear_job = ui::job::JobHandle<Cleared>("Clear " + area.area.title);
    clear_job.set_tool("Settings");
    ui::job::spawn_with_state(clear_job, ctx,
                              [area, kind = request->kind, entry = request->entry, data_dir = data_dir_](
                                  const std::shared_ptr<core::blocking::JobState>& state,
                                  const core::blocking::CancelToken& token) {
                                return clear_area_job(area, kind, entry, data_dir, *state, token);
                              });
  }
  measure_job.keep_repainting(ctx);
  clear_job.keep_repainting(ctx);
}

void StorageWindow::draw(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules, bool other_work,
                         std::optional<Request>& request) {
  const bool busy = measure_job.is_running() || clear_job.is_running();
  if (measurement) {
    ImGui::TextUnformatted(fmt::format("Data folder: {} in {} files", core::storage::size_text(measurement->total.size),
                                       measurement->total.files)
                               .c_str());
    if (measurement->free) {
      ImGui::SameLine();
      ImGui::TextUnformatted(fmt::format("\u00b7 {} free on its drive", core::storage::size_text(*measurement->free)).c_str());
    }
  }
  ImGui::BeginDisabled(busy);
  if (ui::outlined_button(ctx, "Refresh")) {
    measurement.reset();
    status.reset();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ui::outlined_button(ctx, "Open data folder")) error = open_folder(data_dir_);
  ImGui::SameLine();
  ui::widgets::hint(ctx, "Caches, models and downloads in the kivo-tools data folder. Clear never touches recordings, "
                         "exports or settings.");
  if (busy) {
    spinner();
    ImGui::SameLine();
    const auto& job = clear_job.is_running() ? *clear_job.state() : *measure_job.state();
    weak_text(ctx, job.status().text);
  }
  if (error) ui::widgets::error_area(ctx, *error);
  if (status) ImGui::TextWrapped("%s", status->c_str());
  if (!measurement) return;
  if (measurement->areas.empty()) {
    ImGui::TextUnformatted("No module in this build keeps caches or models.");
    return;
  }
  const core::time::FileTime now = core::time::now_file_time();
  const float height = std::min(420.0f, ImGui::GetTextLineHeightWithSpacing() * 8 *
                                            static_cast<float>(measurement->areas.size()));
  if (ImGui::BeginChild("storage-areas", ImVec2(0, height))) {
    for (std::size_t i = 0; i < measurement->areas.size(); ++i) {
      const MeasuredArea& area = measurement->areas[i];
      const Module* tool = area.tool < modules.size() ? modules[area.tool].get() : nullptr;
      const std::optional<std::string> refused =
          tool != nullptr ? refusal(*tool, area.area.id, other_work) : std::optional<std::string>();
      ImGui::PushID(area.area.id.c_str());
      group_frame(ctx, frame_inner_width(), [&] {
        strong_text(ctx, area.area.title);
        if (tool != nullptr) {
          ImGui::SameLine();
          weak_text(ctx, "(" + std::string(tool->title()) + ")");
        }
        ImGui::TextWrapped("%s", fmt::format("{}{} in {} files \u00b7 last changed {}",
                                             core::storage::size_text(area.figures.size),
                                             area.figures.partial ? " or more" : "", area.figures.files,
                                             age_text(area.figures.newest, now))
                                     .c_str());
        if (!area.area.description.empty()) weak_text(ctx, area.area.description);
        if (ui::outlined_button(ctx, "Open folder")) error = open_folder(folder_to_open(area.area.folder, data_dir_));
        if (area.area.clearable) {
          const bool enabled = !busy && !refused && area.figures.files > 0;
          ImGui::SameLine();
          if (ui::widgets::confirm_dialog(ctx, {.label = "Clear",
                                                .question = "Remove the files in " + area.area.title + "?",
                                                .enabled = enabled,
                                                .small = true}))
            request = Request{i, ClearKind::all, {}};
          if (area.area.offer_clear_old) {
            ImGui::SameLine();
            if (ui::widgets::confirm_dialog(ctx, {.label = "Clear older than 30 days",
                                                  .question = "Remove the entries not changed for 30 days?",
                                                  .enabled = enabled,
                                                  .small = true}))
              request = Request{i, ClearKind::older, {}};
          }
          if (refused) weak_text(ctx, *refused);
        }
        if (area.area.removable_entries && !area.entries.empty()) {
          if (ImGui::CollapsingHeader(fmt::format("Items \u00b7 {} entries", area.entries.size()).c_str())) {
            for (const MeasuredEntry& entry : area.entries) {
              ImGui::PushID(entry.name.c_str());
              ImGui::TextUnformatted(entry.name.c_str());
              ImGui::SameLine();
              weak_text(ctx, core::storage::size_text(entry.figures.size));
              if (area.area.clearable) {
                ImGui::SameLine();
                if (ui::widgets::confirm_dialog(ctx, {.label = "Delete",
                                                      .question = "Delete " + entry.name + "?",
                                                      .enabled = !busy && !refused,
                                                      .small = true}))
                  request = Request{i, ClearKind::entry, entry.name};
              }
              ImGui::PopID();
            }
          }
        }
      });
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

}  // namespace app::storage
