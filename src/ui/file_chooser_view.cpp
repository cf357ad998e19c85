// Drawing of the in-window file chooser; its logic is in file_chooser.cpp.
#include <algorithm>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/file_chooser.hpp"
#include "ui/theme.hpp"

namespace ui::chooser {
namespace {

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

std::string size_text(std::uintmax_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%ju bytes", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return buf;
}

// A small folder or page shape in front of a name.
void draw_icon(Context& ctx, const Entry& entry, ImVec2 at, float size) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const Theme& theme = ctx.theme();
  const float h = size * 0.72f;
  const ImVec2 top(at.x, at.y + (size - h) * 0.5f);
  if (entry.folder) {
    painter->AddRectFilled(ImVec2(top.x, top.y), ImVec2(top.x + size * 0.45f, top.y + h * 0.3f), theme.accent, 1.5f);
    painter->AddRectFilled(ImVec2(top.x, top.y + h * 0.18f), ImVec2(top.x + size, top.y + h), theme.accent, 2.0f);
  } else {
    const ImU32 colour = entry.broken ? theme.error : theme.weak_text;
    const float w = size * 0.72f;
    const ImVec2 p(at.x + (size - w) * 0.5f, at.y + 1);
    painter->AddRect(p, ImVec2(p.x + w, at.y + size - 1), colour, 1.5f, 0, 1.2f);
    for (int i = 1; i <= 3; ++i) {
      const float y = p.y + (size - 2) * i / 4.5f;
      painter->AddLine(ImVec2(p.x + w * 0.22f, y), ImVec2(p.x + w * 0.78f, y), colour, 1.0f);
    }
  }
}

void draw_path_row(Context& ctx, Chooser& chooser) {
  if (outlined_button(ctx, "Up")) chooser.up();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("The folder above (Backspace)");
  ImGui::SameLine();
  if (outlined_button(ctx, "Home")) chooser.home();
  ImGui::SameLine();
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ctx.theme().weak_text), "|");
  const auto crumbs = chooser.breadcrumbs();
  // Only the last crumbs that fit are shown; the location box holds the whole path.
  const float available = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x;
  std::size_t first = crumbs.size();
  float used = 0;
  while (first > 0) {
    const float w = ImGui::CalcTextSize(crumbs[first - 1].first.c_str()).x + ImGui::GetStyle().FramePadding.x * 2 +
                    ImGui::GetStyle().ItemSpacing.x * 2 + 8;
    if (used + w > available - 30 && first < crumbs.size()) break;
    used += w;
    --first;
  }
  std::optional<fs::path> go;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, ImGui::GetStyle().ItemSpacing.y));
  if (first > 0) {
    ImGui::SameLine();
    ImGui::TextUnformatted("...");
  }
  for (std::size_t i = first; i < crumbs.size(); ++i) {
    ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    const bool last = i + 1 == crumbs.size();
    if (last) ImGui::PushStyleColor(ImGuiCol_Button, ctx.theme().selection_bg);
    if (ImGui::Button(crumbs[i].first.c_str())) go = crumbs[i].second;
    if (last) ImGui::PopStyleColor();
    ImGui::PopID();
    if (!last && i != 0) {
      ImGui::SameLine();
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ctx.theme().weak_text), "/");
    }
  }
  ImGui::PopStyleVar();
  if (go) chooser.open(*go);
}

