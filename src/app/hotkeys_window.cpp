#include "app/hotkeys_window.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <map>

#include "app/key_capture.hpp"
#include "app/shell.hpp"
#include "app/shell_parts.hpp"
#include "core/paths.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::hotkeys {

namespace {

using core::controls::ControlInfo;

const ControlInfo* find_control(const std::vector<ControlInfo>& controls, std::string_view id) {
  const auto it = std::find_if(controls.begin(), controls.end(), [&](const ControlInfo& c) { return c.id == id; });
  return it == controls.end() ? nullptr : &*it;
}

bool needs_obs_now(const core::controls::ControlRegistry& registry, std::string_view id, bool obs_on) {
  if (obs_on) return false;
  const auto provider = registry.find_provider(id);
  return provider && provider->control_needs_obs(id);
}

void weak_text(ui::Context& ctx, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

}  // namespace

std::vector<ControlInfo> eligible_controls(const std::vector<ControlInfo>& all) {
  std::vector<ControlInfo> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [](const ControlInfo& c) { return allowed_control(c.id); });
  return out;
}

std::string status_line(const HotkeyState& state, std::size_t row, const std::vector<ControlInfo>& offered,
                        const core::controls::ControlRegistry& registry, bool obs_on,
                        const std::vector<std::optional<std::string>>& statuses) {
  const std::string& id = state.config.bindings.at(row).control;
  if (state.config.paused) return "Paused";
  if (find_control(offered, id) == nullptr) {
    // A control hidden only because OBS is off is still offered.
    if (needs_obs_now(registry, id, obs_on)) return "Needs OBS";
    return "Control missing";
  }
  if (needs_obs_now(registry, id, obs_on)) return "Needs OBS";
  if (row < statuses.size() && statuses[row]) return *statuses[row];
  const auto control = registry.control_state(id);
  if (control && control->text) return "Active, " + *control->text;
  if (control && control->active.value_or(false)) return "Active, on";
  return "Active";
}

std::string picker_face(std::string_view chosen, const std::vector<ControlInfo>& eligible,
                        const core::controls::ControlRegistry& registry, bool obs_on) {
  if (chosen.empty()) return "Choose action";
  if (const ControlInfo* c = find_control(eligible, chosen)) return c->tool_title + " / " + c->label;
  if (needs_obs_now(registry, chosen, obs_on)) return "Needs OBS: " + std::string(chosen);
  return "Unavailable: " + std::string(chosen);
}

HotkeysWindow::HotkeysWindow(const std::filesystem::path& data_dir, std::string display) {
  state.file = data_dir / "hotkeys.json";
  state.display = std::move(display);
  state.config = load(state.file);
}

void HotkeysWindow::stop() {
  if (state.thread) state.thread->stop();
  state.thread.reset();
  capturing = false;
}

void HotkeysWindow::take_chord(const Binding& chord, ui::Context& ctx,
                               const std::shared_ptr<core::controls::ControlRegistry>& registry) {
  if (chord.key == "Escape" || !target) {
    capturing = false;
    return;
  }
  Binding binding = chord;
  binding.control = target->control;
  if (auto checked = check_binding(binding, state.config.bindings, ui::current_shortcuts(ctx)); !checked) {
    state.message = checked.error();
    return;
  }
  state.config.bindings.push_back(std::move(binding));
  target.reset();
  capturing = false;
  save(state, ctx, registry);
}

void HotkeysWindow::step(ui::Context& ctx, const std::shared_ptr<core::controls::ControlRegistry>& registry,
                         const core::obs_settings::ObsUse* obs_use) {
  if (!started) {
    started = true;
    restart(state, ctx, registry);
  }
  if (shell::take_page_action(ctx, "open-hotkeys")) open = true;
  if (!open) return;
  if (capturing)
    if (auto chord = take_pressed_chord(ctx))
      take_chord(Binding{"", chord->key, chord->ctrl, chord->alt, chord->shift}, ctx, registry);
  bool still_open = true;
  shell::shell_window("System-wide hotkeys", &still_open, 520,
                      [&] { draw(ctx, registry, core::obs_settings::obs_in_use(obs_use)); });
  if (!still_open) {
    open = false;
    target.reset();
    capturing = false;
  }
}

