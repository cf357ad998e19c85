#include "ui/drag_value.hpp"

#include <cmath>
#include <cstring>

#include <imgui_internal.h>

namespace ui::fields::detail {
namespace {

// What the box was doing at the end of its previous frame.
enum Mode : int { kIdle = 0, kDragging = 1, kTyping = 2 };

// The toolkit's own share of the drag threshold for telling a click from a drag.
constexpr float kClickThresholdFactor = 0.5f;

double into_range(double value, double min, double max) {
  if (!(value >= min)) return min;  // also catches NaN
  if (value > max) return max;
  return value;
}

void copy_text(char* buf, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

}  // namespace

DragValueResult drag_value(const char* str_id, double& value, const DragValueSpec& spec) {
  DragValueResult result;
  Response& r = result.response;
  const double before = value;
  value = into_range(value, spec.min, spec.max);
  r.changed = value != before;

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return result;
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(str_id);
  const bool has_width = (g.NextItemData.Flags & ImGuiNextItemDataFlags_HasWidth) != 0;
  const float width = has_width ? ImGui::CalcItemWidth() : spec.default_width;
  const ImRect frame_bb(window->DC.CursorPos,
                        ImVec2(window->DC.CursorPos.x + width, window->DC.CursorPos.y + ImGui::GetFrameHeight()));

  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID mode_key = ImHashStr("drag-value-mode", 0, id);
  const int previous_mode = storage->GetInt(mode_key, kIdle);

  ImGui::ItemSize(frame_bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(frame_bb, id, &frame_bb, ImGuiItemFlags_Inputable)) {
    // Clipped away (never while active): whatever was going on has ended.
    storage->SetInt(mode_key, kIdle);
    r.lost_focus = previous_mode == kTyping;
    r.drag_stopped = previous_mode == kDragging;
    return result;
  }

  // The same entry rules as the toolkit's drag box, plus a click that did not
  // move, which starts typing as the box's tooltip promises.
  const bool hovered = ImGui::ItemHoverable(frame_bb, id);
  r.hovered = hovered;
  bool typing = ImGui::TempInputIsActive(id);
  if (!typing) {
    const bool by_tab = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
    const bool clicked = hovered && g.IO.MouseClicked[0];
    const bool double_clicked = hovered && g.IO.MouseDoubleClicked[0];
    if (by_tab || clicked || double_clicked || g.NavActivateId == id || g.NavActivateInputId == id) {
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
      g.ActiveIdUsingNavDirMask = (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
      if (by_tab || (clicked && g.IO.KeyCtrl) || double_clicked || g.NavActivateInputId == id) typing = true;
    }
    if (!typing && g.ActiveId == id && g.ActiveIdSource == ImGuiInputSource_Mouse && hovered &&
        g.IO.MouseReleased[0] &&
        !ImGui::IsMouseDragPastThreshold(0, g.IO.MouseDragThreshold * kClickThresholdFactor)) {
      // The text input takes over the activation through the navigation request, as the toolkit does.
      g.NavActivateId = g.NavActivateInputId = id;
      g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
      typing = true;
      r.clicked = true;
    }
  }

  if (typing) {
    // Read only when the text input starts; afterwards the toolkit keeps the typed text.
    char buf[64];
    copy_text(buf, sizeof buf, spec.format(value));
    const bool edited = ImGui::TempInputText(frame_bb, id, str_id, buf, static_cast<int>(sizeof buf),
                                             static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_AutoSelectAll) | ImGuiInputTextFlags_NoMarkEdited);
    if (edited) {
      if (const auto parsed = spec.parse(buf)) {
        const double typed = into_range(*parsed, spec.min, spec.max);
        if (typed != value) {
          value = typed;
          r.changed = true;
          ImGui::MarkItemEdited(id);
        }
      }
    }
    r.has_focus = ImGui::TempInputIsActive(id);
    r.lost_focus = previous_mode == kTyping && !r.has_focus;
    storage->SetInt(mode_key, r.has_focus ? kTyping : kIdle);
    return result;
  }

  const ImU32 frame_colour = ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_FrameBgActive
                                                : hovered        ? ImGuiCol_FrameBgHovered
                                                                 : ImGuiCol_FrameBg);
  ImGui::RenderNavHighlight(frame_bb, id);
  ImGui::RenderFrame(frame_bb.Min, frame_bb.Max, frame_colour, true, style.FrameRounding);

  double dragged = value;
  const bool drag_moved =
      ImGui::DragBehavior(id, ImGuiDataType_Double, &dragged, spec.speed, &spec.min, &spec.max, spec.round_format, 0);
  if (drag_moved) {
    // The toolkit does not clamp an empty range (min == max).
    dragged = into_range(dragged, spec.min, spec.max);
    if (dragged != value) {
      value = dragged;
      r.changed = true;
      result.changed_by_drag = true;
      ImGui::MarkItemEdited(id);
    }
  }
  r.dragging = g.ActiveId == id;
  r.lost_focus = previous_mode == kTyping;
  r.drag_stopped = previous_mode == kDragging && !r.dragging;
  storage->SetInt(mode_key, r.dragging ? kDragging : kIdle);

  if (hovered || r.dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  const std::string text = spec.format(value);
  ImGui::RenderTextClipped(frame_bb.Min, frame_bb.Max, text.c_str(), text.c_str() + text.size(), nullptr,
                           ImVec2(0.5f, 0.5f));
  if (hovered && !r.dragging && !spec.tooltip.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(spec.tooltip.data(), spec.tooltip.data() + spec.tooltip.size());
    ImGui::EndTooltip();
  }
  return result;
}

}  // namespace ui::fields::detail
