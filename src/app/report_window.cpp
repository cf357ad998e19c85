// The "Support report" window and the crash notice "kivo-tools stopped with an error".
#include <imgui.h>

#include "app/app.hpp"
#include "app/layout.hpp"
#include "app/shell.hpp"
#include "app/shell_parts.hpp"
#include "app/shell_windows.hpp"
#include "core/storage.hpp"
#include "ui/context.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/job.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::report {

inline constexpr std::size_t max_failures = 20;

ReportWindow::ReportWindow(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) { job.set_quiet(true); }

std::vector<std::string> ReportWindow::failures(ui::Context& ctx, const App& app) {
  std::vector<std::string> out;
  const auto jobs = ui::job::JobList::get(ctx)->snapshot();
  for (auto it = jobs.rbegin(); it != jobs.rend() && out.size() < max_failures; ++it) {
    const ui::job::JobStatus status = (*it)->status();
    if (status.kind == ui::job::JobStatus::Kind::failed)
      out.push_back((*it)->tool + ": " + (*it)->title + ": " + status.message);
  }
  for (const auto& receipt : app.workspace->saved().receipts) {
    if (out.size() >= max_failures) break;
    if (receipt.status == "Failed" && !receipt.id.starts_with(app.workspace->run_id))
      out.push_back(receipt.tool + ": " + receipt.label + ": " + receipt.message);
  }
  return out;
}

void ReportWindow::show(ui::Context& ctx, App& app) {
  if (!crash_checked) {
    crash_checked = true;
    crash_notice = check_crash_notice(data_dir_);
  }
  if (shell::take_page_action(ctx, "open-report")) {
    open = true;
    report.reset();
  }
  if (crash_notice) {
    bool keep = true;
    shell::shell_window("kivo-tools stopped with an error", &keep, 0, [&] {
      ImGui::TextUnformatted(("An error stopped part of kivo-tools at " + *crash_notice + ".").c_str());
      if (ui::outlined_button(ctx, "Support report")) {
        open = true;
        report.reset();
        keep = false;
      }
      ImGui::SameLine();
      if (ui::outlined_button(ctx, "Hide")) keep = false;
    }, 200);  // below a restore notice of the same start
    if (!keep) crash_notice.reset();
  }
  if (!open) return;
  if (auto done = job.take_result()) {
    if (*done) {
      report = std::move(**done);
    } else {
      failure = done->error();
    }
  }
  if (!report && !failure && !job.is_running()) {
    ReportFacts facts;
    facts.failures = failures(ctx, app);
    for (std::size_t i = 0; i < app.modules.size(); ++i) {
      if (app.groups[i] == ModuleGroup::Setup) continue;
      facts.modules.emplace_back(app.modules[i]->title());
      if (app.modules[i]->has_unsaved_changes()) facts.unsaved.emplace_back(app.modules[i]->title());
    }
    for (const auto& connection : app.registry->connections()) facts.connections.push_back({connection.label, connection.connected});
    ui::job::spawn_with_state(job, ctx,
                              [facts = std::move(facts), data_dir = data_dir_, obs = app.obs_use->in_use()](
                                  const std::shared_ptr<core::blocking::JobState>& state,
                                  const core::blocking::CancelToken& token) -> core::Result<std::string> {
                                return make_report(data_dir, facts, obs, *state, token);
                              });
  }
  shell::shell_window("Support report", &open, 560, [&] {
    ImGui::TextUnformatted("Versions, setup and recent failures, for a bug report.");
    ImGui::SameLine();
    ui::widgets::hint(ctx, "Made on this computer and never sent anywhere. Passwords, keys, tokens and your user "
                           "folder are replaced.");
    if (job.is_running()) {
      spinner();
      ImGui::SameLine();
      weak_text(ctx, job.state()->status().text);
    }
    if (failure) ui::widgets::error_area(ctx, *failure);
    if (!report) return;
    bool again = false;
    if (ui::outlined_button(ctx, "Copy")) {
      ctx.copy_text(*report);
      status = "Copied.";
    }
    ImGui::SameLine();
    if (ui::outlined_button(ctx, "Save as...")) {
      if (auto target = ui::widgets::save_file(*ctx.dialogs(), "Save support report", "kivo-tools-report.txt",
                                               {"Text", {"txt"}})) {
        auto saved = core::storage::write_file_atomic(*target, *report);
        status = saved ? "Saved " + target->string() + "." : "Could not save: " + saved.error();
      }
    }
    ImGui::SameLine();
    if (ui::outlined_button(ctx, "Make again")) again = true;
    if (status) {
      ImGui::SameLine();
      weak_text(ctx, *status);
    }
    ImGui::PushFont(ctx.fonts().monospace);
    ImGui::InputTextMultiline("##report", report->data(), report->size() + 1, ImVec2(-1, 380),
                              ImGuiInputTextFlags_ReadOnly);
    ImGui::PopFont();
    if (again) {
      report.reset();
      status.reset();
    }
  });
  job.keep_repainting(ctx);
}

}  // namespace app::report
