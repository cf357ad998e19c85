#include "app/shortcuts_window.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>

#include "app/app.hpp"
#include "app/key_capture.hpp"
#include "app/shell.hpp"
#include "app/shell_parts.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::shortcuts {

namespace {

constexpr std::array<std::string_view, 2> editors = {"GIF Creator", "Voiceover Studio"};
constexpr std::array<std::string_view, 1> voiceover = {"Voiceover Studio"};
constexpr std::array<std::string_view, 4> players = {"Clips", "Finish", "GIF Creator", "Voiceover Studio"};
constexpr std::array<std::string_view, 2> markers = {"Clips", "Finish"};

// The tools whose tab must show for a command to be listed; empty: every tool.
std::span<const std::string_view> shown_for(std::string_view id) {
  if (id == "save" || id == "undo" || id == "redo" || id == "redo_alt") return editors;
  if (id == "split" || id == "remove" || id == "stop_recording") return voiceover;
  if (id == "play" || id == "in" || id == "out" || id == "back" || id == "forward" || id == "back_second" ||
      id == "forward_second")
    return players;
  if (id == "previous_marker" || id == "next_marker") return markers;
  return {};
}

}  // namespace

std::vector<std::string_view> listed(std::string_view shown_tool, bool show_all, std::string_view search) {
  std::vector<std::string_view> out;
  for (const ui::ShortcutCommand& command : ui::shortcut_commands()) {
    const auto tools = shown_for(command.id);
    if (!show_all && !tools.empty() && std::find(tools.begin(), tools.end(), shown_tool) == tools.end()) continue;
    if (!ui::fields::search_matches(search, command.label)) continue;
    out.push_back(command.id);
  }
  return out;
}

std::optional<std::string> take_chord(ui::Bindings& map, std::optional<std::string>& pending, const ui::Chord& chord) {
  if (!pending) return std::nullopt;
  if (ui::normalize_key_name(chord.key) == "Escape") {
    pending.reset();
    return std::nullopt;
  }
  auto changed = ui::rebind_shortcut(map, *pending, chord);
  if (!changed) return changed.error();
  map = std::move(*changed);
  pending.reset();
  return std::nullopt;
}

void show(App& app, ui::Context& ctx) {
  ShellState& shell = app.shell;
  workspace::Workspace& ws = *app.workspace;
  if (std::exchange(ws.help_open, false)) shell.shortcuts_open = true;
  WindowState& state = shell.shortcuts;
  if (!shell.shortcuts_open) {
    state.pending.reset();
    return;
  }
  bool changed = false;
  if (state.pending)
    if (auto chord = take_pressed_chord(ctx)) {
      auto problem = take_chord(ws.live.keys, state.pending, *chord);
      if (problem) {
        ws.message = std::move(problem);
      } else if (!state.pending) {
        ws.message.reset();
        changed = true;
      }
    }

  const std::string shown_tool(app.selected < app.modules.size() ? app.modules[app.selected]->title() : "");
  shell::shell_window("Keyboard shortcuts", &shell.shortcuts_open, 520, [&] {
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().strong_text);
    ImGui::TextUnformatted(("Shortcuts for " + shown_tool).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ui::widgets::hint(ctx,
                      "Editor actions apply only where supported. Text fields keep their editing keys. Recording and "
                      "live output never start from these shortcuts.");
    ImGui::Checkbox("Show shortcuts for all tools", &state.show_all);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##shortcut-search", "Find shortcut", &state.search);
    if (state.pending) {
      const std::string label(ui::shortcut_label(*state.pending).value_or(*state.pending));
      ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().strong_text);
      ImGui::TextUnformatted(("Press a key for " + label + ". Escape cancels.").c_str());
      ImGui::PopStyleColor();
    }
    const auto rows = listed(shown_tool, state.show_all, state.search);
    const float height = std::min(350.0f, ImGui::GetFrameHeightWithSpacing() * static_cast<float>(rows.size()) + 4);
    ImGui::BeginChild("shortcut-rows", ImVec2(0, height));
    for (std::string_view id : rows) {
      const std::string key(id);
      ImGui::PushID(key.c_str());
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(std::string(ui::shortcut_label(id).value_or(id)).c_str());
      ImGui::SameLine(220);
      ImGui::TextUnformatted(ui::shortcut_text(ws.live.keys, id).c_str());
      ImGui::SameLine(380);
      if (ImGui::SmallButton("Change")) state.pending = key;
      ImGui::SameLine();
      if (ImGui::SmallButton("Clear")) {
        ws.live.keys[key] = std::nullopt;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
    if (ui::outlined_button(ctx, "Restore defaults")) {
      ws.live.keys = ui::default_shortcuts();
      state.pending.reset();
      changed = true;
    }
    if (ws.message) ui::widgets::error_area(ctx, *ws.message);
  });
  if (!shell.shortcuts_open) state.pending.reset();
  // The window's own chords and every tool's follow the map at once.
  if (changed) ui::publish_shortcuts(ctx, ws.live.keys);
}

}  // namespace app::shortcuts

namespace app::display {

void show(App& app, ui::Context& ctx) {
  ShellState& shell = app.shell;
  workspace::Workspace& ws = *app.workspace;
  if (shell::take_page_action(ctx, "workspace-options")) shell.display_open = true;
  shell::shell_window("Display", &shell.display_open, 360, [&] {
    ImGui::SliderFloat("Interface scale", &ws.live.scale, min_scale, max_scale, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    ImGui::Checkbox("Comfortable control spacing", &ws.live.comfortable);
    if (ui::outlined_button(ctx, "Reset display")) {
      ws.live.scale = 1.0f;
      ws.live.comfortable = false;
    }
  });
  // The values take effect from the next frame; nothing is redone while they stay.
  if (ws.loaded) ctx.set_display(ws.live.scale, ws.live.comfortable);
}

}  // namespace app::display
