#include "app/palette.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/app.hpp"
#include "app/shell_parts.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/shortcuts.hpp"
#include "ui/theme.hpp"

namespace app::palette {

namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A key pressed this frame without modifiers, taken from later readers.
bool plain_key(ui::Context& ctx, std::string_view name) {
  const auto code = ui::key_code(name);
  if (!code || ctx.is_key_consumed(*code) || !ImGui::IsKeyPressed(*code, true)) return false;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return false;
  ctx.consume_key(*code);
  return true;
}

}  // namespace

std::vector<Entry> entries(std::string_view query, const std::vector<std::unique_ptr<Module>>& modules,
                           const std::vector<bool>& available,
                           const std::vector<core::controls::ControlInfo>& controls) {
  auto shown = [&](std::size_t i) { return i < available.size() && available[i]; };
  std::vector<Entry> out;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (!shown(i)) continue;
    const std::string title(modules[i]->title());
    if (ui::fields::search_matches(query, title + " " + std::string(modules[i]->description())))
      out.push_back({"Open " + title, i, std::nullopt});
  }
  if (blank(query)) return out;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (!shown(i)) continue;
    const std::string title(modules[i]->title());
    for (const SearchSection& section : modules[i]->search_sections()) {
      const std::string heading(section.title);
      if (ui::fields::search_matches(query, title + " " + heading + " " + std::string(section.keywords)))
        out.push_back({title + " / " + heading, i, heading});
    }
  }
  for (const auto& control : controls) {
    std::optional<std::size_t> owner;
    for (std::size_t i = 0; i < modules.size() && !owner; ++i)
      if (titles_match(modules[i]->title(), control.tool_title)) owner = i;
    if (!owner || !shown(*owner)) continue;
    if (ui::fields::search_matches(query, control.tool_title + " " + control.label + " " + control.id))
      out.push_back({control.tool_title + " / " + control.label + ": open " + std::string(modules[*owner]->title()),
                     *owner, std::nullopt});
  }
  return out;
}

void show(App& app, ui::Context& ctx) {
  State& state = app.shell.palette;
  if (!state.open) return;
  if (plain_key(ctx, "Escape")) {
    state.open = false;
    return;
  }
  std::vector<bool> available(app.modules.size());
  for (std::size_t i = 0; i < available.size(); ++i) available[i] = app.available(i);

  bool still_open = true;
  shell::shell_window("Find tool or action", &still_open, 420, [&] {
    if (std::exchange(state.focus, false)) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputTextWithHint("##palette-query", "Tool, target or action", &state.query)) state.selection = 0;
    const auto found = entries(state.query, app.modules, available, app.registry->all_controls());

    if (plain_key(ctx, "ArrowDown")) ++state.selection;
    if (plain_key(ctx, "ArrowUp") && state.selection > 0) --state.selection;
    state.selection = found.empty() ? 0 : std::min(state.selection, found.size() - 1);
    const bool enter = plain_key(ctx, "Enter");

    std::optional<std::size_t> chosen;
    const float height = std::min(300.0f, ImGui::GetFrameHeightWithSpacing() * static_cast<float>(found.size()) + 4);
    ImGui::BeginChild("palette-results", ImVec2(0, height));
    for (std::size_t i = 0; i < found.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(found[i].label.c_str(), i == state.selection)) chosen = i;
      if (i == state.selection && enter) chosen = i;
      ImGui::PopID();
    }
    ImGui::EndChild();
    if (found.empty()) ImGui::TextUnformatted("No matching tools or actions");

    if (chosen) {
      const Entry& entry = found[*chosen];
      app.selected = entry.tool;
      if (entry.section) app.modules[entry.tool]->open_section(ctx, *entry.section);
      app.shell.leave_wizard = true;
      state.open = false;
    }
  });
  if (!still_open) state.open = false;
}

}  // namespace app::palette
