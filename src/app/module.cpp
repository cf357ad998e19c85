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

}  // namespace app
