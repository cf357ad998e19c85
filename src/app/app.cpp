#include "app/app.hpp"

#include "app/setup_state.hpp"
#include "app/tool_table.hpp"
#include "app/tools.hpp"
#include "core/obs_settings.hpp"
#include "core/text.hpp"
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

}  // namespace

bool titles_match(std::string_view a, std::string_view b) { return core::text::equals_ascii_nocase(a, b); }

App::App(std::optional<std::string> tab, bool open_wizard, StartupData startup, Services services)
    : data_dir_(startup.data_dir) {
  const bool needs_setup = setup::needs_setup(data_dir_);

  obs_use = std::make_shared<core::obs_settings::ObsUse>(startup.use_obs);
  registry = std::make_shared<ControlRegistry>(obs_use);
  gate = core::workload::WorkloadGate::create(
      [weak = std::weak_ptr<ControlRegistry>(registry)] { return ControlRegistry::live_work_names(weak); });

  // Every tool comes from its row of the tool table: first the file actions
  // others may run from the start, then the modules in tab order.
  for (const ToolRow& row : tool_table()) {
    if (row.file_actions.empty()) continue;
    registry->register_provider(row.file_provider ? row.file_provider(data_dir_)
                                                  : std::make_shared<StartupFileActions>(std::string(row.file_actions)));
  }
  ToolContext context{data_dir_, {registry, gate}, obs_use, services};
  for (const ToolRow& row : tool_table()) {
    std::unique_ptr<Module> module = services.replace_module && !row.id.empty() ? services.replace_module(row.id) : nullptr;
    if (!module && row.build) module = row.build(context);
    if (!module) continue;
    modules.push_back(std::move(module));
    ids.push_back(row.id);
    groups.push_back(row.group);
  }

  for (const auto& module : modules) {
    const bool built = dynamic_cast<const PendingTool*>(module.get()) == nullptr;
    summaries.push_back({module->title(), module->description(), module->needs_obs(), built});
  }

  modules.push_back(make_check_setup_page(data_dir_, obs_use, summaries));
  modules.push_back(make_connections_page(data_dir_, registry));
  modules.push_back(make_settings_page(data_dir_, obs_use, summaries));
  for (std::string_view id : {"check-setup", "connections", "settings"}) {
    ids.push_back(id);
    groups.push_back(ModuleGroup::Setup);
  }

  shell.navigation = std::move(startup.navigation);
  workspace = std::make_unique<workspace::Workspace>(data_dir_);
  backup_dialogs = std::make_unique<backup::BackupDialogs>(data_dir_);
  storage_window = std::make_unique<storage::StorageWindow>(data_dir_);
  report_window = std::make_unique<report::ReportWindow>(data_dir_);
  hotkeys_window = std::make_unique<hotkeys::HotkeysWindow>(data_dir_, startup.display);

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
    wizard.emplace(data_dir_, obs_use, summaries);
  } else if (open_wizard) {
    wizard.emplace(data_dir_, obs_use, summaries);
  }
}

App::~App() = default;

bool App::available(std::size_t index) const {
  return index < modules.size() && (obs_use->in_use() || !modules[index]->needs_obs());
}

std::optional<std::size_t> App::find_module(std::string_view id) const {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!id.empty() && ids[i] == id) return i;
  return std::nullopt;
}

std::optional<std::size_t> App::find_title(std::string_view title) const { return index_of_title(modules, title); }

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
