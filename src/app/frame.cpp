// The application object's per-frame hook: window placement, the shell's
// step, tab availability and the window's panels.
#include <cmath>

#include <imgui.h>

#include "app/app.hpp"
#include "app/layout.hpp"
#include "app/setup_state.hpp"
#include "app/shell.hpp"
#include "app/tools.hpp"
#include "core/obs_settings.hpp"
#include "ui/context.hpp"
#include "ui/current_tool.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/theme.hpp"

namespace app {

void App::update(ui::Context& ctx, WindowHost& host) {
  // File and folder dialogs open over the main window.
  ctx.dialogs()->set_owner_window(host.has_handle() ? host.native_id() : std::nullopt);
  if (!first_frame_done) {
    first_frame_done = true;
    const auto& window = shell.navigation.window;
    if (host.has_handle() && window.normal && navigation::plausible_rect(*window.normal))
      host.apply_placement(*window.normal, window.maximized);
  }

  shell.close_requested = host.take_close_request();
  const bool closing = shell.quitting || shell.close_requested;
  track_placement(ctx, host, closing);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("kivo-tools##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(3);
  PanelLayout layout(ctx, panel_heights);

  // The shell's strip names the shown tab, so it must be a valid one already.
  keep_selection_available();
  shell::frame(*this, ctx, host, layout);

  keep_selection_available();

  if (shell.leave_wizard) {
    wizard.reset();
    shell.leave_wizard = false;
  }

  layout.top_panel("menu", [&] { shell::menu_row(*this, ctx, host); });

  if (shell.quitting) {
    ImGui::End();
    return;
  }

  if (wizard) {
    ui::job::set_current_tool(ctx, "Check setup");
    std::optional<setup::Finished> outcome;
    layout.bottom_panel("wizard", [&] { wizard->bar_ui(ctx, outcome); });
    layout.central("wizard-page", [&] { wizard->page_ui(ctx, outcome); });
    if (outcome) {
      setup::save_setup_state(wizard->data_dir(), true);
      wizard.reset();
      modules.back() = make_settings_page(data_dir_, obs_use, summaries);
      if (outcome->tab) {
        if (auto index = find_title(*outcome->tab)) selected = *index;
      }
    }
    ImGui::End();
    return;
  }

  layout.top_panel("tabs", [&] { shell::tab_strip(*this, ctx); });
  {
    const float y = layout.top();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(layout.central_min().x, y - 2), ImVec2(layout.central_max().x, y),
                                              ui::rgb(0x22C55E));
  }
  remember_tab();
  Module& shown = *modules[selected];
  ui::job::set_current_tool(ctx, shown.title());
  if (shown.show_toolbar()) layout.bottom_panel("toolbar", [&] { shown.toolbar_ui(ctx); });
  shell::tool_body(*this, ctx, layout);
  ImGui::End();
}

void App::track_placement(ui::Context& ctx, WindowHost& host, bool closing) {
  const auto frame = host.frame();
  if (!frame) return;  // minimised or unknown: keep everything as it is
  const std::array<float, 4> observed = {frame->outer_x.value_or(frame->x), frame->outer_y.value_or(frame->y),
                                         frame->width, frame->height};
  if (last_maximized && (observed != last_window_rect || frame->maximized != *last_maximized))
    placement_changed_at = now();
  last_window_rect = observed;
  last_maximized = frame->maximized;
  if (!placement_changed_at) return;
  if (!closing && now() - *placement_changed_at < std::chrono::seconds(1)) {
    ctx.request_repaint_after(1.0);
    return;
  }
  placement_changed_at.reset();

  navigation::Placement next = shell.navigation.window;
  std::optional<navigation::Rect> normal = host.has_handle() ? host.restored_rect() : std::nullopt;
  if (normal && !navigation::plausible_rect(*normal)) normal.reset();
  next.normal = normal;
  next.maximized = frame->maximized;
  if (!frame->maximized) next.size = std::array<float, 2>{frame->width, frame->height};
  if (next == shell.navigation.window) return;
  shell.navigation.window = next;
  save_navigation();
}

void App::keep_selection_available() {
  if (selected < modules.size() && available(selected)) return;
  if (selected < modules.size()) {
    const ModuleGroup group = groups[selected];
    for (std::size_t i = 0; i < modules.size(); ++i) {
      if (groups[i] == group && available(i)) {
        selected = i;
        return;
      }
    }
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (available(i)) {
      selected = i;
      return;
    }
  }
  selected = 0;
}

void App::remember_tab() {
  const std::string group(group_name(groups[selected]));
  const std::string title(modules[selected]->title());
  auto it = shell.navigation.group_tabs.find(group);
  if (shell.navigation.last_tab == title && it != shell.navigation.group_tabs.end() && it->second == title) return;
  shell.navigation.last_tab = title;
  shell.navigation.group_tabs[group] = title;
  save_navigation();
}

}  // namespace app
