#include "app/shell.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "app/layout.hpp"
#include "app/shell_parts.hpp"
#include "core/obs_settings.hpp"
#include "core/paths.hpp"
#include "ui/context.hpp"
#include "ui/current_tool.hpp"
#include "ui/job.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::shell {
namespace {

// The program's mark: a rounded green square with a play triangle, 28 points.
void draw_logo(ui::Context&) {
  const float size = 28;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + size, at.y + size), ui::rgb(0x22C55E), 6);
  const ImVec2 a(at.x + size * 0.38f, at.y + size * 0.28f);
  const ImVec2 b(at.x + size * 0.38f, at.y + size * 0.72f);
  const ImVec2 c(at.x + size * 0.74f, at.y + size * 0.5f);
  draw->AddTriangleFilled(a, b, c, ui::rgb(0x0F1A13));
  ImGui::Dummy(ImVec2(size, size));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("kivo-tools");
}

bool menu_item(const char* label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool chosen = ImGui::Selectable(label, false, ImGuiSelectableFlags_None, ImVec2(190, 0));
  ImGui::EndDisabled();
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Not part of this build yet.");
  return chosen;
}

bool menu_button(ui::Context& ctx, const char* label, const char* popup) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (ui::outlined_button(ctx, label)) ImGui::OpenPopup(popup);
  ImGui::SetNextWindowPos(ImVec2(at.x, ImGui::GetItemRectMax().y + 2));
  return ImGui::BeginPopup(popup);
}

}  // namespace

void request_page_action(ui::Context& ctx, std::string_view request) { ctx.set(ui::fixed_id(request), true); }

bool take_page_action(ui::Context& ctx, std::string_view request) {
  return ctx.take<bool>(ui::fixed_id(request)).value_or(false);
}

std::string title_list(const std::vector<std::string_view>& titles) {
  std::string out;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) out += i + 1 == titles.size() ? " and " : ", ";
    out += titles[i];
  }
  return out;
}

void menu_row(App& app, ui::Context& ctx, WindowHost& host) {
  draw_logo(ctx);
  ImGui::SameLine();
  {
    const float line = ImGui::GetFrameHeight();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (28 - line) / 2);
  }
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ctx.theme().strong_text));
  ImGui::TextUnformatted("kivo-tools");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  if (menu_button(ctx, "File", "file-menu")) {
    file_menu(app, ctx, host);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (menu_button(ctx, "Help", "help-menu")) {
    help_menu(app, ctx);
    ImGui::EndPopup();
  }
  // Tools may keep an item in the top bar (a recording in progress, inputs waiting), whichever tab shows.
  for (const auto& module : app.modules) {
    const std::string title(module->title());
    ImGui::PushID(title.c_str());
    module->header_ui(ctx);
    ImGui::PopID();
  }
}

void file_menu(App& app, ui::Context& ctx, WindowHost& host) {
  if (menu_item("Open files...")) {
    ImGui::CloseCurrentPopup();
    open_files_dialog(app, ctx);
  }
  if (menu_item("Continue working", workspace::continue_working_built)) app.shell.recent_open = true;
  ImGui::Separator();
  if (menu_item("Back up settings...")) request_page_action(ctx, "open-backup");
  if (menu_item("Restore settings...")) request_page_action(ctx, "open-restore");
  if (menu_item("Storage")) request_page_action(ctx, "open-storage");
  ImGui::Separator();
  if (menu_item("Quit")) {
    ImGui::CloseCurrentPopup();
    app.request_quit(ctx, host);
  }
}

void help_menu(App& app, ui::Context& ctx) {
  if (menu_item("Keyboard shortcuts")) app.shell.shortcuts_open = true;
  if (menu_item("System-wide hotkeys")) request_page_action(ctx, "open-hotkeys");
  if (menu_item("Display")) app.shell.display_open = true;
  if (menu_item("Updates", false)) request_page_action(ctx, "updates-open");
  if (menu_item("Support report")) request_page_action(ctx, "open-report");
  if (menu_item("Check setup")) {
    if (auto index = app.find_module("check-setup")) app.selected = *index;
    app.wizard.reset();
    ImGui::CloseCurrentPopup();
  }
  if (menu_item("Setup wizard")) {
    if (!app.wizard) app.wizard.emplace(app.data_dir(), app.obs_use, app.summaries);
    ImGui::CloseCurrentPopup();
  }
}

