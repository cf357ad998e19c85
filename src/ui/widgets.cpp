#include "ui/widgets.hpp"

#include <cmath>

#include <imgui_internal.h>

#include "core/text.hpp"
#include "ui/context.hpp"
#include "ui/section_links.hpp"
#include "ui/theme.hpp"

namespace ui::widgets {
namespace {

constexpr std::size_t kShortChars = 160;

struct ErrorState {
  std::uint64_t last_frame = 0;
  bool expanded = false;
  bool hidden = false;
};

// The byte offset after `n` characters of `s` (or its size).
std::size_t byte_offset_of_char(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

bool small_or_normal_button(const char* label, bool small) {
  return small ? ImGui::SmallButton(label) : ImGui::Button(label);
}

}  // namespace

bool hint(Context& ctx, std::string_view help) {
  const float size = std::round(ImGui::GetTextLineHeight() * 0.8f);
  ImGui::PushID(help.data(), help.data() + help.size());
  ImGui::InvisibleButton("hint", ImVec2(size, size));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const ImU32 colour = hovered ? ctx.theme().strong_text : ctx.theme().weak_text;
  if (ImGui::IsItemVisible()) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 center(min.x + size / 2, min.y + size / 2);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircle(center, size / 2 - 0.5f, colour, 0, 1.0f);
    centered_glyph(draw, center, 'i', ImGui::GetFont(), size * 0.75f, colour);
  }
  if (hovered) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 300.0f);
    ImGui::TextUnformatted(help.data(), help.data() + help.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  return hovered;
}

ShortMessage short_message(std::string_view message) {
  // Leading white space is dropped first; `shortened` compares against what remains.
  const std::string_view trimmed = core::text::trim(message);
  const std::string_view rest =
      trimmed.empty() ? std::string_view{} : message.substr(static_cast<std::size_t>(trimmed.data() - message.data()));
  std::string_view line = rest.substr(0, rest.find('\n'));
  if (line.size() < rest.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = core::text::trim_end(line);

  ShortMessage out;
  if (core::text::char_count(line) <= kShortChars) {
    out.text = std::string(line);
  } else {
    const std::size_t limit = byte_offset_of_char(line, kShortChars);
    const std::size_t period = line.substr(0, limit).find(". ");
    if (period != std::string_view::npos) {
      out.text = std::string(line.substr(0, period + 1));
    } else {
      out.text = std::string(line.substr(0, limit)) + "\xE2\x80\xA6";
    }
  }
  out.shortened = out.text.size() < rest.size();
  return out;
}

void error_area(Context& ctx, std::string_view message) {
  const ShortMessage short_text = short_message(message);
  ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().error);
  if (!short_text.shortened) {
    ImGui::TextWrapped("%s", short_text.text.c_str());
    ImGui::PopStyleColor();
    return;
  }
  ImGui::PopStyleColor();
  const Id id = make_id("kivo-error", message);
  ErrorState state = ctx.get<ErrorState>(id).value_or(ErrorState{});
  // Missing a frame means the error went away and came back: start collapsed and visible.
  if (state.last_frame + 1 < ctx.frame_number()) {
    state.expanded = false;
    state.hidden = false;
  }
  state.last_frame = ctx.frame_number();
  if (!state.hidden) {
    ImGui::PushID(static_cast<int>(id));
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().error);
    ImGui::TextWrapped("%s", short_text.text.c_str());
    ImGui::PopStyleColor();
    if (ImGui::SmallButton(state.expanded ? "Hide details" : "Details")) state.expanded = !state.expanded;
    ImGui::SameLine();
    if (ImGui::SmallButton("Copy")) ctx.copy_text(std::string(message));
    ImGui::SameLine();
    if (ImGui::SmallButton("Hide")) state.hidden = true;
    if (state.expanded) {
      std::string full(message);
      ImGui::PushFont(ctx.fonts().monospace != nullptr ? ctx.fonts().monospace : ImGui::GetFont());
      const float lines = static_cast<float>(std::count(full.begin(), full.end(), '\n') + 1);
      const float height = std::min(180.0f, lines * ImGui::GetTextLineHeightWithSpacing() + 8.0f);
      ImGui::InputTextMultiline("##details", full.data(), full.size() + 1, ImVec2(-1, height),
                                ImGuiInputTextFlags_ReadOnly);
      ImGui::PopFont();
    }
    ImGui::EndGroup();
    ImGui::PopID();
  }
  ctx.set(id, state);
}

