#include "app/app.hpp"

#include <system_error>
#include <thread>

#include "app/setup_state.hpp"
#include "app/tools.hpp"
#include "core/obs_settings.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "obs/live.hpp"
#include "obs-mcp/panel/mcp_tab.hpp"
#include "ui/context.hpp"
#include "ui/job.hpp"

namespace app {
namespace {

using core::controls::ControlProvider;
using core::controls::ControlRegistry;

// The file actions other tools and the finishing pipeline run by id; they
// offer no controls of their own.
class StartupFileActions : public ControlProvider {
 public:
  explicit StartupFileActions(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string prefix() override { return prefix_; }
  core::Status run_control(std::string_view) override { return core::fail("Choose a recording in Finish"); }

 private:
  std::string prefix_;
};

// The live OBS outputs, kept current by a watcher thread that ends by itself
// once the provider (and with it the list) is gone.
ControlRegistry::ProviderPtr start_obs_live_status() {
  auto list = std::make_shared<obs::live::LiveActivity>();
  try {
    std::thread([weak = std::weak_ptr<obs::live::LiveActivity>(list)] { obs::live::watch(weak); }).detach();
  } catch (const std::system_error&) {
    // Without the thread nothing is reported live; the window works on.
  }
  return std::make_shared<obs::live::LiveProvider>(std::move(list));
}

}  // namespace

bool titles_match(std::string_view a, std::string_view b) { return core::text::equals_ascii_nocase(a, b); }

App::App(std::optional<std::string> tab, bool open_wizard, StartupData startup, Services services)
    : data_dir_(core::paths::data_dir()) {
  const bool needs_setup = setup::needs_setup(data_dir_);

  registry = std::make_shared<ControlRegistry>();
  gate = core::workload::WorkloadGate::create(
      [weak = std::weak_ptr<ControlRegistry>(registry)] { return ControlRegistry::live_work_names(weak); });

  for (const char* prefix : {"clips-files/", "captions-files/", "leveler-files/", "finish-files/"})
    registry->register_provider(std::make_shared<StartupFileActions>(prefix));

  const core::controls::RegistryHandle handle{registry, gate};
  for (const ModuleEntry& entry : tool_catalogue()) {
    if (entry.title == "OBS MCP") {
      modules.push_back(services.obs_mcp_module ? services.obs_mcp_module(data_dir_) : std::make_unique<obs::ObsMcpTab>(data_dir_));
    } else {
      std::vector<std::shared_ptr<core::controls::files::EditorTarget>> editors;
      for (const EditorEntry& editor : editor_entries()) {
        if (editor.tool != entry.title) continue;
        editors.push_back(core::controls::files::register_editor_target(
            handle, std::string(editor.tool), std::string(editor.id), std::string(editor.label), editor.extensions,
            editor.many));
      }
      modules.push_back(std::make_unique<CatalogueTool>(entry, data_dir_, std::move(editors)));
    }
    groups.push_back(entry.group);
    // The live OBS status is built between the GIF Creator and the Re-encoder.
    if (entry.id == "gif-creator") {
      registry->register_provider(services.obs_live_provider ? services.obs_live_provider()
                                                             : start_obs_live_status());
    }
  }

  for (const auto& module : modules) {
    const bool built = dynamic_cast<const PendingTool*>(module.get()) == nullptr;
    summaries.push_back({module->title(), module->description(), module->needs_obs(), built});
  }

  modules.push_back(make_check_setup_page(data_dir_));
  modules.push_back(make_connections_page(registry));
  modules.push_back(make_settings_page(data_dir_, summaries));
  for (int i = 0; i < 3; ++i) groups.push_back(ModuleGroup::Setup);

  shell.navigation = std::move(startup.navigation);
  workspace = std::make_unique<workspace::Workspace>(data_dir_);

  const std::string wanted = tab ? *tab : shell.navigation.last_tab;
  selected = 0;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (titles_match(modules[i]->title(), wanted)) {
      selected = i;
      break;
    }
  }

  if (needs_setup && !tab) {
    setup::save_setup_state(data_dir_, false);
    wizard.emplace(data_dir_, summaries);
  } else if (open_wizard) {
    wizard.emplace(data_dir_, summaries);
  }
}

App::~App() = default;

bool App::available(std::size_t index) const {
  return index < modules.size() && (core::obs_settings::obs_in_use() || !modules[index]->needs_obs());
}

std::optional<std::size_t> App::find_title(std::string_view title) const {
  for (std::size_t i = 0; i < modules.size(); ++i)
    if (modules[i]->title() == title) return i;
  return std::nullopt;
}

void App::save_navigation() {
  auto saved = navigation::save_file(data_dir_ / "navigation.json", shell.navigation);
  if (saved) {
    shell.shell_error.reset();
  } else {
    shell.shell_error = saved.error();
  }
}

void App::request_quit(ui::Context& ctx, WindowHost& host) {
  if (ui::job::JobList::get(ctx)->active_count() > 0) {
    shell.leave_open = true;
    return;
  }
  for (const auto& module : modules) {
    if (!module->background_status().empty() || module->has_unsaved_changes()) {
      shell.leave_open = true;
      return;
    }
  }
  shell.close_allowed = true;
  host.close();
}

}  // namespace app