void tab_strip(App& app, ui::Context& ctx) {
  const std::size_t count = app.modules.size();
  auto& nav = app.shell.navigation;
  auto select = [&](std::size_t index) { app.selected = index; };

  // Favourites, in tab order.
  std::vector<std::size_t> favourites;
  for (std::size_t i = 0; i < count; ++i) {
    if (!app.available(i)) continue;
    const std::string_view title = app.modules[i]->title();
    if (std::find(nav.favorites.begin(), nav.favorites.end(), title) != nav.favorites.end()) favourites.push_back(i);
  }
  if (!favourites.empty()) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Favorites:");
    for (std::size_t i : favourites) {
      const std::string label(app.modules[i]->title());
      ImGui::PushID(static_cast<int>(i));
      wrap_next(ImGui::CalcTextSize(label.c_str()).x + 16, false);
      if (ImGui::Selectable(label.c_str(), app.selected == i, 0, ImGui::CalcTextSize(label.c_str())) &&
          app.selected != i)
        select(i);
      ImGui::PopID();
    }
  }

  // Groups with at least one visible tool.
  std::vector<ModuleGroup> present;
  for (ModuleGroup group : all_groups) {
    for (std::size_t i = 0; i < count; ++i) {
      if (app.groups[i] == group && app.available(i)) {
        present.push_back(group);
        break;
      }
    }
  }
  if (present.size() >= 2) {
    bool first = true;
    for (ModuleGroup group : present) {
      const std::string label(group_name(group));
      wrap_next(ImGui::CalcTextSize(label.c_str()).x + 24, first);
      first = false;
      const bool current = app.groups[app.selected] == group;
      ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
      const ImVec2 size(ImGui::CalcTextSize(label.c_str()).x + 16, ImGui::GetFrameHeight());
      const bool clicked = ImGui::Selectable((label + "##group").c_str(), current, 0, size);
      ImGui::PopStyleVar();
      if (clicked && !current) {
        std::optional<std::size_t> target;
        if (auto remembered = nav.group_tabs.find(label); remembered != nav.group_tabs.end()) {
          const auto index = app.find_title(remembered->second);
          if (index && app.groups[*index] == group && app.available(*index)) target = index;
        }
        for (std::size_t i = 0; i < count && !target; ++i)
          if (app.groups[i] == group && app.available(i)) target = i;
        if (target) select(*target);
      }
    }
  }

  // The tabs of the shown group.
  const ModuleGroup shown_group = app.groups[app.selected];
  bool first = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (app.groups[i] != shown_group || !app.available(i)) continue;
    std::string label(app.modules[i]->title());
    if (app.modules[i]->has_unsaved_changes()) label += " *";
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 size(ImGui::CalcTextSize(label.c_str()).x + 16, ImGui::GetFrameHeight());
    wrap_next(size.x, first);
    first = false;
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    const bool clicked = ImGui::Selectable(label.c_str(), app.selected == i, 0, size);
    ImGui::PopStyleVar();
    if (ImGui::IsItemHovered()) {
      const std::string description(app.modules[i]->description());
      ImGui::SetTooltip("%s", description.c_str());
    }
    if (clicked && app.selected != i) select(i);
    ImGui::PopID();
  }

  // The shown tab's save state.
  const Module& shown = *app.modules[app.selected];
  const SaveState state = shown.save_state();
  if (state != SaveState::Clean) {
    const std::string note(save_state_label(state));
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    if (state == SaveState::SaveFailed) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ctx.theme().error));
      ImGui::TextUnformatted(note.c_str());
      ImGui::PopStyleColor();
    } else {
      ImGui::TextUnformatted(note.c_str());
    }
    if (ImGui::IsItemHovered()) {
      const std::string hint(shown.save_hint());
      ImGui::SetTooltip("%s", hint.c_str());
    }
  }
}

void tool_body(App& app, ui::Context& ctx, PanelLayout& layout) {
  Module& shown = *app.modules[app.selected];
  const std::string id = "page:" + std::string(shown.title());
  layout.central(id, [&] { shown.ui(ctx); });
}

}  // namespace app::shell
