#include "app/module.hpp"

#include "ui/section_links.hpp"

namespace app {

std::string_view save_state_label(SaveState state) {
  switch (state) {
    case SaveState::Clean: return "";
    case SaveState::UnsavedChanges: return "Unsaved changes";
    case SaveState::UnappliedEdits: return "Unapplied edits";
    case SaveState::Saving: return "Saving";
    case SaveState::SaveFailed: return "Save failed";
  }
  return "";
}

bool Module::accept_dropped_files(ui::Context&, const std::vector<std::filesystem::path>&) { return false; }

void Module::open_section(ui::Context& ctx, std::string_view section) { ui::navigation::go_to(ctx, title(), section); }

std::optional<std::size_t> index_of_title(const std::vector<std::unique_ptr<Module>>& modules, std::string_view title) {
  for (std::size_t i = 0; i < modules.size(); ++i)
    if (modules[i]->title() == title) return i;
  return std::nullopt;
}

}  // namespace app