void section(Context& ctx, std::string_view title, std::string_view help) {
  navigation::section_heading(ctx, title);
  title_frame(ctx, [&] {
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().strong_text);
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    hint(ctx, help);
  });
}

void numbered_step(Context& ctx, int number, const std::vector<std::string>& pieces) {
  ImGui::Text("%d.", number);
  ImGui::SameLine();
  ImGui::BeginGroup();
  const float start_x = ImGui::GetCursorPosX();
  const float wrap_x = ImGui::GetContentRegionMax().x;
  float x = start_x;
  const float space = ImGui::CalcTextSize(" ").x;
  bool first_word = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const ImU32 colour = i % 2 == 0 ? ctx.theme().text : ctx.theme().strong_text;
    std::string_view piece = pieces[i];
    // Lay out word by word so the paragraph wraps across pieces.
    std::size_t pos = 0;
    while (pos < piece.size()) {
      std::size_t end = piece.find(' ', pos);
      const bool has_space = end != std::string_view::npos;
      if (!has_space) end = piece.size();
      const std::string word(piece.substr(pos, end - pos));
      const float width = ImGui::CalcTextSize(word.c_str()).x + (has_space ? space : 0);
      if (!first_word) {
        if (x + width > wrap_x && x > start_x) {
          x = start_x;
        } else {
          ImGui::SameLine(0, 0);
        }
      }
      if (x == start_x && !first_word) ImGui::SetCursorPosX(start_x);
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      ImGui::TextUnformatted((word + (has_space ? " " : "")).c_str());
      ImGui::PopStyleColor();
      x += width;
      first_word = false;
      pos = has_space ? end + 1 : end;
    }
  }
  ImGui::EndGroup();
}

Box centered_glyph(ImDrawList* painter, ImVec2 center, char glyph, ImFont* font, float size, ImU32 colour) {
  const char text[2] = {glyph, '\0'};
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text, text + 1);
  if (extent.x <= 0 || extent.y <= 0) return Box{center, center};
  const ImVec2 top_left(center.x - extent.x / 2, center.y - extent.y / 2);
  painter->AddText(font, size, top_left, colour, text, text + 1);
  return Box{top_left, ImVec2(top_left.x + extent.x, top_left.y + extent.y)};
}

bool confirm_dialog(Context& ctx, const Confirm& confirm) {
  const Id id = make_id("kivo-confirm", confirm.label);
  const bool pending = ctx.get<bool>(id).value_or(false);
  ImGui::PushID(static_cast<int>(id));
  bool result = false;
  if (confirm.enabled && confirm.ask && pending) {
    ImGui::TextUnformatted(confirm.question.c_str());
    ImGui::SameLine();
    const bool act = small_or_normal_button(confirm.label.c_str(), confirm.small);
    ImGui::SameLine();
    const bool cancel = small_or_normal_button("Cancel", confirm.small);
    // Escape closes the question but stays in the input for other handlers.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (act) {
      ctx.set(id, false);
      result = true;
    } else if (cancel || escape) {
      ctx.set(id, false);
    }
  } else {
    ImGui::BeginDisabled(!confirm.enabled);
    const bool clicked = small_or_normal_button(confirm.label.c_str(), confirm.small);
    ImGui::EndDisabled();
    if (confirm.ask) {
      if (clicked) ctx.set(id, true);
    } else {
      ctx.remove(id);
      result = clicked;
    }
  }
  ImGui::PopID();
  return result;
}

}  // namespace ui::widgets
