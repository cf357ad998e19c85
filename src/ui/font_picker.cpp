#include "ui/font_picker.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core/builtin_fonts.hpp"
#include "core/text.hpp"
#include "ui/context.hpp"
#include "ui/font_families.hpp"

namespace ui::widgets {
namespace {

constexpr float kComboWidth = 220.0f;
constexpr float kPopupMaxHeight = 320.0f;
constexpr float kSectionGap = 4.0f;

bool contains_ascii_nocase(std::span<const std::string> list, std::string_view name) {
  for (const auto& entry : list) {
    if (core::text::equals_ascii_nocase(entry, name)) return true;
  }
  return false;
}

// Draws one section's entries; returns the clicked family, if any.
std::optional<std::string> section(Context& ctx, const char* title, const std::vector<std::string>& names,
                                   const std::string& current, Id hover_id) {
  std::optional<std::string> pick;
  ImGui::Dummy(ImVec2(0.0f, kSectionGap));
  ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
  ImGui::TextUnformatted(title);
  ImGui::PopStyleColor();
  ImGui::PushID(title);
  for (const auto& name : names) {
    if (ImGui::Selectable(name.c_str(), name == current)) pick = name;
    if (ImGui::IsItemHovered()) ctx.set(hover_id, name);
  }
  ImGui::PopID();
  return pick;
}

bool picker(Context& ctx, std::string_view id_salt, std::string& family, std::span<const std::string> installed,
            bool with_included) {
  const std::vector<std::string> included = with_included ? included_families() : std::vector<std::string>{};
  const char* warning = nullptr;
  if (with_included) {
    if (!contains_ascii_nocase(included, family) && !contains_ascii_nocase(installed, family))
      warning = "Not on this computer";
  } else if (!contains_ascii_nocase(installed, core::text::trim(family))) {
    warning = "Not found, another font is used";
  }

  const Id hover_id = fixed_id(id_salt);
  ctx.remove(hover_id);

  ImGui::PushID(id_salt.data(), id_salt.data() + id_salt.size());
  const ImGuiID combo_id = ImGui::GetID("##font");
  // The id ImGui gives the combo's popup: the filter text is kept under it.
  const Id popup_id = ImHashStr("##ComboPopup", 0, combo_id);
  ImGui::SetNextItemWidth(kComboWidth);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, kPopupMaxHeight));
  bool changed = false;
  if (!ImGui::BeginCombo("##font", family.c_str())) {
    ctx.remove(popup_id);
  } else {
    std::string filter = ctx.get<std::string>(popup_id).value_or("");
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool entered = ImGui::InputTextWithHint("##filter", "Filter", &filter, ImGuiInputTextFlags_EnterReturnsTrue);
    ctx.set(popup_id, filter);

    const std::string needle = fonts::lower(core::text::trim(filter));
    auto matching = [&](std::span<const std::string> names) {
      std::vector<std::string> out;
      for (const auto& name : names) {
        if (needle.empty() || fonts::lower(name).find(needle) != std::string::npos) out.push_back(name);
      }
      return out;
    };
    const auto included_matches = matching(included);
    const auto installed_matches = matching(installed);

    std::optional<std::string> pick;
    if (entered) {
      if (!included_matches.empty()) {
        pick = included_matches.front();
      } else if (!installed_matches.empty()) {
        pick = installed_matches.front();
      }
    }
    if (!included_matches.empty()) {
      if (auto p = section(ctx, "Included", included_matches, family, hover_id)) pick = p;
    }
    if (!installed_matches.empty()) {
      if (auto p = section(ctx, "Installed", installed_matches, family, hover_id)) pick = p;
    }
    if (included_matches.empty() && installed_matches.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
      ImGui::TextUnformatted("No matching font");
      ImGui::PopStyleColor();
    }
    if (pick) {
      if (*pick != family) {
        family = *pick;
        changed = true;
      }
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  if (warning != nullptr) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().warning);
    ImGui::TextUnformatted(warning);
    ImGui::PopStyleColor();
  }
  return changed;
}

}  // namespace

std::vector<std::string> included_families() {
  std::vector<std::string> out;
  for (const auto& font : core::fonts::builtin_fonts()) {
    if (std::find(out.begin(), out.end(), font.family) == out.end()) out.emplace_back(font.family);
  }
  return out;
}

bool font_picker_from(Context& ctx, std::string_view id_salt, std::string& family,
                      std::span<const std::string> installed) {
  return picker(ctx, id_salt, family, installed, true);
}

bool win32_font_picker_from(Context& ctx, std::string_view id_salt, std::string& family,
                            std::span<const std::string> installed) {
  return picker(ctx, id_salt, family, installed, false);
}

bool font_picker(Context& ctx, std::string_view id_salt, std::string& family) {
  return font_picker_from(ctx, id_salt, family, fonts::installed_families());
}

bool win32_font_picker(Context& ctx, std::string_view id_salt, std::string& family) {
  return win32_font_picker_from(ctx, id_salt, family, fonts::win32_families());
}

std::optional<std::string> hovered_font(Context& ctx, std::string_view id_salt) {
  return ctx.get<std::string>(fixed_id(id_salt));
}

}  // namespace ui::widgets