void HotkeysWindow::picker(ui::Context& ctx, const core::controls::ControlRegistry& registry, bool obs_on,
                           float width) {
  const auto eligible = eligible_controls(registry.all_controls());
  const std::string face = picker_face(target->control, eligible, registry, obs_on);
  ImGui::SetNextItemWidth(width);
  const bool list_open = ImGui::BeginCombo("##hotkey-control", face.c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", face.c_str());
  if (list_open) {
    const ImGuiID search_id = ImGui::GetID("hotkey-control-search");
    std::string search = ctx.get<std::string>(ui::Id{search_id}).value_or("");
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::InputTextWithHint("##search", "Search actions", &search);
    ctx.set(ui::Id{search_id}, search);
    std::map<std::string, std::vector<const ControlInfo*>> groups;
    for (const ControlInfo& c : eligible)
      if (ui::fields::search_matches(search, c.tool_title + " " + c.label + " " + c.id)) groups[c.tool_title].push_back(&c);
    if (groups.empty()) weak_text(ctx, "No matching actions");
    for (const auto& [tool, controls] : groups) {
      ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().strong_text);
      ImGui::TextUnformatted(tool.c_str());
      ImGui::PopStyleColor();
      for (const ControlInfo* c : controls) {
        ImGui::PushID(c->id.c_str());
        if (ImGui::Selectable(c->label.c_str(), c->id == target->control)) {
          target->control = c->id;
          ImGui::CloseCurrentPopup();
        }
        if (ImGui::IsItemHovered()) {
          const auto state_now = registry.control_state(c->id);
          ImGui::SetTooltip("%s", state_now && state_now->text ? state_now->text->c_str() : "Available");
        }
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
  const std::string& chosen = target->control;
  std::optional<std::string> warning;
  if (needs_obs_now(registry, chosen, obs_on) && !chosen.empty())
    warning = chosen + " needs OBS, which is turned off in Settings. Turn on Use OBS, or choose a replacement.";
  else if (!chosen.empty() && find_control(eligible, chosen) == nullptr)
    warning = chosen +
              " is unavailable. Its tool may be absent, its target removed, or this action is not allowed here. "
              "Choose a replacement.";
  if (warning) {
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().warning);
    ImGui::TextWrapped("%s", warning->c_str());
    ImGui::PopStyleColor();
  }
}

void HotkeysWindow::draw(ui::Context& ctx, const std::shared_ptr<core::controls::ControlRegistry>& registry,
                         bool obs_on) {
  ImGui::TextWrapped("Keys that run on-air controls while another program has the keyboard.");
  ui::widgets::hint(ctx,
           "Hold Ctrl or Alt with a letter, digit or function key, or use F13 to F24. Going live, recording and "
           "chat are left out.");
  bool changed = false;
  if (ImGui::Checkbox("Pause system-wide hotkeys", &state.config.paused)) changed = true;

  const auto offered = registry->all_controls();
  const auto statuses = state.statuses->snapshot();
  std::optional<std::size_t> remove;
  ImGui::BeginChild("hotkey-rows", ImVec2(0, std::min(280.0f, 84.0f * static_cast<float>(state.config.bindings.size()) + 4.0f)));
  for (std::size_t row = 0; row < state.config.bindings.size(); ++row) {
    const Binding& binding = state.config.bindings[row];
    ImGui::PushID(static_cast<int>(row));
    ImGui::BeginGroup();
    ImGui::TextUnformatted(chord_text(binding).c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove")) remove = row;
    const ControlInfo* control = find_control(offered, binding.control);
    ImGui::TextWrapped("%s", control ? (control->tool_title + " / " + control->label).c_str() : binding.control.c_str());
    weak_text(ctx, status_line(state, row, offered, *registry, obs_on, statuses));
    ImGui::EndGroup();
    ImGui::Separator();
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (state.config.bindings.empty()) weak_text(ctx, "No hotkeys yet.");

  if (target) {
    ImGui::Separator();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Control");
    ImGui::SameLine();
    picker(ctx, *registry, obs_on, std::min(300.0f, ImGui::GetContentRegionAvail().x));
    if (capturing) {
      ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().strong_text);
      ImGui::TextUnformatted("Press the keys now. Escape cancels.");
      ImGui::PopStyleColor();
    } else {
      ImGui::BeginDisabled(target->control.empty());
      if (ui::outlined_button(ctx, "Set keys")) {
        capturing = true;
        state.message.reset();
      }
      ImGui::EndDisabled();
    }
    ImGui::SameLine();
    if (ui::outlined_button(ctx, "Cancel")) {
      target.reset();
      capturing = false;
    }
  } else {
    const bool full = state.config.bindings.size() >= max_hotkeys;
    ImGui::BeginDisabled(full);
    if (ui::outlined_button(ctx, "Add hotkey")) {
      target = Binding{};
      state.message.reset();
    }
    ImGui::EndDisabled();
    if (full && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", std::string(limit_message).c_str());
  }
  if (state.message) ui::widgets::error_area(ctx, *state.message);

  if (remove) {
    state.config.bindings.erase(state.config.bindings.begin() + static_cast<std::ptrdiff_t>(*remove));
    changed = true;
  }
  if (changed) save(state, ctx, registry);
}

}  // namespace app::hotkeys
