// The "Back up settings", "Restore settings" and "Settings restored" windows.
#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "app/layout.hpp"
#include "app/shell.hpp"
#include "app/shell_parts.hpp"
#include "app/shell_windows.hpp"
#include "core/time.hpp"
#include "ui/context.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::backup {
namespace {

const ui::widgets::FileFilter backup_filter{"kivo-tools settings", {"kivosettings"}};

}  // namespace

BackupDialogs::BackupDialogs(std::filesystem::path data_dir) : notice(take_restore_notice()), data_dir_(std::move(data_dir)) {}

std::string BackupDialogs::default_file_name(int year, unsigned month, unsigned day) {
  return fmt::format("kivo-tools-settings-{:04}-{:02}-{:02}.kivosettings", year, month, day);
}

void BackupDialogs::choose_source(ui::Context& ctx, const std::filesystem::path& source, bool is_folder,
                                  const std::vector<BackupEntry>& entries) {
  staged = false;
  rows.clear();
  status.reset();
  if (read_job.is_running()) return;
  ui::job::spawn(read_job, ctx,
                 [source, is_folder, entries, data_dir = data_dir_](const core::blocking::CancelToken&) {
                   return read_backup(source, is_folder, entries, data_dir);
                 });
}

void BackupDialogs::start_restore(ui::Context& ctx) {
  if (stage_job.is_running() || read_job.is_running()) return;
  ui::job::spawn(stage_job, ctx, [items = chosen_files(rows), data_dir = data_dir_](const core::blocking::CancelToken&) {
    return stage_restore(data_dir, items);
  });
}

void BackupDialogs::start_backup(ui::Context& ctx, const std::filesystem::path& target,
                                 const std::vector<BackupEntry>& entries) {
  status.reset();
  ui::job::spawn_with_state(export_job, ctx,
                            [target, entries, secrets = include_secrets, data_dir = data_dir_](
                                const std::shared_ptr<core::blocking::JobState>& state,
                                const core::blocking::CancelToken&) {
                              return export_settings(data_dir, entries, target, secrets, *state);
                            });
}

void BackupDialogs::take_results(const std::vector<std::unique_ptr<Module>>& modules,
                                 const std::vector<BackupEntry>& entries) {
  if (backup_open) {
    if (auto done = export_job.take_result()) {
      if (*done) {
        status = Status{false, fmt::format("Saved {}{}.", (*done)->path.string(),
                                           (*done)->secrets ? ", with passwords and stream keys" : "")};
      } else {
        status = Status{true, done->error()};
      }
    }
  }
  if (!restore_open) return;
  if (auto read = read_job.take_result()) {
    if (!*read) {
      status = Status{true, read->error()};
    } else {
      source_info = std::pair{(*read)->document.version, (*read)->document.created};
      source_secrets = (*read)->document.secrets;
      rows = build_restore_rows(**read, entries, [&modules](std::string_view owner, std::string_view file,
                                                             const Json& value) -> std::optional<std::string> {
        for (const auto& module : modules)
          if (module->title() == owner) return module->validate_settings(file, value);
        return std::nullopt;
      });
      if (rows.empty()) status = Status{true, "The backup holds no settings files"};
    }
  }
  if (auto done = stage_job.take_result()) {
    if (*done) {
      missing = **done;
      staged = true;
      status.reset();
    } else {
      status = Status{true, done->error()};
    }
  }
}

void BackupDialogs::show(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules) {
  if (shell::take_page_action(ctx, "open-backup")) backup_open = true;
  if (shell::take_page_action(ctx, "open-restore")) restore_open = true;
  if (notice) {
    bool keep = true;
    shell::shell_window("Settings restored", &keep, 0, [&] {
      if (notice->ok) {
        ImGui::TextUnformatted(notice->text.c_str());
      } else {
        ui::widgets::error_area(ctx, "The restore did not finish: " + notice->text);
      }
    });
    if (!keep) notice.reset();
  }
  if (!backup_open && !restore_open) return;
  const std::vector<BackupEntry> list = entries(modules);
  take_results(modules, list);
  shell::shell_window("Back up settings", &backup_open, 460, [&] { backup_window(ctx, modules, list); });
  shell::shell_window("Restore settings", &restore_open, 520, [&] { restore_window(ctx, list); });
  export_job.keep_repainting(ctx);
  read_job.keep_repainting(ctx);
  stage_job.keep_repainting(ctx);
}

