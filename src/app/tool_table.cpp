#include "app/tool_table.hpp"

#include <system_error>
#include <thread>

#include "app/app.hpp"
#include "app/tools.hpp"
#include "chat/panel/chat_tab.hpp"
#include "leveler/tasks.hpp"
#include "obs-mcp/panel/mcp_tab.hpp"
#include "obs/live.hpp"
#include "relay/panel/relay_tab.hpp"

namespace app {
namespace {

using G = ModuleGroup;
using Build = std::function<std::unique_ptr<Module>(ToolContext&)>;

// A tool whose component is not built yet: it answers from its catalogue
// entry and keeps what other tools send to its editor targets.
Build pending(std::string_view id) {
  return [id](ToolContext& ctx) -> std::unique_ptr<Module> {
    const ModuleEntry& entry = *catalogue_entry(id);
    std::vector<std::shared_ptr<core::controls::files::EditorTarget>> editors;
    for (const EditorEntry& editor : editor_entries()) {
      if (editor.tool != id) continue;
      editors.push_back(core::controls::files::register_editor_target(
          ctx.controls, std::string(entry.title), std::string(editor.id), std::string(editor.label),
          editor.extensions, editor.many));
    }
    return std::make_unique<CatalogueTool>(entry, ctx.data_dir, std::move(editors));
  };
}

// The live OBS outputs, kept current by a watcher thread that ends by itself
// once the provider (and with it the list) is gone. No tab of its own.
std::unique_ptr<Module> obs_live_status(ToolContext& ctx) {
  if (ctx.services.obs_live_provider) {
    ctx.controls.registry->register_provider(ctx.services.obs_live_provider());
    return nullptr;
  }
  auto list = std::make_shared<obs::live::LiveActivity>();
  obs::SettingsLoader loader = [dir = ctx.data_dir] { return obs::ConnectOptions::load_quick(dir); };
  try {
    std::thread([weak = std::weak_ptr<obs::live::LiveActivity>(list), loader, use = ctx.obs_use] {
      obs::live::watch(weak, loader, use);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread nothing is reported live; the window works on.
  }
  ctx.controls.registry->register_provider(std::make_shared<obs::live::LiveProvider>(std::move(list), ctx.obs_use));
  return nullptr;
}

// The leveler's file actions, which the finishing pipeline runs.
std::shared_ptr<core::controls::ControlProvider> leveler_files(const std::filesystem::path& data_dir) {
  return std::make_shared<leveler::tasks::FileActions>(data_dir);
}

std::unique_ptr<Module> chat_tab(ToolContext& ctx) {
  return std::make_unique<chat::tab::ChatTab>(ctx.data_dir, ctx.controls, ctx.obs_use);
}

std::unique_ptr<Module> obs_mcp_tab(ToolContext& ctx) { return std::make_unique<obs::ObsMcpTab>(ctx.data_dir); }

// The relay's handle also answers the "relay/" controls (Start, Stop).
std::unique_ptr<Module> relay_tab(ToolContext& ctx) {
  auto tab = std::make_unique<relay::tab::RelayTab>(ctx.data_dir, ctx.obs_use);
  ctx.controls.registry->register_provider(tab->page().relay());
  return tab;
}

const std::vector<ToolRow>& rows() {
  static const std::vector<ToolRow> table = {
      {"social-uploader", G::Edit, pending("social-uploader")},
      {"youtube-downloader", G::Edit, pending("youtube-downloader")},
      {"thumbnailer", G::Edit, pending("thumbnailer")},
      {"brand-kit", G::Edit, pending("brand-kit")},
      {"gif-creator", G::Edit, pending("gif-creator")},
      {"", G::Edit, obs_live_status},
      {"reencode", G::Edit, pending("reencode")},
      {"voiceover", G::Edit, pending("voiceover")},
      {"deck", G::Stream, pending("deck")},
      {"titler", G::Stream, pending("titler")},
      {"clips", G::Edit, pending("clips"), "clips-files/"},
      {"captions", G::Edit, pending("captions"), "captions-files/"},
      {"leveler", G::Edit, pending("leveler"), "leveler-files/", leveler_files},
      {"relay", G::Stream, relay_tab},
      {"chat", G::Stream, chat_tab},
      {"record", G::Stream, pending("record")},
      {"effects", G::Stream, pending("effects")},
      {"studio", G::Stream, pending("studio")},
      {"obs-mcp", G::Agents, obs_mcp_tab},
      {"mcp", G::Agents, pending("mcp")},
      {"events", G::Stream, pending("events")},
      {"finish", G::Edit, pending("finish"), "finish-files/"},
  };
  return table;
}

}  // namespace

std::span<const ToolRow> tool_table() { return rows(); }

const ToolRow* find_row(std::string_view id) {
  for (const ToolRow& row : rows())
    if (!id.empty() && row.id == id) return &row;
  return nullptr;
}

}  // namespace app
