#include "app/tools.hpp"

#include <algorithm>

#include <imgui.h>

#include "app/app.hpp"
#include "app/layout.hpp"
#include "core/obs_settings.hpp"
#include "ui/context.hpp"
#include "obs/panel/obs_connection.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app {
namespace {

std::vector<std::string> list_of(std::initializer_list<std::span<const std::string_view>> parts,
                                 std::initializer_list<std::string_view> extra = {}) {
  std::vector<std::string> out;
  for (auto part : parts)
    for (std::string_view ext : part) out.emplace_back(ext);
  for (std::string_view ext : extra) out.emplace_back(ext);
  return out;
}

// A shell page answering from its catalogue entry with a page of its own.
// None of them has toolbar items in this build, so none draws the strip.
class ShellPage : public PendingTool {
 public:
  ShellPage(std::string_view title, std::filesystem::path data_dir)
      : PendingTool(*find_entry(title), std::move(data_dir)) {}
  bool show_toolbar() const override { return false; }
  void toolbar_ui(ui::Context&) override {}
};

class CheckSetupPage : public ShellPage {
 public:
  explicit CheckSetupPage(std::filesystem::path data_dir) : ShellPage("Check setup", std::move(data_dir)) {}
  void ui(ui::Context& ctx) override {
    ui::panel_title(ctx, "Check setup");
    ImGui::TextWrapped("Check prerequisites and run a local sample for a task.");
    ImGui::Spacing();
    weak_text(ctx, "The setup checks are not part of this build yet.");
  }
};

class ConnectionsPage : public ShellPage {
 public:
  explicit ConnectionsPage(std::shared_ptr<core::controls::ControlRegistry> registry)
      : ShellPage("Connections", {}), registry_(std::move(registry)) {}
  void ui(ui::Context& ctx) override {
    ui::panel_title(ctx, "Provider accounts");
    const auto connections = registry_->connections();
    if (connections.empty()) {
      weak_text(ctx, "No tool of this build signs in to a provider account.");
      return;
    }
    for (const auto& connection : connections) {
      ImGui::Text("%s: %s", connection.label.c_str(), connection.connected ? "Connected" : "Not connected");
    }
  }

 private:
  std::shared_ptr<core::controls::ControlRegistry> registry_;
};

class SettingsPage : public ShellPage {
 public:
  SettingsPage(std::filesystem::path data_dir, std::shared_ptr<core::obs_settings::ObsUse> obs_use,
               std::vector<ModuleSummary> summaries)
      : ShellPage("Settings", data_dir),
        data_dir_(data_dir),
        summaries_(std::move(summaries)),
        obs_(ui::widgets::ObsConnectionPanel::create({std::move(data_dir), std::move(obs_use)})) {}
  bool has_unsaved_changes() const override { return !obs_.unchanged(); }
  SaveState save_state() const override { return obs_.unchanged() ? SaveState::Clean : SaveState::UnsavedChanges; }
  void ui(ui::Context& ctx) override {
    obs_.poll();
    obs_.draw(ctx);

    ui::panel_title(ctx, "Data folder");
    const std::string folder = data_dir_.string();
    ImGui::TextWrapped("%s", folder.c_str());

    // Only the tools whose own component is in this build; the others are
    // placeholders that say so on their tabs.
    ui::panel_title(ctx, "Installed modules");
    const bool any = std::any_of(summaries_.begin(), summaries_.end(), [](const ModuleSummary& s) { return s.built; });
    if (!any) ImGui::TextUnformatted("This build has no modules.");
    if (any && ImGui::BeginTable("installed-modules", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      for (const ModuleSummary& summary : summaries_) {
        if (!summary.built) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(summary.title.data(), summary.title.data() + summary.title.size());
        if (ImGui::IsItemHovered()) {
          const std::string description(summary.description);
          ImGui::SetTooltip("%s", description.c_str());
        }
        ImGui::TableNextColumn();
        if (summary.needs_obs) ImGui::TextUnformatted("Needs OBS");
      }
      ImGui::EndTable();
    }
  }

 private:
  std::filesystem::path data_dir_;
  std::vector<ModuleSummary> summaries_;
  ui::widgets::ObsConnectionPanel obs_;
};

}  // namespace

const std::vector<EditorEntry>& editor_entries() {
  using core::controls::files::audio_extensions;
  using core::controls::files::video_extensions;
  static const std::vector<EditorEntry> entries = {
      {"social-uploader", "social-uploader", "Prepare social upload",
       list_of({}, {"mp4", "mov", "m4v", "webm", "mkv", "avi", "gif", "png", "jpg", "jpeg"}), true},
      {"thumbnailer", "thumbnailer-image", "Add image layer", list_of({}, {"png", "jpg", "jpeg"}), true},
      {"thumbnailer", "thumbnailer-project", "Open thumbnail project", list_of({}, {"kivothumb", "kivotemplate"}),
       false},
      {"gif-creator", "gif-creator", "Create GIF from video", list_of({video_extensions}), false},
      {"gif-creator", "gif-project", "Open GIF project", list_of({}, {"kivogif"}), false},
      {"reencode", "reencode", "Convert media", list_of({video_extensions, audio_extensions}), true},
      {"reencode", "reencode-batch", "Open saved conversion batch", list_of({}, {"json"}), false},
      {"voiceover", "voiceover", "Edit audio or open project",
       list_of({audio_extensions, video_extensions}, {"kivovoice"}), false},
      {"clips", "clips", "Make clips", list_of({video_extensions}), false},
      {"captions", "captions", "Create captions", list_of({video_extensions, audio_extensions}), true},
      {"leveler", "leveler", "Level audio", list_of({video_extensions, audio_extensions}), true},
      {"finish", "finish", "Finish video or open saved job", list_of({video_extensions}, {"json"}), false},
  };
  return entries;
}

CatalogueTool::CatalogueTool(const ModuleEntry& entry, std::filesystem::path data_dir,
                             std::vector<std::shared_ptr<core::controls::files::EditorTarget>> editors)
    : PendingTool(entry, std::move(data_dir)), editors_(std::move(editors)) {}

void CatalogueTool::background_update(ui::Context&) {
  for (const auto& editor : editors_) {
    auto request = editor->take_pending();
    if (!request) continue;
    received_ = request->files;
    for (const auto& path : request->files) editor->add_recent(path);
  }
}

void CatalogueTool::ui(ui::Context& ctx) {
  PendingTool::ui(ctx);
  if (received_.empty()) return;
  ImGui::Spacing();
  ui::panel_title(ctx, "Files received");
  for (const auto& path : received_) {
    const std::string text = path.string();
    ImGui::BulletText("%s", text.c_str());
  }
  weak_text(ctx, "Nothing was changed or processed.");
}

std::unique_ptr<Module> make_check_setup_page(const std::filesystem::path& data_dir) {
  return std::make_unique<CheckSetupPage>(data_dir);
}
std::unique_ptr<Module> make_connections_page(std::shared_ptr<core::controls::ControlRegistry> registry) {
  return std::make_unique<ConnectionsPage>(std::move(registry));
}
std::unique_ptr<Module> make_settings_page(const std::filesystem::path& data_dir,
                                           std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                                           std::vector<ModuleSummary> summaries) {
  return std::make_unique<SettingsPage>(data_dir, std::move(obs_use), std::move(summaries));
}

}  // namespace app