void BackupDialogs::backup_window(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules,
                                  const std::vector<BackupEntry>& list) {
  std::size_t tools = 0;
  std::vector<std::string_view> unsaved;
  for (const auto& module : modules) {
    if (!module->settings_files().empty()) ++tools;
    if (module->has_unsaved_changes()) unsaved.push_back(module->title());
  }
  ImGui::TextWrapped("Settings of kivo-tools and %zu tools in one file.", tools);
  ImGui::SameLine();
  ui::widgets::hint(ctx, "Includes layouts, graphics, rules, presets and shortcuts. Leaves out sign-ins, Deck and "
                         "Titler tokens, caches, history and media.");
  if (!unsaved.empty())
    warning_text(ctx, "Only saved settings go in. Save " + shell::title_list(unsaved) + " first to include those changes.");
  ImGui::Checkbox("Include OBS password and stream keys", &include_secrets);
  ImGui::SameLine();
  ui::widgets::hint(ctx, "Anyone with the file can then stream to your channels. Keep it private.");
  const bool running = export_job.is_running();
  ImGui::BeginDisabled(running);
  if (ui::outlined_button(ctx, "Save backup...")) {
    const core::time::LocalDateTime today = core::time::local_date_time(core::time::now_file_time());
    const std::string name = default_file_name(static_cast<int>(today.year), today.month, today.day);
    if (auto target = ui::widgets::save_file(*ctx.dialogs(), "Save settings backup", name, backup_filter))
      start_backup(ctx, *target, list);
  }
  ImGui::EndDisabled();
  if (running) {
    ImGui::SameLine();
    spinner();
  }
  if (status) {
    if (status->error) {
      ui::widgets::error_area(ctx, status->text);
    } else {
      ImGui::TextWrapped("%s", status->text.c_str());
    }
  }
}

void BackupDialogs::restore_window(ui::Context& ctx, const std::vector<BackupEntry>& list) {
  const bool busy = read_job.is_running() || stage_job.is_running();
  std::optional<std::pair<std::filesystem::path, bool>> picked;
  ImGui::BeginDisabled(busy);
  if (ui::outlined_button(ctx, "Choose backup file...")) {
    if (auto file = ui::widgets::pick_file(*ctx.dialogs(), "Choose a settings backup", {backup_filter}))
      picked = std::pair{*file, false};
  }
  ImGui::EndDisabled();
  if (busy) {
    ImGui::SameLine();
    spinner();
  }
  const std::vector<std::filesystem::path> copies = earlier_copies(data_dir_);
  if (!copies.empty()) {
    if (ImGui::CollapsingHeader("Earlier copies")) {
      for (const auto& copy : copies) {
        const std::string name = copy.filename().string();
        if (ImGui::Selectable(name.c_str(), false) && !busy) picked = std::pair{copy, true};
      }
    }
    ui::widgets::hint(ctx, "Copies kept when a new version first started or before a restore.");
  }
  if (source_info) {
    ImGui::TextWrapped("From %s, made %s.", source_info->first.c_str(), source_info->second.c_str());
    if (source_secrets) warning_text(ctx, "This backup includes passwords and stream keys.");
  }
  if (staged) {
    ImGui::TextWrapped("The restore is ready. It applies when kivo-tools starts again. The current files are copied "
                       "to the backups folder first.");
    if (!missing.empty()) {
      warning_text(ctx, "These folders and files do not exist on this computer:");
      ImGui::PushFont(ctx.fonts().monospace);
      for (const std::string& path : missing) ImGui::TextUnformatted(path.c_str());
      ImGui::PopFont();
    }
    if (ui::outlined_button(ctx, "Restart now")) restart_requested = true;
    ImGui::SameLine();
    if (ui::outlined_button(ctx, "Cancel restore")) {
      cancel_staged_restore(data_dir_);
      staged = false;
    }
  } else if (!rows.empty()) {
    const float height = std::min(300.0f, ImGui::GetFrameHeightWithSpacing() * static_cast<float>(rows.size() + 1));
    if (ImGui::BeginChild("restore-rows", ImVec2(0, height))) {
      ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10, 4));
      if (ImGui::BeginTable("restore-files", 3)) {
        for (RestoreRow& row : rows) {
          ImGui::PushID(row.file.c_str());
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::BeginDisabled(row.status.has_value());
          ImGui::Checkbox(row.file.c_str(), &row.selected);
          ImGui::EndDisabled();
          if (row.status) row.selected = false;
          ImGui::TableNextColumn();
          weak_text(ctx, row.owner);
          ImGui::TableNextColumn();
          if (row.status) {
            ui::widgets::error_area(ctx, *row.status);
          } else {
            ImGui::TextUnformatted(row.changed ? "Differs" : "Same");
          }
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
      ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    const auto count = std::count_if(rows.begin(), rows.end(), [](const RestoreRow& r) { return r.selected; });
    ImGui::BeginDisabled(count == 0 || busy);
    if (ui::outlined_button(ctx, fmt::format("Restore {} files", count).c_str())) start_restore(ctx);
    ImGui::EndDisabled();
  }
  if (status && status->error) ui::widgets::error_area(ctx, status->text);
  if (picked) choose_source(ctx, picked->first, picked->second, list);
}

}  // namespace app::backup
