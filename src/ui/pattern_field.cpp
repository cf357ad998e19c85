#include "ui/pattern_field.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "core/text.hpp"
#include "ui/widgets.hpp"

namespace ui::widgets {
namespace {

constexpr std::size_t kMaxPatternChars = 200;

// Refuses what an edit adds beyond the limit: the characters just inserted
// sit before the cursor, so the excess is removed there (a paste keeps its
// head). `UserData` holds the number of characters allowed this frame, which
// is never below what the text already had, so a longer text loaded from
// settings can still be shortened without losing more than was deleted.
int limit_characters(ImGuiInputTextCallbackData* data) {
  const std::size_t allowed = *static_cast<const std::size_t*>(data->UserData);
  const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  std::size_t excess = core::text::char_count(text);
  if (excess <= allowed) return 0;
  excess -= allowed;
  int start = data->CursorPos;
  while (excess > 0 && start > 0) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(data->Buf[start]) & 0xC0) == 0x80) --start;
    --excess;
  }
  data->DeleteChars(start, data->CursorPos - start);
  return 0;
}

}  // namespace

bool pattern_field(Context& ctx, const PatternFieldArgs& args) {
  std::string& pattern = args.pattern;
  bool changed = false;
  ImGui::PushID(&pattern);
  ImGui::BeginGroup();

  const std::string hint(args.default_pattern);
  std::size_t allowed = std::max(kMaxPatternChars, core::text::char_count(pattern));
  ImGui::SetNextItemWidth(260.0f);
  if (ImGui::InputTextWithHint("##pattern", hint.c_str(), &pattern, ImGuiInputTextFlags_CallbackEdit,
                               limit_characters, &allowed)) {
    changed = true;
  }
  const bool blank = core::text::trim(pattern).empty();
  if (!blank && pattern != args.default_pattern) {
    ImGui::SameLine();
    if (ImGui::Button("Reset")) {
      pattern = hint;
      changed = true;
    }
  }

  const std::string effective = core::text::trim(pattern).empty() ? hint : pattern;
  const auto segments = core::naming::parse_pattern(effective, args.placeholders);
  if (!segments) {
    error_area(ctx, segments.error());
  } else if (const auto name = core::naming::render_pattern(*segments, core::naming::example_name(), 1); !name) {
    error_area(ctx, name.error());
  } else {
    const std::string example = "\tExample: " + *name + "." + std::string(args.extension);
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
    ImGui::TextUnformatted(example.c_str(), example.c_str() + example.size());
    ImGui::PopStyleColor();
  }

  ImGui::EndGroup();
  ImGui::PopID();
  return changed;
}

}  // namespace ui::widgets