void draw_list(Context& ctx, Chooser& chooser, float height) {
  const Theme& theme = ctx.theme();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.text_edit_bg);
  ImGui::BeginChild("entries", ImVec2(0, height), true);
  if (!chooser.folder_error().empty()) {
    ImGui::Spacing();
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme.error), "%s", chooser.folder_error().c_str());
    ImGui::PopTextWrapPos();
  } else if (chooser.entries().empty()) {
    ImGui::Spacing();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme.weak_text), "%s",
                       chooser.kind() == Kind::folder ? "This folder has no folders in it." : "Nothing to show here.");
  } else if (ImGui::BeginTable("files", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 4.0f);
    ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 90.0f);
    ImGui::PushStyleColor(ImGuiCol_Header, theme.selection_bg);
    std::optional<std::size_t> activated;
    std::optional<std::pair<std::size_t, Chooser::Select>> clicked;
    const float icon = ImGui::GetTextLineHeight();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(chooser.entries().size()));
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const auto i = static_cast<std::size_t>(row);
        const Entry& entry = chooser.entries()[i];
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::PushID(row);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const std::string label = "##row";
        if (ImGui::Selectable(label.c_str(), chooser.selected(i),
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
          const ImGuiIO& io = ImGui::GetIO();
          if (ImGui::IsMouseDoubleClicked(0)) {
            activated = i;
          } else {
            clicked = {i, io.KeyCtrl ? Chooser::Select::toggle
                          : io.KeyShift ? Chooser::Select::extend
                                        : Chooser::Select::replace};
          }
        }
        if (entry.broken && ImGui::IsItemHovered()) ImGui::SetTooltip("This link points to something that no longer exists.");
        draw_icon(ctx, entry, at, icon);
        ImGui::SameLine(0, 0);
        ImGui::SetCursorScreenPos(ImVec2(at.x + icon + 6, at.y));
        if (entry.broken) {
          ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme.error), "%s  (broken link)", entry.name.c_str());
        } else if (entry.link) {
          ImGui::Text("%s", entry.name.c_str());
          ImGui::SameLine();
          ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme.weak_text), "(link)");
        } else {
          ImGui::TextUnformatted(entry.name.c_str());
        }
        ImGui::TableSetColumnIndex(1);
        if (!entry.folder && !entry.broken)
          ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme.weak_text), "%s", size_text(entry.size).c_str());
        ImGui::PopID();
      }
    }
    ImGui::PopStyleColor();
    ImGui::EndTable();
    if (clicked) chooser.select(clicked->first, clicked->second);
    if (activated) chooser.activate(*activated);
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void draw_bottom(Context& ctx, Chooser& chooser) {
  const Theme& theme = ctx.theme();
  const float label_width = 80;
  if (chooser.kind() == Kind::save) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine(label_width);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    if (ImGui::InputText("##name", &chooser.name, ImGuiInputTextFlags_EnterReturnsTrue)) chooser.accept();
  }
  if (!chooser.filter_names().empty()) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Show");
    ImGui::SameLine(label_width);
    ImGui::SetNextItemWidth(std::min(320.0f, ImGui::GetContentRegionAvail().x * 0.6f));
    const auto& names = chooser.filter_names();
    if (ImGui::BeginCombo("##filter", names[static_cast<std::size_t>(chooser.filter_index())].c_str())) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (ImGui::Selectable(names[i].c_str(), static_cast<int>(i) == chooser.filter_index()))
          chooser.set_filter(static_cast<int>(i));
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
  }
  bool hidden = chooser.show_hidden();
  if (ImGui::Checkbox("Show hidden files", &hidden)) chooser.set_show_hidden(hidden);

  ImGui::Spacing();
  if (!chooser.message().empty())
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme.error), "%s", chooser.message().c_str());
  else if (chooser.overwrite_question())
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme.warning), "%s", chooser.overwrite_question()->c_str());
  else
    ImGui::TextUnformatted("");

  // The buttons, right-aligned.
  const ImGuiStyle& style = ImGui::GetStyle();
  const bool asking = chooser.overwrite_question().has_value();
  const std::string main = asking ? "Replace" : chooser.accept_label();
  const char* other = asking ? "Keep the file" : "Cancel";
  const float other_w = ImGui::CalcTextSize(other).x + style.FramePadding.x * 2;
  const float main_w = std::max(112.0f, ImGui::CalcTextSize(main.c_str()).x + style.FramePadding.x * 2);
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - other_w - main_w -
                                                            style.ItemSpacing.x));
  const float button_h = std::max(ImGui::GetFrameHeight(), 28.0f);
  if (outlined_button(ctx, other, ImVec2(other_w, button_h))) asking ? chooser.answer_overwrite(false) : chooser.cancel();
  ImGui::SameLine();
  if (fields::primary_button(ctx, main).clicked) asking ? chooser.answer_overwrite(true) : chooser.accept();
}

}  // namespace

void draw_chooser(Context& ctx, Chooser& chooser) {
  ImGui::PushID("kivo-chooser");
  draw_path_row(ctx, chooser);

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Location");
  ImGui::SameLine(80);
  ImGui::SetNextItemWidth(-1);
  if (ImGui::IsWindowAppearing() && chooser.kind() != Kind::save) ImGui::SetKeyboardFocusHere();
  const bool typed = ImGui::InputText("##location", &chooser.location, ImGuiInputTextFlags_EnterReturnsTrue);
  const bool typing = ImGui::IsAnyItemActive();
  if (typed) chooser.go_to_location();

  const float bottom = (chooser.kind() == Kind::save ? 2 : 1) * ImGui::GetFrameHeightWithSpacing() +
                       ImGui::GetTextLineHeightWithSpacing() + std::max(ImGui::GetFrameHeight(), 28.0f) +
                       ImGui::GetStyle().ItemSpacing.y * 3;
  draw_list(ctx, chooser, std::max(120.0f, ImGui::GetContentRegionAvail().y - bottom));
  draw_bottom(ctx, chooser);

  // Keys when no box takes the typing (boxes handle their own Enter).
  if (!typed && !typing && !chooser.done()) {
    if (key_pressed(ImGuiKey_Escape)) {
      chooser.cancel();
    } else if (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)) {
      if (chooser.overwrite_question()) {
        chooser.answer_overwrite(true);
      } else if (chooser.selection().size() == 1 && chooser.kind() != Kind::folder) {
        chooser.activate(*chooser.selection().begin());
      } else {
        chooser.accept();
      }
    } else if (key_pressed(ImGuiKey_Backspace)) {
      chooser.up();
    } else if (key_pressed(ImGuiKey_DownArrow)) {
      chooser.move_selection(1);
    } else if (key_pressed(ImGuiKey_UpArrow)) {
      chooser.move_selection(-1);
    }
  } else if (typing && !chooser.done() && key_pressed(ImGuiKey_Escape)) {
    chooser.cancel();
  }
  ImGui::PopID();
}

void draw_modal(Context& ctx, Chooser& chooser) {
  const std::string id = (chooser.request().title.empty() ? std::string("Choose") : chooser.request().title) +
                         "###kivo-file-chooser";
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 size(std::clamp(display.x * 0.8f, std::min(display.x, 560.0f), 980.0f),
                    std::clamp(display.y * 0.8f, std::min(display.y, 400.0f), 720.0f));
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(display.x, 420.0f), std::min(display.y, 300.0f)), display);
  if (ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    draw_chooser(ctx, chooser);
    if (chooser.done()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace ui::chooser
