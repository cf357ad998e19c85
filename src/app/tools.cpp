#include "app/tools.hpp"

#include <algorithm>

#include <imgui.h>

#include "app/app.hpp"
#include "app/layout.hpp"
#include "app/shell_pages.hpp"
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

std::unique_ptr<Module> make_check_setup_page(const std::filesystem::path& data_dir,
                                              std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                                              std::vector<ModuleSummary> summaries) {
  return std::make_unique<setup::CheckSetupPage>(data_dir, std::move(obs_use), std::move(summaries));
}
std::unique_ptr<Module> make_connections_page(const std::filesystem::path& data_dir,
                                              std::shared_ptr<core::controls::ControlRegistry> registry) {
  return std::make_unique<connections::ConnectionsPage>(data_dir, std::move(registry));
}
std::unique_ptr<Module> make_settings_page(const std::filesystem::path& data_dir,
                                           std::shared_ptr<core::obs_settings::ObsUse> obs_use,
                                           std::vector<ModuleSummary> summaries) {
  return std::make_unique<settings::SettingsPage>(data_dir, std::move(obs_use), std::move(summaries));
}

}  // namespace app
