#include "app/layout.hpp"

#include <algorithm>

#include <cmath>

#include "ui/context.hpp"
#include "ui/theme.hpp"

namespace app {
namespace {

constexpr float margin_x = 8, margin_y = 5;

}  // namespace

PanelLayout::PanelLayout(ui::Context& ctx, std::map<std::string, float, std::less<>>& heights)
    : ctx_(ctx), heights_(heights) {
  min_ = ImGui::GetWindowPos();
  max_ = ImVec2(min_.x + ImGui::GetWindowSize().x, min_.y + ImGui::GetWindowSize().y);
  top_ = min_.y;
  bottom_ = max_.y;
}

float PanelLayout::draw_panel(float y, float width, const std::function<void()>& content) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(min_.x + margin_x, y + margin_y));
  ImGui::PushClipRect(ImVec2(min_.x, y), ImVec2(min_.x + width, max_.y), true);
  ImGui::PushItemWidth(-1);
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(min_.x + width - margin_x);
  content();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::PopItemWidth();
  ImGui::PopClipRect();
  const float content_bottom = ImGui::GetItemRectMax().y;
  const float height = std::max(content_bottom - y + margin_y, 2 * margin_y);
  draw->ChannelsSetCurrent(0);
  const bool dark = ctx_.dark();
  draw->AddRectFilled(ImVec2(min_.x, y), ImVec2(min_.x + width, y + height), ui::rgb(dark ? 0x202A23 : 0xECF2E7));
  draw->AddRect(ImVec2(min_.x, y), ImVec2(min_.x + width, y + height), ui::rgb(dark ? 0x3F5145 : 0xCAD9CE));
  draw->ChannelsMerge();
  return height;
}

void PanelLayout::top_panel(std::string_view, const std::function<void()>& content) {
  const float height = draw_panel(top_, max_.x - min_.x, content);
  top_ += height;
}

void PanelLayout::bottom_panel(std::string_view id, const std::function<void()>& content) {
  auto it = heights_.find(id);
  const float guess = ImGui::GetFrameHeight() + 2 * margin_y;
  const float previous = it != heights_.end() ? it->second : guess;
  const float y = bottom_ - previous;
  const float height = draw_panel(y, max_.x - min_.x, content);
  if (std::fabs(height - previous) > 0.5f) {
    heights_[std::string(id)] = height;
    ctx_.request_repaint();
  }
  bottom_ = y;
}

void PanelLayout::central(std::string_view id, const std::function<void()>& content) {
  ImGui::SetCursorScreenPos(ImVec2(min_.x, top_));
  const ImVec2 size(max_.x - min_.x, std::max(bottom_ - top_, 1.0f));
  const std::string child_id(id);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
  if (ImGui::BeginChild(child_id.c_str(), size, false, ImGuiWindowFlags_AlwaysUseWindowPadding)) content();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void weak_text(ui::Context& ctx, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ctx.theme().weak_text));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
}

void strong_text(ui::Context& ctx, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ctx.theme().strong_text));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
}

void warning_text(ui::Context& ctx, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ctx.theme().warning));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
}

void spinner() {
  static constexpr const char* frames[] = {"|", "/", "-", "\\"};
  ImGui::TextUnformatted(frames[static_cast<int>(ImGui::GetTime() * 8) % 4]);
}

float frame_inner_width() {
  return std::max(ImGui::GetContentRegionAvail().x - 2 * (ImGui::GetStyle().FrameBorderSize + 8), 0.0f);
}

void group_frame(ui::Context& ctx, float inner_width, const std::function<void()>& content) {
  constexpr float margin = 8;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + inner_width);
  ImGui::PushItemWidth(inner_width);
  content();
  ImGui::PopItemWidth();
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(inner_width, 0));
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + margin;
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(inner_width + 2 * margin, 0));
  ImGui::EndGroup();
  ImGui::GetWindowDrawList()->AddRect(start, ImVec2(start.x + inner_width + 2 * margin, bottom),
                                      ctx.theme().passive_outline, 3);
}

void wrap_next(float width, bool first) {
  if (first) return;
  ImGui::SameLine();
  const float right = ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x;
  if (ImGui::GetCursorScreenPos().x + width > right - 8) ImGui::NewLine();
}

}  // namespace app
